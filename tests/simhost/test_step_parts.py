"""STEP parts in the simulated host: the converted model against the kernel itself, setups
on each side, and the cache of converted models."""
import json
import math
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import adsk.core
import adsk.fusion
import run_sample
from realparts import CORPUS, convert_corpus
from sim import parts, step_model, step_parts

ST = adsk.core.SurfaceTypes
CT = adsk.core.Curve3DTypes
PROBE = Path(__file__).with_name("kernel_probe.py")

PLANE, CYL, CONE = ST.PlaneSurfaceType, ST.CylinderSurfaceType, ST.ConeSurfaceType
SPHERE, TORUS, NURBS = ST.SphereSurfaceType, ST.TorusSurfaceType, ST.NurbsSurfaceType
LINE, ARC, CIRCLE = CT.Line3DCurveType, CT.Arc3DCurveType, CT.Circle3DCurveType
ELLIPTICAL_ARC, NURBS_CURVE = CT.EllipticalArc3DCurveType, CT.NurbsCurve3DCurveType

# The kernel's surface kinds as the host names them.
SURFACE_KINDS = {"Plane": PLANE, "Cylinder": CYL, "Cone": CONE, "Sphere": SPHERE,
                 "Toroid": TORUS, "BSplineSurface": NURBS}


def xyz(p):
    return (p.x, p.y, p.z)


def close(a, b, tol=1e-9):
    return math.dist(a, b) <= tol


