"""What the B-rep objects of ``adsk.fusion`` need from a geometry kernel, per body.

A ``BodySource`` describes one solid body in its own coordinates (cm): its faces and edges
by index, the surface or curve of each, which edges bound a face and which faces meet at an
edge (both in a fixed order), a stable token per face and edge, and the outward normal of a
face at a point (pointing out of the material).  ``adsk.fusion`` wraps a source in a
``BRepBody`` and places it in assembly contexts by transforming what the source gives.

Our part builder (``sim.parts``) fills a ``BRepData``, the list-backed source below; parts
read from STEP files through a real kernel come in as ``sim.step_model.StepBody``.

Geometry is given as the small frozen records below; points and directions are tuples of
three floats, directions of unit length.
"""

import math
from dataclasses import dataclass, field

Vec = tuple  # (x, y, z) floats
Points = tuple[Vec, ...]


# --- surfaces (the natural normal of each is given; a face may be reversed against it) ---

@dataclass(frozen=True, slots=True)
class PlaneSurface:
    origin: Vec
    normal: Vec


@dataclass(frozen=True, slots=True)
class CylinderSurface:
    """Natural normal: away from the axis."""
    origin: Vec
    axis: Vec
    radius: float


@dataclass(frozen=True, slots=True)
class ConeSurface:
    """``radius`` in the plane through ``origin`` perpendicular to ``axis``; the axis points
    towards the apex.  Natural normal: away from the axis."""
    origin: Vec
    axis: Vec
    radius: float
    half_angle: float


@dataclass(frozen=True, slots=True)
class SphereSurface:
    origin: Vec
    radius: float


@dataclass(frozen=True, slots=True)
class TorusSurface:
    """``axis`` is the axis of revolution; the tube of ``minor_radius`` runs round it at
    ``major_radius`` from ``origin``."""
    origin: Vec
    axis: Vec
    major_radius: float
    minor_radius: float


@dataclass(frozen=True, slots=True)
class NurbsSurface:
    """Any free-form surface (B-spline, Bezier, swept or offset).  It carries no geometry
    of its own here: a source gives its normals from the kernel's samples."""


# --- curves ---

@dataclass(frozen=True, slots=True)
class LineCurve:
    start: Vec
    end: Vec


@dataclass(frozen=True, slots=True)
class CircleCurve:
    center: Vec
    normal: Vec
    radius: float


@dataclass(frozen=True, slots=True)
class ArcCurve:
    center: Vec
    normal: Vec
    reference: Vec
    radius: float
    start_angle: float
    end_angle: float


@dataclass(frozen=True, slots=True)
class EllipseCurve:
    center: Vec
    normal: Vec
    major_axis: Vec
    major_radius: float
    minor_radius: float


@dataclass(frozen=True, slots=True)
class EllipticalArcCurve:
    """Angles are the ellipse's parameter (radians, counter-clockwise about ``normal``, 0 on
    the major axis): the point at t is centre + major cos t + minor sin t."""
    center: Vec
    normal: Vec
    major_axis: Vec
    major_radius: float
    minor_radius: float
    start_angle: float
    end_angle: float


@dataclass(frozen=True, slots=True)
class NurbsCurve:
    """Any free-form curve, held as points along it (its ends first and last) and its
    length as the kernel measured it."""
    points: Points
    length: float


class BodySource:
    """One body as a kernel sees it.  Faces and edges are numbered from 0; every method is
    O(1) or O(size of its result)."""

    name = ""
    token = ""

    def face_count(self): raise NotImplementedError
    def face_surface(self, face): raise NotImplementedError
    def face_edges(self, face): raise NotImplementedError          # edge indices, in order
    def face_token(self, face): raise NotImplementedError
    def face_point(self, face): raise NotImplementedError          # a point on the face
    def face_normal(self, face, point): raise NotImplementedError  # outward, or None

    def edge_count(self): raise NotImplementedError
    def edge_curve(self, edge): raise NotImplementedError
    def edge_faces(self, edge): raise NotImplementedError          # face indices, in order
    def edge_token(self, edge): raise NotImplementedError
    def edge_point(self, edge): raise NotImplementedError          # a point on the edge


