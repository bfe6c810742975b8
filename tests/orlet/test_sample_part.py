"""The bundled sample part, as `scripts/run-sample` shows it: its hole report and how its
plain holes are drilled."""
import os

import pytest
from sim import partfile, toollibs

import run_sample
from testenv import SIMHOST_DIR

O = "\u00f8"
SAMPLE = os.path.join(SIMHOST_DIR, "parts", "sample_plate.json")


@pytest.fixture
def sample(orlet, session):
    toollibs.write_library(os.environ["APPDATA"], "Shop.json", run_sample.shop_library())
    session.open_document("Sample", partfile.load(SAMPLE))
    orlet.start_addin(None)
    return session


def test_the_report(sample):
    dialog = sample.open_command(run_sample.SEARCH_COMMAND)
    # The boss is no hole, and neither are the hole drilled from below and the tilted one.
    assert dialog.input("hole_results_textbox").formattedText.splitlines() == [
        "Perfoscope Results (Setup: Setup1 - Plate top)",
        "Total Holes Found: 14",
        "",
        "Summary by Type and Size",
        f"  - Counterbore (Thread Match: M6x1.0): {O}10.000 / {O}5.035 mm : 1 hole(s)",
        f"  - Counterbore: {O}11.000 / {O}6.600 mm : 1 hole(s)",
        f"  - Simple Hole (Thread Match: M10x1.5): {O}8.526 mm : 2 hole(s)",
        f"  - Simple Hole (Thread Match: M12x1.75): {O}10.224 mm : 1 hole(s)",
        f"  - Simple Hole (Thread Match: M3x0.5): {O}2.529 mm : 1 hole(s)",
        f"  - Simple Hole (Thread Match: M4x0.7): {O}3.332 mm : 1 hole(s)",
        f"  - Simple Hole (Thread Match: M5x0.8): {O}4.234 mm : 1 hole(s)",
        f"  - Simple Hole (Thread Match: M6x1.0): {O}5.035 mm : 2 hole(s)",
        f"  - Simple Hole (Thread Match: M8x1.25): {O}6.830 mm : 1 hole(s)",
        f"  - Simple Hole: {O}5.000 mm : 1 hole(s)",
        f"  - Simple Hole: {O}6.600 mm : 1 hole(s)",
        f"  - Simple Hole: {O}9.000 mm : 1 hole(s)",
        "",
        "",
        "All Unique Diameters Found (in mm)",
        "2.529, 3.332, 4.234, 5.000, 5.035, 6.600, 6.830, 8.526, 9.000, 10.000, 10.224, 11.000",
    ]


def test_plain_holes_are_drilled_through_only_where_they_go_through(sample):
    dialog = sample.open_command(run_sample.DRILL_COMMAND)
    dialog.check("createNormalDrillingOps")
    dialog.ok()
    [drilling] = sample.setup_tree()
    drills = [(op["name"], len(op["parameters"]["holeFaces"]), op["parameters"]["drillTipThroughBottom"])
              for op in drilling["operations"][1:]]
    # The 9 mm hole is 10 mm deep in a 15 mm plate; no 20 mm drill goes into the boss.
    assert drills == [("Drill \u23005.000 mm", 1, "true"), ("Drill \u23006.600 mm", 2, "true"),
                      ("Drill \u23009.000 mm", 1, "false"), ("Drill \u230010.000 mm", 1, "false"),
                      ("Drill \u230011.000 mm", 1, "false")]
