"""The part builder: what it builds is a sound B-rep of the solid it describes.

Every built fixture is checked the way a kernel's body holds: each edge between two faces
and listed by both, each edge on both faces' surfaces, every face's boundary closed, and each
face's normal pointing out of the material, the material being worked out here from the
builder's description alone (block, bosses, grooves, pockets, holes).  What the add-in's
analysis finds in these parts is tested with the analysis itself (tests/orlet).
"""

import math

import pytest

import adsk.core
import adsk.fusion
from sim import parts

CYL = adsk.core.SurfaceTypes.CylinderSurfaceType
PLANE = adsk.core.SurfaceTypes.PlaneSurfaceType
CONE = adsk.core.SurfaceTypes.ConeSurfaceType
CURVES = adsk.core.Curve3DTypes
STEP = 1e-5   # cm either side of a face


# --- the solid described, independently of the B-rep built from it ------------------------

def _column(builder, x, y):
    """(top, bottom) z of the material at (x, y) that a hole there opens on or ends at."""
    (x0, y0, z0), (_, _, sz) = builder.origin, builder.size
    top, bottom = z0 + sz, z0
    for bx, by, br, bh in builder.bosses:
        if math.hypot(x - bx, y - by) < br:
            top = z0 + sz + bh
    for pocket in builder.pockets:
        if pocket.distance(x, y) < 0 and pocket.depth is not None:
            if pocket.from_bottom:
                bottom = z0 + pocket.depth
            else:
                top = z0 + sz - pocket.depth
    return top, bottom


def _in_hole(builder, hole, p):
    top, bottom = _column(builder, hole.x, hole.y)
    mouth = (hole.x, hole.y, bottom if hole.from_bottom else top)
    down = tuple(-c for c in hole.opening)
    d = tuple(a - b for a, b in zip(p, mouth))
    s = sum(a * b for a, b in zip(d, down))
    radial = math.dist(d, tuple(s * c for c in down))
    if s < 0:
        return False
    start = 0.0
    for i, (diameter, depth) in enumerate(hole.segments):
        r = diameter / 2
        end = math.inf if depth is None else start + depth
        if start <= s <= end and radial < r:
            return True
        start = end
    if hole.segments[-1][1] is not None and hole.bottom == "cone":
        r = hole.segments[-1][0] / 2
        if s >= start and radial < r - (s - start) * math.tan(math.radians(parts.DRILL_POINT_ANGLE / 2)):
            return True
    return False


def material_at(builder, p):
    (x0, y0, z0), (sx, sy, sz) = builder.origin, builder.size
    x, y, z = p
    z1 = z0 + sz
    inside = x0 < x < x0 + sx and y0 < y < y0 + sy and z0 < z < z1
    for bx, by, br, bh in builder.bosses:
        inside = inside or (math.hypot(x - bx, y - by) < br and z1 - STEP < z < z1 + bh)
    if not inside:
        return False
    for gx, gy, r_out, r_in, depth in builder.grooves:
        if r_in < math.hypot(x - gx, y - gy) < r_out and z > z1 - depth:
            return False
    for pocket in builder.pockets:
        if pocket.distance(x, y) < 0 and (pocket.depth is None or (
                z < z0 + pocket.depth if pocket.from_bottom else z > z1 - pocket.depth)):
            return False
    return not any(_in_hole(builder, hole, p) for hole in builder.holes)


# --- what a B-rep body holds --------------------------------------------------------------

def xyz(p):
    return (p.x, p.y, p.z)


def on_surface(geometry, p):
    """Distance of the point p from the face's surface."""
    if geometry.surfaceType == PLANE:
        o, n = xyz(geometry.origin), xyz(geometry.normal)
        return abs(sum((a - b) * c for a, b, c in zip(p, o, n)))
    o, a = xyz(geometry.origin), xyz(geometry.axis)
    d = tuple(u - v for u, v in zip(p, o))
    s = sum(u * v for u, v in zip(d, a))
    radial = math.dist(d, tuple(s * c for c in a))
    if geometry.surfaceType == CYL:
        return abs(radial - geometry.radius)
    assert geometry.surfaceType == CONE
    return abs(radial - (geometry.radius - s * math.tan(geometry.halfAngle)))


def curve_ends(curve):
    """The end points of an open curve; none of a closed one."""
    kind = curve.curveType
    if kind == CURVES.Line3DCurveType:
        return [xyz(curve.startPoint), xyz(curve.endPoint)]
    if kind == CURVES.Arc3DCurveType:
        return [xyz(curve.startPoint), xyz(curve.endPoint)]
    assert kind in (CURVES.Circle3DCurveType, CURVES.Ellipse3DCurveType)
    return []


