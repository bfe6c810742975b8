"""B-rep and assembly objects of the simulated host: bodies, faces, edges, components and
occurrences.

A body wraps a geometry source (``sim.brep.BodySource``) that describes it in its own
coordinates.  A body reached through an occurrence is a proxy: the same source seen through
the occurrence's transform, with its own entity tokens.  Faces and edges are light wrappers
(body, index); a body keeps the wrappers it has handed out, so the same face reached by
different paths is usually the same object and always has the same ``entityToken``.
"""

import math

from ._host import HostObject, field, host_class
from ._geometry import (
    Arc3D, BoundingBox3D, Circle3D, Cone, Cylinder, Ellipse3D, EllipticalArc3D, Line3D,
    Matrix3D, NurbsCurve3D, NurbsSurface, Plane, Sphere, SurfaceEvaluator, Torus, _IDENTITY,
    _apply_point, _apply_vector, _inverse, _multiply, _new, _point,
)
from sim import brep

__all__ = [
    "BRepBody", "BRepBodies", "BRepFace", "BRepFaces", "BRepEdge", "BRepEdges",
    "Component", "Occurrence", "Occurrences",
]


# --- conversion of source records to host geometry, through an optional transform ----------

def _surface(rec, m):
    t = type(rec)
    if m is None:
        P = V = lambda v: v
    else:
        P = lambda v: _apply_point(m, v)
        V = lambda v: _apply_vector(m, v)
    if t is brep.CylinderSurface:
        return _new(Cylinder, _origin=P(rec.origin), _axis=V(rec.axis), _radius=rec.radius)
    if t is brep.PlaneSurface:
        return _new(Plane, _origin=P(rec.origin), _normal=V(rec.normal))
    if t is brep.ConeSurface:
        return _new(Cone, _origin=P(rec.origin), _axis=V(rec.axis), _radius=rec.radius,
                    _half_angle=rec.half_angle)
    if t is brep.SphereSurface:
        return _new(Sphere, _origin=P(rec.origin), _radius=rec.radius)
    if t is brep.TorusSurface:
        return _new(Torus, _origin=P(rec.origin), _axis=V(rec.axis),
                    _major_radius=rec.major_radius, _minor_radius=rec.minor_radius)
    if t is brep.NurbsSurface:
        return _new(NurbsSurface)
    raise TypeError(f"unsupported surface record {t.__name__}")


def _curve(rec, m):
    t = type(rec)
    if m is None:
        P = V = lambda v: v
    else:
        P = lambda v: _apply_point(m, v)
        V = lambda v: _apply_vector(m, v)
    if t is brep.CircleCurve:
        return _new(Circle3D, _center=P(rec.center), _normal=V(rec.normal), _radius=rec.radius)
    if t is brep.LineCurve:
        return _new(Line3D, _start_point=P(rec.start), _end_point=P(rec.end))
    if t is brep.ArcCurve:
        return _new(Arc3D, _center=P(rec.center), _normal=V(rec.normal),
                    _reference_vector=V(rec.reference), _radius=rec.radius,
                    _start_angle=rec.start_angle, _end_angle=rec.end_angle)
    if t is brep.EllipseCurve:
        return _new(Ellipse3D, _center=P(rec.center), _normal=V(rec.normal),
                    _major_axis=V(rec.major_axis), _major_radius=rec.major_radius,
                    _minor_radius=rec.minor_radius)
    if t is brep.EllipticalArcCurve:
        return _new(EllipticalArc3D, _center=P(rec.center), _normal=V(rec.normal),
                    _major_axis=V(rec.major_axis), _major_radius=rec.major_radius,
                    _minor_radius=rec.minor_radius, _start_angle=rec.start_angle,
                    _end_angle=rec.end_angle)
    if t is brep.NurbsCurve:
        return _new(NurbsCurve3D)
    raise TypeError(f"unsupported curve record {t.__name__}")


