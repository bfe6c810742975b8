"""Operation folders, feeds and speeds, and the drilling job."""

import adsk.cam
import adsk.core
import pytest
from adsk._host import sim
from sim import parts, toollibs

from hosting import analysed, load_library, open_setup

MATERIAL = {
    "Drilling": {"Vc": 20, "fn_tiers": [(2, 0.03), (4, 0.06), (6, 0.09), (10, 0.14), (15, 0.22),
                                        (20, 0.28), (25, 0.34), (30, 0.38)]},
    "Tapping": {"Vc": 10, "fn_is_pitch": True},
    "Milling": {"Vc": 150, "fz": 0.08},
}


@pytest.fixture
def plate_setup(session):
    plate = parts.plate(10, 6, 1)
    plate.hole(2, 2, [(0.66, None)])
    return open_setup(session, [plate.build()])


def tree(session):
    return session.setup_tree()


# --- folders -------------------------------------------------------------------------------

def test_folder_is_made_once_and_found_again(orlet, session, plate_setup):
    first = orlet._get_folder_ops_list(plate_setup, "Tapping (H6)")
    second = orlet._get_folder_ops_list(plate_setup, "Tapping (H6)")
    assert [(i["name"], i["strategy"]) for i in tree(session)] == [("Tapping H6", "folder")]
    assert first.count == second.count == 0
    assert session.message_boxes == []


@pytest.mark.parametrize("requested, cleaned", [
    ("Drilling", "Drilling"), ("Ø 10 : deep (45°)", "Ø 10 - deep 45"), ("a:b(c)d°", "a-bcd")])
def test_folder_names_are_cleaned_in_place(orlet, session, plate_setup, requested, cleaned):
    orlet._get_folder_ops_list(plate_setup, requested)
    assert [i["name"] for i in tree(session)] == [cleaned]


def test_an_operation_of_the_folder_name_is_no_folder(orlet, session, plate_setup):
    op_input = plate_setup.operations.createInput("drill")
    op_input.displayName = "Drilling"
    plate_setup.operations.add(op_input)
    orlet._get_folder_ops_list(plate_setup, "Drilling")
    assert [(i["name"], i["strategy"]) for i in tree(session)] == [("Drilling", "drill"),
                                                                   ("Drilling", "folder")]


def test_refused_folder_gives_the_setup_operations_silently(orlet, session, plate_setup):
    session.refuse_operation_add()
    ops = orlet._get_folder_ops_list(plate_setup, "Drilling")
    assert ops.count == plate_setup.operations.count
    assert tree(session) == [] and session.message_boxes == []


def test_failed_search_quotes_the_name_as_asked(orlet, session, plate_setup):
    orlet._get_folder_ops_list(plate_setup, "Bore Milling")
    sim.inject_fault("CAMFolder.strategy", error=RuntimeError("document locked"))
    ops = orlet._get_folder_ops_list(plate_setup, "Tapping (H6)")
    [text] = session.message_texts()
    assert text.startswith("CRITICAL ERROR: Failed to create folder (as operation):\nTapping (H6)\n\n"
                           "Traceback (most recent call last):\n")
    assert text.endswith("RuntimeError: document locked\n")
    assert ops.count == 1  # the setup's own collection, which holds the first folder


# --- feeds and speeds ------------------------------------------------------------------------

@pytest.fixture
def drill_input(session, plate_setup):
    library = load_library([toollibs.drill(8.5), toollibs.flat_end_mill(10, flutes=4)])
    return plate_setup, library


def expressions(op_input, *names):
    return [op_input.parameters.itemByName(n).expression for n in names]


