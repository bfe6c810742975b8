"""Part builder: rectangular blocks and plates with holes and bosses, as B-rep bodies.

    from sim import parts
    p = parts.plate(20, 12, 1.5)                       # cm; corner at the origin
    p.hole(3, 3, [(0.5035, None)])                     # M6 tapped size, through
    p.hole(6, 3, [(1.1, 0.6), (0.66, None)])           # counterbore over a through hole
    p.hole(9, 3, [(0.8, 1.0)], bottom="cone")          # blind, drill-point bottom
    p.hole(12, 3, [(0.6, 0.8)], from_bottom=True)      # blind, drilled from the bottom face
    p.hole(15, 3, [(0.5, 0.4), (0.5, None)])           # bore split into two faces
    p.hole(3, 8, [(1.2, 0.3), (0.8, None)], tilt=("X", 2.0))
    p.boss(10, 8, 2.0, 1.0)
    body = p.build()                                   # an adsk.fusion.BRepBody

A hole's stack lists its segments from the opening inwards as (diameter, depth) pairs in
cm; the depth of the last one may be None: through to the opposite face.  Consecutive
segments of different diameters are joined by a flat annular step perpendicular to the axis
(facing the opening when the hole narrows, away from it when it widens again); segments of
equal diameter only by a circular edge, which splits the bore into two faces.  A blind hole
ends in a flat bottom ("flat") or a 118 degree drill point ("cone").  A hole inside a boss's
circle opens on the boss's top face.  ``tilt=("X" or "Y", degrees)`` turns the hole's axis
about that model axis; where a tilted bore meets the top or bottom face its rim is an ellipse,
its steps and blind end are perpendicular to its axis and so bounded by circles.  Holes must
not overlap each other (not checked); they must lie inside the block and either inside a
boss or clear of it.

Order of the B-rep, which the hole analysis depends on:
- faces: top (+Z), bottom (-Z), the sides (-Y, +X, +Y, -X), then each boss in the order
  added (its cylinder, its top), then each hole in the order added (its faces from the
  opening inwards: bore, step, bore, ..., blind bottom);
- a face's edges: the top and bottom faces list their four outer lines, then the inner
  loops in the order of the faces that own them (boss bases first, then hole rims); a bore
  lists its opening-side edge first, then its far edge (so a hole drilled from the top gives
  its upper circle first, a hole drilled from the bottom its lower one, a boss its top
  circle); a step lists its outer circle first;
- an edge's faces: in face order (so a rim gives the top or bottom face before the bore).
"""

import itertools
import math

import adsk.core
import adsk.fusion

from sim.brep import (
    BRepData, CircleCurve, ConeSurface, CylinderSurface, EllipseCurve, LineCurve, PlaneSurface,
    add, cross, dot, perpendicular, scale, unit,
)

# Modelled hole diameters (cm) of metric tapped holes: the middle of each thread's window.
TAPPED_DIAMETERS = {
    "M3": 0.2529, "M4": 0.3332, "M5": 0.4234, "M6": 0.5035,
    "M8": 0.6830, "M10": 0.8526, "M12": 1.0224,
}

DRILL_POINT_ANGLE = 118.0  # degrees

_tokens = itertools.count(1)


class BodyBuilder:
    """Collects the holes and bosses of one block; ``build()`` makes the body."""

    def __init__(self, x, y, z, origin, name):
        if min(x, y, z) <= 0:
            raise ValueError("block dimensions must be positive")
        self.size = (float(x), float(y), float(z))
        self.origin = tuple(float(v) for v in origin)
        self.name = name
        self.holes = []
        self.bosses = []

    def hole(self, x, y, stack, bottom="flat", from_bottom=False, tilt=None):
        """Add a hole at (x, y) (model cm) opening on the top face, or on the bottom face
        when ``from_bottom``.  Returns the builder."""
        segments = [(float(d), None if depth is None else float(depth)) for d, depth in stack]
        if not segments:
            raise ValueError("a hole needs at least one segment")
        for i, (d, depth) in enumerate(segments):
            if d <= 0:
                raise ValueError("hole diameters must be positive")
            if depth is None and i != len(segments) - 1:
                raise ValueError("only the last segment can go through")
            if depth is not None and depth <= 0:
                raise ValueError("segment depths must be positive")
        if bottom not in ("flat", "cone"):
            raise ValueError("bottom is 'flat' or 'cone'")
        axis = (0.0, 0.0, 1.0)
        if tilt is not None:
            about, degrees = tilt
            a = math.radians(degrees)
            if about.upper() == "X":
                axis = (0.0, -math.sin(a), math.cos(a))
            elif about.upper() == "Y":
                axis = (math.sin(a), 0.0, math.cos(a))
            else:
                raise ValueError("tilt is about 'X' or 'Y'")
        opening = scale(axis, -1.0) if from_bottom else axis
        self.holes.append(_Hole(float(x), float(y), segments, bottom, bool(from_bottom), opening))
        return self

    def boss(self, x, y, diameter, height):
        """Add a cylindrical boss standing on the top face.  Returns the builder."""
        if diameter <= 0 or height <= 0:
            raise ValueError("boss diameter and height must be positive")
        self.bosses.append((float(x), float(y), float(diameter) / 2.0, float(height)))
        return self

    def build(self):
        """A new ``adsk.fusion.BRepBody`` (each call makes a new body)."""
        return adsk.fusion.BRepBody(_Assembler(self).data)


