"""The hole report text, from records as the analysis builds them."""
import pytest

O = "\u00f8"


def record(type_text, diameters_cm):
    return {"report_type_str": type_text, "report_diameters": sorted(diameters_cm, reverse=True),
            "actual_diameters_cm": list(diameters_cm)}


M6 = "Simple Hole (Thread Match: M6x1.0)"


def test_the_worked_example(orlet):
    holes = [record(M6, [0.5035]), record(M6, [0.5035]), record("Counterbore", [1.0, 0.66])]
    assert orlet._helper_get_hole_report_string(holes, "Setup1") == (
        "Perfoscope Results (Setup: Setup1)\n"
        "Total Holes Found: 3\n"
        "\n"
        "Summary by Type and Size\n"
        f"  - Counterbore: {O}10.000 / {O}6.600 mm : 1 hole(s)\n"
        f"  - {M6}: {O}5.035 mm : 2 hole(s)\n"
        "\n"
        "\n"
        "All Unique Diameters Found (in mm)\n"
        "5.035, 6.600, 10.000")


def test_no_holes(orlet):
    assert orlet._helper_get_hole_report_string([], "S") == (
        "Perfoscope Results (Setup: S)\nTotal Holes Found: 0\n\nSummary by Type and Size\n"
        "(None found)\n\n\nAll Unique Diameters Found (in mm)\n(None found)\n")


def test_one_plain_hole(orlet):
    text = orlet._helper_get_hole_report_string([record("Simple Hole", [0.85])], "S")
    assert text.endswith(f"  - Simple Hole: {O}8.500 mm : 1 hole(s)\n\n\n"
                         "All Unique Diameters Found (in mm)\n8.500")


def test_summary_groups_by_printed_text_and_the_list_keeps_raw_values(orlet):
    # 5.0351 and 5.0349 mm print alike: one summary line, two list entries.  The
    # counterbore's 1.0 cm also stands in a plain hole: it is listed once.
    holes = [record("Simple Hole", [0.50351]), record("Simple Hole", [0.50349]),
             record("Counterbore", [1.0, 0.5]), record("Simple Hole", [1.0])]
    lines = orlet._helper_get_hole_report_string(holes, "S").splitlines()
    assert lines[4:7] == [f"  - Counterbore: {O}10.000 / {O}5.000 mm : 1 hole(s)",
                          f"  - Simple Hole: {O}10.000 mm : 1 hole(s)",
                          f"  - Simple Hole: {O}5.035 mm : 2 hole(s)"]
    assert lines[-1] == "5.000, 5.035, 5.035, 10.000"


def test_summary_is_in_text_order(orlet):
    holes = [record("Simple Hole", [0.55]), record("Simple Hole", [0.5]), record("Simple Hole", [1.0]),
             record(M6, [0.5035]), record("Counterbore", [1.0, 0.66])]
    lines = orlet._helper_get_hole_report_string(holes, "S").splitlines()
    assert [line.split(":")[0] for line in lines[4:9]] == [
        "  - Counterbore", "  - Simple Hole (Thread Match", "  - Simple Hole", "  - Simple Hole",
        "  - Simple Hole"]
    assert [line.split(O)[1] for line in lines[6:9]] == ["10.000 mm : 1 hole(s)", "5.000 mm : 1 hole(s)",
                                                         "5.500 mm : 1 hole(s)"]


def test_setup_name_is_written_unchanged(orlet):
    name = "Op (1): Top/Bottom ø ä"
    assert orlet._helper_get_hole_report_string([], name).startswith(
        f"Perfoscope Results (Setup: {name})\n")


@pytest.mark.parametrize("holes, name, error", [
    ([{"report_type_str": "Simple Hole", "actual_diameters_cm": [0.5]}], "S", "KeyError: 'report_diameters'"),
    ([record("Simple Hole", ["wide"])], "S", "TypeError"),
    (42, "S", "TypeError"),
    ([], 7, "TypeError: can only concatenate str (not \"int\") to str"),
])
def test_failure_becomes_the_text(orlet, holes, name, error):
    text = orlet._helper_get_hole_report_string(holes, name)
    assert text.startswith("Report Generation Failed:\n")
    assert error in text.splitlines()[-1]
    assert "Perfoscope Results" not in text