def test_the_worked_examples(orlet, session, drill_input):
    setup, library = drill_input
    drill, mill = library.item(0), library.item(1)
    op_input = setup.operations.createInput("drill")
    orlet._apply_feeds_and_speeds(op_input, drill, MATERIAL, "Drilling", session.ui)
    assert expressions(op_input, "tool_spindleSpeed", "tool_useFeedPerRevolution",
                       "tool_feedPerRevolution") == ["749.0", "true", "0.14 mm"]

    session.remove_parameter("drill", "tool_useFeedPerRevolution")
    op_input = setup.operations.createInput("drill")
    orlet._apply_feeds_and_speeds(op_input, drill, MATERIAL, "Drilling", session.ui)
    assert expressions(op_input, "tool_feedPlunge", "tool_feedPerRevolution") == [
        "104.86000000000001 mm/min", "0.1 mm"]

    op_input = setup.operations.createInput("bore")
    orlet._apply_feeds_and_speeds(op_input, mill, MATERIAL, "Milling", session.ui)
    assert expressions(op_input, "tool_spindleSpeed", "tool_feedCutting", "tool_feedPlunge") == [
        "4775.0", "1528.0 mm/min", "509.3333333333333 mm/min"]
    assert session.message_boxes == []


@pytest.mark.parametrize("tiers, dia, feed", [
    ([(6, 0.09), (10, 0.14)], 10.0, 0.14),
    ([(6, 0.09), (10, 0.14)], 10.01, 0.14),
    ([(6, 0.09), (10, 0.14)], 32.0, 0.14),
    ([(6, 0.09), (10, 0.14)], 6.0, 0.09),
    ([[30, 0.4], [2, 0.03]], 1.0, 0.4),
    ([], 5.0, 0.1),
])
def test_feed_tiers(orlet, tiers, dia, feed, capsys):
    assert orlet._get_feed_for_dia(tiers, dia) == feed
    assert capsys.readouterr().out == ""


def test_unusable_tiers_print_and_give_a_default(orlet, capsys):
    assert orlet._get_feed_for_dia([(2, 0.03, 1), (10, 0.14)], 8.0) == 0.1
    assert capsys.readouterr().out == "Error in _get_feed_for_dia: too many values to unpack (expected 2)\n"
    assert orlet._get_feed_for_dia([(10, 0.14), (2, 0.03, 1)], 8.0) == 0.14


@pytest.mark.parametrize("material, written", [
    ({"Drilling": {"Vc": 0, "fn_tiers": [(10, 0.1)]}}, {}),
    ({"Drilling": {"Vc": 20}}, {"tool_spindleSpeed": "749.0"}),
    ({"Milling": {"Vc": 150}}, {}),
    ({}, {}),
])
def test_what_is_written_for_partial_materials(orlet, session, drill_input, material, written):
    setup, library = drill_input
    op_input = setup.operations.createInput("drill")
    before = {p.name: p.expression for p in op_input.parameters}
    orlet._apply_feeds_and_speeds(op_input, library.item(0), material, "Drilling", session.ui)
    after = {p.name: p.expression for p in op_input.parameters}
    assert {k: v for k, v in after.items() if before[k] != v} == written
    assert session.message_boxes == []


def test_flute_problems_default_to_two(orlet, session, plate_setup):
    library = load_library([toollibs.flat_end_mill(10, flutes=0),
                                     toollibs.tool("flat end mill", 10, omit=("NOF",))])
    for mill in library:
        op_input = plate_setup.operations.createInput("bore")
        orlet._apply_feeds_and_speeds(op_input, mill, MATERIAL, "Milling", session.ui)
        assert expressions(op_input, "tool_feedCutting") == ["764.0 mm/min"]
    first, second = session.message_texts()
    assert first == f"Warning: Tool '{library.item(0).name}' has 0.0 flutes.\nDefaulting to 2 flutes."
    assert second == (f"Warning: Could not find 'tool_numberOfFlutes' parameter for tool "
                      f"'{library.item(1).name}'.\nDefaulting to 2 flutes.")


def test_tool_without_a_diameter_and_a_broken_material(orlet, session, plate_setup):
    library = load_library([toollibs.tool("drill", 5, omit=("DC",)), toollibs.drill(5)])
    op_input = plate_setup.operations.createInput("drill")
    orlet._apply_feeds_and_speeds(op_input, library.item(0), MATERIAL, "Drilling", session.ui)
    orlet._apply_feeds_and_speeds(op_input, library.item(1), None, "Drilling", session.ui)
    missing, broken = session.message_texts()
    assert missing == f"Error: Tool '{library.item(0).name}' is missing 'tool_diameter' parameter."
    assert broken.startswith("CAM Operation (Apply Feeds/Speeds) Failed:\nTraceback")
    assert broken.endswith("AttributeError: 'NoneType' object has no attribute 'get'\n")