class _Hole:
    __slots__ = ("x", "y", "segments", "bottom", "from_bottom", "opening")

    def __init__(self, x, y, segments, bottom, from_bottom, opening):
        self.x, self.y = x, y
        self.segments = segments
        self.bottom = bottom
        self.from_bottom = from_bottom
        self.opening = opening   # unit vector out of the hole's mouth


def block(x, y, z, origin=(0.0, 0.0, 0.0), name="Block"):
    """A block x by y by z cm whose lowest corner is at ``origin``."""
    return BodyBuilder(x, y, z, origin, name)


def plate(x, y, thickness, origin=(0.0, 0.0, 0.0), name="Plate"):
    """A plate x by y cm, ``thickness`` cm thick, lowest corner at ``origin``."""
    return BodyBuilder(x, y, thickness, origin, name)


def component(name, bodies=(), occurrences=()):
    """An ``adsk.fusion.Component`` owning ``bodies`` (bodies or builders, which are built)."""
    built = [b.build() if isinstance(b, BodyBuilder) else b for b in bodies]
    return adsk.fusion.Component(name, built, occurrences)


def occurrence(comp, transform=None, name=None, context_available=True):
    """An ``adsk.fusion.Occurrence`` of ``comp`` placed by ``transform`` (a Matrix3D,
    identity when None).  With ``context_available`` false, its createForAssemblyContext
    gives None."""
    return adsk.fusion.Occurrence(comp, transform, name, context_available)


def transform(translation=(0.0, 0.0, 0.0), rotation=None):
    """A rigid Matrix3D: rotate by ``rotation`` = (axis "X"/"Y"/"Z", degrees) about the
    origin, then translate."""
    x, y, z = (1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0)
    if rotation is not None:
        about, degrees = rotation
        a = math.radians(degrees)
        c, s = math.cos(a), math.sin(a)
        if about.upper() == "X":
            y, z = (0.0, c, s), (0.0, -s, c)
        elif about.upper() == "Y":
            x, z = (c, 0.0, -s), (s, 0.0, c)
        elif about.upper() == "Z":
            x, y = (c, s, 0.0), (-s, c, 0.0)
        else:
            raise ValueError("rotation is about 'X', 'Y' or 'Z'")
    return _matrix(tuple(map(float, translation)), x, y, z)


def work_coordinate_system(origin, x_axis, z_axis):
    """The Matrix3D of a work coordinate system given by its origin and its X and Z
    directions (Y = Z x X); the directions are normalised and must be perpendicular."""
    x, z = unit(tuple(map(float, x_axis))), unit(tuple(map(float, z_axis)))
    if abs(dot(x, z)) > 1e-9:
        raise ValueError("work coordinate system X and Z must be perpendicular")
    return _matrix(tuple(map(float, origin)), x, cross(z, x), z)


def _matrix(origin, x, y, z):
    # Built directly rather than through Matrix3D's members, so that making a part does not
    # show up in the host's use counts.
    m = adsk.core.Matrix3D.__new__(adsk.core.Matrix3D)
    m._m = [x[0], y[0], z[0], origin[0],
            x[1], y[1], z[1], origin[1],
            x[2], y[2], z[2], origin[2],
            0.0, 0.0, 0.0, 1.0]
    return m


_UP = (0.0, 0.0, 1.0)
_DOWN = (0.0, 0.0, -1.0)


