"""Geometry values of the simulated host: points, vectors, matrices, surfaces, curves.

These are the host's value objects (``adsk.core`` re-exports them).  Each one holds plain
floats in private attributes and hands out new objects from its properties, as the host
does, so that a caller that changes a point it was given changes nobody else's.

Matrices are 4x4, row-major, acting on column vectors: ``p' = M p``.  A matrix set with
``setWithCoordinateSystem(origin, x, y, z)`` has the axes and the origin as its columns, so
it maps coordinates given in that system to the coordinates the system is expressed in.
Lengths are centimetres.
"""

import math
import re

from ._host import HostObject, cast_member, field, host_class

__all__ = [
    "Point3D", "Vector3D", "Matrix3D", "BoundingBox3D",
    "SurfaceTypes", "Curve3DTypes",
    "Surface", "Plane", "Cylinder", "Cone", "Sphere", "Torus", "NurbsSurface",
    "Curve3D", "Line3D", "Circle3D", "Arc3D", "Ellipse3D", "EllipticalArc3D", "NurbsCurve3D",
    "SurfaceEvaluator",
]

_TOLERANCE = 1e-9


def _new(cls, **state):
    # Internal construction without going through the strict attribute check per field.
    obj = object.__new__(cls)
    obj.__dict__.update(state)
    return obj


def _point(xyz):
    p = object.__new__(Point3D)
    p.__dict__.update(_x=xyz[0], _y=xyz[1], _z=xyz[2])
    return p


def _vector(xyz):
    v = object.__new__(Vector3D)
    v.__dict__.update(_x=xyz[0], _y=xyz[1], _z=xyz[2])
    return v


def _xyz(obj):
    return (obj._x, obj._y, obj._z)


def _unit(v):
    n = math.sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])
    if n < _TOLERANCE:
        raise ValueError("zero-length direction")
    return (v[0] / n, v[1] / n, v[2] / n)


def _apply_point(m, p):
    x, y, z = p
    return (m[0] * x + m[1] * y + m[2] * z + m[3],
            m[4] * x + m[5] * y + m[6] * z + m[7],
            m[8] * x + m[9] * y + m[10] * z + m[11])


def _apply_vector(m, v):
    x, y, z = v
    return (m[0] * x + m[1] * y + m[2] * z,
            m[4] * x + m[5] * y + m[6] * z,
            m[8] * x + m[9] * y + m[10] * z)


def _multiply(a, b):
    """a * b for row-major 4x4 lists: apply b first, then a."""
    return [sum(a[r * 4 + k] * b[k * 4 + c] for k in range(4))
            for r in range(4) for c in range(4)]


def _inverse(m):
    """Gauss-Jordan inverse of a row-major 4x4 list, or None when singular."""
    a = [list(m[r * 4:r * 4 + 4]) + [1.0 if c == r else 0.0 for c in range(4)]
         for r in range(4)]
    for col in range(4):
        pivot = max(range(col, 4), key=lambda r: abs(a[r][col]))
        if abs(a[pivot][col]) < 1e-12:
            return None
        a[col], a[pivot] = a[pivot], a[col]
        p = a[col][col]
        a[col] = [v / p for v in a[col]]
        for r in range(4):
            if r != col and a[r][col] != 0.0:
                f = a[r][col]
                a[r] = [v - f * w for v, w in zip(a[r], a[col])]
    return [a[r][4 + c] for r in range(4) for c in range(4)]


_IDENTITY = (1.0, 0.0, 0.0, 0.0,
             0.0, 1.0, 0.0, 0.0,
             0.0, 0.0, 1.0, 0.0,
             0.0, 0.0, 0.0, 1.0)


class _Coordinates:
    """What points and vectors share: three coordinates that a caller may set, compared
    within the tolerance.  (A plain base: each host class counts these under its own name.)"""

    def __init__(self, x=0.0, y=0.0, z=0.0):
        self._x, self._y, self._z = float(x), float(y), float(z)

    @property
    def x(self):
        return self._x

    @x.setter
    def x(self, value):
        self._x = float(value)

    @property
    def y(self):
        return self._y

    @y.setter
    def y(self, value):
        self._y = float(value)

    @property
    def z(self):
        return self._z

    @z.setter
    def z(self, value):
        self._z = float(value)

    def copy(self):
        return _new(type(self), _x=self._x, _y=self._y, _z=self._z)

    def isEqualTo(self, other):
        return math.dist(_xyz(self), _xyz(other)) <= _TOLERANCE

    def asArray(self):
        return [self._x, self._y, self._z]

    def __repr__(self):
        return f"<adsk {type(self).__name__} ({self._x!r}, {self._y!r}, {self._z!r})>"


