"""The tap-drill and tapping jobs."""

import adsk.cam
import adsk.core
import pytest
from adsk._host import sim
from sim import parts, toollibs

from hosting import analysed, load_library

MATERIAL = {
    "Drilling": {"Vc": 20, "fn_tiers": [(6, 0.09), (10, 0.14), (20, 0.28)]},
    "Tapping": {"Vc": 10, "fn_is_pitch": True},
}
M6, M8, M10 = (parts.TAPPED_DIAMETERS[n] for n in ("M6", "M8", "M10"))
FAILED = "CAM Operation ({}) Failed:\nTraceback (most recent call last):\n"


@pytest.fixture
def queries(monkeypatch):
    """The criteria of every tool query, as (name, value) pairs, in order."""
    made = []
    execute = adsk.cam.ToolQuery.execute

    def recording(query):
        made.append([(name, value._value) for name, value in query._criteria._items])
        return execute(query)

    monkeypatch.setattr(adsk.cam.ToolQuery, "execute", recording)
    return made


class AddThen:
    """A folder collection that runs `after` once its first add has gone through."""

    def __init__(self, ops, after):
        self.ops, self.after = ops, after

    def add(self, op_input):
        new_op = self.ops.add(op_input)
        if self.after:
            self.after()
            self.after = None
        return new_op


def ops_in(session):
    """Name and parameter expressions of every operation of the setup, in order."""
    return [(item["name"], item["parameters"]) for item in session.setup_tree()]


# --- tap drills ---------------------------------------------------------------------------

@pytest.fixture
def three_tapped(orlet, session):
    """An M10 hole, a blind M6 hole and an M6 tapped counterbore, in that order."""
    plate = parts.plate(12, 6, 1)
    plate.hole(2, 2, [(M10, None)])
    plate.hole(5, 2, [(M6, 0.6)])
    plate.hole(8, 2, [(1.0, 0.3), (M6, None)])
    return analysed(orlet, session, plate)


def test_tap_drills_follow_the_thread_table(orlet, session, three_tapped, queries):
    setup, holes = three_tapped
    assert [h["thread_designation"] for h in holes] == ["M10x1.5", "M6x1.0", "M6x1.0"]
    library = load_library([toollibs.spot_drill(10), toollibs.drill(8.5),
                                     toollibs.drill(5), toollibs.drill(6)])
    folder = orlet._get_folder_ops_list(setup, "Tapping (H6)")
    ops = orlet._helper_create_tap_drills(holes, setup, library, MATERIAL, session.ui, folder)

    assert [op.name for op in ops] == ["Center Drill (Tapped Holes)", "Drill For M6x1.0",
                                       "Drill For M10x1.5"]
    assert queries == [[("tool_type", "spot drill")],
                       [("tool_type", "drill"), ("tool_diameter", 0.5)],
                       [("tool_type", "drill"), ("tool_diameter", 0.85)]]
    [folder_tree] = session.setup_tree()
    spot, m6, m10 = folder_tree["operations"]
    assert [spot["tool"], m6["tool"], m10["tool"]] == [
        library.item(0).name, library.item(2).name, library.item(1).name]
    every_face = [f for h in holes for f in h["all_faces"]]
    assert spot["parameters"]["holeFaces"] == every_face
    assert spot["parameters"]["cycleType"] == "'drilling'"
    # The counterbore's wide face is drilled too; the blind hole still breaks through.
    assert m6["parameters"]["holeFaces"] == [*holes[1]["all_faces"], *holes[2]["all_faces"]]
    assert len(m6["parameters"]["holeFaces"]) == 3
    for op in (m6, m10):
        assert [op["parameters"][p] for p in (
            "cycleType", "holeMode", "autoMergeHoleSegments", "bottomHeight_mode",
            "drillTipThroughBottom", "breakThroughDepth")] == [
            "'deep-drilling'", "'selection-faces'", "true", "'from hole bottom'", "true", "0 mm"]
    assert m6["parameters"]["tool_spindleSpeed"] == "1273.0"
    assert m6["parameters"]["tool_feedPerRevolution"] == "0.09 mm"
    assert session.message_boxes == []