@pytest.mark.parametrize("missing, written", [
    (None, {"tool_useFeedPerRevolution": "true", "tool_feedPerRevolution": "0.14 mm"}),
    ("tool_useFeedPerRevolution", {"tool_feedPlunge": "104.86000000000001 mm/min"}),
    ("tool_feedPerRevolution", {"tool_feedPlunge": "104.86000000000001 mm/min"}),
])
def test_the_feed_per_revolution_pair_is_looked_up_whole_before_it_is_written(
        orlet, session, drill_input, monkeypatch, missing, written):
    setup, library = drill_input
    if missing:
        session.remove_parameter("drill", missing)
    op_input = setup.operations.createInput("drill")
    looked_up = []
    item_by_name = adsk.cam.CAMParameters.itemByName
    with monkeypatch.context() as patched:
        patched.setattr(adsk.cam.CAMParameters, "itemByName",
                        lambda params, name: looked_up.append(name) or item_by_name(params, name))
        orlet._apply_feeds_and_speeds(op_input, library.item(0), MATERIAL, "Drilling", session.ui)
    pair = ["tool_useFeedPerRevolution", "tool_feedPerRevolution"]
    assert looked_up == ["tool_diameter", "tool_spindleSpeed", *pair,
                         *(["tool_feedPlunge"] if missing else [])]
    setup.operations.add(op_input)
    [op] = tree(session)
    assert op["writes"] == [("tool_spindleSpeed", "749.0"), *written.items()]


# --- drilling ----------------------------------------------------------------------------------


@pytest.fixture
def plain_and_counterbore(orlet, session):
    plate = parts.plate(10, 6, 1)
    plate.hole(2, 2, [(0.66, None)])
    plate.hole(6, 2, [(1.1, 0.4), (0.66, None)])
    return analysed(orlet, session, plate)


def test_the_drilling_example(orlet, session, plain_and_counterbore):
    setup, holes = plain_and_counterbore
    library = load_library([toollibs.spot_drill(10), toollibs.drill(6.6), toollibs.drill(11)])
    folder = orlet._get_folder_ops_list(setup, "Drilling")
    ops = orlet._helper_create_drilling_ops(holes, setup, library, MATERIAL, session.ui, folder)
    assert [op.name for op in ops] == ["Center Drill (Normal Holes)", "Drill \u23006.600 mm",
                                       "Drill \u230011.000 mm"]
    [folder_tree] = tree(session)
    spot, small, large = folder_tree["operations"]
    assert spot["parameters"]["holeFaces"] == [holes[0]["all_faces"][0], *holes[1]["all_faces"]]
    assert [spot["parameters"][p] for p in ("cycleType", "holeMode", "autoMergeHoleSegments",
                                            "bottomHeight_mode", "bottomHeight_offset")] == [
        "'drilling'", "'selection-faces'", "true", "'from hole top'", "-1.0 mm"]
    assert small["parameters"]["holeFaces"] == [holes[0]["all_faces"][0], holes[1]["all_faces"][1]]
    assert [small["parameters"][p] for p in ("cycleType", "bottomHeight_mode", "drillTipThroughBottom",
                                             "breakThroughDepth")] == [
        "'deep-drilling'", "'from hole bottom'", "true", "0 mm"]
    assert large["parameters"]["drillTipThroughBottom"] == "false"
    assert small["parameters"]["tool_spindleSpeed"] == "965.0"
    assert session.message_boxes == []


def test_missing_drills_warn_once_per_group(orlet, session, plain_and_counterbore):
    setup, holes = plain_and_counterbore
    library = load_library([toollibs.flat_end_mill(6)])
    ops = orlet._helper_create_drilling_ops(holes, setup, library, MATERIAL, session.ui,
                                            setup.operations)
    assert ops.count == 0
    assert session.message_texts() == [
        "Warning: No drill tool \u00f86.600 mm found in selected library. Skipping.",
        "Warning: No drill tool \u00f811.000 mm found in selected library. Skipping."]