@host_class
class Point3D(_Coordinates, HostObject):
    """A point in cm."""

    @staticmethod
    def create(x=0.0, y=0.0, z=0.0):
        return Point3D(x, y, z)

    def transformBy(self, matrix):
        self._x, self._y, self._z = _apply_point(matrix._m, _xyz(self))
        return True

    def translateBy(self, vector):
        self._x += vector._x
        self._y += vector._y
        self._z += vector._z
        return True

    def distanceTo(self, point):
        return math.dist(_xyz(self), _xyz(point))

    def vectorTo(self, point):
        return _vector((point._x - self._x, point._y - self._y, point._z - self._z))

    def asVector(self):
        return _vector(_xyz(self))


@host_class
class Vector3D(_Coordinates, HostObject):
    """A direction or displacement; transforms use the matrix's linear part only."""

    @staticmethod
    def create(x=0.0, y=0.0, z=0.0):
        return Vector3D(x, y, z)

    @property
    def length(self):
        return math.sqrt(self._x * self._x + self._y * self._y + self._z * self._z)

    def dotProduct(self, vector):
        return self._x * vector._x + self._y * vector._y + self._z * vector._z

    def crossProduct(self, vector):
        ax, ay, az = _xyz(self)
        bx, by, bz = _xyz(vector)
        return _vector((ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx))

    def angleTo(self, vector):
        la = math.hypot(self._x, self._y, self._z)
        lb = math.hypot(vector._x, vector._y, vector._z)
        if la < _TOLERANCE or lb < _TOLERANCE:
            return 0.0
        c = (self._x * vector._x + self._y * vector._y + self._z * vector._z) / (la * lb)
        return math.acos(max(-1.0, min(1.0, c)))

    def normalize(self):
        n = math.hypot(self._x, self._y, self._z)
        if n < _TOLERANCE:
            return False
        self._x, self._y, self._z = self._x / n, self._y / n, self._z / n
        return True

    def scaleBy(self, scale):
        self._x, self._y, self._z = self._x * scale, self._y * scale, self._z * scale
        return True

    def add(self, vector):
        self._x += vector._x
        self._y += vector._y
        self._z += vector._z
        return True

    def subtract(self, vector):
        self._x -= vector._x
        self._y -= vector._y
        self._z -= vector._z
        return True

    def isParallelTo(self, vector):
        c = _cross(_xyz(self), _xyz(vector))
        return math.hypot(*c) <= _TOLERANCE * max(
            1.0, math.hypot(*_xyz(self)) * math.hypot(*_xyz(vector)))

    def isPerpendicularTo(self, vector):
        return abs(self._x * vector._x + self._y * vector._y + self._z * vector._z) <= _TOLERANCE

    def transformBy(self, matrix):
        self._x, self._y, self._z = _apply_vector(matrix._m, _xyz(self))
        return True

    def asPoint(self):
        return _point(_xyz(self))


