"""The add-in on real STEP parts: every part loads as a sound B-rep, and the hole report
("Perfoscope") runs on every side of it without a failure box."""
import contextlib
import io
import math

import pytest

import adsk.core
import run_sample
from realparts import CORPUS, STEP_FILES, convert_corpus, name
from sim import step_parts
from testenv import ADDIN_DIR

SEARCH = "DorvinTools_Search_v1"
SURFACE_KINDS = {v for k, v in vars(adsk.core.SurfaceTypes).items() if k.endswith("Type")}
CURVE_KINDS = {v for k, v in vars(adsk.core.Curve3DTypes).items() if k.endswith("Type")}


@pytest.fixture(scope="module", autouse=True)
def corpus():
    convert_corpus()


def assert_sound(bodies):
    """Tokens unique; each edge bounds two faces, each of which lists it, and each face's
    edges list it back; a normal of unit length at every edge's point on each of its
    faces, where the analysis asks."""
    face_tokens, edge_tokens = [], []
    for body in bodies:
        faces = list(body.faces)
        face_tokens += [f.entityToken for f in faces]
        listed = {}
        for face in faces:
            assert face.geometry.surfaceType in SURFACE_KINDS
            mine = [e.entityToken for e in face.edges]
            assert len(set(mine)) == len(mine)
            for token in mine:
                listed.setdefault(token, []).append(face.entityToken)
        edges = list(body.edges)
        edge_tokens += [e.entityToken for e in edges]
        assert sorted(listed) == sorted(e.entityToken for e in edges)
        for edge in edges:
            assert edge.geometry.curveType in CURVE_KINDS
            around = [f.entityToken for f in edge.faces]
            assert len(around) == 2 and len(set(around)) == 2, edge.entityToken
            assert sorted(around) == sorted(listed[edge.entityToken])
            for face in edge.faces:
                ok, normal = face.evaluator.getNormalAtPoint(edge.pointOnEdge)
                assert ok is True and math.isclose(normal.length, 1.0, abs_tol=1e-9)
    tokens = face_tokens + edge_tokens
    assert len(set(tokens)) == len(tokens)


@pytest.mark.parametrize("path", STEP_FILES, ids=name)
def test_part_loads_and_its_report_runs_on_every_side(orlet, session, path):
    assert_sound(step_parts.bodies(path))
    orlet.start_addin(None)
    for side in step_parts.SIDES:
        session.open_document(path.stem, step_parts.setups(path, side))
        dialog = session.open_command(SEARCH)
        text = dialog.input("hole_results_textbox").formattedText
        assert session.message_boxes == [], side
        assert text.startswith(f"Perfoscope Results (Setup: {path.stem} {side})\n"), side
        dialog.ok()


def test_the_sample_job_on_a_step_part(orlet):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = run_sample.main(["run_sample.py", str(ADDIN_DIR),
                                  str(CORPUS / "nist/nist_ctc_01_asme1_rd.stp"), "--side", "-Z"])
    text = out.getvalue()
    assert status == 0, text
    assert text.startswith("Perfoscope Results (Setup: nist_ctc_01_asme1_rd -Z)\n")
    assert "--- the active setup now holds ---" in text
    assert "Failed" not in text