def test_same_diameter_blind_before_through(orlet, session):
    plate = parts.plate(10, 6, 1)
    plate.hole(2, 2, [(0.66, None)])
    plate.hole(6, 2, [(0.66, 0.4), (0.4, None)])
    setup, holes = analysed(orlet, session, plate)
    library = load_library([toollibs.drill(6.6), toollibs.drill(4)])
    ops = orlet._helper_create_drilling_ops(holes, setup, library, MATERIAL, session.ui,
                                            setup.operations)
    names = [(item["name"], item["parameters"]["drillTipThroughBottom"]) for item in tree(session)]
    assert names == [("Drill \u23004.000 mm", "true"), ("Drill \u23006.600 mm", "false"),
                     ("Drill \u23006.600 mm", "true")]
    assert ops.count == 3


def test_empty_list_makes_nothing(orlet, session, plate_setup):
    library = load_library([toollibs.spot_drill(10)])
    before = sim.count("ToolLibrary.createQuery")
    ops = orlet._helper_create_drilling_ops([], plate_setup, library, MATERIAL, session.ui,
                                            plate_setup.operations)
    assert ops.count == 0 and sim.count("ToolLibrary.createQuery") == before


def test_a_missing_parameter_ends_in_the_failure_box(orlet, session, plain_and_counterbore):
    setup, holes = plain_and_counterbore
    library = load_library([toollibs.spot_drill(10), toollibs.drill(6.6)])
    session.remove_parameter("drill", "drillTipThroughBottom")
    ops = orlet._helper_create_drilling_ops(holes, setup, library, MATERIAL, session.ui,
                                            setup.operations)
    # What was added before the failure is in the result, to be generated and counted.
    assert [op.name for op in ops] == ["Center Drill (Normal Holes)"]
    assert [item["name"] for item in tree(session)] == ["Center Drill (Normal Holes)"]
    [text] = session.message_texts()
    assert text.startswith("CAM Operation (Normal Drill) Failed:\nTraceback (most recent call last):\n")
    assert text.splitlines()[-1].startswith("AttributeError: 'NoneType' object has no attribute 'expression'")


def test_tiers_that_are_no_pairs_fail_as_unpacking_does(orlet, capsys):
    def endless():
        while True:
            yield 1.0

    assert orlet._get_feed_for_dia([5, (10, 0.1)], 8.0) == 0.1
    assert orlet._get_feed_for_dia([endless(), (10, 0.1)], 8.0) == 0.1
    assert capsys.readouterr().out.splitlines() == [
        "Error in _get_feed_for_dia: cannot unpack non-iterable int object",
        "Error in _get_feed_for_dia: too many values to unpack (expected 2)"]


NOT_A_NUMBER = "ValueError: {} of the material is {}, not a positive finite number"


@pytest.mark.parametrize("operation_type, material, written, error", [
    ("Drilling", {"Drilling": {"Vc": -5}}, {}, ("Drilling Vc", "-5.0")),
    ("Tapping", {"Tapping": {"Vc": -10.0}}, {}, ("Tapping Vc", "-10.0")),
    ("Drilling", {"Drilling": {"Vc": 20, "fn_tiers": [[6, 0.09], [10, -0.1]]}},
     {"tool_spindleSpeed": "749.0"}, ("Drilling feed per revolution", "-0.1")),
    ("Milling", {"Milling": {"Vc": 150, "fz": -0.08}},
     {"tool_spindleSpeed": "4775.0"}, ("Milling fz", "-0.08")),
])
def test_a_stored_value_below_zero_is_not_written(orlet, session, drill_input, operation_type,
                                                  material, written, error):
    setup, library = drill_input
    tool = library.item(1 if operation_type == "Milling" else 0)
    op_input = setup.operations.createInput("bore" if operation_type == "Milling" else "drill")
    before = {p.name: p.expression for p in op_input.parameters}
    orlet._apply_feeds_and_speeds(op_input, tool, material, operation_type, session.ui)
    after = {p.name: p.expression for p in op_input.parameters}
    assert {k: v for k, v in after.items() if before[k] != v} == written
    [text] = session.message_texts()
    assert text.startswith("CAM Operation (Apply Feeds/Speeds) Failed:\n")
    assert text.splitlines()[-1] == NOT_A_NUMBER.format(*error)