@host_class
class Matrix3D(HostObject):
    """A 4x4 transform (row-major, column vectors)."""

    def __init__(self):
        self._m = list(_IDENTITY)

    @staticmethod
    def create():
        return Matrix3D()

    def setToIdentity(self):
        self._m = list(_IDENTITY)
        return True

    def setWithCoordinateSystem(self, origin, xAxis, yAxis, zAxis):
        o, x, y, z = _xyz(origin), _xyz(xAxis), _xyz(yAxis), _xyz(zAxis)
        self._m = [x[0], y[0], z[0], o[0],
                   x[1], y[1], z[1], o[1],
                   x[2], y[2], z[2], o[2],
                   0.0, 0.0, 0.0, 1.0]
        return True

    def getAsCoordinateSystem(self):
        m = self._m
        return (_point((m[3], m[7], m[11])), _vector((m[0], m[4], m[8])),
                _vector((m[1], m[5], m[9])), _vector((m[2], m[6], m[10])))

    def setToRotation(self, angle, axis, origin):
        """Rotation by ``angle`` radians about the line through ``origin`` along ``axis``."""
        ux, uy, uz = _unit(_xyz(axis))
        c, s = math.cos(angle), math.sin(angle)
        t = 1.0 - c
        r = [t * ux * ux + c, t * ux * uy - s * uz, t * ux * uz + s * uy,
             t * ux * uy + s * uz, t * uy * uy + c, t * uy * uz - s * ux,
             t * ux * uz - s * uy, t * uy * uz + s * ux, t * uz * uz + c]
        o = _xyz(origin)
        ro = (r[0] * o[0] + r[1] * o[1] + r[2] * o[2],
              r[3] * o[0] + r[4] * o[1] + r[5] * o[2],
              r[6] * o[0] + r[7] * o[1] + r[8] * o[2])
        self._m = [r[0], r[1], r[2], o[0] - ro[0],
                   r[3], r[4], r[5], o[1] - ro[1],
                   r[6], r[7], r[8], o[2] - ro[2],
                   0.0, 0.0, 0.0, 1.0]
        return True

    @property
    def translation(self):
        m = self._m
        return _vector((m[3], m[7], m[11]))

    @translation.setter
    def translation(self, vector):
        self._m[3], self._m[7], self._m[11] = _xyz(vector)

    @property
    def determinant(self):
        m = self._m
        # Affine matrices only: the determinant of the linear part.
        return (m[0] * (m[5] * m[10] - m[6] * m[9])
                - m[1] * (m[4] * m[10] - m[6] * m[8])
                + m[2] * (m[4] * m[9] - m[5] * m[8]))

    def getCell(self, row, column):
        return self._m[row * 4 + column]

    def setCell(self, row, column, value):
        self._m[row * 4 + column] = float(value)
        return True

    def asArray(self):
        return list(self._m)

    def copy(self):
        return _new(Matrix3D, _m=list(self._m))

    def invert(self):
        inverse = _inverse(self._m)
        if inverse is None:
            return False
        self._m = inverse
        return True

    def transformBy(self, matrix):
        """This matrix followed by ``matrix``: afterwards it maps p to matrix(self(p))."""
        self._m = _multiply(matrix._m, self._m)
        return True

    def isEqualTo(self, matrix):
        return all(abs(a - b) <= _TOLERANCE for a, b in zip(self._m, matrix._m))

    def __repr__(self):
        return f"<adsk Matrix3D {self._m!r}>"


@host_class
class BoundingBox3D(HostObject):
    """An axis-aligned box given by its corners."""

    def __init__(self, min_xyz, max_xyz):
        self._min = tuple(min_xyz)
        self._max = tuple(max_xyz)

    @staticmethod
    def create(minPoint, maxPoint):
        return BoundingBox3D(_xyz(minPoint), _xyz(maxPoint))

    @property
    def minPoint(self):
        return _point(self._min)

    @property
    def maxPoint(self):
        return _point(self._max)

    def contains(self, point):
        p = _xyz(point)
        return all(lo - _TOLERANCE <= v <= hi + _TOLERANCE
                   for lo, v, hi in zip(self._min, p, self._max))

    def intersects(self, boundingBox):
        return all(a_lo <= b_hi + _TOLERANCE and b_lo <= a_hi + _TOLERANCE
                   for a_lo, a_hi, b_lo, b_hi in zip(self._min, self._max,
                                                     boundingBox._min, boundingBox._max))

    def expand(self, point):
        p = _xyz(point)
        self._min = tuple(map(min, self._min, p))
        self._max = tuple(map(max, self._max, p))
        return True

    def combine(self, boundingBox):
        self._min = tuple(map(min, self._min, boundingBox._min))
        self._max = tuple(map(max, self._max, boundingBox._max))
        return True

    def copy(self):
        return BoundingBox3D(self._min, self._max)


class SurfaceTypes:
    """Kinds of surface geometry."""
    PlaneSurfaceType = 0
    CylinderSurfaceType = 1
    ConeSurfaceType = 2
    SphereSurfaceType = 3
    TorusSurfaceType = 4
    EllipticalCylinderSurfaceType = 5
    EllipticalConeSurfaceType = 6
    NurbsSurfaceType = 7


class Curve3DTypes:
    """Kinds of 3D curve geometry."""
    Line3DCurveType = 0
    Arc3DCurveType = 1
    Circle3DCurveType = 2
    Ellipse3DCurveType = 3
    EllipticalArc3DCurveType = 4
    InfiniteLine3DCurveType = 5
    NurbsCurve3DCurveType = 6