def _box(lo, hi, m):
    if m is not None:
        corners = [_apply_point(m, (x, y, z)) for x in (lo[0], hi[0])
                   for y in (lo[1], hi[1]) for z in (lo[2], hi[2])]
        lo = tuple(min(c[i] for c in corners) for i in range(3))
        hi = tuple(max(c[i] for c in corners) for i in range(3))
    return BoundingBox3D(lo, hi)


def _union(boxes):
    boxes = list(boxes)
    lo = tuple(min(b[0][i] for b in boxes) for i in range(3))
    hi = tuple(max(b[1][i] for b in boxes) for i in range(3))
    return lo, hi


def _face_bounds(source, face):
    boxes = [brep.curve_bounds(source.edge_curve(e)) for e in source.face_edges(face)]
    surface = source.face_surface(face)
    if isinstance(surface, brep.ConeSurface) and surface.half_angle > 0:
        apex = brep.add(surface.origin,
                        brep.scale(surface.axis, surface.radius / math.tan(surface.half_angle)))
        boxes.append((apex, apex))
    if not boxes:
        p = source.face_point(face)
        boxes.append((p, p))
    return _union(boxes)


def _context_key(m):
    # Proxies placed by different matrices are different entities.
    if m is None or all(abs(a - b) < 1e-12 for a, b in zip(m, _IDENTITY)):
        return ""
    return "~" + ",".join(f"{v:.9g}" for v in m[:12])


# --- collections ---------------------------------------------------------------------------

class _Collection(HostObject):
    """Fixed-order collection: ``count``, ``item(i)`` (None when out of range), iteration.
    (A plain base: each collection counts its ``count`` and ``item`` under its own name.)"""

    def __init__(self, items):
        self._items = items

    def _at(self, index):
        return self._items[index]

    def __len__(self):
        return len(self._items)

    def __iter__(self):
        for i in range(len(self._items)):
            yield self._at(i)

    def __getitem__(self, index):
        if not isinstance(index, int):
            raise TypeError("collection index must be an integer")
        n = len(self._items)
        if index < 0:
            index += n
        if not 0 <= index < n:
            raise IndexError("collection index out of range")
        return self._at(index)

    @property
    def count(self):
        return len(self._items)

    def item(self, index):
        if isinstance(index, int) and 0 <= index < len(self._items):
            return self._at(index)
        return None


@host_class
class BRepFaces(_Collection):
    def __init__(self, body, indices):
        self.__dict__.update(_body=body, _items=indices)  # hot path: skip the strict setattr

    def _at(self, index):
        return self._body._face(self._items[index])


@host_class
class BRepEdges(_Collection):
    def __init__(self, body, indices):
        self.__dict__.update(_body=body, _items=indices)  # hot path: skip the strict setattr

    def _at(self, index):
        return self._body._edge(self._items[index])


@host_class
class BRepBodies(_Collection):
    def itemByName(self, name):
        for body in self._items:
            if body._native_body()._name == name:
                return body
        return None


@host_class
class Occurrences(_Collection):
    def itemByName(self, name):
        for occ in self._items:
            if occ._name == name:
                return occ
        return None


# --- B-rep ---------------------------------------------------------------------------------