def check_brep(builder, body):
    """Every rule above, for one built body; returns the number of faces checked."""
    faces = list(body.faces)
    for face in faces:
        edges = list(face.edges)
        assert edges, face
        ends = []
        for edge in edges:
            neighbours = list(edge.faces)
            assert len(neighbours) == 2 and neighbours[0] != neighbours[1], edge
            assert face in neighbours, (face, edge)
            for neighbour in neighbours:
                assert on_surface(neighbour.geometry, xyz(edge.pointOnEdge)) < 1e-9, (neighbour, edge)
            ends += curve_ends(edge.geometry)
        # The boundary closes: each end point of an open edge is the end of another.
        for point in ends:
            assert sum(math.dist(point, other) < 1e-9 for other in ends) % 2 == 0, (face, point)
        p = xyz(face.pointOnFace)
        assert on_surface(face.geometry, p) < 1e-9, face
        ok, normal = face.evaluator.getNormalAtPoint(face.pointOnFace)
        n = xyz(normal)
        assert material_at(builder, tuple(a - STEP * b for a, b in zip(p, n))), ("no material inside", face)
        assert not material_at(builder, tuple(a + STEP * b for a, b in zip(p, n))), ("material outside", face)
    for edge in body.edges:
        for face in edge.faces:
            assert edge in list(face.edges), (edge, face)
    return len(faces)


FIXTURES = {
    "holes": lambda: parts.plate(12, 6, 1.5)
    .hole(1.5, 1.5, [(0.66, None)]).hole(4, 1.5, [(1.1, 0.6), (0.66, None)])
    .hole(6.5, 1.5, [(0.8, 1.0)]).hole(9, 1.5, [(0.8, 1.0)], bottom="cone")
    .hole(1.5, 4, [(0.5, 0.4), (0.5, None)]).hole(4, 4, [(0.6, 0.3), (0.9, 0.3), (0.5, None)])
    .hole(6.5, 4, [(0.8, 0.7)], from_bottom=True).hole(9, 4, [(1.0, 0.4), (0.5, 0.3)], from_bottom=True),
    "tilted": lambda: parts.plate(8, 6, 1.5).hole(2, 3, [(1.2, 0.4), (0.8, None)], tilt=("X", 3.0))
    .hole(6, 3, [(0.6, 0.8)], tilt=("Y", 2.0), bottom="cone"),
    "boss": lambda: parts.plate(10, 10, 1.0).boss(3, 3, 3.0, 0.5).hole(3, 3, [(1.0, None)]).boss(7, 7, 2.0, 0.5),
    "groove": lambda: parts.plate(10, 6, 1.0).groove(3, 3, 2.4, 1.6, 0.3)
    .groove(7, 3, 2.4, 1.6, 0.4).hole(7, 3, [(1.0, 0.3), (0.66, None)]),
    "pockets": lambda: parts.plate(12, 8, 1.0).pocket(1, 1, 5, 4, 0.5, corner_radius=0.3)
    .pocket(6, 1, 11, 4, 0.6, from_bottom=True).hole(3, 2.5, [(0.66, None)]).hole(8.5, 2.5, [(0.66, None)])
    .hole(7, 3, [(0.5, 0.2)]),
    "slots": lambda: parts.plate(12, 8, 1.0).pocket(1, 1, 5, 2, 0.5, corner_radius=0.5)
    .pocket(7, 1, 8, 5, None, corner_radius=0.5).pocket(1, 5, 5, 7, 0.4),
    "split walls": lambda: parts.plate(12, 6, 1.5)
    .hole(2, 2, [(0.66, None)], halves=True).hole(5, 2, [(1.1, 0.4), (0.66, None)], halves=True)
    .hole(8, 2, [(0.8, 1.0)], halves=True, bottom="cone").hole(2, 4.5, [(0.66, 0.8)], split_ends=True)
    .hole(5, 4.5, [(1.0, 0.4), (0.66, None)], split_ends=True).hole(8, 4.5, [(0.5, 0.4), (0.5, None)], halves=True),
}


@pytest.mark.parametrize("reversed_order", [False, True], ids=["host order", "reversed"])
@pytest.mark.parametrize("name", list(FIXTURES))
def test_built_parts_are_sound_b_reps(name, reversed_order):
    builder = FIXTURES[name]()
    assert check_brep(builder, builder.build(reversed_order=reversed_order)) > 6