def kernel_facts(requests):
    """What the kernel says of some faces of some files (see kernel_probe.py): per request
    (path, {face: points}), per face its facts."""
    request = [{"path": str(path), "faces": {str(i): pts for i, pts in faces.items()}}
               for path, faces in requests]
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    done = subprocess.run([step_parts.KERNEL_PYTHON, str(PROBE)], input=json.dumps(request),
                          env=env, capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return [{int(i): facts for i, facts in answer.items()} for answer in json.loads(done.stdout)]


def host_curve_kind(facts):
    kind, closed = facts["kind"], facts["closed"]
    if kind == "Line":
        return LINE
    if kind == "Circle":
        return CIRCLE if closed else ARC
    if kind == "Ellipse":
        return CT.Ellipse3DCurveType if closed else ELLIPTICAL_ARC
    return NURBS_CURVE


def curve_ends(curve):
    """(start, end) of a host curve where it has ends, else None."""
    if curve.curveType in (LINE, ARC):
        return xyz(curve.startPoint), xyz(curve.endPoint)
    if curve.curveType == ELLIPTICAL_ARC:
        c, u, n = xyz(curve.center), xyz(curve.majorAxis), xyz(curve.normal)
        v = (n[1] * u[2] - n[2] * u[1], n[2] * u[0] - n[0] * u[2], n[0] * u[1] - n[1] * u[0])
        a, b = curve.majorRadius, curve.minorRadius
        return tuple(tuple(c[i] + a * math.cos(t) * u[i] + b * math.sin(t) * v[i] for i in range(3))
                     for t in (curve.startAngle, curve.endAngle))
    return None


def radial(face, point):
    """From the face's cylinder axis out to ``point``."""
    cylinder = adsk.core.Cylinder.cast(face.geometry)
    o, a, p = xyz(cylinder.origin), xyz(cylinder.axis), point
    along = sum((p[i] - o[i]) * a[i] for i in range(3))
    return tuple(p[i] - o[i] - along * a[i] for i in range(3))


# Per file, faces with what a machinist sees in them: "hole" (a wall with the material
# outside it), "boss" (the material inside), or the outward normal of a planar face; and
# the kinds of the face's edges once seams and degenerate edges are gone (in any order:
# the order is the kernel's, checked against it).
FACES = {
    "nist/nist_ctc_01_asme1_rd.stp": [
        (77, CYL, "hole", [CIRCLE, CIRCLE]),                 # a full wall: its two circles
        (81, CYL, "hole", [CIRCLE, ARC, ARC]),               # its lower circle split in two
        (5, CYL, "hole", [LINE, ARC, LINE, ARC]),            # half a wall
        (85, CYL, "hole", [LINE, ELLIPTICAL_ARC, LINE, ARC]),
        (19, CYL, "hole", [LINE, ARC, NURBS_CURVE, LINE, ARC]),
        (21, CYL, "boss", [ARC, LINE, ARC, LINE]),           # a rounded outer corner
        (3, PLANE, (0.0, 0.0, 1.0), None),                   # the top
        (0, PLANE, (0.0, 0.0, -1.0), None),
    ],
    "turned/GRM-05_depth_lock_bolt.step": [
        (0, CYL, "boss", [CIRCLE, CIRCLE]),
        (1, CONE, None, [CIRCLE, CIRCLE]),
        (8, PLANE, (0.0, 0.0, 1.0), [CIRCLE]),
    ],
    "turned/string_post.step": [
        (17, CYL, "hole", [CIRCLE, CIRCLE]),
        (7, TORUS, None, [CIRCLE, CIRCLE]),
        (1, NURBS, None, [NURBS_CURVE, NURBS_CURVE]),
    ],
    "nist/nist_ftc_06_asme1_rd.stp": [
        (42, SPHERE, None, [ARC, ARC]),                      # a pole: a degenerate edge
        (106, CONE, None, [ARC, ARC]),
    ],
}


@pytest.fixture(scope="module")
def probed():
    """Per file of FACES: its faces, the points asked about (each face's point and its
    edges' points) and the kernel's facts, from one run of the kernel."""
    convert_corpus()
    files = {}
    for name, cases in FACES.items():
        [body] = step_parts.bodies(CORPUS / name)
        faces = {i: body.faces.item(i) for i, *_ in cases}
        points = {i: [xyz(face.pointOnFace)] + [xyz(e.pointOnEdge) for e in face.edges]
                  for i, face in faces.items()}
        files[name] = (faces, points)
    answers = kernel_facts([(CORPUS / name, points) for name, (_, points) in files.items()])
    return {name: (faces, points, kernel)
            for (name, (faces, points)), kernel in zip(files.items(), answers)}


@pytest.mark.parametrize("name", sorted(FACES))
def test_faces_and_edges_are_the_kernels(probed, name):
    faces, points, kernel = probed[name]
    for index, kind, role, edge_kinds in FACES[name]:
        face, facts = faces[index], kernel[index]
        where = f"face {index}"
        assert face.geometry.surfaceType == kind == SURFACE_KINDS[facts["kind"]], where

        # Edges: the kernel's, in its order, less seams and degenerate edges.
        real = [e for e in facts["edges"] if not e["seam"] and not e["degenerate"]]
        edges = list(face.edges)
        assert [host_curve_kind(e) for e in real] == [e.geometry.curveType for e in edges], where
        if edge_kinds is not None:
            assert sorted(e.geometry.curveType for e in edges) == sorted(edge_kinds), where
        for edge, e in zip(edges, real):
            curve = edge.geometry
            ends = curve_ends(curve)
            if ends is not None:
                assert close(ends[0], e["start"]) and close(ends[1], e["end"]), where
            if curve.curveType in (CIRCLE, ARC):
                assert close(xyz(curve.center), e["center"]), where

        # Normals at the face's point and at each edge's point are the kernel's.
        for p, expected in zip(points[index], facts["normals"]):
            ok, normal = face.evaluator.getNormalAtPoint(adsk.core.Point3D.create(*p))
            assert ok is True
            assert sum(a * b for a, b in zip(xyz(normal), expected)) > 1 - 1e-9, (where, p)

        ok, normal = face.evaluator.getNormalAtPoint(face.pointOnFace)
        if role in ("hole", "boss"):
            outward = sum(a * b for a, b in zip(xyz(normal), radial(face, xyz(face.pointOnFace))))
            assert (outward < 0) == (role == "hole"), where
        elif role is not None:
            assert close(xyz(normal), role), where

    if name.endswith("ftc_06_asme1_rd.stp"):
        assert any(e["degenerate"] for e in kernel[42]["edges"])


def test_edges_lengths_in_cm_and_the_same_face_by_two_paths():
    [body] = step_parts.bodies(CORPUS / "turned/GRM-05_depth_lock_bolt.step")
    boss = body.faces.item(0)
    assert adsk.core.Cylinder.cast(boss.geometry).radius == pytest.approx(0.5)   # 10 mm
    rim = boss.edges.item(0)
    assert rim.length == pytest.approx(2 * math.pi * 0.5)
    assert [f.entityToken for f in rim.faces].count(boss.entityToken) == 1
    other = next(f for f in rim.faces if f.entityToken != boss.entityToken)
    assert rim.entityToken in [e.entityToken for e in other.edges]
    # Another load of the same file is another entity.
    [again] = step_parts.bodies(CORPUS / "turned/GRM-05_depth_lock_bolt.step")
    assert again.faces.item(0).entityToken != boss.entityToken


def test_sampled_faces_answer_the_nearest_normal_they_hold():
    """A free-form face holds the kernel's normals at its points; a cylinder computes its."""
    free = {"surface": ["NurbsSurface"], "reversed": False, "point": [0, 0, 1], "edges": [0],
            "normals": [[[0, 0, 1], [0, 0, 1]], [[1, 0, 0], [1, 0, 0]]]}
    wall = {"surface": ["CylinderSurface", [0, 0, 0], [0, 0, 1], 1.0], "reversed": True,
            "point": [1, 0, 0.5], "edges": [0]}
    rim = {"curve": ["CircleCurve", [0, 0, 0], [0, 0, 1], 1.0], "point": [1, 0, 0],
           "faces": [0, 1]}
    data = step_model.BodyData([free, wall], [rim])
    native = adsk.fusion.BRepBody(step_model.StepBody(data, "Body1", "T/B1"))
    placed = parts.occurrence(parts.component("C", [native]), parts.transform((0, 0, 5), ("Z", 90)))
    proxy = placed.createForAssemblyContext(adsk.core.Matrix3D.create()).bRepBodies.item(0)

    def normal(body, face, point):
        ok, n = body.faces.item(face).evaluator.getNormalAtPoint(adsk.core.Point3D.create(*point))
        return ok, tuple(round(c, 12) + 0.0 for c in xyz(n))

    assert normal(native, 0, (1, 0, 0)) == (True, (1, 0, 0))       # held there
    assert normal(native, 0, (0.2, 0, 0.9)) == (True, (0, 0, 1))   # nearest held
    assert normal(native, 1, (0, -1, 0.3)) == (True, (0, 1, 0))    # towards the axis
    assert normal(proxy, 0, (0, 1, 5)) == (True, (0, 1, 0))        # placed: turned with it
    assert native.faces.item(0).entityToken == "T/B1/F0"
    assert native.edges.item(0).faces.item(1).entityToken == "T/B1/F1"
    with pytest.raises(ValueError):
        step_model.BodyData([free], [rim])                         # face 1 is missing


BOX = ((-1.0, 2.0, 3.0), (5.0, 8.0, 4.0))


@pytest.mark.parametrize("side, z_axis, origin", [
    ("+Z", (0, 0, 1), (2, 5, 4)),
    ("-Z", (0, 0, -1), (2, 5, 3)),
    ("+X", (1, 0, 0), (5, 5, 3.5)),
    ("-X", (-1, 0, 0), (-1, 5, 3.5)),
    ("+Y", (0, 1, 0), (2, 8, 3.5)),
    ("-Y", (0, -1, 0), (2, 2, 3.5)),
])
def test_each_side_is_the_setups_plus_z_from_the_top_of_the_box(side, z_axis, origin):
    matrix = step_parts.work_coordinate_system(BOX, side)
    o, x, y, z = (xyz(v) for v in matrix.getAsCoordinateSystem())
    assert z == z_axis and o == origin
    cross = (x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0])
    assert cross == z and sum(a * b for a, b in zip(x, y)) == 0      # right-handed, square
    if side[1] != "Z":
        assert y == (0, 0, 1)                                         # upright, seen from a side
    # The whole box lies at or below the work origin.
    to_work = matrix.copy()
    to_work.invert()
    for corner in [(a, b, c) for a in (BOX[0][0], BOX[1][0]) for b in (BOX[0][1], BOX[1][1])
                   for c in (BOX[0][2], BOX[1][2])]:
        p = adsk.core.Point3D.create(*corner)
        p.transformBy(to_work)
        assert p.z <= 1e-12