@dataclass(slots=True)
class Face:
    surface: object
    reversed: bool            # face normal opposite to the surface's natural normal
    point: Vec
    edges: list = field(default_factory=list)


@dataclass(slots=True)
class Edge:
    curve: object
    point: Vec
    faces: list = field(default_factory=list)


class BRepData(BodySource):
    """A body held as lists, filled by a builder: ``add_face``, ``add_edge``, ``link``."""

    def __init__(self, name, token):
        self.name = name
        self.token = token
        self.faces = []
        self.edges = []

    def add_face(self, surface, point, reversed=False):
        self.faces.append(Face(surface, reversed, point))
        return len(self.faces) - 1

    def add_edge(self, curve, point=None):
        self.edges.append(Edge(curve, curve_point(curve) if point is None else point))
        return len(self.edges) - 1

    def link(self, face, edge):
        """Make ``edge`` the next edge of ``face`` and ``face`` the next face of ``edge``."""
        self.faces[face].edges.append(edge)
        self.edges[edge].faces.append(face)

    def face_count(self):
        return len(self.faces)

    def face_surface(self, face):
        return self.faces[face].surface

    def face_edges(self, face):
        return self.faces[face].edges

    def face_token(self, face):
        return f"{self.token}/F{face}"

    def face_point(self, face):
        return self.faces[face].point

    def face_normal(self, face, point):
        f = self.faces[face]
        return oriented_normal(f.surface, f.reversed, point)

    def edge_count(self):
        return len(self.edges)

    def edge_curve(self, edge):
        return self.edges[edge].curve

    def edge_faces(self, edge):
        return self.edges[edge].faces

    def edge_token(self, edge):
        return f"{self.token}/E{edge}"

    def edge_point(self, edge):
        return self.edges[edge].point


# --- helpers shared by sources ---

def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def scale(a, s):
    return (a[0] * s, a[1] * s, a[2] * s)


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def unit(a):
    n = math.sqrt(dot(a, a))
    return (a[0] / n, a[1] / n, a[2] / n)


def perpendicular(n):
    """A unit vector perpendicular to the unit vector ``n``, the same one every time."""
    helper = (1.0, 0.0, 0.0) if abs(n[0]) < 0.9 else (0.0, 1.0, 0.0)
    return unit(cross(helper, n))


def _radial(origin, axis, point):
    """Unit vector from the axis to ``point``, perpendicular to the axis, or None on it."""
    d = sub(point, origin)
    r = sub(d, scale(axis, dot(d, axis)))
    n = math.sqrt(dot(r, r))
    if n < 1e-12:
        return None
    return (r[0] / n, r[1] / n, r[2] / n)


def surface_normal(surface, point):
    """The natural normal of ``surface`` at (the projection of) ``point``."""
    if isinstance(surface, PlaneSurface):
        return surface.normal
    if isinstance(surface, CylinderSurface):
        return _radial(surface.origin, surface.axis, point)
    if isinstance(surface, ConeSurface):
        u = _radial(surface.origin, surface.axis, point)
        if u is None:
            return None
        c, s = math.cos(surface.half_angle), math.sin(surface.half_angle)
        return add(scale(u, c), scale(surface.axis, s))
    raise TypeError(f"no normal for {type(surface).__name__}")


def oriented_normal(surface, reversed, point):
    """The normal of a face on ``surface`` at ``point``: the natural one, turned round when
    the face is reversed against it (None where it is undefined)."""
    n = surface_normal(surface, point)
    if n is None or not reversed:
        return n
    return (0.0 - n[0], 0.0 - n[1], 0.0 - n[2])  # no negative zeros


