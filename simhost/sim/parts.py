"""Part builder: rectangular blocks and plates with holes, bosses, ring grooves and pockets,
as B-rep bodies.

    from sim import parts
    p = parts.plate(20, 12, 1.5)                       # cm; corner at the origin
    p.hole(3, 3, [(0.5035, None)])                     # M6 tapped size, through
    p.hole(6, 3, [(1.1, 0.6), (0.66, None)])           # counterbore over a through hole
    p.hole(9, 3, [(0.8, 1.0)], bottom="cone")          # blind, drill-point bottom
    p.hole(12, 3, [(0.6, 0.8)], from_bottom=True)      # blind, drilled from the bottom face
    p.hole(15, 3, [(0.5, 0.4), (0.5, None)])           # bore split into two faces
    p.hole(18, 3, [(0.66, None)], halves=True)         # wall stored as two half cylinders
    p.hole(18, 6, [(0.66, 0.8)], split_ends=True)      # every circle stored as two arcs
    p.hole(3, 8, [(1.2, 0.3), (0.8, None)], tilt=("X", 2.0))
    p.boss(10, 8, 2.0, 1.0)
    p.groove(15, 9, 2.4, 1.6, 0.3)                     # ring groove round an island
    p.pocket(1, 10, 4, 11.5, 0.5, corner_radius=0.3)   # pocket with filleted corners
    p.pocket(5, 10, 9, 11, 0.4, corner_radius=0.5)     # a slot: its ends are half cylinders
    p.pocket(12, 0.5, 14, 2, 0.6, from_bottom=True)    # cut up into the bottom face
    body = p.build()                                   # an adsk.fusion.BRepBody

A hole's stack lists its segments from the opening inwards as (diameter, depth) pairs in
cm; the depth of the last one may be None: through to the opposite face.  Consecutive
segments of different diameters are joined by a flat annular step perpendicular to the axis
(facing the opening when the hole narrows, away from it when it widens again); segments of
equal diameter only by a circular edge, which splits the bore into two faces.  A blind hole
ends in a flat bottom ("flat") or a 118 degree drill point ("cone").  ``halves`` stores each
bore as two half cylinders joined by two seam lines (as many exporters write a hole), with
each of its circles as two arcs; ``split_ends`` keeps each bore whole but stores each of the
hole's circles as two arcs.  ``tilt=("X" or "Y", degrees)`` turns the hole's axis about that
model axis; where a tilted bore meets the top or bottom face its rim is an ellipse, its steps
and blind end are perpendicular to its axis and so bounded by circles (a tilted hole is never
split).

A hole opens on the face above it: the top face, the top of a boss or of a groove's island
it lies in, or the floor of a pocket cut from the top; it goes through to the bottom face or
to the ceiling of a pocket cut from the bottom (drilled from the bottom, the other way
round).  A ring groove is cut down from the top face between two circles round one axis; the
island inside it keeps the top face's height.  A pocket is a rectangle cut down from the top
face (or up from the bottom face) by ``depth``, or through when the depth is None; its
corners are rounded by ``corner_radius``, and when that is half the shorter side the pocket
is a slot whose ends are half cylinders.  Features must not overlap each other, and holes
must lie inside a boss, an island or a pocket or clear of it (checked at the hole's position
only); everything must lie inside the block.

Order of the B-rep, which the hole analysis depends on:
- faces: top (+Z), bottom (-Z), the sides (-Y, +X, +Y, -X), then each boss in the order
  added (its cylinder, its top), each groove (outer wall, floor, island wall, island top),
  each pocket (its floor unless it goes through, then its walls counter-clockwise seen from
  +Z, starting with the one along its lower Y side), then each hole in the order added (its
  faces from the opening inwards: bore, step, bore, ..., blind bottom, where a bore stored
  in halves is its half from 0 to 180 degrees about the axis, then the other);
- a face's edges: the top and bottom faces list their four outer lines, then the inner
  loops in the order of the faces that own them (boss bases, groove rims, pocket rims, hole
  rims); a bore lists its opening-side edge(s) first, then its far edge(s), then a half its
  two seam lines (so a hole drilled from the top gives its upper circle first, a hole
  drilled from the bottom its lower one, a boss its top circle); a step lists its outer
  circle first; a pocket wall its edge on the face it is cut from, its floor edge, then the
  lines where it meets the walls before and after it;
- an edge's faces: in face order (so a rim gives the top or bottom face before the bore).

``build(reversed_order=...)`` turns lists of edges and faces round, as a host that lists
them the other way would.
"""

