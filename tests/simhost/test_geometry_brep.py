"""B-rep objects of the simulated host: adjacency, normals, tokens, occurrence proxies."""

import math

import pytest

import adsk.core
import adsk.fusion
from adsk._host import sim
from sim import brep, parts

CYL = adsk.core.SurfaceTypes.CylinderSurfaceType
PLANE = adsk.core.SurfaceTypes.PlaneSurfaceType
CIRCLE = adsk.core.Curve3DTypes.Circle3DCurveType

TOP, BOTTOM = 0, 1


def xyz(p):
    return tuple(round(v, 9) + 0.0 for v in (p.x, p.y, p.z))


def normal_at_edge(face, edge):
    ok, normal = face.evaluator.getNormalAtPoint(edge.pointOnEdge)
    assert ok is True
    return xyz(normal)


def tokens(collection):
    return [item.entityToken for item in collection]


@pytest.fixture
def counterbore():
    """A plate with one counterbore (1.1 cm, 0.6 deep) over a 0.66 cm through hole."""
    return parts.plate(10, 10, 1.5).hole(5, 5, [(1.1, 0.6), (0.66, None)]).build()


def test_counterbore_faces_are_adjacent_through_shared_edges(counterbore):
    faces = counterbore.faces
    top, bottom = faces.item(TOP), faces.item(BOTTOM)
    upper, step, lower = faces.item(6), faces.item(7), faces.item(8)
    assert [f.geometry.surfaceType for f in (upper, step, lower)] == [CYL, PLANE, CYL]
    assert [f.geometry.radius for f in (upper, lower)] == [0.55, 0.33]

    mouth, cb_floor = upper.edges
    assert tokens(mouth.faces) == tokens([top, upper])
    assert tokens(cb_floor.faces) == tokens([upper, step])
    outer, inner = step.edges
    assert outer.entityToken == cb_floor.entityToken
    assert tokens(inner.faces) == tokens([step, lower])
    assert tokens(lower.edges.item(1).faces) == tokens([bottom, lower])
    # the top face lists its four outline edges, then the rim
    assert tokens(top.edges)[4:] == [mouth.entityToken]
    assert faces.count == 9 and len(list(faces)) == 9


def test_normals_point_out_of_the_material(counterbore):
    faces = counterbore.faces
    top, upper, step, lower = (faces.item(i) for i in (TOP, 6, 7, 8))
    mouth = upper.edges.item(0)
    assert normal_at_edge(top, mouth) == (0, 0, 1)
    assert normal_at_edge(step, step.edges.item(0)) == (0, 0, 1)
    # the bore's normal at its rim points to the axis
    p = xyz(mouth.pointOnEdge)
    n = normal_at_edge(upper, mouth)
    assert math.isclose(math.hypot(p[0] - 5, p[1] - 5), 0.55)
    assert all(math.isclose(a + 0.55 * b, c, abs_tol=1e-9) for a, b, c in zip(p, n, (5, 5, 1.5)))
    assert normal_at_edge(faces.item(BOTTOM), lower.edges.item(1)) == (0, 0, -1)


@pytest.mark.parametrize("hole, bottom_normal_z", [
    (dict(stack=[(0.8, 1.0)]), 1.0),                              # flat, from the top
    (dict(stack=[(0.8, 1.0)], bottom="cone"), math.sin(math.radians(59))),
    (dict(stack=[(0.8, 1.0)], from_bottom=True), -1.0),           # opens only on -Z
])
def test_blind_bottoms_face_into_the_hole(hole, bottom_normal_z):
    body = parts.plate(10, 10, 1.5).hole(5, 5, **hole).build()
    bore, end = body.faces.item(6), body.faces.item(7)
    assert body.faces.count == 8
    mouth, far = bore.edges
    assert normal_at_edge(end, far)[2] == pytest.approx(bottom_normal_z)
    open_face = body.faces.item(BOTTOM if hole.get("from_bottom") else TOP)
    assert tokens(mouth.faces)[0] == open_face.entityToken
    assert bore.edges.count == 2 and end.edges.count == 1


