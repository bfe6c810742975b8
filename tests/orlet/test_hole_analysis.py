"""Hole detection and classification on bodies built by the part builder.

Face numbers follow the builder's order: top 0, bottom 1, sides 2-5, then each boss
(cylinder, top), each groove (outer wall, floor, island wall, island top), each pocket (floor,
walls), then each hole from its opening inwards (bore, step, bore, ..., end; a bore stored in
halves is two faces).
"""
import gc
import math
import random
import weakref

import adsk.core
import adsk.fusion
import pytest
from adsk._host import sim
from sim import parts
from sim.brep import BRepData, CircleCurve, CylinderSurface, NurbsCurve, PlaneSurface

from hosting import open_setup

KEYS = ["all_faces", "is_through_segments", "actual_diameters_cm", "is_tapped", "thread_data",
        "tap_face", "thread_designation", "report_type_str", "report_diameters"]
FAILED = "Hole Analysis Failed:\nTraceback (most recent call last):\n"
UPSIDE_DOWN = parts.work_coordinate_system((0, 0, 0), (1, 0, 0), (0, 0, -1))


def prepared(orlet, session, models, wcs=None):
    """The analysis of a new active setup holding `models`, ready to run (so that faults can
    be injected after the context has been read)."""
    setup = open_setup(session, models, wcs)
    context = orlet._helper_get_cam_context(session.app)
    assert context, session.message_texts()
    return lambda: orlet._helper_analyze_all_holes(
        setup, setup.models, context["setup_z_axis"], context["modelToWcsTransform"], context["ui"])


def analyse(orlet, session, models, wcs=None):
    return prepared(orlet, session, models, wcs)()


def faces(body, *indices):
    return [body.faces.item(i) for i in indices]


def hole(orlet, hole_faces, diameters, type_text, thread=None, through=True):
    """The record expected for a hole of these faces, top first."""
    last = len(hole_faces) - 1
    return {
        "all_faces": list(hole_faces),
        "is_through_segments": [{"face": f, "is_through": through and i == last}
                                for i, f in enumerate(hole_faces)],
        "actual_diameters_cm": list(diameters),
        "is_tapped": thread is not None,
        "thread_data": orlet.THREAD_RANGES[thread] if thread else None,
        "tap_face": hole_faces[-1],
        "thread_designation": thread or "",
        "report_type_str": type_text,
        "report_diameters": sorted(diameters, reverse=True),
    }


def assert_holes(orlet, session, result, expected):
    assert session.message_boxes == []
    assert type(result) is list
    assert result == expected
    for record in result:
        assert type(record) is dict and list(record) == KEYS
        assert all(list(info) == ["face", "is_through"] for info in record["is_through_segments"])
        assert type(record["is_tapped"]) is bool
        assert record["report_diameters"] is not record["actual_diameters_cm"]
        if record["is_tapped"]:
            assert record["thread_data"] is orlet.THREAD_RANGES[record["thread_designation"]]


def assert_failed(session, result, last_line, whole_line=True):
    """One failure box with a traceback ending in `last_line` (or a line that starts so)."""
    assert result is None
    [box] = session.message_boxes
    assert (box.title, box.buttons, box.icon) == (None, None, None)
    assert box.text.startswith(FAILED)
    if whole_line:
        assert box.text.endswith("\n" + last_line + "\n")
    else:
        assert box.text.splitlines()[-1].startswith(last_line)


# --- one hole in a plate -------------------------------------------------------------------

M6 = "Simple Hole (Thread Match: M6x1.0)"