# --- surfaces and curves --------------------------------------------------------------------

class _Kind:
    """How one part of a surface's or curve's state is kept: ``store`` turns a constructor
    argument into it, ``give`` the stored value into what a property hands out, ``move``
    applies a matrix to it (None: a transform leaves it)."""

    def __init__(self, store, give, move):
        self.store, self.give, self.move = store, give, move


_POINT = _Kind(tuple, _point, _apply_point)
_DIRECTION = _Kind(_unit, _vector, lambda m, v: _unit(_apply_vector(m, v)))
_NUMBER = _Kind(float, None, None)


def _shape(**state):
    """Declare a surface or curve by its state: each host property with its kind, in the
    order the constructor takes them.  The class gets that constructor, the properties,
    ``copy`` (through the constructor), ``transformBy`` and ``cast``; put it below
    ``@host_class``, which counts them under the class's name.  Each property keeps its
    value in the attribute of the same name in snake case (``halfAngle``: ``_half_angle``)."""
    parts = [("_" + re.sub(r"([A-Z])", r"_\1", name).lower(), kind)
             for name, kind in state.items()]

    def declare(cls):
        def __init__(self, *values):
            if len(values) != len(parts):
                raise TypeError(f"{cls.__name__}() takes {len(parts)} values")
            for (attr, kind), value in zip(parts, values):
                setattr(self, attr, kind.store(value))

        def copy(self):
            return cls(*[getattr(self, attr) for attr, _ in parts])

        def transformBy(self, matrix):
            for attr, kind in parts:
                if kind.move is not None:
                    setattr(self, attr, kind.move(matrix._m, getattr(self, attr)))
            return True

        cls.__init__, cls.copy, cls.transformBy, cls.cast = __init__, copy, transformBy, cast_member
        for name, (attr, kind) in zip(state, parts):
            setattr(cls, name, field(attr, give=kind.give))
        return cls
    return declare


@host_class
class Surface(HostObject):
    """Base of the surface values; ``surfaceType`` tells the kind."""

    _surface_type = None
    surfaceType = field("_surface_type")
    cast = cast_member


@host_class
@_shape(origin=_POINT, normal=_DIRECTION)
class Plane(Surface):
    _surface_type = SurfaceTypes.PlaneSurfaceType

    @staticmethod
    def create(origin, normal):
        return Plane(_xyz(origin), _xyz(normal))

    @property
    def uDirection(self):
        return _vector(_perpendicular(self._normal))

    @property
    def vDirection(self):
        n = self._normal
        u = _perpendicular(n)
        return _vector(_cross(n, u))


@host_class
@_shape(origin=_POINT, axis=_DIRECTION, radius=_NUMBER)
class Cylinder(Surface):
    _surface_type = SurfaceTypes.CylinderSurfaceType

    @staticmethod
    def create(origin, axis, radius):
        return Cylinder(_xyz(origin), _xyz(axis), radius)


@host_class
@_shape(origin=_POINT, axis=_DIRECTION, radius=_NUMBER, halfAngle=_NUMBER)
class Cone(Surface):
    """A cone: ``radius`` is its radius in the plane through ``origin`` perpendicular to
    ``axis``; the axis points towards the apex; ``halfAngle`` in radians."""
    _surface_type = SurfaceTypes.ConeSurfaceType

    @staticmethod
    def create(origin, axis, radius, halfAngle):
        return Cone(_xyz(origin), _xyz(axis), radius, halfAngle)


@host_class
@_shape(origin=_POINT, radius=_NUMBER)
class Sphere(Surface):
    _surface_type = SurfaceTypes.SphereSurfaceType

    @staticmethod
    def create(origin, radius):
        return Sphere(_xyz(origin), radius)


@host_class
@_shape(origin=_POINT, axis=_DIRECTION, majorRadius=_NUMBER, minorRadius=_NUMBER)
class Torus(Surface):
    """A torus about ``axis`` through ``origin``: its tube of ``minorRadius`` runs round
    the axis at ``majorRadius``."""
    _surface_type = SurfaceTypes.TorusSurfaceType

    @staticmethod
    def create(origin, axis, majorRadius, minorRadius):
        return Torus(_xyz(origin), _xyz(axis), majorRadius, minorRadius)