def test_split_bore_and_undercut_steps():
    body = (parts.plate(10, 10, 2.0)
            .hole(3, 3, [(0.5, 0.7), (0.5, None)])
            .hole(7, 7, [(0.8, 0.5), (1.2, 0.4), (0.8, None)])
            .build())
    faces = body.faces
    first, second = faces.item(6), faces.item(7)
    assert first.geometry.radius == second.geometry.radius == 0.25
    assert first.edges.item(1).entityToken == second.edges.item(0).entityToken
    narrow, down_step, wide, up_step, narrow2 = (faces.item(i) for i in range(8, 13))
    assert [f.geometry.surfaceType for f in (down_step, up_step)] == [PLANE, PLANE]
    assert normal_at_edge(down_step, down_step.edges.item(0)) == (0, 0, -1)
    assert normal_at_edge(up_step, up_step.edges.item(0)) == (0, 0, 1)
    # steps list their outer circle first; the wide bore meets both
    assert [adsk.core.Circle3D.cast(e.geometry).radius for e in down_step.edges] == [0.6, 0.4]
    assert tokens(wide.edges) == [down_step.edges.item(0).entityToken,
                                  up_step.edges.item(0).entityToken]
    assert tokens(narrow.edges.item(1).faces) == tokens([narrow, down_step])


def test_boss_stands_on_the_top_face_and_a_hole_in_it_opens_on_its_top():
    body = parts.plate(10, 10, 1.0).boss(5, 5, 3.0, 0.5).hole(5, 5, [(1.0, None)]).build()
    faces = body.faces
    top, boss, boss_top, hole = faces.item(TOP), faces.item(6), faces.item(7), faces.item(8)
    upper, base = boss.edges
    assert adsk.core.Circle3D.cast(upper.geometry).center.z == 1.5
    assert tokens(base.faces) == tokens([top, boss])
    assert tokens(upper.faces) == tokens([boss, boss_top])
    # outward from the axis: the boss is material inside its cylinder
    p, n = xyz(base.pointOnEdge), normal_at_edge(boss, base)
    assert math.isclose(p[0] - 5 + 0.0, 1.5 * n[0], abs_tol=1e-9)
    assert math.isclose(p[1] - 5 + 0.0, 1.5 * n[1], abs_tol=1e-9)
    mouth, exit_rim = hole.edges
    assert tokens(mouth.faces) == tokens([boss_top, hole])
    assert tokens(exit_rim.faces) == tokens([faces.item(BOTTOM), hole])


def test_tilted_hole_has_circular_rims_inside_and_elliptic_ones_on_the_faces():
    body = parts.plate(10, 10, 1.5).hole(5, 5, [(1.2, 0.4), (0.8, None)],
                                         tilt=("Y", 3.0)).build()
    upper, step, lower = (body.faces.item(i) for i in (6, 7, 8))
    axis = adsk.core.Cylinder.cast(upper.geometry).axis
    assert axis.dotProduct(adsk.core.Vector3D.create(0, 0, 1)) == pytest.approx(
        math.cos(math.radians(3)))
    kinds = [[e.geometry.curveType for e in f.edges] for f in (upper, step, lower)]
    ellipse = adsk.core.Curve3DTypes.Ellipse3DCurveType
    assert kinds == [[ellipse, CIRCLE], [CIRCLE, CIRCLE], [CIRCLE, ellipse]]
    step_normal = normal_at_edge(step, step.edges.item(0))
    assert step_normal == pytest.approx(xyz(axis))


def test_same_face_by_different_paths_is_the_same_entity(counterbore):
    top = counterbore.faces.item(TOP)
    rim = counterbore.faces.item(6).edges.item(0)
    again = rim.faces.item(0)
    assert again.entityToken == top.entityToken
    assert again == top and hash(again) == hash(top)
    assert again is top                  # the body keeps its wrappers
    assert counterbore.faces.item(6).entityToken != top.entityToken
    assert again.body is counterbore