@pytest.mark.parametrize("stack, options, indices, diameters, type_text, thread", [
    ([(0.5035, None)], {}, [6], [0.5035], M6, "M6x1.0"),
    ([(1.0, 0.4), (0.66, None)], {}, [6, 8], [1.0, 0.66], "Counterbore", None),
    ([(1.0, 0.4), (0.5035, None)], {}, [6, 8], [1.0, 0.5035], "Counterbore (Thread Match: M6x1.0)", "M6x1.0"),
    ([(1.2, 0.3), (0.683, None)], {}, [6, 8], [1.2, 0.683], "Counterbore (Thread Match: M8x1.25)", "M8x1.25"),
    ([(1.2, 0.2), (0.8, 0.3), (0.4234, None)], {}, [6, 8, 10], [1.2, 0.8, 0.4234],
     "Counterbore (Thread Match: M5x0.8)", "M5x0.8"),
    ([(0.5, None)], {}, [6], [0.5], "Simple Hole", None),
    ([(2.1, None)], {}, [6], [2.1], "Simple Hole (Thread Match: M24x3.0)", "M24x3.0"),
    ([(0.5035, 0.4), (0.4, None)], {}, [6, 8], [0.5035, 0.4], "Counterbore", None),
    ([(0.5035, 0.6)], {}, [6], [0.5035], M6, "M6x1.0"),
    ([(0.683, 0.6)], {"bottom": "cone"}, [6], [0.683], "Simple Hole (Thread Match: M8x1.25)", "M8x1.25"),
    ([(0.5033, None)], {}, [6], [0.5033], M6, "M6x1.0"),
    ([(0.5037, None)], {}, [6], [0.5037], M6, "M6x1.0"),
    ([(0.50329, None)], {}, [6], [0.50329], "Simple Hole", None),
    ([(0.50371, None)], {}, [6], [0.50371], "Simple Hole", None),
    ([(0.5, 0.4), (0.5, None)], {}, [6], [0.5], "Simple Hole", None),
    ([(0.500005, 0.4), (0.5, None)], {}, [6], [0.500005], "Simple Hole", None),
    ([(0.500011, 0.4), (0.5, None)], {}, [6, 8], [0.500011, 0.5], "Counterbore", None),
    ([(0.6, 0.3), (0.9, 0.3), (0.5, None)], {}, [6], [0.6], "Simple Hole", None),
    ([(1.0, 0.3), (0.66, 0.3), (0.9, 0.3), (0.5, None)], {}, [6, 8], [1.0, 0.66], "Counterbore", None),
    ([(1.0, 0.2), (1.0, 0.2), (0.66, 0.2), (0.8, 0.2), (0.5, None)], {}, [6, 9], [1.0, 0.66],
     "Counterbore", None),
    ([(0.5, 0.3), (0.500005, 0.3), (0.4, None)], {}, [6], [0.5], "Simple Hole", None),
], ids=[
    "tapped M6", "counterbore", "tapped counterbore", "tapped counterbore M8", "two steps M5",
    "5 mm untapped", "M24 on its tap drill", "only the narrowest is matched", "blind flat",
    "blind cone", "M6 lower bound", "M6 upper bound", "below M6 window", "above M6 window",
    "split bore", "split within 1e-5", "just over 1e-5 apart", "undercut", "undercut below a step",
    "walk example", "slightly wider below stops the walk",
])
def test_one_hole(orlet, session, stack, options, indices, diameters, type_text, thread):
    body = parts.plate(6, 6, 1.5).hole(3, 3, stack, **options).build()
    result = analyse(orlet, session, [body])
    through = stack[-1][1] is None
    assert_holes(orlet, session, result,
                 [hole(orlet, faces(body, *indices), diameters, type_text, thread, through)])


def test_holes_come_in_order_of_discovery_and_nothing_is_kept_between_calls(orlet, session):
    body = parts.plate(10, 4, 1)
    body.hole(8, 2, [(0.5, None)]).hole(2, 2, [(0.66, None)]).hole(5, 2, [(0.5035, None)])
    body = body.build()
    expected = [hole(orlet, faces(body, 6), [0.5], "Simple Hole"),
                hole(orlet, faces(body, 7), [0.66], "Simple Hole"),
                hole(orlet, faces(body, 8), [0.5035], M6, "M6x1.0")]
    assert_holes(orlet, session, analyse(orlet, session, [body]), expected)

    # Another part with a hole at one of the same places: no faces of the first run remain.
    other = parts.plate(10, 4, 1).hole(8, 2, [(0.8, None)]).build()
    assert_holes(orlet, session, analyse(orlet, session, [other]),
                 [hole(orlet, faces(other, 6), [0.8], "Simple Hole")])


def test_a_group_first_met_in_a_later_body_comes_after(orlet, session):
    upper = parts.plate(10, 4, 1, origin=(0, 0, 1), name="Upper").hole(2, 2, [(1.0, None)]).build()
    lower = parts.plate(10, 4, 1, name="Lower").hole(7, 2, [(0.5, None)]).hole(2, 2, [(0.5035, None)]).build()
    result = analyse(orlet, session, [upper, lower])
    assert_holes(orlet, session, result, [
        hole(orlet, faces(upper, 6) + faces(lower, 7), [1.0, 0.5035], "Counterbore (Thread Match: M6x1.0)", "M6x1.0"),
        hole(orlet, faces(lower, 6), [0.5], "Simple Hole"),
    ])


AWKWARD = [(0.1234565, 0.123456), (0.4234565, 0.423457), (0.5000015, 0.500001),
           (0.2500005, 0.250001), (0.8888885, 0.888888), (0.6000005, 0.600001)]


def test_diameters_are_rounded_as_the_interpreter_rounds(orlet, session):
    builder = parts.plate(20, 4, 1)
    for i, (diameter, _) in enumerate(AWKWARD):
        builder.hole(2 + 3 * i, 2, [(diameter, None)])
    body = builder.build()
    result = analyse(orlet, session, [body])
    got = [record["actual_diameters_cm"] for record in result]
    assert got == [[rounded] for _, rounded in AWKWARD]
    assert got == [[round(body.faces.item(6 + i).geometry.radius * 2, 6)] for i in range(len(AWKWARD))]
    assert [record["report_diameters"] for record in result] == got