def test_m8_queries_its_standard_tap_drill_rounded(orlet, session, queries):
    plate = parts.plate(6, 6, 1)
    plate.hole(3, 3, [(M8, None)])
    setup, holes = analysed(orlet, session, plate)
    library = load_library([toollibs.drill(6.8)])
    ops = orlet._helper_create_tap_drills(holes, setup, library, MATERIAL, session.ui,
                                          setup.operations)
    # 6.8 / 10.0 is 0.6799999999999999; the query gets round(.., 6).
    assert queries[-1] == [("tool_type", "drill"), ("tool_diameter", 0.68)]
    assert [op.name for op in ops] == ["Drill For M8x1.25"]


def test_missing_tools_skip_only_their_operations(orlet, session, three_tapped):
    setup, holes = three_tapped
    library = load_library([toollibs.drill(5), toollibs.drill(8.4)])
    ops = orlet._helper_create_tap_drills(holes, setup, library, MATERIAL, session.ui,
                                          setup.operations)
    assert [op.name for op in ops] == ["Drill For M6x1.0"]
    assert session.message_texts() == [
        "Warning: No STANDARD drill tool \u00f88.500 mm found for M10x1.5 in selected library. "
        "Skipping."]


def test_holes_without_thread_get_only_the_spot_drill(orlet, session):
    plate = parts.plate(6, 6, 1)
    plate.hole(2, 2, [(0.5, None)])
    plate.hole(4, 2, [(0.7, 0.5)])
    setup, holes = analysed(orlet, session, plate)
    assert [h["thread_data"] for h in holes] == [None, None]
    library = load_library([toollibs.spot_drill(10), toollibs.drill(5)])
    ops = orlet._helper_create_tap_drills(holes, setup, library, MATERIAL, session.ui,
                                          setup.operations)
    assert [op.name for op in ops] == ["Center Drill (Tapped Holes)"]
    assert ops_in(session)[0][1]["holeFaces"] == [holes[0]["tap_face"], holes[1]["tap_face"]]
    assert session.message_boxes == []


def test_tap_drills_of_an_empty_list_query_nothing(orlet, session, three_tapped):
    setup, _ = three_tapped
    library = load_library([toollibs.spot_drill(10)])
    before = sim.count("ToolLibrary.createQuery")
    ops = orlet._helper_create_tap_drills([], setup, library, MATERIAL, session.ui,
                                          setup.operations)
    assert ops.count == 0 and sim.count("ToolLibrary.createQuery") == before
    assert session.setup_tree() == [] and session.message_boxes == []


def test_refused_add_leaves_the_operation_out_silently(orlet, session, three_tapped):
    setup, holes = three_tapped
    library = load_library([toollibs.spot_drill(10), toollibs.drill(5),
                                     toollibs.drill(8.5)])
    session.refuse_operation_add(1)
    ops = orlet._helper_create_tap_drills(holes, setup, library, MATERIAL, session.ui,
                                          setup.operations)
    assert [op.name for op in ops] == ["Drill For M6x1.0", "Drill For M10x1.5"]
    assert session.message_boxes == []


def test_a_record_without_thread_data_ends_in_the_failure_box(orlet, session, three_tapped):
    setup, holes = three_tapped
    library = load_library([toollibs.spot_drill(10), toollibs.drill(5)])
    broken = {k: v for k, v in holes[1].items() if k != "thread_data"}
    ops = orlet._helper_create_tap_drills([holes[0], broken], setup, library, MATERIAL,
                                          session.ui, setup.operations)
    # The spot drill had been added: it stays and is listed.
    assert [op.name for op in ops] == ["Center Drill (Tapped Holes)"]
    assert [name for name, _ in ops_in(session)] == ["Center Drill (Tapped Holes)"]
    [text] = session.message_texts()
    assert text.startswith(FAILED.format("Tap Drill"))
    assert text.endswith("KeyError: 'thread_data'\n")