def test_collections_follow_the_host_rules(counterbore):
    faces = counterbore.faces
    assert faces.item(99) is None and faces.item(-1) is None
    assert tokens(faces) == [faces.item(i).entityToken for i in range(faces.count)]
    with pytest.raises(TypeError):
        faces.item(index=0)
    with pytest.raises(AttributeError):
        counterbore.volume                  # noqa: B018 (no such member)
    sim.reset()
    sim.inject_fault("BRepFace.entityToken", nth=2, error=RuntimeError("lost"))
    faces.item(0).entityToken
    with pytest.raises(RuntimeError, match="lost"):
        faces.item(1).entityToken
    assert sim.count("BRepFace.entityToken") == 2
    sim.reset()


def test_bounding_boxes(counterbore):
    box = counterbore.boundingBox
    assert (xyz(box.minPoint), xyz(box.maxPoint)) == ((0, 0, 0), (10, 10, 1.5))
    bore = counterbore.faces.item(6).boundingBox
    assert xyz(bore.minPoint) == (4.45, 4.45, 0.9)
    assert xyz(bore.maxPoint) == (5.55, 5.55, 1.5)


# --- occurrences ---------------------------------------------------------------------------

@pytest.fixture
def placed():
    """A component holding a 6 x 4 x 1 tab with a hole at (3, 2), placed turned 90 degrees
    about Z and moved by (10, 0, 2)."""
    tab = parts.plate(6, 4, 1.0, name="Tab").hole(3, 2, [(0.9, None)]).build()
    comp = parts.component("Bracket", [tab])
    occ = parts.occurrence(comp, parts.transform((10, 0, 2), ("Z", 90)), "Bracket:1")
    return tab, comp, occ


def test_occurrence_proxy_lists_bodies_in_model_coordinates(placed):
    tab, comp, occ = placed
    assert isinstance(occ, adsk.fusion.Occurrence)
    assert not isinstance(occ, adsk.fusion.BRepBody)
    proxy = occ.createForAssemblyContext(adsk.core.Matrix3D.create())
    assert proxy
    bodies = list(proxy.bRepBodies)
    assert len(bodies) == 1 and isinstance(bodies[0], adsk.fusion.BRepBody)
    body = bodies[0]
    assert body.nativeObject is tab and body.name == "Tab"
    assert body.parentComponent is comp
    bore = body.faces.item(6)
    rim = bore.edges.item(0)
    assert xyz(adsk.core.Circle3D.cast(rim.geometry).center) == (8, 3, 3)
    assert xyz(adsk.core.Cylinder.cast(bore.geometry).axis) == (0, 0, 1)
    top = body.faces.item(TOP)
    assert normal_at_edge(top, rim) == (0, 0, 1)
    side = body.faces.item(2)                       # the tab's -Y side, now facing +X
    assert normal_at_edge(side, side.edges.item(0)) == (1, 0, 0)
    assert xyz(body.boundingBox.minPoint) == (6, 0, 2)
    assert xyz(body.boundingBox.maxPoint) == (10, 6, 3)


def test_proxy_tokens_differ_from_native_and_repeat_across_proxies(placed):
    tab, comp, occ = placed
    first = occ.createForAssemblyContext(adsk.core.Matrix3D.create()).bRepBodies.item(0)
    second = occ.createForAssemblyContext(adsk.core.Matrix3D.create()).bRepBodies.item(0)
    assert first is not second
    assert tokens(first.faces) == tokens(second.faces)
    assert tokens(first.faces) == tokens(occ.bRepBodies.item(0).faces)
    assert not set(tokens(first.faces)) & set(tokens(tab.faces))
    assert first.faces.item(6).nativeObject is tab.faces.item(6)
    assert first.faces.item(6).assemblyContext is not None
    assert tab.faces.item(6).assemblyContext is None


def test_occurrence_without_assembly_context_gives_none(placed):
    tab, comp, _ = placed
    occ = parts.occurrence(comp, None, "Bracket:2", context_available=False)
    assert occ.createForAssemblyContext(adsk.core.Matrix3D.create()) is None
    with pytest.raises(TypeError):
        parts.occurrence(comp).createForAssemblyContext("root")