def test_any_diameter_is_rounded_as_the_interpreter_rounds(orlet, session):
    # Diameters of every size a part may have, many of them a hair from a half in the 7th
    # decimal.
    rng = random.Random(6)
    diameters = [round(rng.uniform(0.05, 9.0), rng.choice([4, 5, 6, 7, 9, 12])) + rng.choice(
        [0.0, 5e-7, -5e-7, 4.9999999e-7, 1e-13]) for _ in range(120)]
    builder = parts.plate(10 * 12 + 2, 22, 1)
    for i, diameter in enumerate(diameters):
        builder.hole(1 + 10 * (i % 12), 1 + 2 * (i // 12) + 0.5, [(min(diameter, 1.8), None)])
    body = builder.build()
    result = analyse(orlet, session, [body])
    radii = {}
    for face in body.faces:
        geometry = face.geometry
        if isinstance(geometry, adsk.core.Cylinder):
            radii[(round(geometry.origin.x, 6), round(geometry.origin.y, 6))] = geometry.radius
    assert len(result) == len(diameters)
    assert sorted(record["actual_diameters_cm"][0] for record in result) == sorted(
        round(radius * 2, 6) for radius in radii.values())


# --- axis and access -----------------------------------------------------------------------

@pytest.mark.parametrize("about", ["X", "Y"])
@pytest.mark.parametrize("degrees, found", [(0.0, True), (0.80, True), (0.82, False), (5.0, False)])
def test_axis_tolerance(orlet, session, about, degrees, found):
    # acos(0.9999) is about 0.8103 degrees.  The step gives the tilted bores circular edges.
    body = parts.plate(6, 6, 1.5).hole(3, 3, [(0.8, 0.4), (0.5, None)], tilt=(about, degrees)).build()
    assert abs(body.faces.item(6).geometry.axis.z - math.cos(math.radians(degrees))) < 1e-12
    result = analyse(orlet, session, [body])
    if found:
        assert_holes(orlet, session, result, [hole(orlet, faces(body, 6, 8), [0.8, 0.5], "Counterbore")])
    else:
        assert result is None and session.message_boxes == []


def test_tilted_blind_hole_is_found_by_its_end_circle(orlet, session):
    body = parts.plate(6, 6, 1.5).hole(3, 3, [(0.6, 0.8)], tilt=("Y", 0.5)).build()
    assert_holes(orlet, session, analyse(orlet, session, [body]),
                 [hole(orlet, faces(body, 6), [0.6], "Simple Hole", through=False)])


def z_scaled(z):
    wcs = adsk.core.Matrix3D.create()
    wcs.setWithCoordinateSystem(adsk.core.Point3D.create(0, 0, 0), adsk.core.Vector3D.create(1, 0, 0),
                                adsk.core.Vector3D.create(0, 1, 0), adsk.core.Vector3D.create(0, 0, z))
    return wcs


@pytest.mark.parametrize("z, found", [(0.9999, True), (-0.9999, True), (0.99989999, False), (-0.99989999, False)])
def test_axis_dot_product_of_exactly_the_limit_passes(orlet, session, z, found):
    # The setup's Z axis is used as the host gives it, unit length or not.
    body = parts.plate(4, 4, 1).hole(2, 2, [(0.5, None)]).build()
    result = analyse(orlet, session, [body], z_scaled(z))
    if found:
        assert_holes(orlet, session, result, [hole(orlet, faces(body, 6), [0.5], "Simple Hole")])
    else:
        assert result is None and session.message_boxes == []


def upside_down_occurrence(body):
    return parts.occurrence(parts.component("Flipped", [body]),
                            parts.transform((0, 4, 1), rotation=("X", 180)))


def test_a_hole_whose_axis_points_against_the_setup_z_is_found(orlet, session):
    # A through hole drilled from the top, turned over: its axis points down, and it opens
    # upwards through what was its exit.
    body = parts.plate(4, 4, 1).hole(2, 2, [(0.5035, None)]).build()
    occurrence = upside_down_occurrence(body)
    [proxy] = occurrence.bRepBodies
    assert proxy.faces.item(6).geometry.axis.z < -0.9999
    assert_holes(orlet, session, analyse(orlet, session, [occurrence]),
                 [hole(orlet, faces(proxy, 6), [0.5035], M6, "M6x1.0")])


def test_a_hole_along_the_model_z_in_an_upside_down_setup_is_found(orlet, session):
    body = parts.plate(4, 4, 1).hole(2, 2, [(1.0, 0.4), (0.5035, None)]).build()
    assert body.faces.item(6).geometry.axis.z == 1.0
    assert_holes(orlet, session, analyse(orlet, session, [body], UPSIDE_DOWN),
                 [hole(orlet, faces(body, 8), [0.5035], M6, "M6x1.0")])


@pytest.mark.parametrize("options, wcs", [
    ({"from_bottom": True}, None),
    ({"from_bottom": True, "bottom": "cone"}, None),
    ({}, UPSIDE_DOWN),
    ({"bottom": "cone"}, UPSIDE_DOWN),
], ids=["flat, from below", "cone, from below", "flat, setup upside down", "cone, setup upside down"])
def test_a_hole_open_only_on_the_minus_z_side_is_dropped(orlet, session, options, wcs):
    body = parts.plate(4, 4, 1).hole(2, 2, [(0.8, 0.3), (0.5035, 0.3)], **options).build()
    assert analyse(orlet, session, [body], wcs) is None
    assert session.message_boxes == []


@pytest.mark.parametrize("wcs, indices, diameters, type_text", [
    (None, [8], [0.5035], M6),
    (UPSIDE_DOWN, [6, 8], [1.0, 0.5035], "Counterbore (Thread Match: M6x1.0)"),
], ids=["setup upright", "setup upside down"])
def test_faces_are_ordered_by_work_z(orlet, session, wcs, indices, diameters, type_text):
    # A counterbore drilled from the bottom: from above only its narrow part is a hole.
    body = parts.plate(4, 4, 1).hole(2, 2, [(1.0, 0.4), (0.5035, None)], from_bottom=True).build()
    assert_holes(orlet, session, analyse(orlet, session, [body], wcs),
                 [hole(orlet, faces(body, *indices), diameters, type_text, "M6x1.0")])


def test_holes_are_grouped_in_work_coordinates(orlet, session):
    # The part lies on its side, its holes along the model's X; the setup looks along X.
    body = parts.plate(6, 4, 1).hole(2, 2, [(1.0, 0.4), (0.66, None)]).hole(4, 2, [(0.5035, None)]).build()
    occurrence = parts.occurrence(parts.component("Side", [body]),
                                  parts.transform((5, 0, 10), rotation=("Y", 90)))
    [proxy] = occurrence.bRepBodies
    wcs = parts.work_coordinate_system((5, 0, 10), (0, 1, 0), (1, 0, 0))
    assert analyse(orlet, session, [occurrence]) is None
    session.clear_message_boxes()
    assert_holes(orlet, session, analyse(orlet, session, [occurrence], wcs), [
        hole(orlet, faces(proxy, 6, 8), [1.0, 0.66], "Counterbore"),
        hole(orlet, faces(proxy, 9), [0.5035], M6, "M6x1.0"),
    ])


# --- which walls are holes, and where they end --------------------------------------------

PLATE = lambda: parts.plate(6, 6, 1.5)  # noqa: E731  (faces 0-5; features from 6 on)
GROOVE = (3, 3, 2.4, 1.6, 0.3)          # outer wall 6, floor 7, island wall 8, island top 9
SLOT = (1, 1, 5, 2, 0.5)                # corner radius 0.5: its ends are half cylinders


@pytest.mark.parametrize("reversed_order", [False, True], ids=["host order", "every edge order reversed"])
@pytest.mark.parametrize("build, expected", [
    (lambda p: p.boss(3, 3, 2.0, 1.0), []),
    (lambda p: p.boss(3, 3, 2.0, 1.0).hole(3, 3, [(0.66, None)]), [((8,), [0.66], "Simple Hole", True)]),
    (lambda p: p.groove(*GROOVE), []),
    (lambda p: p.groove(*GROOVE).hole(3, 3, [(0.66, None)]), [((10,), [0.66], "Simple Hole", True)]),
    (lambda p: p.groove(*GROOVE).hole(3, 3, [(1.0, 0.3), (0.66, None)]),
     [((10, 12), [1.0, 0.66], "Counterbore", True)]),
    (lambda p: p.hole(3, 3, [(0.66, None)], halves=True), [((6,), [0.66], "Simple Hole", True)]),
    (lambda p: p.hole(3, 3, [(1.1, 0.4), (0.66, None)], halves=True),
     [((6, 9), [1.1, 0.66], "Counterbore", True)]),
    (lambda p: p.hole(3, 3, [(0.66, 0.8)], halves=True), [((6,), [0.66], "Simple Hole", False)]),
    (lambda p: p.hole(3, 3, [(0.66, 0.8)], split_ends=True), [((6,), [0.66], "Simple Hole", False)]),
    (lambda p: p.hole(3, 3, [(1.0, 0.4), (0.66, None)], split_ends=True),
     [((6, 8), [1.0, 0.66], "Counterbore", True)]),
    (lambda p: p.pocket(1, 1, 5, 4, 0.5, corner_radius=0.3), []),
    (lambda p: p.pocket(*SLOT, corner_radius=0.5), []),
    (lambda p: p.pocket(1, 1, 5, 2, None, corner_radius=0.5), []),
    (lambda p: p.hole(3, 3, [(0.66, None)]), [((6,), [0.66], "Simple Hole", True)]),
    (lambda p: p.hole(3, 3, [(0.66, 1.0)]), [((6,), [0.66], "Simple Hole", False)]),
    (lambda p: p.hole(3, 3, [(0.66, 1.0)], bottom="cone"), [((6,), [0.66], "Simple Hole", False)]),
    (lambda p: p.hole(3, 3, [(1.0, 0.4), (0.66, 0.6)]), [((6, 8), [1.0, 0.66], "Counterbore", False)]),
    (lambda p: p.hole(3, 3, [(0.5, 0.4), (0.5, None)]), [((6,), [0.5], "Simple Hole", True)]),
    (lambda p: p.hole(3, 3, [(0.5, 0.4), (0.5, 0.4)]), [((6,), [0.5], "Simple Hole", False)]),
    (lambda p: p.pocket(1, 1, 5, 5, 0.5, from_bottom=True).hole(3, 3, [(0.66, None)]),
     [((11,), [0.66], "Simple Hole", True)]),
    (lambda p: p.pocket(1, 1, 5, 5, 0.5).hole(3, 3, [(0.66, None)]).hole(3, 4, [(0.5, 0.3)], bottom="cone"),
     [((11,), [0.66], "Simple Hole", True), ((12,), [0.5], "Simple Hole", False)]),
    # The narrow bore breaks out into the wider one below it.
    (lambda p: p.hole(3, 3, [(0.6, 0.3), (0.9, 0.3), (0.5, None)]), [((6,), [0.6], "Simple Hole", True)]),
    # The one below, drilled from the other side, is another hole on the axis.
    (lambda p: p.hole(3, 3, [(0.66, 0.5)]).hole(3, 3, [(0.66, 0.5)], from_bottom=True),
     [((6,), [0.66], "Simple Hole", False)]),
    (lambda p: p.hole(3, 3, [(0.66, None)], tilt=("X", 0.5)), [((6,), [0.66], "Simple Hole", True)]),
], ids=[
    "boss", "hole through a boss", "ring groove", "hole through its island", "counterbore in its island",
    "half-cylinder wall", "half-cylinder counterbore", "half-cylinder blind", "split end circles, blind",
    "split end circles, counterbore", "pocket corner fillets", "slot ends", "through slot ends",
    "through", "blind flat", "blind cone", "blind counterbore", "split bore through", "split bore blind",
    "exits into a pocket below", "from a pocket's floor", "breaks into an undercut",
    "blind from both sides on one axis", "tilted, its rims ellipses",
])
def test_holes_as_a_machinist_sees_them(orlet, session, build, expected, reversed_order):
    body = build(PLATE()).build(reversed_order=reversed_order)
    result = analyse(orlet, session, [body])
    if not expected:
        assert result is None and session.message_boxes == []
        return
    assert_holes(orlet, session, result, [
        hole(orlet, faces(body, *indices), diameters, type_text, through=through)
        for indices, diameters, type_text, through in expected])


@pytest.mark.parametrize("reversed_order", [False, True, {6}, {8}, {6, 8}],
                         ids=["host order", "all", "narrow face", "wide face", "both faces"])
def test_a_face_is_placed_by_its_top_whatever_edge_comes_first(orlet, session, reversed_order):
    # Drilled from below, narrow first: the narrow face 6 lists the bottom rim first, the wide
    # face 8 the step circle.  Listing the step first on both once tied them.
    body = parts.plate(6, 6, 1).hole(3, 3, [(0.5035, 0.6), (1.0, None)], from_bottom=True)
    body = body.build(reversed_order=reversed_order)
    assert_holes(orlet, session, analyse(orlet, session, [body]), [
        hole(orlet, faces(body, 8, 6), [1.0, 0.5035], "Counterbore (Thread Match: M6x1.0)", "M6x1.0")])


def hole_into_a_cross_bore():
    """A 0.5 cm hole down from a top face at z = 1 into a 1 cm bore along X (axis at y = 3,
    z = 0.2): the faces and edges a kernel gives round that hole."""
    data = BRepData("Cross", "X1")
    top = data.add_face(PlaneSurface((0.0, 0.0, 1.0), (0.0, 0.0, 1.0)), (1.0, 1.0, 1.0))
    wall = data.add_face(CylinderSurface((3.0, 3.0, 0.6), (0.0, 0.0, 1.0), 0.25), (3.25, 3.0, 0.8), True)
    bore = data.add_face(CylinderSurface((0.0, 3.0, 0.2), (1.0, 0.0, 0.0), 0.5), (3.0, 3.0, -0.3), True)
    rim = data.add_edge(CircleCurve((3.0, 3.0, 1.0), (0.0, 0.0, 1.0), 0.25))
    ring = [(3 + 0.25 * math.cos(a), 3 + 0.25 * math.sin(a), 0.2 + math.sqrt(0.25 - (0.25 * math.sin(a)) ** 2))
            for a in (2 * math.pi * k / 16 for k in range(17))]
    breakout = data.add_edge(NurbsCurve(tuple(ring), 1.65))
    for face, edge in ((top, rim), (wall, rim), (wall, breakout), (bore, breakout)):
        data.link(face, edge)
    return adsk.fusion.BRepBody(data), wall


def test_a_hole_breaking_out_into_a_bore_across_it_goes_through(orlet, session):
    body, wall = hole_into_a_cross_bore()
    assert_holes(orlet, session, analyse(orlet, session, [body]),
                 [hole(orlet, faces(body, wall), [0.5], "Simple Hole")])


def test_a_cavity_closed_above_is_not_entered_through_its_lower_shoulder(orlet, session):
    # From below: 0.5 cm up, widening to a 1.0 cm cavity closed at its top.  The step between
    # faces +Z, but it lies at the lower end of the cavity's wall, where no tool comes in.
    body = parts.plate(6, 6, 1).hole(3, 3, [(0.5, 0.4), (1.0, 0.3)], from_bottom=True).build()
    assert analyse(orlet, session, [body]) is None
    assert session.message_boxes == []


@pytest.mark.parametrize("twice", ["body and occurrence", "body twice"])
def test_a_body_met_twice_does_not_close_half_walls(orlet, session, twice):
    body = PLATE().pocket(*SLOT, corner_radius=0.5).hole(3, 4, [(0.66, None)], halves=True).build()
    models = [body, parts.occurrence(parts.component("Holder", [body]))] if twice == "body and occurrence" \
        else [body, body]
    assert_holes(orlet, session, analyse(orlet, session, models),
                 [hole(orlet, faces(body, 11), [0.66], "Simple Hole")])


def stacked(upper_at, upper_stack, lower_at, lower_stack, **upper_options):
    """Two plates, one on the other, with one hole each."""
    upper = parts.plate(6, 4, 1, origin=(0, 0, 1), name="Upper").hole(*upper_at, upper_stack, **upper_options)
    lower = parts.plate(6, 4, 1, name="Lower").hole(*lower_at, lower_stack)
    return upper.build(), lower.build()


@pytest.mark.parametrize("order", ["upper first", "lower first"])
def test_holes_on_one_axis_in_stacked_bodies_form_one_record(orlet, session, order):
    upper, lower = stacked((2, 2), [(1.0, None)], (2, 2), [(0.5035, None)])
    models = [upper, lower] if order == "upper first" else [lower, upper]
    assert_holes(orlet, session, analyse(orlet, session, models), [
        hole(orlet, faces(upper, 6) + faces(lower, 6), [1.0, 0.5035],
             "Counterbore (Thread Match: M6x1.0)", "M6x1.0")])


@pytest.mark.parametrize("order", ["lower first", "upper first"])
def test_a_bore_drilled_from_below_counts_from_its_top(orlet, session, order):
    # Both bores meet at z = 1: the upper one drilled from below, the lower one from above.
    upper, lower = stacked((2, 2), [(1.0, None)], (2, 2), [(0.5, None)], from_bottom=True)
    models = [lower, upper] if order == "lower first" else [upper, lower]
    assert_holes(orlet, session, analyse(orlet, session, models),
                 [hole(orlet, faces(upper, 6) + faces(lower, 6), [1.0, 0.5], "Counterbore")])


@pytest.mark.parametrize("axis, upper_at, lower_at, origin, together", [
    ("x", 2.0000001, 2.0000004, 0.0, True),
    ("x", 2.0000004, 2.0000006, 0.0, False),
    ("x", 1.9999999, 2.0000001, 2.0, True),
    ("y", 1.9999999, 2.0000001, 2.0, True),
    ("y", 2.0000004, 2.0000006, 0.0, False),
], ids=["x rounds alike", "x rounds apart", "x -0.0 and 0.0", "y -0.0 and 0.0", "y rounds apart"])
def test_groups_are_keyed_by_rounded_work_positions(orlet, session, axis, upper_at, lower_at, origin, together):
    def at(v):
        return (v, 2) if axis == "x" else (2, v)
    upper, lower = stacked(at(upper_at), [(1.0, None)], at(lower_at), [(0.5, None)])
    wcs = parts.work_coordinate_system((origin, 0, 0) if axis == "x" else (0, origin, 0), (1, 0, 0), (0, 0, 1))
    result = analyse(orlet, session, [upper, lower], wcs)
    if together:
        expected = [hole(orlet, faces(upper, 6) + faces(lower, 6), [1.0, 0.5], "Counterbore")]
    else:
        expected = [hole(orlet, faces(upper, 6), [1.0], "Simple Hole"),
                    hole(orlet, faces(lower, 6), [0.5], "Simple Hole")]
    assert_holes(orlet, session, result, expected)


def counterbored_plate():
    return parts.plate(6, 4, 1).hole(2, 2, [(1.0, 0.4), (0.66, None)]).hole(4, 2, [(0.5035, None)]).build()


def records_of(orlet, body):
    return [hole(orlet, faces(body, 6, 8), [1.0, 0.66], "Counterbore"),
            hole(orlet, faces(body, 9), [0.5035], M6, "M6x1.0")]


@pytest.mark.parametrize("twice", ["body and occurrence", "body twice"])
def test_a_body_met_twice_gives_the_records_of_once(orlet, session, twice):
    body = counterbored_plate()
    if twice == "body and occurrence":
        models = [body, parts.occurrence(parts.component("Holder", [body]))]
    else:
        models = [body, body]
    assert_holes(orlet, session, analyse(orlet, session, models), records_of(orlet, body))


def test_occurrences_contribute_their_placed_bodies(orlet, session):
    body = counterbored_plate()
    other = parts.plate(6, 4, 1, name="Other").hole(3, 2, [(0.8, None)]).build()
    component = parts.component("Pair", [body, other])
    here = parts.occurrence(component, name="Here:1")
    there = parts.occurrence(component, parts.transform((20, 0, 0)), name="There:1")
    result = analyse(orlet, session, [here, there])
    expected = []
    for occurrence in (here, there):
        placed, placed_other = occurrence.bRepBodies
        expected += records_of(orlet, placed) + [hole(orlet, faces(placed_other, 6), [0.8], "Simple Hole")]
    assert_holes(orlet, session, result, expected)


def test_an_occurrence_without_assembly_context_adds_nothing(orlet, session):
    body = counterbored_plate()
    hidden = parts.occurrence(parts.component("Hidden", [parts.plate(4, 4, 1).hole(2, 2, [(0.5, None)])]),
                              context_available=False)
    assert analyse(orlet, session, [hidden]) is None
    assert_holes(orlet, session, analyse(orlet, session, [hidden, body, hidden]), records_of(orlet, body))


@pytest.mark.parametrize("models", [
    lambda: [parts.occurrence(parts.component("Hidden", [counterbored_plate()]), context_available=False)],
    lambda: [parts.component("Loose", [counterbored_plate()])],
    lambda: [parts.plate(4, 4, 1).build()],
    lambda: [parts.occurrence(parts.component("Empty"))],
], ids=["no context", "not a body nor an occurrence", "no cylinders", "empty component"])
def test_nothing_to_analyse_gives_none_without_a_box(orlet, session, models):
    assert analyse(orlet, session, models()) is None
    assert session.message_boxes == []


def test_the_setup_argument_is_not_read(orlet, session):
    body = counterbored_plate()
    setup = open_setup(session, [body])
    context = orlet._helper_get_cam_context(session.app)
    result = orlet._helper_analyze_all_holes(object(), setup.models, context["setup_z_axis"],
                                             context["modelToWcsTransform"], context["ui"])
    assert_holes(orlet, session, result, records_of(orlet, body))


class Marker:
    """Something a caller keeps in a record's list, that holds the list in turn."""


@pytest.mark.parametrize("key", ["all_faces", "is_through_segments", "actual_diameters_cm",
                                 "report_diameters"])
def test_a_cycle_through_a_record_list_is_freed_by_the_collector(orlet, session, key):
    records = analyse(orlet, session, [counterbored_plate()])
    marker = Marker()
    marker.held = records[0][key]
    marker.held.append(marker)
    gone = weakref.ref(marker)
    del records, marker
    gc.collect()
    assert gone() is None


# --- failures ------------------------------------------------------------------------------

@pytest.mark.parametrize("member", ["SurfaceEvaluator.getNormalAtPoint", "BRepEdge.pointOnEdge", "BRepEdge.faces"])
def test_a_failure_at_the_last_group_discards_the_earlier_records(orlet, session, member):
    body = parts.plate(10, 4, 1).hole(2, 2, [(0.5, None)]).hole(5, 2, [(0.66, None)]).hole(8, 2, [(0.8, None)]).build()
    run = prepared(orlet, session, [body])
    before = sim.count(member)
    assert len(run()) == 3
    # Its last use: the last hole's test of where it ends, after the other records were made.
    sim.inject_fault(member, nth=sim.count(member) - before, error=RuntimeError("lost at the last hole"))
    assert_failed(session, run(), "RuntimeError: lost at the last hole")


def vector(x, y, z):
    return adsk.core.Vector3D.create(x, y, z)


@pytest.mark.parametrize("answer, error", [
    (lambda: vector(0, 0, 1), "TypeError"),
    (lambda: None, "TypeError"),
    (lambda: (True,), "ValueError"),
    (lambda: (True, vector(0, 0, 1), vector(0, 0, 1)), "ValueError"),
], ids=["a vector", "None", "one value", "three values"])
def test_a_normal_query_that_gives_no_pair_is_a_failure(orlet, session, monkeypatch, answer, error):
    run = prepared(orlet, session, [counterbored_plate()])
    monkeypatch.setattr(adsk.core.SurfaceEvaluator, "getNormalAtPoint", lambda self, point: answer())
    assert_failed(session, run(), error + ": ", whole_line=False)


@pytest.mark.parametrize("cls, member, named", [
    (adsk.core.Cylinder, "radius", "geometry.radius"), (adsk.core.Point3D, "x", "Point3D.x"),
    (adsk.core.Point3D, "z", "Point3D.z"),
])
def test_a_host_number_that_is_text_is_a_failure(orlet, session, monkeypatch, cls, member, named):
    # The box names the member and what it gave.
    run = prepared(orlet, session, [counterbored_plate()])
    monkeypatch.setattr(cls, member, property(lambda self: "0.5"))
    assert_failed(session, run(), f"TypeError: the host's {named} gave str, not a number")


def test_any_two_values_make_a_pair(orlet, session, monkeypatch):
    body = counterbored_plate()
    run = prepared(orlet, session, [body])
    original = adsk.core.SurfaceEvaluator.getNormalAtPoint
    monkeypatch.setattr(adsk.core.SurfaceEvaluator, "getNormalAtPoint",
                        lambda self, point: iter([False, original(self, point)[1]]))
    assert_holes(orlet, session, run(), records_of(orlet, body))


HOST_MEMBERS = [
    "Matrix3D.create", "Occurrence.createForAssemblyContext", "Occurrence.bRepBodies",
    "BRepBody.faces", "BRepFace.geometry", "Surface.surfaceType", "Cylinder.cast", "Cylinder.axis",
    "Vector3D.dotProduct", "BRepFace.edges", "BRepEdge.geometry", "Curve3D.curveType",
    "Circle3D.cast", "Circle3D.center", "Point3D.copy", "Point3D.transformBy", "Point3D.x",
    "Point3D.y", "Point3D.z", "BRepEdge.faces", "BRepFace.entityToken", "BRepFace.evaluator",
    "BRepEdge.pointOnEdge", "SurfaceEvaluator.getNormalAtPoint", "Cylinder.radius", "Point3D.vectorTo",
    "Arc3D.cast", "Arc3D.center", "Arc3D.startAngle", "Arc3D.endAngle", "Arc3D.referenceVector",
    "Arc3D.normal", "Vector3D.x", "Vector3D.y", "Vector3D.z", "Ellipse3D.cast", "Ellipse3D.center",
]


@pytest.mark.parametrize("member", HOST_MEMBERS)
def test_a_host_failure_anywhere_gives_the_box_and_none(orlet, session, member):
    body = counterbored_plate()
    halves = parts.plate(4, 4, 1).hole(2, 2, [(0.5, None)], halves=True).hole(1, 1, [(0.3, None)], tilt=("X", 0.5))
    occurrence = parts.occurrence(parts.component("Holder", [halves]), parts.transform((10, 0, 0)))
    run = prepared(orlet, session, [body, occurrence])
    sim.inject_fault(member, error=RuntimeError(f"host lost {member}"))
    assert_failed(session, run(), f"RuntimeError: host lost {member}")


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text either")


@pytest.mark.parametrize("error, last_line", [
    (AttributeError("'BRepFace' object has no attribute 'geometry'"),
     "AttributeError: 'BRepFace' object has no attribute 'geometry'"),
    (ZeroDivisionError("float division by zero"), "ZeroDivisionError: float division by zero"),
    (MemoryError(), "MemoryError"),
    (Unprintable(), "<exception str() failed>"),
], ids=["missing member", "arithmetic", "memory", "unprintable"])
def test_failures_of_any_kind_are_caught(orlet, session, error, last_line):
    run = prepared(orlet, session, [counterbored_plate()])
    sim.inject_fault("BRepFace.geometry", nth=7, error=error)
    result = run()
    assert result is None
    [box] = session.message_boxes
    assert box.text.startswith(FAILED)
    assert box.text.splitlines()[-1].endswith(last_line)


@pytest.mark.parametrize("where", ["the occurrence's context", "a surface type"])
def test_results_whose_truth_or_value_cannot_be_read_are_failures(orlet, session, monkeypatch, where):
    class Opaque:
        def __bool__(self):
            raise RuntimeError("no truth")

        def __eq__(self, other):
            raise RuntimeError("no equality")

    body = counterbored_plate()
    occurrence = parts.occurrence(parts.component("Holder", [parts.plate(4, 4, 1)]))
    run = prepared(orlet, session, [body, occurrence])
    if where == "a surface type":
        monkeypatch.setattr(adsk.core.Cylinder, "_surface_type", Opaque())
    else:
        monkeypatch.setattr(adsk.fusion.Occurrence, "createForAssemblyContext", lambda self, m: Opaque())
    assert_failed(session, run(), "RuntimeError: no equality" if where == "a surface type" else "RuntimeError: no truth")


def test_a_failing_failure_box_reaches_the_caller(orlet, session):
    run = prepared(orlet, session, [counterbored_plate()])
    sim.inject_fault("Cylinder.radius", error=RuntimeError("radius lost"))
    sim.inject_fault("UserInterface.messageBox", error=RuntimeError("no screen"))
    with pytest.raises(RuntimeError, match="no screen"):
        run()