def test_a_setup_holds_every_solid_on_the_side_asked_for():
    path = CORPUS / "nist/nist_ctc_01_asme1_rd.stp"
    [spec] = step_parts.setups(path, "-Y")
    assert spec.name == "nist_ctc_01_asme1_rd -Y" and spec.is_active
    assert [b.name for b in spec.models] == ["Body1"]
    _, _, _, z = spec.wcs.getAsCoordinateSystem()
    assert xyz(z) == (0, -1, 0)
    with pytest.raises(ValueError, match="unknown side"):
        step_parts.setups(path, "Z")


@pytest.fixture
def cache(tmp_path, monkeypatch):
    folder = tmp_path / "models"
    monkeypatch.setenv("DORVIN_STEP_CACHE", str(folder))
    return folder


def test_a_model_is_made_once_per_file_contents_and_converter(cache, tmp_path, monkeypatch):
    bolt = CORPUS / "turned/GRM-05_depth_lock_bolt.step"
    first = tmp_path / "bolt.stp"
    shutil.copy(bolt, first)
    [model] = step_parts.convert_all([first])
    assert model.parent == cache and model.is_file()
    assert not [p for p in cache.iterdir() if p != model]     # nothing half-written left

    # The same contents under another name: no kernel run.
    renamed = tmp_path / "BOLT.STEP"
    shutil.copy(bolt, renamed)
    monkeypatch.setattr(step_parts, "_run_kernel", lambda *a: pytest.fail("converted again"))
    assert step_parts.convert_all([renamed]) == [model]
    assert step_parts.bodies(renamed)[0].faces.count == 9

    # A changed converter names other models, so it never serves this one.
    changed = tmp_path / "sim"
    changed.mkdir()
    for source in ("step_convert.py", "step_model.py", "brep.py"):
        shutil.copy(step_parts.SIM_DIR / source, changed / source)
    with open(changed / "step_convert.py", "a") as f:
        f.write("\n# changed\n")
    version = step_parts.converter_version()
    monkeypatch.setattr(step_parts, "SIM_DIR", changed)
    assert step_parts.converter_version() != version
    assert step_parts.model_file(first) != model


