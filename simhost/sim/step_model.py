"""Model files: the bodies of a STEP part as a real kernel gave them, ready for the simulated
host.  ``sim.step_convert`` writes them (under the kernel's own interpreter); ``load`` reads
them back and ``StepBody`` serves one body to ``adsk.fusion`` as a ``sim.brep.BodySource``.
This module imports nothing of the host, so both interpreters can use it.

A model file is one JSON object, lengths in cm:

    {"format": "dorvin-step-model/1",
     "source": {"name": "part.stp", "sha256": "..."},
     "bounds": [[xmin, ymin, zmin], [xmax, ymax, zmax]],     # of all bodies together
     "bodies": [
       {"name": "Body1",
        "faces": [{"surface": ["CylinderSurface", [ox, oy, oz], [ax, ay, az], r],
                   "reversed": true, "point": [x, y, z], "edges": [0, 5],
                   "normals": [[[x, y, z], [nx, ny, nz]], ...]}, ...],   # sampled kinds only
        "edges": [{"curve": ["CircleCurve", [cx, cy, cz], [nx, ny, nz], r],
                   "point": [x, y, z], "faces": [3, 7]}, ...]}]}

A surface or curve is the name of its ``sim.brep`` record followed by the record's fields in
order.  Faces and edges are in the kernel's order, numbered per body.

Normals.  On planes, cylinders and cones the normal at any point comes from the surface and
the face's ``reversed`` flag, exactly.  Other faces (spheres, tori, free-form) hold the
kernel's own normals at the points the add-in asks about: each of their edges' points and
the face's point.  Asked at one of those points they answer exactly; asked anywhere else
they answer with the normal of the nearest point held, which is only an approximation of
the surface's normal there.
"""

import json
import math
from dataclasses import fields

from sim import brep

FORMAT = "dorvin-step-model/1"

# Surfaces whose normals the simulated host works out itself; every other kind is sampled.
COMPUTED_NORMALS = (brep.PlaneSurface, brep.CylinderSurface, brep.ConeSurface)

_RECORDS = {cls.__name__: cls for cls in (
    brep.PlaneSurface, brep.CylinderSurface, brep.ConeSurface, brep.SphereSurface,
    brep.TorusSurface, brep.NurbsSurface, brep.LineCurve, brep.CircleCurve, brep.ArcCurve,
    brep.EllipseCurve, brep.EllipticalArcCurve, brep.NurbsCurve)}


def encode_record(record):
    """A surface or curve record as plain JSON data: [name, field, ...]."""
    return [type(record).__name__] + [_plain(getattr(record, f.name)) for f in fields(record)]


def decode_record(data):
    cls = _RECORDS.get(data[0]) if isinstance(data, list) and data and isinstance(data[0], str) \
        else None
    if cls is None:
        raise ValueError(f"not a surface or curve record: {data!r:.80}")
    kinds = [f.type for f in fields(cls)]
    if len(data) - 1 != len(kinds):
        raise ValueError(f"a {data[0]} with {len(data) - 1} fields, not {len(kinds)}")
    return cls(*(_READERS[kind](value) for kind, value in zip(kinds, data[1:])))


def _plain(value):
    if isinstance(value, tuple):
        return [_plain(v) for v in value]
    return value


# --- reading: every value checked for its shape, so that a model loads whole or not at all ---

def _number(value):
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ValueError(f"not a number: {value!r:.80}")
    return value


def _vector(value):
    if not (isinstance(value, list) and len(value) == 3):
        raise ValueError(f"not a point or direction: {value!r:.80}")
    return tuple(_number(c) for c in value)


def _points(value):
    if not (isinstance(value, list) and value):
        raise ValueError(f"not a list of points: {value!r:.80}")
    return tuple(_vector(p) for p in value)


def _indices(value):
    if not isinstance(value, list) or \
            any(isinstance(i, bool) or not isinstance(i, int) for i in value):
        raise ValueError(f"not a list of indices: {value!r:.80}")
    return tuple(value)


def _member(obj, key, kind):
    """``obj[key]``, where ``obj`` is a JSON object and the value a ``kind``."""
    value = obj.get(key) if isinstance(obj, dict) else None
    if not isinstance(value, kind):
        raise ValueError(f"no {kind.__name__} {key!r} where one is due")
    return value


