"""The part builder, seen the way the add-in's hole analysis sees it.

``find_holes`` walks the host objects exactly as the analysis does (bodies, cylinder faces
parallel to Z, the first circular edge, accessibility through the top face's neighbours,
the diameter walk), so these tests show that the built parts give the holes a user expects.
"""

import math

import pytest

import adsk.core
import adsk.fusion
from sim import parts

CYL = adsk.core.SurfaceTypes.CylinderSurfaceType
CIRCLE = adsk.core.Curve3DTypes.Circle3DCurveType


def find_holes(models, wcs=None):
    """[((x, y) in work coordinates, [diameters top to bottom])] in discovery order."""
    wcs = wcs or adsk.core.Matrix3D.create()
    origin, x_axis, y_axis, z_axis = wcs.getAsCoordinateSystem()
    matrix = adsk.core.Matrix3D.create()
    matrix.setWithCoordinateSystem(origin, x_axis, y_axis, z_axis)
    to_wcs = matrix.copy()
    to_wcs.invert()
    bodies = []
    for model in models:
        if isinstance(model, adsk.fusion.BRepBody):
            bodies.append(model)
        elif isinstance(model, adsk.fusion.Occurrence):
            proxy = model.createForAssemblyContext(adsk.core.Matrix3D.create())
            if proxy:
                bodies.extend(proxy.bRepBodies)
    groups = {}
    for body in bodies:
        for face in body.faces:
            geometry = face.geometry
            if geometry.surfaceType != CYL:
                continue
            if abs(adsk.core.Cylinder.cast(geometry).axis.dotProduct(z_axis)) < 0.9999:
                continue
            circles = [e for e in face.edges if e.geometry.curveType == CIRCLE]
            if not circles:
                continue
            point = adsk.core.Circle3D.cast(circles[0].geometry).center.copy()
            point.transformBy(to_wcs)
            key = (round(point.x, 6) + 0.0, round(point.y, 6) + 0.0)
            groups.setdefault(key, []).append((face, point.z))
    holes = []
    for key, segments in groups.items():
        segments = sorted(segments, key=lambda s: -s[1])
        if not _accessible(segments[0][0], z_axis):
            continue
        previous, accepted = math.inf, []
        for face, _ in segments:
            diameter = round(face.geometry.radius * 2, 6)
            if diameter > previous:
                break
            if any(abs(diameter - d) < 0.00001 for d in accepted):
                continue
            accepted.append(diameter)
            previous = diameter
        holes.append((key, accepted))
    return holes


def _accessible(top_face, z_axis):
    for edge in top_face.edges:
        if edge.geometry.curveType != CIRCLE:
            continue
        for neighbour in edge.faces:
            if neighbour.entityToken == top_face.entityToken:
                continue
            if neighbour.geometry.surfaceType == CYL:
                continue
            normal = neighbour.evaluator.getNormalAtPoint(edge.pointOnEdge)[1]
            if normal.dotProduct(z_axis) > 0.5:
                return True
    return False


def one_hole(*args, thickness=1.5, **kwargs):
    return find_holes([parts.plate(10, 10, thickness).hole(5, 5, *args, **kwargs).build()])


@pytest.mark.parametrize("stack, options, diameters", [
    ([(0.5035, None)], {}, [0.5035]),
    ([(1.0, 0.5), (0.66, None)], {}, [1.0, 0.66]),
    ([(1.0, 0.3), (0.8, 0.3), (0.5, None)], {}, [1.0, 0.8, 0.5]),
    ([(0.8, 1.0)], {"bottom": "cone"}, [0.8]),
    ([(0.8, 1.0)], {}, [0.8]),
    ([(0.6, 0.5), (0.6, None)], {}, [0.6]),                      # split bore
    ([(1.0, 0.4), (0.66, 0.3), (0.8, 0.3), (0.5, None)], {}, [1.0, 0.66]),  # undercut
    ([(0.8, 0.7)], {"from_bottom": True}, None),                 # opens only on -Z
    ([(1.0, 0.5), (0.6, None)], {"from_bottom": True}, [0.6]),   # axis along -Z, open on top
    ([(1.2, 0.3), (0.8, None)], {"tilt": ("X", 0.5)}, [1.2, 0.8]),
    ([(1.2, 0.3), (0.8, None)], {"tilt": ("Y", 1.0)}, None),     # fails the axis test
])
def test_holes_as_the_analysis_finds_them(stack, options, diameters):
    holes = one_hole(stack, **options)
    if diameters is None:
        assert holes == []
    else:
        assert [d for _, d in holes] == [diameters]


def test_slightly_tilted_hole_groups_by_its_first_circular_edge():
    # Both bores' rims on the faces are ellipses, so the first circle of each is the step
    # between them, which lies off (5, 5) along the tilt: one group, keyed there.
    holes = one_hole([(1.2, 0.3), (0.8, None)], tilt=("X", 0.5))
    assert len(holes) == 1
    (x, y), _ = holes[0]
    assert x == 5 and y == pytest.approx(5 + 0.3 * math.sin(math.radians(0.5)), abs=1e-6)