class _Assembler:
    """Turns a BodyBuilder into a BRepData in the documented order."""

    def __init__(self, spec):
        self.spec = spec
        self.data = BRepData(spec.name, f"B{next(_tokens)}")
        (self.x0, self.y0, self.z0) = spec.origin
        self.x1 = self.x0 + spec.size[0]
        self.y1 = self.y0 + spec.size[1]
        self.z1 = self.z0 + spec.size[2]
        self._box()
        self.boss_tops = []
        for boss in spec.bosses:
            self._boss(*boss)
        for hole in spec.holes:
            self._hole(hole)

    # -- the block --

    def _box(self):
        d = self.data
        x0, y0, z0, x1, y1, z1 = self.x0, self.y0, self.z0, self.x1, self.y1, self.z1
        eps = 1e-4 * min(x1 - x0, y1 - y0)
        self.top = d.add_face(PlaneSurface((x0, y0, z1), _UP), (x0 + eps, y0 + eps, z1))
        self.bottom = d.add_face(PlaneSurface((x0, y0, z0), _DOWN), (x0 + eps, y0 + eps, z0))
        zm = 0.5 * (z0 + z1)
        xm, ym = 0.5 * (x0 + x1), 0.5 * (y0 + y1)
        sides = [
            d.add_face(PlaneSurface((x0, y0, z0), (0.0, -1.0, 0.0)), (xm, y0, zm)),
            d.add_face(PlaneSurface((x1, y0, z0), (1.0, 0.0, 0.0)), (x1, ym, zm)),
            d.add_face(PlaneSurface((x1, y1, z0), (0.0, 1.0, 0.0)), (xm, y1, zm)),
            d.add_face(PlaneSurface((x0, y1, z0), (-1.0, 0.0, 0.0)), (x0, ym, zm)),
        ]
        corners = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
        for face, z in ((self.top, z1), (self.bottom, z0)):
            for i, side in enumerate(sides):
                (ax, ay), (bx, by) = corners[i], corners[(i + 1) % 4]
                e = d.add_edge(LineCurve((ax, ay, z), (bx, by, z)))
                d.link(face, e)
                d.link(side, e)
        for i, (cx, cy) in enumerate(corners):
            e = d.add_edge(LineCurve((cx, cy, z0), (cx, cy, z1)))
            before, after = sides[i - 1], sides[i]   # the sides meeting at corner i
            for side in sorted((before, after)):
                d.link(side, e)

    # -- bosses --

    def _boss(self, x, y, r, h):
        if not (self.x0 < x - r and x + r < self.x1 and self.y0 < y - r and y + r < self.y1):
            raise ValueError(f"boss at ({x}, {y}) does not fit on the top face")
        d = self.data
        z1, zt = self.z1, self.z1 + h
        cyl = d.add_face(CylinderSurface((x, y, z1), _UP, r), (x + r, y, z1 + h / 2))
        top = d.add_face(PlaneSurface((x, y, zt), _UP), (x + r * (1 - 1e-6), y, zt))
        rim = d.add_edge(CircleCurve((x, y, zt), _UP, r))
        d.link(cyl, rim)
        d.link(top, rim)
        base = d.add_edge(CircleCurve((x, y, z1), _UP, r))
        d.link(self.top, base)
        d.link(cyl, base)
        self.boss_tops.append((x, y, r, zt, top))

    # -- holes --

    def _column(self, hole, r_max):
        """(top z, top face) of the material column the hole lies in."""
        for bx, by, br, zt, face in self.boss_tops:
            dist = math.hypot(hole.x - bx, hole.y - by)
            if dist + r_max <= br:
                return zt, face
            if dist < br + r_max:
                raise ValueError(f"hole at ({hole.x}, {hole.y}) crosses a boss wall")
        return self.z1, self.top

    def _hole(self, hole):
        d = self.data
        segments = hole.segments
        r_max = max(dia for dia, _ in segments) / 2.0
        o = hole.opening
        cos_t = abs(o[2])
        reach = r_max / cos_t
        if not (self.x0 < hole.x - reach and hole.x + reach < self.x1
                and self.y0 < hole.y - reach and hole.y + reach < self.y1):
            raise ValueError(f"hole at ({hole.x}, {hole.y}) does not fit in the block")
        z_top, top_face = self._column(hole, r_max)
        if hole.from_bottom:
            z_open, open_face, z_exit, exit_face = self.z0, self.bottom, z_top, top_face
        else:
            z_open, open_face, z_exit, exit_face = z_top, top_face, self.z0, self.bottom
        down = scale(o, -1.0)
        p0 = (hole.x, hole.y, z_open)
        through_length = (z_exit - z_open) / down[2]   # along the axis, mouth to exit

        # Distances along the axis from the mouth.
        ends, s = [], 0.0
        for _, depth in segments:
            s = through_length if depth is None else s + depth
            ends.append(s)
        blind = segments[-1][1] is not None
        half_angle = math.radians(DRILL_POINT_ANGLE / 2.0)
        deepest = ends[-1] if blind else max(ends[:-1], default=0.0)
        if blind and hole.bottom == "cone":
            deepest += segments[-1][0] / 2.0 / math.tan(half_angle)
        if deepest >= through_length - 1e-9:
            raise ValueError(f"hole at ({hole.x}, {hole.y}) is deeper than the material")
        exit_point = add(p0, scale(down, through_length))
        if not (self.x0 < exit_point[0] - reach and exit_point[0] + reach < self.x1
                and self.y0 < exit_point[1] - reach and exit_point[1] + reach < self.y1):
            raise ValueError(f"hole at ({hole.x}, {hole.y}) leaves the block through a side")

        side = perpendicular(o)
        at = lambda dist: add(p0, scale(down, dist))

        # Faces first, in order: bore, [step], bore, ..., [blind end].
        bores, steps = [], []
        start = 0.0
        for k, (dia, _) in enumerate(segments):
            r = dia / 2.0
            end = ends[k]
            bores.append(d.add_face(CylinderSurface(at(start), o, r),
                                    add(at(0.5 * (start + end)), scale(side, r)), True))
            if k + 1 < len(segments):
                r_next = segments[k + 1][0] / 2.0
                if r_next == r:
                    steps.append(None)
                else:
                    # Facing the mouth when the hole narrows, away from it when it widens.
                    normal = o if r_next < r else down
                    steps.append(d.add_face(PlaneSurface(at(end), normal),
                                            add(at(end), scale(side, 0.5 * (r + r_next)))))
            start = end
        end_face = None
        last_r = segments[-1][0] / 2.0
        if blind:
            c = at(ends[-1])
            if hole.bottom == "flat":
                end_face = d.add_face(PlaneSurface(c, o), c)
            else:
                h = last_r / math.tan(half_angle)
                end_face = d.add_face(ConeSurface(c, down, last_r, half_angle),
                                      add(add(c, scale(down, h / 2)), scale(side, last_r / 2)),
                                      True)

        # Edges from the mouth inwards; each links its lower-numbered face first.
        mouth = d.add_edge(self._rim(p0, o, segments[0][0] / 2.0))
        d.link(open_face, mouth)
        d.link(bores[0], mouth)
        for k, step in enumerate(steps):
            r, r_next = segments[k][0] / 2.0, segments[k + 1][0] / 2.0
            c = at(ends[k])
            if step is None:
                e = d.add_edge(CircleCurve(c, o, r))
                d.link(bores[k], e)
                d.link(bores[k + 1], e)
            elif r_next < r:
                outer = d.add_edge(CircleCurve(c, o, r))
                d.link(bores[k], outer)
                d.link(step, outer)
                inner = d.add_edge(CircleCurve(c, o, r_next))
                d.link(step, inner)
                d.link(bores[k + 1], inner)
            else:
                outer = d.add_edge(CircleCurve(c, o, r_next))
                d.link(step, outer)
                d.link(bores[k + 1], outer)
                inner = d.add_edge(CircleCurve(c, o, r))
                d.link(bores[k], inner)
                d.link(step, inner)
        if blind:
            e = d.add_edge(CircleCurve(at(ends[-1]), o, last_r))
            d.link(bores[-1], e)
            d.link(end_face, e)
        else:
            e = d.add_edge(self._rim(exit_point, o, last_r))
            d.link(exit_face, e)
            d.link(bores[-1], e)

    @staticmethod
    def _rim(center, axis, r):
        """Where a bore of radius r along ``axis`` meets the horizontal plane through
        ``center``: a circle, or an ellipse when the axis is tilted."""
        horizontal = (axis[0], axis[1], 0.0)
        h = math.hypot(horizontal[0], horizontal[1])
        if h < 1e-12:
            return CircleCurve(center, axis, r)
        plane_normal = _UP if axis[2] > 0 else _DOWN
        return EllipseCurve(center, plane_normal, (horizontal[0] / h, horizontal[1] / h, 0.0),
                            r / abs(axis[2]), r)