def test_component_lists_its_own_bodies(placed):
    tab, comp, occ = placed
    assert comp.bRepBodies.count == 1 and comp.bRepBodies.item(0) is tab
    assert comp.bRepBodies.itemByName("Tab") is tab
    assert comp.bRepBodies.itemByName("Nope") is None
    assert occ.component is comp and occ.name == "Bracket:1"
    with pytest.raises(ValueError):
        parts.component("Other", [tab])      # a body has one parent component


def test_spheres_tori_free_forms_and_elliptical_arcs_as_the_host_gives_them():
    """A body of the kinds real parts bring, seen natively and through a placement turned
    90 degrees about Z and moved by (10, 0, 0)."""
    data = brep.BRepData("Kinds", "KINDS")
    sphere = data.add_face(brep.SphereSurface((1.0, 0.0, 0.0), 0.5), (1.0, 0.0, 0.5))
    torus = data.add_face(brep.TorusSurface((0.0, 0.0, 1.0), (1.0, 0.0, 0.0), 2.0, 0.25),
                          (0.0, 0.0, 3.25))
    free = data.add_face(brep.NurbsSurface(), (0.0, 0.0, 0.0))
    quarter = brep.EllipticalArcCurve((0.0, 0.0, 0.0), (0.0, 0.0, 1.0), (1.0, 0.0, 0.0),
                                      2.0, 2.0, 0.0, math.pi / 2)
    arc = data.add_edge(quarter)
    spline = data.add_edge(brep.NurbsCurve(((0.0, 0.0, 0.0), (1.0, 2.0, 0.0), (3.0, 1.0, -1.0)),
                                           4.5))
    for face in (sphere, torus, free):
        data.link(face, arc)
    data.link(free, spline)
    native = adsk.fusion.BRepBody(data)
    comp = parts.component("Kinds", [native])
    occ = parts.occurrence(comp, parts.transform((10, 0, 0), ("Z", 90)))
    placed = occ.createForAssemblyContext(adsk.core.Matrix3D.create()).bRepBodies.item(0)

    S, C = adsk.core.SurfaceTypes, adsk.core.Curve3DTypes
    turn = lambda v: (-v[1], v[0], v[2])  # noqa: E731
    for body, moved, turned in ((native, lambda p: p, lambda v: v),
                                (placed, lambda p: (10 - p[1], p[0], p[2]), turn)):
        faces = [body.faces.item(i) for i in range(3)]
        assert [f.geometry.surfaceType for f in faces] == [
            S.SphereSurfaceType, S.TorusSurfaceType, S.NurbsSurfaceType]
        ball = adsk.core.Sphere.cast(faces[0].geometry)
        assert xyz(ball.origin) == moved((1, 0, 0)) and ball.radius == 0.5
        ring = adsk.core.Torus.cast(faces[1].geometry)
        assert adsk.core.Torus.cast(ball) is None and adsk.core.NurbsSurface.cast(ring) is None
        assert xyz(ring.origin) == moved((0, 0, 1))
        assert xyz(ring.axis) == turned((1, 0, 0))
        assert (ring.majorRadius, ring.minorRadius) == (2.0, 0.25)
        assert adsk.core.NurbsSurface.cast(faces[2].geometry) is not None

        edge = body.edges.item(0)
        ellipse = adsk.core.EllipticalArc3D.cast(edge.geometry)
        assert ellipse.curveType == C.EllipticalArc3DCurveType
        assert (ellipse.startAngle, ellipse.endAngle) == (0.0, math.pi / 2)
        assert xyz(ellipse.majorAxis) == turned((1, 0, 0))
        assert edge.length == pytest.approx(math.pi)              # a quarter of radius 2
        curve = body.edges.item(1)
        assert adsk.core.NurbsCurve3D.cast(curve.geometry).curveType == C.NurbsCurve3DCurveType
        assert curve.length == 4.5
    box = native.edges.item(1).boundingBox
    assert (xyz(box.minPoint), xyz(box.maxPoint)) == ((0, 0, -1), (3, 2, 0))