import itertools
import math

import adsk.core
import adsk.fusion

from sim.brep import (
    ArcCurve, BRepData, CircleCurve, ConeSurface, CylinderSurface, EllipseCurve, LineCurve,
    PlaneSurface, add, cross, dot, perpendicular, scale, unit,
)

# Modelled hole diameters (cm) of metric tapped holes: the middle of each thread's window.
TAPPED_DIAMETERS = {
    "M3": 0.2529, "M4": 0.3332, "M5": 0.4234, "M6": 0.5035,
    "M8": 0.6830, "M10": 0.8526, "M12": 1.0224,
}

DRILL_POINT_ANGLE = 118.0  # degrees

_tokens = itertools.count(1)


class BodyBuilder:
    """Collects the features of one block; ``build()`` makes the body."""

    def __init__(self, x, y, z, origin, name):
        if min(x, y, z) <= 0:
            raise ValueError("block dimensions must be positive")
        self.size = (float(x), float(y), float(z))
        self.origin = tuple(float(v) for v in origin)
        self.name = name
        self.holes = []
        self.bosses = []
        self.grooves = []
        self.pockets = []

    def hole(self, x, y, stack, bottom="flat", from_bottom=False, tilt=None, halves=False,
             split_ends=False):
        """Add a hole at (x, y) (model cm) opening on the face above it, or on the face
        below it when ``from_bottom``.  Returns the builder."""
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
            if halves or split_ends:
                raise ValueError("a tilted hole is never split")
            about, degrees = tilt
            a = math.radians(degrees)
            if about.upper() == "X":
                axis = (0.0, -math.sin(a), math.cos(a))
            elif about.upper() == "Y":
                axis = (math.sin(a), 0.0, math.cos(a))
            else:
                raise ValueError("tilt is about 'X' or 'Y'")
        opening = scale(axis, -1.0) if from_bottom else axis
        self.holes.append(_Hole(float(x), float(y), segments, bottom, bool(from_bottom), opening,
                                bool(halves), bool(split_ends)))
        return self

    def boss(self, x, y, diameter, height):
        """Add a cylindrical boss standing on the top face.  Returns the builder."""
        if diameter <= 0 or height <= 0:
            raise ValueError("boss diameter and height must be positive")
        self.bosses.append((float(x), float(y), float(diameter) / 2.0, float(height)))
        return self

    def groove(self, x, y, outer_diameter, inner_diameter, depth):
        """Add a ring groove cut down from the top face between two circles about (x, y),
        leaving an island of ``inner_diameter``.  Returns the builder."""
        if not 0 < inner_diameter < outer_diameter or depth <= 0:
            raise ValueError("a groove needs 0 < inner diameter < outer diameter and a depth")
        self.grooves.append((float(x), float(y), float(outer_diameter) / 2.0,
                             float(inner_diameter) / 2.0, float(depth)))
        return self

    def pocket(self, x0, y0, x1, y1, depth, corner_radius=0.0, from_bottom=False):
        """Add a pocket over the rectangle (x0, y0)-(x1, y1), cut ``depth`` down from the top
        face (up from the bottom face when ``from_bottom``), or through when ``depth`` is
        None, its corners rounded by ``corner_radius``.  Returns the builder."""
        (x0, x1), (y0, y1) = sorted((float(x0), float(x1))), sorted((float(y0), float(y1)))
        r = float(corner_radius)
        if x1 <= x0 or y1 <= y0:
            raise ValueError("a pocket needs an area")
        if depth is not None and depth <= 0:
            raise ValueError("pocket depths must be positive")
        if r < 0 or 2 * r > min(x1 - x0, y1 - y0) + 1e-12:
            raise ValueError("a pocket's corner radius is at most half its shorter side")
        if abs(2 * r - (x1 - x0)) < 1e-12 and abs(2 * r - (y1 - y0)) < 1e-12:
            raise ValueError("a round pocket is a hole")
        self.pockets.append(_Pocket(x0, y0, x1, y1, None if depth is None else float(depth), r,
                                    bool(from_bottom)))
        return self

    def build(self, reversed_order=False):
        """A new ``adsk.fusion.BRepBody`` (each call makes a new body).  ``reversed_order``
        True turns every face's list of edges and every edge's list of faces round; a
        collection of face numbers turns only those faces' lists of edges round."""
        data = _Assembler(self).data
        if reversed_order is True:
            for edge in data.edges:
                edge.faces.reverse()
        for number, face in enumerate(data.faces):
            if reversed_order is True or (reversed_order and number in reversed_order):
                face.edges.reverse()
        return adsk.fusion.BRepBody(data)