def test_boss_is_found_and_joins_a_hole_on_its_axis():
    alone = find_holes([parts.plate(10, 10, 1.0).boss(5, 5, 2.0, 0.5).build()])
    assert alone == [((5.0, 5.0), [2.0])]
    drilled = parts.plate(10, 10, 1.0).boss(5, 5, 2.0, 0.5).hole(5, 5, [(0.66, None)])
    assert find_holes([drilled.build()]) == [((5.0, 5.0), [2.0, 0.66])]


def test_stacked_plates_share_one_hole():
    upper = parts.plate(10, 10, 1.0, origin=(0, 0, 1.5)).hole(5, 5, [(1.0, None)]).build()
    lower = parts.plate(10, 10, 1.5).hole(5, 5, [(0.66, None)]).build()
    assert find_holes([lower, upper]) == [((5.0, 5.0), [1.0, 0.66])]


def test_rotated_work_coordinates_group_by_work_x_and_y():
    body = parts.plate(20, 12, 1.5).hole(2, 3, [(0.66, None)]).hole(15, 9, [(0.5, None)])
    wcs = parts.work_coordinate_system((20, 0, 1.5), (0, 1, 0), (0, 0, 1))
    assert find_holes([body.build()], wcs) == [((3.0, 18.0), [0.66]), ((9.0, 5.0), [0.5])]
    # upside down: only holes open on the bottom count
    flipped = parts.work_coordinate_system((0, 0, 0), (1, 0, 0), (0, 0, -1))
    part = parts.plate(10, 10, 1.5).hole(2, 2, [(0.6, 0.7)]).hole(
        5, 5, [(0.8, 0.7)], from_bottom=True)
    assert find_holes([part.build()], flipped) == [((5.0, -5.0), [0.8])]


def test_occurrence_and_its_body_as_models():
    tab = parts.plate(6, 4, 1.0, name="Tab").hole(3, 2, [(0.9, 0.5)]).build()
    comp = parts.component("Bracket", [tab])
    moved = parts.occurrence(comp, parts.transform((10, 0, 0), ("Z", 90)))
    assert find_holes([moved]) == [((8.0, 3.0), [0.9])]
    # the native body and an unmoved occurrence of it give the same faces twice
    same_place = parts.occurrence(comp)
    assert find_holes([tab, same_place]) == [((3.0, 2.0), [0.9])]
    hidden = parts.occurrence(comp, None, "Bracket:3", context_available=False)
    assert find_holes([hidden]) == []


def test_face_and_edge_order_is_the_documented_one():
    body = (parts.plate(10, 10, 1.5)
            .hole(2, 2, [(0.5, None)])
            .boss(7, 7, 2.0, 0.5)
            .hole(5, 5, [(1.0, 0.5), (0.66, 0.5)])
            .build())
    kinds = [f.geometry.surfaceType for f in body.faces]
    plane, cone = adsk.core.SurfaceTypes.PlaneSurfaceType, adsk.core.SurfaceTypes.ConeSurfaceType
    assert kinds == [plane] * 6 + [CYL, plane] + [CYL] + [CYL, plane, CYL, plane]
    assert cone not in kinds
    top = body.faces.item(0)
    rims = [adsk.core.Circle3D.cast(e.geometry) for e in list(top.edges)[4:]]
    assert [(c.center.x, c.center.y, c.radius) for c in rims] == [
        (7, 7, 1.0), (2, 2, 0.25), (5, 5, 0.5)]
    assert body.faces.item(6).edges.item(0).geometry.center.z == 2.0   # boss: top first
    # a hole from the bottom lists its lower circle first
    below = parts.plate(10, 10, 1.5).hole(5, 5, [(0.6, 0.5)], from_bottom=True).build()
    assert below.faces.item(6).edges.item(0).geometry.center.z == 0.0


@pytest.mark.parametrize("build, message", [
    (lambda p: p.hole(0.1, 5, [(0.5, None)]), "does not fit"),
    (lambda p: p.hole(5, 5, [(0.5, 2.0)]), "deeper than"),
    (lambda p: p.hole(5, 5, [(0.5, 1.4)], bottom="cone"), "deeper than"),
    (lambda p: p.hole(5, 5, [(0.5, None), (0.3, 0.2)]), "only the last"),
    (lambda p: p.hole(5, 5, []), "at least one"),
    (lambda p: p.hole(5, 5, [(0.5, None)], bottom="round"), "bottom"),
    (lambda p: p.hole(5, 5, [(0.5, None)], tilt=("Z", 3)), "tilt"),
    (lambda p: p.boss(5, 5, 2.0, 1.0).hole(5.8, 5, [(0.8, None)]), "boss wall"),
    (lambda p: p.boss(0.5, 5, 2.0, 1.0), "does not fit"),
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
    comp = parts.component("C", [tab])
    parts.occurrence(comp, parts.transform((1, 2, 3), ("X", 30)))
    parts.work_coordinate_system((1, 0, 0), (0, 1, 0), (0, 0, 1))
    assert sim.uses == 0