# A file the kernel reads, holding a point and no solid.
POINT_ONLY = b"""ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('a point, no solid'),'2;1');
FILE_NAME('point.stp','2024-01-01T00:00:00',(''),(''),'','','');
FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));
ENDSEC;
DATA;
#1 = SHAPE_DEFINITION_REPRESENTATION(#2,#6);
#2 = PRODUCT_DEFINITION_SHAPE('','',#3);
#3 = PRODUCT_DEFINITION('design','',#4,$);
#4 = PRODUCT_DEFINITION_FORMATION('','',#5);
#5 = PRODUCT('point','point','',());
#6 = GEOMETRICALLY_BOUNDED_WIREFRAME_SHAPE_REPRESENTATION('',(#7),#9);
#7 = GEOMETRIC_CURVE_SET('',(#8));
#8 = CARTESIAN_POINT('',(1.,2.,3.));
#9 = ( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#10))
REPRESENTATION_CONTEXT('','') );
#10 = ( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) );
ENDSEC;
END-ISO-10303-21;
"""


@pytest.mark.parametrize("content, message", [
    (b"this is no STEP file\n", "cannot read"),
    (POINT_ONLY, "no solid"),
], ids=["not STEP", "no solid"])
def test_a_file_that_gives_no_model_is_named(cache, tmp_path, content, message):
    bad = tmp_path / "bad.stp"
    bad.write_bytes(content)
    good = CORPUS / "turned/GRM-05_depth_lock_bolt.step"
    with pytest.raises(step_parts.ConversionFailed, match=f"bad.stp: .*{message}"):
        step_parts.convert_all([good, bad])
    assert [p.suffix for p in cache.iterdir()] == [".json"]          # the good one only
    assert not step_parts.model_file(bad).exists()