class _Hole:
    __slots__ = ("x", "y", "segments", "bottom", "from_bottom", "opening", "halves",
                 "split_ends")

    def __init__(self, x, y, segments, bottom, from_bottom, opening, halves, split_ends):
        self.x, self.y = x, y
        self.segments = segments
        self.bottom = bottom
        self.from_bottom = from_bottom
        self.opening = opening   # unit vector out of the hole's mouth
        self.halves = halves
        self.split_ends = split_ends


class _Pocket:
    __slots__ = ("x0", "y0", "x1", "y1", "depth", "r", "from_bottom")

    def __init__(self, x0, y0, x1, y1, depth, r, from_bottom):
        self.x0, self.y0, self.x1, self.y1 = x0, y0, x1, y1
        self.depth = depth
        self.r = r
        self.from_bottom = from_bottom

    def distance(self, x, y):
        """Signed distance of (x, y) from the pocket's outline: negative inside."""
        cx, cy = 0.5 * (self.x0 + self.x1), 0.5 * (self.y0 + self.y1)
        qx = abs(x - cx) - (0.5 * (self.x1 - self.x0) - self.r)
        qy = abs(y - cy) - (0.5 * (self.y1 - self.y0) - self.r)
        return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - self.r

    def outline(self):
        """The outline counter-clockwise seen from +Z, from the lower Y side: a list of
        ("line", start, end) and ("arc", centre, radius, start angle, end angle)."""
        x0, y0, x1, y1, r = self.x0, self.y0, self.x1, self.y1, self.r
        h = math.pi / 2
        pieces = [("line", (x0 + r, y0), (x1 - r, y0)), ("arc", (x1 - r, y0 + r), r, -h, 0.0),
                  ("line", (x1, y0 + r), (x1, y1 - r)), ("arc", (x1 - r, y1 - r), r, 0.0, h),
                  ("line", (x1 - r, y1), (x0 + r, y1)), ("arc", (x0 + r, y1 - r), r, h, 2 * h),
                  ("line", (x0, y1 - r), (x0, y0 + r)), ("arc", (x0 + r, y0 + r), r, 2 * h, 3 * h)]
        kept = [p for p in pieces if (p[0] == "line" and math.dist(p[1], p[2]) > 1e-12)
                or (p[0] == "arc" and r > 0)]
        # Where a side has no length the two arcs beside it are one half cylinder.
        merged = []
        for piece in kept:
            if merged and piece[0] == "arc" and merged[-1][0] == "arc":
                last = merged.pop()
                piece = ("arc", last[1], r, last[3], piece[4])
            merged.append(piece)
        if len(merged) > 1 and merged[0][0] == "arc" and merged[-1][0] == "arc":
            last = merged.pop()
            merged[0] = ("arc", last[1], r, last[3], merged[0][4] + 2 * math.pi)
        return merged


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
_X = (1.0, 0.0, 0.0)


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
        # Where holes open or end other than on the top and bottom faces: (contains(x, y, r),
        # z, face, whether that face lies above the hole); contains refuses a hole across it.
        self.columns = []
        for boss in spec.bosses:
            self._boss(*boss)
        for groove in spec.grooves:
            self._groove(*groove)
        for pocket in spec.pockets:
            self._pocket(pocket)
        for hole in spec.holes:
            self._hole(hole)

    def _link(self, edge, *faces):
        for face in sorted(faces):
            self.data.link(face, edge)

    def _fits(self, x, y, reach, what):
        if not (self.x0 < x - reach and x + reach < self.x1
                and self.y0 < y - reach and y + reach < self.y1):
            raise ValueError(f"{what} at ({x}, {y}) does not fit in the block")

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
            self._link(e, before, after)

    # -- bosses and grooves --

    def _round_column(self, x, y, r, r_clear, z, face, what):
        """Holes inside the circle (x, y, r) open on ``face`` at height ``z``; holes that
        reach into the ring between it and ``r_clear`` are refused."""
        def contains(hx, hy, hr):
            dist = math.hypot(hx - x, hy - y)
            if dist + hr <= r:
                return True
            if dist < r_clear + hr:
                raise ValueError(f"hole at ({hx}, {hy}) crosses {what}")
            return False
        self.columns.append((contains, z, face, True))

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
        self._round_column(x, y, r, r, zt, top, "a boss wall")

    def _groove(self, x, y, r_out, r_in, depth):
        self._fits(x, y, r_out, "groove")
        if depth >= self.z1 - self.z0:
            raise ValueError(f"groove at ({x}, {y}) is deeper than the material")
        d = self.data
        z1, zf = self.z1, self.z1 - depth
        outer = d.add_face(CylinderSurface((x, y, zf), _UP, r_out), (x + r_out, y, zf + depth / 2),
                           True)
        floor = d.add_face(PlaneSurface((x, y, zf), _UP), (x + 0.5 * (r_out + r_in), y, zf))
        island = d.add_face(CylinderSurface((x, y, zf), _UP, r_in), (x + r_in, y, zf + depth / 2))
        island_top = d.add_face(PlaneSurface((x, y, z1), _UP), (x + r_in * (1 - 1e-6), y, z1))
        for faces, z, r in (((self.top, outer), z1, r_out), ((outer, floor), zf, r_out),
                            ((floor, island), zf, r_in), ((island, island_top), z1, r_in)):
            self._link(self.data.add_edge(CircleCurve((x, y, z), _UP, r)), *faces)
        # A hole may go through the island, not into the groove round it.
        self._round_column(x, y, r_in, r_out, z1, island_top, "a groove")

    # -- pockets --

    def _pocket(self, p):
        margin = 1e-9
        if not (self.x0 + margin < p.x0 and p.x1 < self.x1 - margin
                and self.y0 + margin < p.y0 and p.y1 < self.y1 - margin):
            raise ValueError(f"pocket at ({p.x0}, {p.y0}) does not fit in the block")
        if p.depth is not None and p.depth >= self.z1 - self.z0:
            raise ValueError(f"pocket at ({p.x0}, {p.y0}) is deeper than the material")
        d = self.data
        through = p.depth is None
        if p.from_bottom:
            z_open, open_face, inward = self.z0, self.bottom, _UP
        else:
            z_open, open_face, inward = self.z1, self.top, _DOWN
        if through:
            z_far, far_face = (self.z1, self.top) if p.from_bottom else (self.z0, self.bottom)
        else:
            z_far = z_open + inward[2] * p.depth
        outline = p.outline()
        lo, hi = min(z_open, z_far), max(z_open, z_far)
        zm = 0.5 * (lo + hi)

        # Faces: the floor, then one wall per piece of the outline.
        if not through:
            first = outline[0]
            if first[0] == "line":
                (ax, ay), (bx, by) = first[1], first[2]
                mx, my = 0.5 * (ax + bx), 0.5 * (ay + by)
                nx, ny = unit((-(by - ay), bx - ax, 0.0))[:2]
            else:
                (cx, cy), r, a0, a1 = first[1:]
                a = 0.5 * (a0 + a1)
                mx, my = cx + r * math.cos(a), cy + r * math.sin(a)
                nx, ny = -math.cos(a), -math.sin(a)
            far_face = d.add_face(PlaneSurface((p.x0, p.y0, z_far), scale(inward, -1.0)),
                                  (mx + 1e-4 * nx, my + 1e-4 * ny, z_far))
        walls = []
        for piece in outline:
            if piece[0] == "line":
                (ax, ay), (bx, by) = piece[1], piece[2]
                normal = unit((-(by - ay), bx - ax, 0.0))   # into the pocket
                walls.append(d.add_face(PlaneSurface((ax, ay, lo), normal),
                                        (0.5 * (ax + bx), 0.5 * (ay + by), zm)))
            else:
                (cx, cy), r, a0, a1 = piece[1:]
                a = 0.5 * (a0 + a1)
                walls.append(d.add_face(CylinderSurface((cx, cy, lo), _UP, r),
                                        (cx + r * math.cos(a), cy + r * math.sin(a), zm), True))

        # Edges: each wall's rim and floor edge, then where it meets the wall before it.
        def curve(piece, z):
            if piece[0] == "line":
                (ax, ay), (bx, by) = piece[1], piece[2]
                return LineCurve((ax, ay, z), (bx, by, z))
            (cx, cy), r, a0, a1 = piece[1:]
            return ArcCurve((cx, cy, z), _UP, _X, r, a0, a1)

        for piece, wall in zip(outline, walls):
            self._link(d.add_edge(curve(piece, z_open)), open_face, wall)
            self._link(d.add_edge(curve(piece, z_far)), far_face, wall)
        if len(outline) > 1:
            for i, piece in enumerate(outline):
                if piece[0] == "line":
                    x, y = piece[1]
                else:
                    (cx, cy), r, a0, _ = piece[1:]
                    x, y = cx + r * math.cos(a0), cy + r * math.sin(a0)
                self._link(d.add_edge(LineCurve((x, y, lo), (x, y, hi))), walls[i - 1], walls[i])

        def contains(hx, hy, hr):
            dist = p.distance(hx, hy)
            if dist <= -hr:
                if through:
                    raise ValueError(f"hole at ({hx}, {hy}) lies in a pocket that goes through")
                return True
            if dist < hr:
                raise ValueError(f"hole at ({hx}, {hy}) crosses a pocket wall")
            return False
        self.columns.append((contains, z_far, far_face, not p.from_bottom))

    # -- holes --

    def _ends(self, hole, r_max):
        """(top z, top face, bottom z, bottom face) of the material the hole lies in."""
        z_top, top_face, z_bottom, bottom_face = self.z1, self.top, self.z0, self.bottom
        for contains, z, face, upper in self.columns:
            if contains(hole.x, hole.y, r_max):
                if upper:
                    z_top, top_face = z, face
                else:
                    z_bottom, bottom_face = z, face
        return z_top, top_face, z_bottom, bottom_face

    def _hole(self, hole):
        d = self.data
        segments = hole.segments
        r_max = max(dia for dia, _ in segments) / 2.0
        o = hole.opening
        cos_t = abs(o[2])
        reach = r_max / cos_t
        self._fits(hole.x, hole.y, reach, "hole")
        z_top, top_face, z_bottom, bottom_face = self._ends(hole, r_max)
        if hole.from_bottom:
            z_open, open_face, z_exit, exit_face = z_bottom, bottom_face, z_top, top_face
        else:
            z_open, open_face, z_exit, exit_face = z_top, top_face, z_bottom, bottom_face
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
        quarter = cross(o, side)      # 90 degrees on from `side` about the opening direction
        at = lambda dist: add(p0, scale(down, dist))

        # Faces first, in order: bore, [step], bore, ..., [blind end].  A bore is a list of
        # one face, or of its two halves.
        bores, steps = [], []
        start = 0.0
        for k, (dia, _) in enumerate(segments):
            r = dia / 2.0
            end = ends[k]
            mid = at(0.5 * (start + end))
            surface = CylinderSurface(at(start), o, r)
            if hole.halves:
                bores.append([d.add_face(surface, add(mid, scale(quarter, r)), True),
                              d.add_face(surface, add(mid, scale(quarter, -r)), True)])
            else:
                bores.append([d.add_face(surface, add(mid, scale(side, r)), True)])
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

        split = hole.halves or hole.split_ends

        def ring(center, r, first, second):
            """The edge(s) of one circle between two lists of faces (a whole face, or the
            two halves whose arcs they are)."""
            if not split:
                self._link(d.add_edge(CircleCurve(center, o, r)), first[0], second[0])
                return
            for k in range(2):
                arc = ArcCurve(center, o, side, r, k * math.pi, (k + 1) * math.pi)
                self._link(d.add_edge(arc), first[k % len(first)], second[k % len(second)])

        # Edges from the mouth inwards; each links its lower-numbered face first.
        if split:
            ring(p0, segments[0][0] / 2.0, [open_face], bores[0])
        else:
            mouth = d.add_edge(self._rim(p0, o, segments[0][0] / 2.0))
            self._link(mouth, open_face, bores[0][0])
        for k, step in enumerate(steps):
            r, r_next = segments[k][0] / 2.0, segments[k + 1][0] / 2.0
            c = at(ends[k])
            if step is None:
                ring(c, r, bores[k], bores[k + 1])
            elif r_next < r:
                ring(c, r, bores[k], [step])
                ring(c, r_next, [step], bores[k + 1])
            else:
                ring(c, r_next, [step], bores[k + 1])
                ring(c, r, bores[k], [step])
        if blind:
            ring(at(ends[-1]), last_r, bores[-1], [end_face])
        elif split:
            ring(exit_point, last_r, [exit_face], bores[-1])
        else:
            e = d.add_edge(self._rim(exit_point, o, last_r))
            self._link(e, exit_face, bores[-1][0])
        if hole.halves:
            start = 0.0
            for k, bore in enumerate(bores):
                r = segments[k][0] / 2.0
                for direction in (side, scale(side, -1.0)):
                    a = add(at(start), scale(direction, r))
                    b = add(at(ends[k]), scale(direction, r))
                    self._link(d.add_edge(LineCurve(a, b)), *bore)
                start = ends[k]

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