def _ellipse_at(curve, t):
    minor = cross(curve.normal, curve.major_axis)
    return add(curve.center, add(scale(curve.major_axis, curve.major_radius * math.cos(t)),
                                 scale(minor, curve.minor_radius * math.sin(t))))


def curve_point(curve):
    """A point on ``curve``: a line's midpoint, the point of a closed curve at angle 0."""
    if isinstance(curve, LineCurve):
        return scale(add(curve.start, curve.end), 0.5)
    if isinstance(curve, CircleCurve):
        return add(curve.center, scale(perpendicular(curve.normal), curve.radius))
    if isinstance(curve, ArcCurve):
        v = cross(curve.normal, curve.reference)
        a = 0.5 * (curve.start_angle + curve.end_angle)
        return add(curve.center, add(scale(curve.reference, curve.radius * math.cos(a)),
                                     scale(v, curve.radius * math.sin(a))))
    if isinstance(curve, EllipseCurve):
        return add(curve.center, scale(curve.major_axis, curve.major_radius))
    if isinstance(curve, EllipticalArcCurve):
        return _ellipse_at(curve, 0.5 * (curve.start_angle + curve.end_angle))
    if isinstance(curve, NurbsCurve):
        return curve.points[len(curve.points) // 2]
    raise TypeError(f"no point on {type(curve).__name__}")


def curve_bounds(curve):
    """(min, max) corners of the curve's axis-aligned box."""
    if isinstance(curve, LineCurve):
        return (tuple(map(min, curve.start, curve.end)), tuple(map(max, curve.start, curve.end)))
    if isinstance(curve, (CircleCurve, ArcCurve)):
        # A full circle's box bounds an arc too; good enough for a box query.
        n = curve.normal
        ext = tuple(curve.radius * math.sqrt(max(0.0, 1.0 - n[i] * n[i])) for i in range(3))
        return (sub(curve.center, ext), add(curve.center, ext))
    if isinstance(curve, (EllipseCurve, EllipticalArcCurve)):
        # The whole ellipse's box, as for arcs.
        a = scale(curve.major_axis, curve.major_radius)
        b = scale(cross(curve.normal, curve.major_axis), curve.minor_radius)
        ext = tuple(math.hypot(a[i], b[i]) for i in range(3))
        return (sub(curve.center, ext), add(curve.center, ext))
    if isinstance(curve, NurbsCurve):
        # The box of the points held: a free-form curve may bulge a little beyond it.
        return (tuple(map(min, *curve.points)), tuple(map(max, *curve.points)))
    raise TypeError(f"no bounds for {type(curve).__name__}")


def curve_length(curve):
    if isinstance(curve, LineCurve):
        return math.dist(curve.start, curve.end)
    if isinstance(curve, CircleCurve):
        return 2.0 * math.pi * curve.radius
    if isinstance(curve, ArcCurve):
        return curve.radius * abs(curve.end_angle - curve.start_angle)
    if isinstance(curve, EllipseCurve):
        a, b = curve.major_radius, curve.minor_radius
        h = ((a - b) / (a + b)) ** 2
        return math.pi * (a + b) * (1 + 3 * h / (10 + math.sqrt(4 - 3 * h)))  # Ramanujan
    if isinstance(curve, EllipticalArcCurve):
        # Simpson's rule over the parameter: the speed varies smoothly, and 64 steps stay
        # within a few nanometres of the kernel's lengths on the real parts' arcs.
        a, b = curve.major_radius, curve.minor_radius
        t0, t1, n = curve.start_angle, curve.end_angle, 64
        h = (t1 - t0) / n
        speed = lambda t: math.hypot(a * math.sin(t), b * math.cos(t))
        total = speed(t0) + speed(t1) + sum((4 if i % 2 else 2) * speed(t0 + i * h)
                                            for i in range(1, n))
        return abs(total * h / 3.0)
    if isinstance(curve, NurbsCurve):
        return curve.length
    raise TypeError(f"no length for {type(curve).__name__}")