def test_the_check_finds_a_face_turned_inside_out():
    builder = parts.plate(6, 6, 1.0).hole(3, 3, [(0.66, None)])
    body = builder.build()
    body._source.faces[6].reversed = False
    with pytest.raises(AssertionError, match="material"):
        check_brep(builder, body)


def test_reversed_order_turns_every_list_round():
    builder = parts.plate(6, 6, 1.0).hole(3, 3, [(1.0, 0.4), (0.66, None)])
    plain, turned = builder.build(), builder.build(reversed_order=True)
    only_bore = builder.build(reversed_order={6})

    def listing(body):
        return ([[e._index for e in f.edges] for f in body.faces],
                [[f._index for f in e.faces] for e in body.edges])

    (face_edges, edge_faces), (turned_edges, turned_faces) = listing(plain), listing(turned)
    assert turned_edges == [list(reversed(e)) for e in face_edges]
    assert turned_faces == [list(reversed(f)) for f in edge_faces]
    only_edges, only_faces = listing(only_bore)
    assert only_edges[6] == list(reversed(face_edges[6])) and only_edges[8] == face_edges[8]
    assert only_faces == edge_faces


# --- the documented order -----------------------------------------------------------------

def test_face_and_edge_order_is_the_documented_one():
    body = (parts.plate(10, 10, 1.5)
            .hole(2, 2, [(0.5, None)])
            .boss(7, 7, 2.0, 0.5)
            .hole(5, 5, [(1.0, 0.5), (0.66, 0.5)])
            .build())
    kinds = [f.geometry.surfaceType for f in body.faces]
    assert kinds == [PLANE] * 6 + [CYL, PLANE] + [CYL] + [CYL, PLANE, CYL, PLANE]
    top = body.faces.item(0)
    rims = [adsk.core.Circle3D.cast(e.geometry) for e in list(top.edges)[4:]]
    assert [(c.center.x, c.center.y, c.radius) for c in rims] == [
        (7, 7, 1.0), (2, 2, 0.25), (5, 5, 0.5)]
    assert body.faces.item(6).edges.item(0).geometry.center.z == 2.0   # boss: top first
    # a hole from the bottom lists its lower circle first
    below = parts.plate(10, 10, 1.5).hole(5, 5, [(0.6, 0.5)], from_bottom=True).build()
    assert below.faces.item(6).edges.item(0).geometry.center.z == 0.0


def test_groove_and_pocket_faces_come_between_bosses_and_holes():
    body = (parts.plate(12, 8, 1.0).hole(10, 6, [(0.5, None)]).groove(3, 3, 2.4, 1.6, 0.3)
            .pocket(6, 1, 10, 3, 0.4, corner_radius=0.5).boss(3, 6.5, 1.0, 0.3).build())
    faces = [body.faces.item(i) for i in range(body.faces.count)]
    kinds = [f.geometry.surfaceType for f in faces]
    # boss 6-7; groove 8-11; pocket floor 12, walls 13-20 counter-clockwise from -Y; hole 21
    assert kinds == [PLANE] * 6 + [CYL, PLANE] + [CYL, PLANE, CYL, PLANE] + [PLANE] + [PLANE, CYL] * 4 + [CYL]
    assert [f.geometry.radius for f in faces[8:11:2]] == [1.2, 0.8]
    walls = faces[13:21]
    radii = [w.geometry.radius for w in walls if w.geometry.surfaceType == CYL]
    assert radii == [0.5] * 4
    first_wall_rim, first_wall_floor = list(faces[13].edges)[:2]
    assert xyz(first_wall_rim.geometry.startPoint) == (6.5, 1.0, 1.0)
    assert xyz(first_wall_floor.geometry.startPoint) == (6.5, 1.0, 0.6)
    top_loops = [e.geometry.curveType for e in list(faces[0].edges)[4:]]
    # boss base, groove rim, pocket rim (4 lines and 4 arcs), hole rim
    assert top_loops == [CURVES.Circle3DCurveType] * 2 + [
        CURVES.Line3DCurveType, CURVES.Arc3DCurveType] * 4 + [CURVES.Circle3DCurveType]