# --- tapping --------------------------------------------------------------------------------

TAPS = [toollibs.tap_right_hand(6, 1.0), toollibs.tap_right_hand(10, 1.5)]


@pytest.fixture
def m10_m6_m10(orlet, session):
    plate = parts.plate(12, 6, 1)
    plate.hole(2, 2, [(M10, None)])
    plate.hole(5, 2, [(M6, 0.6)])
    plate.hole(8, 2, [(1.4, 0.3), (M10, None)])
    return analysed(orlet, session, plate)


def test_the_tapping_example(orlet, session, m10_m6_m10, queries):
    setup, holes = m10_m6_m10
    library = load_library(TAPS)
    folder = orlet._get_folder_ops_list(setup, "Tapping (H6)")
    ops = orlet._helper_create_tapping_ops(holes, setup, library, MATERIAL, session.ui, folder)

    assert [op.name for op in ops] == ["Tap M10x1.5", "Tap M6x1.0"]
    assert queries == [
        [("tool_type", "tap right hand"), ("tool_diameter", 1.0), ("tool_threadPitch", 0.15)],
        [("tool_type", "tap right hand"), ("tool_diameter", 0.6), ("tool_threadPitch", 0.1)]]
    [folder_tree] = session.setup_tree()
    m10, m6 = folder_tree["operations"]
    assert (m10["tool"], m6["tool"]) == (library.item(1).name, library.item(0).name)
    assert m10["parameters"]["holeFaces"] == [holes[0]["tap_face"], holes[2]["tap_face"]]
    assert m6["parameters"]["holeFaces"] == [holes[1]["tap_face"]]
    # Tapping gets the spindle speed alone; the pitch is written on the operation, last.
    assert m10["writes"] == [
        ("cycleType", "'right-tapping'"), ("holeMode", "'selection-faces'"),
        ("holeFaces", [holes[0]["tap_face"], holes[2]["tap_face"]]),
        ("bottomHeight_mode", "'from hole bottom'"), ("bottomHeight_offset", "0 mm"),
        ("breakThroughDepth", "0 mm"), ("tool_spindleSpeed", "318.0"),
        ("threadPitch", "0.15 cm")]
    assert m6["writes"][-1] == ("threadPitch", "0.1 cm")
    assert session.message_boxes == []


def test_threads_are_taken_in_text_order_and_missing_taps_warn(orlet, session, m10_m6_m10):
    setup, holes = m10_m6_m10
    face = holes[0]["tap_face"]
    names = ["M2x0.4", "M12x1.75", "M1x0.25", "M10x1.5", "M100x6.0", "M1.6x0.35", "M12x1.75"]
    records = [{"thread_data": orlet.THREAD_RANGES[n], "tap_face": face, "thread_designation": n}
               for n in names]
    library = load_library([toollibs.tap_right_hand(12, 1.75)])
    ops = orlet._helper_create_tapping_ops(records, setup, library, MATERIAL, session.ui,
                                           setup.operations)
    assert [op.name for op in ops] == ["Tap M12x1.75"]
    assert ops_in(session)[0][1]["holeFaces"] == [face, face]
    warning = "Warning: Tool for {} (\u00f8{}, P{}) not found in selected library. Skipping Tapping."
    assert session.message_texts() == [
        warning.format("M1.6x0.35", "1.60", "0.35"), warning.format("M100x6.0", "100.00", "6.00"),
        warning.format("M10x1.5", "10.00", "1.50"), warning.format("M1x0.25", "1.00", "0.25"),
        warning.format("M2x0.4", "2.00", "0.40")]


def test_the_pitch_text_is_the_unrounded_cm_value(orlet, session):
    plate = parts.plate(6, 6, 1)
    plate.hole(3, 3, [(parts.TAPPED_DIAMETERS["M4"], None)])
    setup, holes = analysed(orlet, session, plate)
    library = load_library([toollibs.tap_right_hand(4, 0.7)])
    orlet._helper_create_tapping_ops(holes, setup, library, MATERIAL, session.ui,
                                     setup.operations)
    [(name, parameters)] = ops_in(session)
    assert (name, parameters["threadPitch"]) == ("Tap M4x0.7", "0.06999999999999999 cm")