@host_class
class BRepBody(HostObject):
    """A solid body.  A native body belongs to a component (or to none, when built loose);
    a proxy is the native body seen in an assembly context."""

    def __init__(self, source, name=None, native=None, context=None, matrix=None):
        self._source = source
        self._name = source.name if name is None else name
        self._component = None
        self._native = native          # the native body, for a proxy
        self._context = context        # the Occurrence of a proxy
        self._m = matrix               # body -> model coordinates, None for identity
        self._inv = None if matrix is None else _inverse(matrix)
        self._token = source.token if context is None else source.token + "@" + context._path
        self._faces = {}
        self._edges = {}

    def _native_body(self):
        return self if self._native is None else self._native

    def _face(self, index):
        face = self._faces.get(index)
        if face is None:
            face = self._faces[index] = BRepFace(self, index)
        return face

    def _edge(self, index):
        edge = self._edges.get(index)
        if edge is None:
            edge = self._edges[index] = BRepEdge(self, index)
        return edge

    def _proxy(self, context, matrix):
        return BRepBody(self._source, None, self, context, matrix)

    @property
    def name(self):
        return self._native_body()._name

    @name.setter
    def name(self, value):
        self._native_body()._name = str(value)

    @property
    def faces(self):
        return BRepFaces(self, range(self._source.face_count()))

    @property
    def edges(self):
        return BRepEdges(self, range(self._source.edge_count()))

    entityToken = field("_token")

    @property
    def isSolid(self):
        return True

    @property
    def parentComponent(self):
        return self._native_body()._component

    assemblyContext = field("_context")
    nativeObject = field("_native")

    @property
    def boundingBox(self):
        source = self._source
        lo, hi = _union(brep.curve_bounds(source.edge_curve(e))
                        for e in range(source.edge_count()))
        return _box(lo, hi, self._m)

    def createForAssemblyContext(self, occurrence):
        if not isinstance(occurrence, Occurrence):
            raise TypeError("createForAssemblyContext expects an Occurrence")
        return self._native_body()._proxy(occurrence, occurrence._m)

    def __eq__(self, other):
        return isinstance(other, BRepBody) and other._token == self._token

    def __hash__(self):
        return hash(self._token)

    def __repr__(self):
        return f"<adsk BRepBody {self.name!r}>"


@host_class
class BRepFace(HostObject):
    def __init__(self, body, index):
        self.__dict__.update(_body=body, _index=index)  # hot path: skip the strict setattr

    @property
    def geometry(self):
        return _surface(self._body._source.face_surface(self._index), self._body._m)

    @property
    def edges(self):
        return BRepEdges(self._body, self._body._source.face_edges(self._index))

    @property
    def entityToken(self):
        body = self._body
        token = body._source.face_token(self._index)
        return token if body._context is None else token + body._token[len(body._source.token):]

    @property
    def evaluator(self):
        body, index = self._body, self._index
        source = body._source
        if body._m is None:
            return SurfaceEvaluator(lambda p: source.face_normal(index, p))
        m, inv = body._m, body._inv

        def normal_at(p):
            n = source.face_normal(index, _apply_point(inv, p))
            return None if n is None else _apply_vector(m, n)
        return SurfaceEvaluator(normal_at)

    body = field("_body")

    @property
    def pointOnFace(self):
        p = self._body._source.face_point(self._index)
        return _point(p if self._body._m is None else _apply_point(self._body._m, p))

    @property
    def boundingBox(self):
        lo, hi = _face_bounds(self._body._source, self._index)
        return _box(lo, hi, self._body._m)

    @property
    def assemblyContext(self):
        return self._body._context

    @property
    def nativeObject(self):
        native = self._body._native
        return None if native is None else native._face(self._index)

    def __eq__(self, other):
        return (isinstance(other, BRepFace) and other._index == self._index
                and other._body._token == self._body._token)

    def __hash__(self):
        return hash((self._body._token, self._index))

    def __repr__(self):
        return f"<adsk BRepFace {self._body._source.face_token(self._index)}>"