@pytest.mark.parametrize("stored", [0, 0.0, None, float("nan"), float("inf"), -float("inf"),
                                    10**400, "12", True, [20], {}])
def test_a_stored_value_that_is_no_amount_writes_nothing_silently(orlet, session, drill_input,
                                                                   stored):
    setup, library = drill_input
    drill, mill = library.item(0), library.item(1)
    cases = [  # (tool, strategy, operation type, material, what is written)
        (drill, "drill", "Drilling", {"Drilling": {"Vc": stored, "fn_tiers": [(10, 0.14)]}}, {}),
        (drill, "drill", "Drilling", {"Drilling": {"Vc": 20, "fn_tiers": [(10, stored)]}},
         {"tool_spindleSpeed": "749.0"}),
        (drill, "drill", "Tapping", {"Tapping": {"Vc": stored}}, {}),
        (mill, "bore", "Milling", {"Milling": {"Vc": stored, "fz": 0.08}}, {}),
        (mill, "bore", "Milling", {"Milling": {"Vc": 150, "fz": stored}},
         {"tool_spindleSpeed": "4775.0"}),
    ]
    for tool, strategy, operation_type, material, written in cases:
        op_input = setup.operations.createInput(strategy)
        before = {p.name: p.expression for p in op_input.parameters}
        orlet._apply_feeds_and_speeds(op_input, tool, material, operation_type, session.ui)
        after = {p.name: p.expression for p in op_input.parameters}
        assert {k: v for k, v in after.items() if before[k] != v} == written, material
    assert session.message_boxes == []


# --- host values of the wrong type ---------------------------------------------------------

def as_text(cls, member, wanted=lambda obj: True):
    """A copy of the class's property `member` that answers with its value as text where
    `wanted` holds for the object asked."""
    original = getattr(cls, member)
    return property(lambda obj: str(original.fget(obj)) if wanted(obj) else original.fget(obj))


def named_parameter(name):
    return lambda value: value._parameter.name == name


@pytest.mark.parametrize("cls, member, wanted, run, failure, named", [
    (adsk.cam.ParameterValue, "value", named_parameter("tool_diameter"), "feeds",
     "Apply Feeds/Speeds", "tool_diameter value"),
    (adsk.cam.ParameterValue, "value", named_parameter("tool_numberOfFlutes"), "feeds",
     "Apply Feeds/Speeds", "tool_numberOfFlutes value"),
    (adsk.core.Cylinder, "radius", lambda cylinder: True, "drilling", "Normal Drill",
     "geometry.radius"),
], ids=["tool_diameter", "tool_numberOfFlutes", "radius"])
def test_a_host_number_given_as_text_is_named(orlet, session, plain_and_counterbore, monkeypatch,
                                              cls, member, wanted, run, failure, named):
    setup, holes = plain_and_counterbore
    library = load_library([toollibs.spot_drill(10), toollibs.drill(6.6), toollibs.drill(11),
                            toollibs.flat_end_mill(10, flutes=4)])
    monkeypatch.setattr(cls, member, as_text(cls, member, wanted))
    if run == "feeds":
        op_input = setup.operations.createInput("bore")
        orlet._apply_feeds_and_speeds(op_input, library.item(3), MATERIAL, "Milling", session.ui)
    else:
        orlet._helper_create_drilling_ops(holes, setup, library, MATERIAL, session.ui,
                                          setup.operations)
    [text] = session.message_texts()
    assert text.startswith(f"CAM Operation ({failure}) Failed:\nTraceback (most recent call last):\n")
    assert text.endswith(f"TypeError: the host's {named} gave str, not a number\n")