def _pair(value):
    if not (isinstance(value, list) and len(value) == 2):
        raise ValueError(f"not a pair: {value!r:.80}")
    return value


_READERS = {float: _number, brep.Vec: _vector, brep.Points: _points}


class Model:
    """A parsed model file: its source's hash, the bounds, and per body its name and
    ``BodyData``."""

    def __init__(self, sha256, bounds, bodies):
        self.sha256 = sha256
        self.bounds = bounds
        self.bodies = bodies    # list of (name, BodyData)


class BodyData:
    """One body's faces and edges as read from a model file; shared by every ``StepBody``
    made from it, never changed."""

    __slots__ = ("surfaces", "reversed", "face_points", "face_edges", "sampled",
                 "curves", "edge_points", "edge_faces")

    def __init__(self, faces, edges):
        self.surfaces = [decode_record(_member(f, "surface", list)) for f in faces]
        self.reversed = [_member(f, "reversed", bool) for f in faces]
        self.face_points = [_vector(_member(f, "point", list)) for f in faces]
        self.face_edges = [_indices(_member(f, "edges", list)) for f in faces]
        # Per face: None (computed normals) or the kernel's normals by point.
        self.sampled = [None if isinstance(s, COMPUTED_NORMALS) else
                        {_vector(p): _vector(n) for p, n in map(_pair, _member(f, "normals", list))}
                        for s, f in zip(self.surfaces, faces)]
        self.curves = [decode_record(_member(e, "curve", list)) for e in edges]
        self.edge_points = [_vector(_member(e, "point", list)) for e in edges]
        self.edge_faces = [_indices(_member(e, "faces", list)) for e in edges]
        n_faces, n_edges = len(faces), len(edges)
        if any(not 0 <= i < n_edges for ids in self.face_edges for i in ids) or \
                any(not 0 <= i < n_faces for ids in self.edge_faces for i in ids):
            raise ValueError("a face or edge refers to one the body does not have")


def load(path):
    """The ``Model`` of the model file at ``path``."""
    with open(path, "rb") as f:
        return read(f)


def read(file):
    """The ``Model`` of an open model file.  Raises ValueError unless the whole file is a
    model of this format: one that is cut short, empty, or holds anything of another shape
    than the one above gives no model."""
    doc = json.load(file)       # its decoding errors are ValueErrors too
    if _member(doc, "format", str) != FORMAT:
        raise ValueError(f"not a model file of format {FORMAT}")
    sha256 = _member(_member(doc, "source", dict), "sha256", str)
    bounds = _member(doc, "bounds", list)
    if len(bounds) != 2:
        raise ValueError(f"bounds are not two corners: {bounds!r:.80}")
    bodies = [(_member(b, "name", str),
               BodyData(_member(b, "faces", list), _member(b, "edges", list)))
              for b in _member(doc, "bodies", list)]
    return Model(sha256, tuple(_vector(corner) for corner in bounds), bodies)


class StepBody(brep.BodySource):
    """A body of a model file as a geometry source.  Each one has its own ``token``: bodies
    made from the same data are different entities, as two imports of a file are."""

    def __init__(self, data, name, token):
        self._d = data
        self.name = name
        self.token = token

    def face_count(self):
        return len(self._d.surfaces)

    def face_surface(self, face):
        return self._d.surfaces[face]

    def face_edges(self, face):
        return self._d.face_edges[face]

    def face_token(self, face):
        return f"{self.token}/F{face}"

    def face_point(self, face):
        return self._d.face_points[face]

    def face_normal(self, face, point):
        d = self._d
        sampled = d.sampled[face]
        if sampled is None:
            return brep.oriented_normal(d.surfaces[face], d.reversed[face], point)
        normal = sampled.get(point)
        if normal is None and sampled:
            nearest = min(sampled, key=lambda p: math.dist(p, point))
            normal = sampled[nearest]
        return normal

    def edge_count(self):
        return len(self._d.curves)

    def edge_curve(self, edge):
        return self._d.curves[edge]

    def edge_faces(self, edge):
        return self._d.edge_faces[edge]

    def edge_token(self, edge):
        return f"{self.token}/E{edge}"

    def edge_point(self, edge):
        return self._d.edge_points[edge]