@host_class
class NurbsSurface(Surface):
    """A free-form surface.  The simulated host does not hold its control net: only its
    kind is known, and faces on it answer normals from the kernel's samples."""
    _surface_type = SurfaceTypes.NurbsSurfaceType
    cast = cast_member


def _cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def _perpendicular(n):
    """A unit vector perpendicular to the unit vector ``n`` (the same one every time)."""
    helper = (1.0, 0.0, 0.0) if abs(n[0]) < 0.9 else (0.0, 1.0, 0.0)
    return _unit(_cross(helper, n))


@host_class
class Curve3D(HostObject):
    """Base of the curve values; ``curveType`` tells the kind."""

    _curve_type = None
    curveType = field("_curve_type")
    cast = cast_member


@host_class
@_shape(startPoint=_POINT, endPoint=_POINT)
class Line3D(Curve3D):
    _curve_type = Curve3DTypes.Line3DCurveType

    @staticmethod
    def create(startPoint, endPoint):
        return Line3D(_xyz(startPoint), _xyz(endPoint))


@host_class
@_shape(center=_POINT, normal=_DIRECTION, radius=_NUMBER)
class Circle3D(Curve3D):
    _curve_type = Curve3DTypes.Circle3DCurveType

    @staticmethod
    def createByCenter(center, normal, radius):
        return Circle3D(_xyz(center), _xyz(normal), radius)


@host_class
@_shape(center=_POINT, normal=_DIRECTION, referenceVector=_DIRECTION, radius=_NUMBER,
        startAngle=_NUMBER, endAngle=_NUMBER)
class Arc3D(Curve3D):
    """An arc from ``startAngle`` to ``endAngle`` (radians, counter-clockwise about
    ``normal``), angles measured from ``referenceVector``."""
    _curve_type = Curve3DTypes.Arc3DCurveType

    @staticmethod
    def createByCenter(center, normal, referenceVector, radius, startAngle, endAngle):
        return Arc3D(_xyz(center), _xyz(normal), _xyz(referenceVector), radius,
                     startAngle, endAngle)

    def _at(self, angle):
        u = self._reference_vector
        v = _cross(self._normal, u)
        c, s, r = math.cos(angle), math.sin(angle), self._radius
        return tuple(self._center[i] + r * (c * u[i] + s * v[i]) for i in range(3))

    @property
    def startPoint(self):
        return _point(self._at(self._start_angle))

    @property
    def endPoint(self):
        return _point(self._at(self._end_angle))


@host_class
@_shape(center=_POINT, normal=_DIRECTION, majorAxis=_DIRECTION, majorRadius=_NUMBER,
        minorRadius=_NUMBER)
class Ellipse3D(Curve3D):
    _curve_type = Curve3DTypes.Ellipse3DCurveType

    @staticmethod
    def create(center, normal, majorAxis, majorRadius, minorRadius):
        return Ellipse3D(_xyz(center), _xyz(normal), _xyz(majorAxis), majorRadius, minorRadius)


@host_class
@_shape(center=_POINT, normal=_DIRECTION, majorAxis=_DIRECTION, majorRadius=_NUMBER,
        minorRadius=_NUMBER, startAngle=_NUMBER, endAngle=_NUMBER)
class EllipticalArc3D(Curve3D):
    """Part of an ellipse, from ``startAngle`` to ``endAngle`` (radians, the ellipse's
    parameter, counter-clockwise about ``normal``, 0 on the major axis)."""
    _curve_type = Curve3DTypes.EllipticalArc3DCurveType


@host_class
class NurbsCurve3D(Curve3D):
    """A free-form curve.  The simulated host does not hold its control points: only its
    kind is known."""
    _curve_type = Curve3DTypes.NurbsCurve3DCurveType
    cast = cast_member


# --- evaluation -----------------------------------------------------------------------------

@host_class
class SurfaceEvaluator(HostObject):
    """Evaluates a face: its outward normal (out of the material) at a point."""

    def __init__(self, normal_at):
        # normal_at: (x, y, z) -> (nx, ny, nz) or None where the normal is undefined
        self.__dict__["_normal_at"] = normal_at

    def getNormalAtPoint(self, point):
        normal = self._normal_at(_xyz(point))
        if normal is None:
            return (False, None)
        return (True, _vector(normal))
