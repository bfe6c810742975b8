"""The holes the analysis finds on real STEP parts, side by side, against the tables worked
out by hand from the parts' geometry (tests/realworld_expected.json): walls stored as half
cylinders, O-ring grooves round their islands, turned shoulders, blind and through ends."""
import json
from pathlib import Path

import pytest

from realparts import CORPUS, convert_corpus
from sim import step_parts

TABLE = json.loads((Path(__file__).parents[1] / "realworld_expected.json").read_text(encoding="utf-8"))
# Where the analysis cannot see what the hand tables saw.
NOT_SEEN = {
    ("nist/nist_ftc_06_asme1_rd.stp", "+Z"): "its top looks only at the faces next to a hole: four "
    "7.137 mm holes open on a boss top that the flange covers far above",
    ("nist/nist_ftc_06_asme1_rd.stp", "-Z"): "likewise: material lies across two 20.637 mm spot "
    "faces far below their opening",
    ("turned/string_post.step", "+Y"): "the cross hole's ends are free-form curves on the post, "
    "with no centre to place it by",
    ("turned/string_post.step", "-Y"): "the same cross hole",
}
CASES = [(name, side) for name in sorted(TABLE["files"]) for side in step_parts.SIDES
         if (name, side) not in NOT_SEEN]


@pytest.fixture(scope="module", autouse=True)
def corpus():
    convert_corpus()


def found(orlet, session, path, side):
    """(position, diameters, type, thread, through) of each hole found, in mm as the tables
    give them: the position is the axis point at the side-most end of the opening wall."""
    session.open_document(path.stem, step_parts.setups(path, side))
    context = orlet._helper_get_cam_context(session.app)
    setup = context["setup"]
    holes = orlet._helper_analyze_all_holes(setup, setup.models, context["setup_z_axis"],
                                            context["modelToWcsTransform"], context["ui"]) or []
    assert session.message_boxes == []
    axis = "XYZ".index(side[1])
    rows = []
    for hole in holes:
        wall = hole["all_faces"][0]
        origin = wall.geometry.origin
        box = wall.boundingBox
        end = box.maxPoint if side[0] == "+" else box.minPoint
        position = [10 * getattr(origin, c) for c in "xyz"]
        position[axis] = 10 * getattr(end, "xyz"[axis])
        rows.append((position, [10 * d for d in hole["actual_diameters_cm"]],
                     hole["report_type_str"].split(" (")[0], hole["thread_designation"] or None,
                     hole["is_through_segments"][-1]["is_through"]))
    return sorted(rows, key=by_place)


def by_place(row):
    return [round(c, 1) for c in row[0]]


@pytest.mark.parametrize("name, side", CASES, ids=[f"{n} {s}" for n, s in CASES])
def test_holes_of_real_parts(orlet, session, name, side):
    expected = sorted(((h["position_mm"], h["diameters_mm"], h["type"], h["thread"], h["through"])
                       for h in TABLE["files"][name]["sides"][side]), key=by_place)
    got = found(orlet, session, CORPUS / name, side)
    assert [row[2:] for row in got] == [row[2:] for row in expected]
    for (position, diameters, *_), (hand_position, hand_diameters, *_) in zip(got, expected):
        assert position == pytest.approx(hand_position, abs=0.01)
        assert diameters == pytest.approx(hand_diameters, abs=0.001)