@host_class
class BRepEdge(HostObject):
    def __init__(self, body, index):
        self.__dict__.update(_body=body, _index=index)  # hot path: skip the strict setattr

    @property
    def geometry(self):
        return _curve(self._body._source.edge_curve(self._index), self._body._m)

    @property
    def faces(self):
        return BRepFaces(self._body, self._body._source.edge_faces(self._index))

    @property
    def pointOnEdge(self):
        p = self._body._source.edge_point(self._index)
        return _point(p if self._body._m is None else _apply_point(self._body._m, p))

    @property
    def entityToken(self):
        body = self._body
        token = body._source.edge_token(self._index)
        return token if body._context is None else token + body._token[len(body._source.token):]

    body = field("_body")

    @property
    def length(self):
        return brep.curve_length(self._body._source.edge_curve(self._index))

    @property
    def boundingBox(self):
        lo, hi = brep.curve_bounds(self._body._source.edge_curve(self._index))
        return _box(lo, hi, self._body._m)

    @property
    def assemblyContext(self):
        return self._body._context

    @property
    def nativeObject(self):
        native = self._body._native
        return None if native is None else native._edge(self._index)

    def __eq__(self, other):
        return (isinstance(other, BRepEdge) and other._index == self._index
                and other._body._token == self._body._token)

    def __hash__(self):
        return hash((self._body._token, self._index))

    def __repr__(self):
        return f"<adsk BRepEdge {self._body._source.edge_token(self._index)}>"


# --- assembly ------------------------------------------------------------------------------

@host_class
class Component(HostObject):
    """A component: its own bodies (native) and the occurrences placed inside it."""

    def __init__(self, name, bodies=(), occurrences=()):
        self._name = name
        self._bodies = []
        self._occurrences = list(occurrences)
        for body in bodies:
            self._add_body(body)

    def _add_body(self, body):
        if body._native is not None:
            raise ValueError("a proxy body cannot be added to a component")
        if body._component is not None:
            raise ValueError(f"body {body._name!r} already belongs to a component")
        body._component = self
        self._bodies.append(body)

    @property
    def name(self):
        return self._name

    @name.setter
    def name(self, value):
        self._name = str(value)

    @property
    def bRepBodies(self):
        return BRepBodies(list(self._bodies))

    @property
    def occurrences(self):
        return Occurrences(list(self._occurrences))

    def __repr__(self):
        return f"<adsk Component {self._name!r}>"


@host_class
class Occurrence(HostObject):
    """A placed instance of a component.  ``transform`` maps the component's coordinates to
    the model's; its bodies are listed as proxies in that placement.  An occurrence built
    with ``context_available=False`` gives None from ``createForAssemblyContext``."""

    def __init__(self, component, transform=None, name=None, context_available=True,
                 _native=None, _path=None):
        self._component = component
        self._m = list(_IDENTITY) if transform is None else list(transform._m)
        self._name = name if name is not None else f"{component._name}:1"
        self._context_available = context_available
        self._native = _native
        self._path = _path if _path is not None else self._name
        self._bodies = None

    name = field("_name")
    fullPathName = field("_path")
    component = field("_component")

    @property
    def transform(self):
        return _new(Matrix3D, _m=list(self._m))

    @property
    def bRepBodies(self):
        if self._bodies is None:
            self._bodies = [body._proxy(self, self._m) for body in self._component._bodies]
        return BRepBodies(list(self._bodies))

    nativeObject = field("_native")

    def createForAssemblyContext(self, context):
        """The occurrence seen in ``context``: another Occurrence (nested placement) or a
        Matrix3D applied after the occurrence's own transform."""
        if not self._context_available:
            return None
        if isinstance(context, Occurrence):
            matrix, path = _multiply(context._m, self._m), context._path + "+" + self._path
        elif isinstance(context, Matrix3D):
            matrix = _multiply(context._m, self._m)
            path = self._path + _context_key(context._m)
        else:
            raise TypeError("createForAssemblyContext expects an Occurrence or a Matrix3D")
        native = self if self._native is None else self._native
        return Occurrence(self._component, _new(Matrix3D, _m=matrix), self._name,
                          self._context_available, native, path)

    def __eq__(self, other):
        return isinstance(other, Occurrence) and other._path == self._path and \
            other._m == self._m

    def __hash__(self):
        return hash(self._path)

    def __repr__(self):
        return f"<adsk Occurrence {self._path!r}>"