@pytest.mark.parametrize("records", [
    [],
    [{"thread_data": None}],
    [{"thread_data": None, "tap_face": "face", "thread_designation": ""},
     {"thread_data": (8.524, 8.528, 8.5, 10.0, 1.5), "tap_face": None,
      "thread_designation": "M10x1.5"}],
], ids=["empty", "untapped", "no-tap-face"])
def test_holes_left_out_silently(orlet, session, m10_m6_m10, records):
    setup, _ = m10_m6_m10
    library = load_library(TAPS)
    before = sim.count("ToolLibrary.createQuery")
    ops = orlet._helper_create_tapping_ops(records, setup, library, MATERIAL, session.ui,
                                           setup.operations)
    assert ops.count == 0 and sim.count("ToolLibrary.createQuery") == before
    assert session.setup_tree() == [] and session.message_boxes == []


def test_refused_add_is_reported_and_the_next_thread_goes_on(orlet, session, m10_m6_m10):
    setup, holes = m10_m6_m10
    library = load_library(TAPS)
    session.refuse_operation_add(1)
    ops = orlet._helper_create_tapping_ops(holes, setup, library, MATERIAL, session.ui,
                                           setup.operations)
    assert [op.name for op in ops] == ["Tap M6x1.0"]
    assert session.message_texts() == ["Failed to add Tapping operation for M10x1.5"]


def test_an_operation_without_thread_pitch_stays_in_the_result(orlet, session, m10_m6_m10):
    setup, holes = m10_m6_m10
    library = load_library(TAPS)
    session.remove_parameter("drill", "threadPitch")
    ops = orlet._helper_create_tapping_ops(holes, setup, library, MATERIAL, session.ui,
                                           setup.operations)
    assert [op.name for op in ops] == ["Tap M10x1.5", "Tap M6x1.0"]
    assert all("threadPitch" not in parameters for _, parameters in ops_in(session))
    assert session.message_boxes == []


@pytest.mark.parametrize("breakage, last_line", [
    ("next input", "AttributeError: 'NoneType' object has no attribute 'expression'"),
    ("pitch", "adsk._host.HostFault: simulated host failure in Operation.parameters"),
], ids=["second input lacks cycleType", "first pitch write fails"])
def test_a_failure_part_way_keeps_what_was_added_in_the_result(orlet, session, m10_m6_m10,
                                                               breakage, last_line):
    setup, holes = m10_m6_m10
    library = load_library(TAPS)
    folder = setup.operations
    if breakage == "next input":
        # The first thread is added before the second thread's input is made without cycleType.
        folder = AddThen(setup.operations, lambda: session.remove_parameter("drill", "cycleType"))
    else:
        sim.inject_fault("Operation.parameters")
    ops = orlet._helper_create_tapping_ops(holes, setup, library, MATERIAL, session.ui, folder)
    assert [op.name for op in ops] == ["Tap M10x1.5"]
    assert [name for name, _ in ops_in(session)] == ["Tap M10x1.5"]
    [text] = session.message_texts()
    assert text.startswith(FAILED.format("Tapping"))
    assert text.splitlines()[-1].startswith(last_line)  # 3.13 words the first one further


@pytest.mark.parametrize("key", ["thread_data", "tap_face", "thread_designation"])
def test_a_record_without_a_key_ends_in_the_failure_box(orlet, session, m10_m6_m10, key):
    setup, holes = m10_m6_m10
    library = load_library(TAPS)
    broken = {k: v for k, v in holes[1].items() if k != key}
    ops = orlet._helper_create_tapping_ops([holes[0], broken], setup, library, MATERIAL,
                                           session.ui, setup.operations)
    assert ops.count == 0 and session.setup_tree() == []
    [text] = session.message_texts()
    assert text.startswith(FAILED.format("Tapping"))
    assert text.endswith(f"KeyError: '{key}'\n")