def test_a_slot_has_half_cylinder_ends_and_halves_list_their_arcs_then_seams():
    slot = parts.plate(8, 6, 1.0).pocket(1, 1, 5, 2, 0.5, corner_radius=0.5).build()
    walls = [slot.faces.item(i) for i in range(7, 11)]
    assert [w.geometry.surfaceType for w in walls] == [PLANE, CYL, PLANE, CYL]
    arcs = [adsk.core.Arc3D.cast(w.edges.item(0).geometry) for w in walls[1::2]]
    assert [(a.center.x, a.center.y, a.endAngle - a.startAngle) for a in arcs] == [
        (4.5, 1.5, math.pi), (1.5, 1.5, math.pi)]

    halves = parts.plate(6, 6, 1.0).hole(3, 3, [(0.66, None)], halves=True).build()
    first, second = halves.faces.item(6), halves.faces.item(7)
    assert [e.geometry.curveType for e in first.edges] == [CURVES.Arc3DCurveType] * 2 + [
        CURVES.Line3DCurveType] * 2
    assert [e.entityToken for e in first.edges][2:] == [e.entityToken for e in second.edges][2:]
    mouth = adsk.core.Arc3D.cast(first.edges.item(0).geometry)
    assert (mouth.startAngle, mouth.endAngle, mouth.center.z) == (0.0, math.pi, 1.0)


@pytest.mark.parametrize("build, message", [
    (lambda p: p.hole(0.1, 5, [(0.5, None)]), "does not fit"),
    (lambda p: p.hole(5, 5, [(0.5, 2.0)]), "deeper than"),
    (lambda p: p.hole(5, 5, [(0.5, 1.4)], bottom="cone"), "deeper than"),
    (lambda p: p.hole(5, 5, [(0.5, None), (0.3, 0.2)]), "only the last"),
    (lambda p: p.hole(5, 5, []), "at least one"),
    (lambda p: p.hole(5, 5, [(0.5, None)], bottom="round"), "bottom"),
    (lambda p: p.hole(5, 5, [(0.5, None)], tilt=("Z", 3)), "tilt"),
    (lambda p: p.hole(5, 5, [(0.5, None)], tilt=("X", 3), halves=True), "never split"),
    (lambda p: p.boss(5, 5, 2.0, 1.0).hole(5.8, 5, [(0.8, None)]), "boss wall"),
    (lambda p: p.boss(0.5, 5, 2.0, 1.0), "does not fit"),
    (lambda p: p.groove(5, 5, 1.0, 1.2, 0.3), "inner diameter"),
    (lambda p: p.groove(5, 5, 2.0, 1.0, 1.5), "deeper than"),
    (lambda p: p.groove(5, 5, 2.0, 1.0, 0.3).hole(5.6, 5, [(0.3, None)]), "crosses a groove"),
    (lambda p: p.pocket(1, 1, 3, 2, 0.5, corner_radius=0.6), "corner radius"),
    (lambda p: p.pocket(1, 1, 2, 2, 0.5, corner_radius=0.5), "round pocket"),
    (lambda p: p.pocket(1, 1, 10, 2, 0.5), "does not fit"),
    (lambda p: p.pocket(1, 1, 4, 4, 0.5).hole(4, 2, [(0.5, None)]), "pocket wall"),
    (lambda p: p.pocket(1, 1, 4, 4, None).hole(2, 2, [(0.5, None)]), "goes through"),
])
def test_impossible_parts_are_refused(build, message):
    with pytest.raises(ValueError, match=message):
        build(parts.plate(10, 10, 1.5)).build()


def test_tapped_sizes_are_the_middle_of_their_windows():
    windows = {"M3": (2.527, 2.531), "M4": (3.33, 3.334), "M5": (4.232, 4.236),
               "M6": (5.033, 5.037), "M8": (6.828, 6.832), "M10": (8.524, 8.528),
               "M12": (10.222, 10.226)}
    for size, (low, high) in windows.items():
        measured = round(parts.TAPPED_DIAMETERS[size] / 2 * 2, 6) * 10.0
        assert measured == pytest.approx((low + high) / 2, abs=1e-9), size


def test_building_parts_uses_no_host_members():
    # Tests of the add-in count host uses; making their parts must not add any.
    from adsk._host import sim
    sim.reset()
    tab = parts.plate(6, 4, 1.0).hole(3, 2, [(0.9, 0.5)], bottom="cone").boss(1, 1, 0.5, 0.2)
    tab.groove(4.5, 2, 1.0, 0.5, 0.2).pocket(0.2, 2.5, 2, 3.5, 0.3, corner_radius=0.2)
    tab.hole(1, 2, [(0.4, None)], halves=True)
    comp = parts.component("C", [tab])
    parts.occurrence(comp, parts.transform((1, 2, 3), ("X", 30)))
    parts.work_coordinate_system((1, 0, 0), (0, 1, 0), (0, 0, 1))
    tab.build(reversed_order=True)
    assert sim.uses == 0