def edited(change):
    """A damage made to the model's data: ``change`` alters its first body's."""
    def damage(text):
        doc = json.loads(text)
        change(doc, doc["bodies"][0])
        return json.dumps(doc).encode()
    return damage


def sampled_face(body):
    return next(f for f in body["faces"] if "normals" in f)


def free_form_edge(body):
    return next(e for e in body["edges"] if e["curve"][0] == "NurbsCurve")


# Ways a model file can be damaged, each giving the bytes of the file; none loads.
DAMAGED = {
    "cut short": lambda text: text[:len(text) // 2].encode(),
    "not UTF-8": lambda text: b"\xff" + text.encode(),
    "a list": lambda text: b"[]",
    "another format": edited(lambda doc, body: doc.update(format="dorvin-step-model/0")),
    "no hash": edited(lambda doc, body: doc["source"].pop("sha256")),
    "one corner": edited(lambda doc, body: doc["bounds"].pop()),
    "a coordinate as text": edited(lambda doc, body: body["faces"][0]["point"].insert(0, "0")),
    "reversed as a number": edited(lambda doc, body: body["faces"][0].update(reversed=0)),
    "a surface short of a field": edited(lambda doc, body: body["faces"][0]["surface"].pop()),
    "an unknown surface": edited(lambda doc, body: body["faces"][0]["surface"].insert(0, "Klein")),
    "a fraction for an edge": edited(lambda doc, body: body["faces"][0]["edges"].append(0.5)),
    "an edge without faces": edited(lambda doc, body: body["edges"][0].pop("faces")),
    "a normal without its point": edited(lambda doc, body: sampled_face(body)["normals"][0].pop(0)),
    "a curve point of two coordinates":
        edited(lambda doc, body: free_form_edge(body)["curve"][1][0].pop()),
}


@pytest.mark.parametrize("damage", DAMAGED)
def test_a_model_file_loads_whole_or_not_at_all(tmp_path, damage):
    convert_corpus()
    text = step_parts.model_file(CORPUS / "turned/string_post.step").read_text()
    damaged, whole = tmp_path / "damaged.json", tmp_path / "whole.json"
    damaged.write_bytes(DAMAGED[damage](text))
    whole.write_text(text)
    with pytest.raises(ValueError):
        step_model.load(damaged)
    assert [name for name, _ in step_model.load(whole).bodies] == ["Body1"]


@pytest.mark.parametrize("argv, expected", [
    (["addin", "part.stp", "--side", "-Z"], ("part.stp", "-Z")),
    (["addin", "--side=-X", "part.STEP"], ("part.STEP", "-X")),
    (["addin", "part.step"], ("part.step", None)),
    (["addin"], ("sample_plate.json", None)),
    (["addin", "part.json", "--side", "-Z"], None),       # a part file names its setups
    (["addin", "--side", "-Z"], None),
    (["addin", "part.stp", "--side", "Z"], None),
    (["addin", "part.stp", "--side"], None),
    (["addin", "a.stp", "b.stp"], None),
])
def test_the_sample_runners_command_line(argv, expected):
    parsed = run_sample.parse_args(["run_sample.py"] + argv)
    if expected is None:
        assert parsed is None
    else:
        assert parsed[0] == os.path.abspath("addin")
        assert (os.path.basename(parsed[1]), parsed[2]) == expected
