"""The bore-milling and chamfer jobs."""

import adsk
import pytest
from adsk._host import sim
from sim import parts, toollibs

from hosting import analysed, load_library

MATERIAL = {
    "Drilling": {"Vc": 20, "fn_tiers": [(6, 0.09), (10, 0.14), (15, 0.22)]},
    "Milling": {"Vc": 150, "fz": 0.08},
}
ROUGHING_WRITES = [("holeMode", "'selection-faces'"), "faces",
                   ("topHeight_mode", "'from hole top'"), ("topHeight_offset", "0 mm"),
                   ("bottomHeight_mode", "'from hole bottom'"), ("bottomHeight_offset", "0 mm"),
                   ("tolerance", "0.1 mm"), ("useStockToLeave", "true"), ("stockToLeave", "0.2 mm")]
FINISHING_WRITES = [("holeMode", "'selection-faces'"), "faces",
                    ("topHeight_mode", "'from hole top'"), ("topHeight_offset", "0 mm"),
                    ("bottomHeight_mode", "'from hole bottom'"), ("bottomHeight_offset", "0 mm"),
                    ("plungeAngle", "4 deg"), ("useStockToLeave", "false")]
CHAMFER_WRITES = [("cycleType", "'counter-boring'"), ("dwellingPeriod", "2 s"),
                  ("holeMode", "'selection-faces'"), "faces",
                  ("bottomHeight_mode", "'to chamfer width'"), ("toChamferWidth", "0.1 mm"),
                  ("topHeight_mode", "'from hole top'"), ("topHeight_offset", "0 mm")]
FEED_PARAMETERS = ("tool_spindleSpeed", "tool_feedCutting", "tool_feedPlunge",
                   "tool_useFeedPerRevolution", "tool_feedPerRevolution")


def own_writes(item, faces):
    """The operation's writes before its speeds and feeds, the face list shown as "faces"."""
    out = []
    for name, value in item["writes"]:
        if name in FEED_PARAMETERS:
            continue
        if isinstance(value, list):
            assert value == faces
            value = "faces"
        out.append(value if value == "faces" else (name, value))
    return out


def shape(session, folder=None):
    """(name, tool) of every operation at the top level, or in `folder`."""
    items = session.setup_tree()
    if folder is not None:
        [items] = [i["operations"] for i in items if i["name"] == folder]
    return [(i["name"], i.get("tool")) for i in items]


def failure_box(session, job, last_line):
    """One failure box whose trace ends in a line that starts with `last_line` (the
    interpreters word some errors differently after that)."""
    [text] = session.message_texts()
    assert text.startswith(f"CAM Operation ({job}) Failed:\nTraceback (most recent call last):\n")
    assert text.endswith("\n")
    assert text.splitlines()[-1].startswith(last_line)


# --- bore milling -----------------------------------------------------------------------------

@pytest.fixture
def counterbores(orlet, session):
    """Three counterbored holes (tops 11, 14 and 11 mm) and a plain one between them."""
    plate = parts.plate(20, 6, 1.2)
    plate.hole(3, 3, [(1.1, 0.4), (0.66, None)])
    plate.hole(7, 3, [(1.4, 0.5), (0.9, None)])
    plate.hole(11, 3, [(0.5, None)])
    plate.hole(15, 3, [(1.1, 0.4), (0.66, None)])
    setup, holes = analysed(orlet, session, plate)
    bored = [h for h in holes if len(h["all_faces"]) == 2]
    assert len(bored) == 3
    return setup, bored


def bore(orlet, session, setup, holes, library, roughing=10.0, finishing=6.0):
    folder = orlet._get_folder_ops_list(setup, "Bore Milling")
    return orlet._helper_create_bore_milling_ops(holes, setup, library, MATERIAL, roughing,
                                                 finishing, session.ui, folder)


def test_roughing_and_finishing_over_every_top_face(orlet, session, counterbores):
    setup, holes = counterbores
    library = load_library([toollibs.flat_end_mill(6), toollibs.flat_end_mill(10, flutes=3)])
    seen = []
    session.on_do_events(lambda: seen.append(sim.count("CAMParameters.itemByName")))
    lookups_before = sim.count("CAMParameters.itemByName")
    ops = bore(orlet, session, setup, holes, library)

    assert [op.name for op in ops] == ["Roughing (Bore)", "Finishing (Bore)"]
    assert shape(session, "Bore Milling") == [("Roughing (Bore)", "10mm flat end mill"),
                                              ("Finishing (Bore)", "6mm flat end mill")]
    [folder] = session.setup_tree()
    roughing, finishing = folder["operations"]
    tops = [h["all_faces"][0] for h in holes]
    assert own_writes(roughing, tops) == ROUGHING_WRITES
    assert own_writes(finishing, tops) == FINISHING_WRITES
    # Milling speeds of each pass's own end mill.
    assert roughing["parameters"]["tool_spindleSpeed"] == "4775.0"
    assert roughing["parameters"]["tool_feedCutting"] == "1146.0 mm/min"
    assert finishing["parameters"]["tool_spindleSpeed"] == "7958.0"
    # One event call, after useStockToLeave (the eighth look-up) and before stockToLeave.
    assert [n - lookups_before for n in seen] == [8]
    assert session.message_boxes == []


@pytest.mark.parametrize("mills, roughing, finishing, made, queries, missing", [
    ([10], 10.0, 10.0, [("Roughing (Bore)", 10), ("Finishing (Bore)", 10)], 1, None),
    ([10, 10.000005], 10, 10.000005, [("Roughing (Bore)", 10), ("Finishing (Bore)", 10)], 1, None),
    ([10], 10.0, 10.00002, [("Roughing (Bore)", 10)], 2, "10.00"),
    ([10, 8], 10.0, 6.0, [("Roughing (Bore)", 10)], 2, "6.00"),
    ([6, 10], 6, 10, [("Roughing (Bore)", 6), ("Finishing (Bore)", 10)], 2, None),
], ids=["same diameter", "within 1e-6 cm", "just apart", "no finishing mill", "int diameters"])
def test_which_end_mills_serve_the_passes(orlet, session, counterbores, mills, roughing,
                                          finishing, made, queries, missing):
    setup, holes = counterbores
    library = load_library([toollibs.flat_end_mill(d) for d in mills])
    before = sim.count("ToolLibrary.createQuery")
    ops = bore(orlet, session, setup, holes, library, roughing, finishing)
    names = {d: library.item(i).name for i, d in enumerate(mills)}
    expected = [(name, names[dia]) for name, dia in made]
    assert shape(session, "Bore Milling") == expected
    assert [op.name for op in ops] == [name for name, _ in made]
    assert sim.count("ToolLibrary.createQuery") - before == queries
    # Without its finishing pass the bore would keep the roughing stock: the user is told.
    assert session.message_texts() == ([] if missing is None else [
        f"Warning: Finishing End Mill \u00f8{missing} mm not found in selected library. "
        "Skipping Finishing (Bore)."])


def test_a_finishing_mill_the_host_gives_as_false_drops_its_pass_silently(orlet, session,
                                                                          counterbores):
    setup, holes = counterbores
    library = load_library([toollibs.flat_end_mill(10), toollibs.flat_end_mill(6)])
    sim.inject_result("ToolQueryResult.tool", nth=2, value=None)  # the finishing query's
    ops = bore(orlet, session, setup, holes, library)
    assert [op.name for op in ops] == ["Roughing (Bore)"]
    assert session.message_boxes == []


@pytest.mark.parametrize("roughing, finishing, rough_tops, finish_tops, refused", [
    (10.0, 12.0, [0, 1, 2], [1], [("Finishing", "12.00", "11.00")]),
    (11.0, 6.0, [1], [0, 1, 2], [("Roughing", "11.00", "11.00")]),
    (14.0, 14.0, [], [], [("Roughing", "14.00", "11.00"), ("Roughing", "14.00", "14.00"),
                          ("Finishing", "14.00", "11.00"), ("Finishing", "14.00", "14.00")]),
], ids=["finishing mill wider", "roughing mill as wide", "neither fits"])
def test_a_mill_not_narrower_than_a_bore_leaves_it_out(orlet, session, counterbores, roughing,
                                                      finishing, rough_tops, finish_tops, refused):
    setup, holes = counterbores  # tops 11, 14 and 11 mm
    library = load_library([toollibs.flat_end_mill(d) for d in (6, 10, 11, 12, 14)])
    ops = bore(orlet, session, setup, holes, library, roughing, finishing)
    made = {op["name"]: op["parameters"]["circularFaces"]
            for op in session.setup_tree()[0]["operations"]}
    expected = {}
    for name, tops in (("Roughing (Bore)", rough_tops), ("Finishing (Bore)", finish_tops)):
        if tops:
            expected[name] = [holes[i]["all_faces"][0] for i in tops]
    assert made == expected and [op.name for op in ops] == list(expected)
    assert session.message_texts() == [
        f"Warning: {what} End Mill \u00f8{mill} mm is too large for bore \u00f8{bore} mm. "
        f"Skipping {what} (Bore) on that bore." for what, mill, bore in refused]


@pytest.mark.parametrize("roughing, text", [(10, "10.00"), (7.5, "7.50"), (6.666, "6.67")])
def test_missing_roughing_mill_skips_the_job(orlet, session, counterbores, roughing, text):
    setup, holes = counterbores
    library = load_library([toollibs.flat_end_mill(6)])
    before = sim.count("ToolLibrary.createQuery")
    ops = bore(orlet, session, setup, holes, library, roughing, 6.0)
    assert ops.count == 0 and shape(session, "Bore Milling") == []
    assert sim.count("ToolLibrary.createQuery") - before == 1
    assert session.message_texts() == [
        f"Warning: Roughing End Mill \u00f8{text} mm not found in selected library. "
        "Skipping Bore Milling."]


def test_holes_without_faces_are_left_out(orlet, session, counterbores):
    setup, holes = counterbores
    library = load_library([toollibs.flat_end_mill(10), toollibs.flat_end_mill(6)])
    listed = [{"all_faces": []}, holes[2], {"all_faces": []}, holes[0]]
    bore(orlet, session, setup, listed, library)
    roughing, finishing = session.setup_tree()[0]["operations"]
    assert roughing["parameters"]["circularFaces"] == [holes[2]["all_faces"][0],
                                                      holes[0]["all_faces"][0]]
    assert finishing["parameters"]["circularFaces"] == roughing["parameters"]["circularFaces"]

    session.clear_message_boxes()
    before = sim.count("ToolLibrary.createQuery")
    ops = bore(orlet, session, setup, [{"all_faces": []}], library)
    assert ops.count == 0 and len(session.setup_tree()[0]["operations"]) == 2
    assert sim.count("ToolLibrary.createQuery") - before == 2  # the tools are looked up first
    assert session.message_boxes == [] and session.do_events_count == 1


def test_empty_list_makes_nothing(orlet, session, counterbores):
    setup, _ = counterbores
    library = load_library([toollibs.flat_end_mill(10)])
    before = sim.count("ToolLibrary.createQuery")
    ops = orlet._helper_create_bore_milling_ops([], setup, library, MATERIAL, 10.0, 6.0,
                                                session.ui, setup.operations)
    assert ops.count == 0 and sim.count("ToolLibrary.createQuery") == before
    assert session.setup_tree() == [] and session.message_boxes == []


def test_roughing_without_stock_option(orlet, session, counterbores):
    setup, holes = counterbores
    library = load_library([toollibs.flat_end_mill(10), toollibs.flat_end_mill(6)])
    folder = orlet._get_folder_ops_list(setup, "Bore Milling")
    # The roughing input's eighth look-up is useStockToLeave; stockToLeave stays there.
    sim.inject_result("CAMParameters.itemByName", nth=8, value=None)
    ops = orlet._helper_create_bore_milling_ops(holes, setup, library, MATERIAL, 10.0, 6.0,
                                                session.ui, folder)
    roughing, finishing = session.setup_tree()[0]["operations"]
    tops = [h["all_faces"][0] for h in holes]
    assert own_writes(roughing, tops) == ROUGHING_WRITES[:7]
    assert roughing["parameters"]["stockToLeave"] == "0 mm"
    assert own_writes(finishing, tops) == FINISHING_WRITES
    assert session.do_events_count == 0 and ops.count == 2
    assert session.message_boxes == []


def test_missing_stock_amount_is_skipped(orlet, session, counterbores):
    setup, holes = counterbores
    library = load_library([toollibs.flat_end_mill(10), toollibs.flat_end_mill(6)])
    session.remove_parameter("bore", "stockToLeave")
    ops = bore(orlet, session, setup, holes, library)
    roughing, finishing = session.setup_tree()[0]["operations"]
    tops = [h["all_faces"][0] for h in holes]
    assert own_writes(roughing, tops) == ROUGHING_WRITES[:8]
    assert own_writes(finishing, tops) == FINISHING_WRITES
    assert session.do_events_count == 1 and ops.count == 2 and session.message_boxes == []


def test_finishing_input_without_stock_option_fails(orlet, session, counterbores):
    setup, holes = counterbores
    library = load_library([toollibs.flat_end_mill(10), toollibs.flat_end_mill(6)])
    session.remove_parameter("bore", "useStockToLeave")
    ops = bore(orlet, session, setup, holes, library)
    # The roughing operation stays in the folder and is listed, to get its toolpath.
    assert [op.name for op in ops] == ["Roughing (Bore)"]
    [(name, _)] = shape(session, "Bore Milling")
    assert name == "Roughing (Bore)" and session.do_events_count == 0
    failure_box(session, "Bore Milling", "AttributeError: 'NoneType' object has no attribute 'expression'")


@pytest.mark.parametrize("refused, listed", [(1, ["Finishing (Bore)"]), (2, ["Roughing (Bore)"])])
def test_a_refused_pass_is_passed_over(orlet, session, counterbores, refused, listed):
    setup, holes = counterbores
    library = load_library([toollibs.flat_end_mill(10), toollibs.flat_end_mill(6)])
    folder = orlet._get_folder_ops_list(setup, "Bore Milling")
    session.refuse_operation_add(refused)
    ops = orlet._helper_create_bore_milling_ops(holes, setup, library, MATERIAL, 10.0, 6.0,
                                                session.ui, folder)
    assert [op.name for op in ops] == listed
    assert [name for name, _ in shape(session, "Bore Milling")] == listed
    assert session.message_boxes == []


@pytest.mark.parametrize("holes, roughing, fault, last_line", [
    ("no faces key", 10.0, None, "KeyError: 'all_faces'"),
    ("real", "10", None, "TypeError: must be real number, not str"),
    ("real", 10.0, "ToolQuery.execute", "adsk._host.HostFault: simulated host failure in ToolQuery.execute"),
    ("real", 10.0, "adsk.doEvents", "adsk._host.HostFault: simulated host failure in adsk.doEvents"),
], ids=["record without faces", "diameter text", "query fails", "event call fails"])
def test_failures_end_in_the_failure_box(orlet, session, counterbores, holes, roughing, fault,
                                         last_line):
    setup, real = counterbores
    library = load_library([toollibs.flat_end_mill(10), toollibs.flat_end_mill(6)])
    listed = [real[0], {"faces": []}] if holes == "no faces key" else real
    if fault:
        sim.inject_fault(fault)
    ops = orlet._helper_create_bore_milling_ops(listed, setup, library, MATERIAL, roughing, 6.0,
                                                session.ui, setup.operations)
    assert ops.count == 0 and session.setup_tree() == []
    failure_box(session, "Bore Milling", last_line)


# --- chamfer ----------------------------------------------------------------------------------

@pytest.fixture
def chamfer_holes(orlet, session):
    """Tops of 6.6, 10, 11 mm; a counterbore 11 over 6.6 and one 10 over 6.6."""
    plate = parts.plate(30, 6, 1.2)
    plate.hole(3, 3, [(0.66, None)])
    plate.hole(7, 3, [(1.0, None)])
    plate.hole(11, 3, [(1.1, None)])
    plate.hole(16, 3, [(1.1, 0.4), (0.66, None)])
    plate.hole(21, 3, [(1.0, 0.4), (0.66, None)])
    return analysed(orlet, session, plate)


def chamfer(orlet, session, setup, holes, tool, folder_ops=None):
    return orlet._helper_create_chamfer_ops(holes, tool, setup, MATERIAL, session.ui,
                                            setup.operations if folder_ops is None else folder_ops)


def test_the_chamfer_takes_every_top_the_spot_drill_covers(orlet, session, chamfer_holes):
    setup, holes = chamfer_holes
    [spot] = load_library([toollibs.spot_drill(10)])
    orlet._get_folder_ops_list(setup, "Drilling")
    ops = chamfer(orlet, session, setup, holes, spot)

    assert [op.name for op in ops] == ["Chamfer (G82) \u00f810.00 mm"]
    # At the setup's top level, beside the folder.
    assert shape(session) == [("Drilling", None), ("Chamfer (G82) \u00f810.00 mm", spot.name)]
    item = session.setup_tree()[1]
    chosen = [holes[i]["all_faces"][0] for i in (0, 1, 4)]
    assert own_writes(item, chosen) == CHAMFER_WRITES
    assert item["strategy"] == "drill"
    assert [item["parameters"][p] for p in ("tool_spindleSpeed", "tool_feedPerRevolution")] == [
        "637.0", "0.14 mm"]
    assert session.message_boxes == []


@pytest.mark.parametrize("top_cm, taken", [
    (1.0, True), (1.0001, False),
    (1.00000011, True),    # 10.0000011 mm rounds to 10.000001, within the margin
    (1.0000002, False),
])
def test_the_spot_drill_diameter_is_a_bound(orlet, session, top_cm, taken):
    plate = parts.plate(6, 6, 1)
    plate.hole(3, 3, [(top_cm, None)])
    setup, holes = analysed(orlet, session, plate)
    [spot] = load_library([toollibs.spot_drill(10)])
    ops = chamfer(orlet, session, setup, holes, spot)
    assert ops.count == (1 if taken else 0)
    assert len(session.setup_tree()) == ops.count and session.message_boxes == []


def test_name_shows_the_spot_drill_with_two_decimals(orlet, session, chamfer_holes):
    setup, holes = chamfer_holes
    [spot] = load_library([toollibs.spot_drill(6.666)])
    ops = chamfer(orlet, session, setup, holes, spot)
    assert [op.name for op in ops] == ["Chamfer (G82) \u00f86.67 mm"]
    [item] = session.setup_tree()
    assert item["parameters"]["holeFaces"] == [holes[0]["all_faces"][0]]


def test_holes_without_faces_are_skipped(orlet, session, chamfer_holes):
    setup, holes = chamfer_holes
    [spot] = load_library([toollibs.spot_drill(10)])
    chamfer(orlet, session, setup, [{"all_faces": []}, holes[1]], spot)
    [item] = session.setup_tree()
    assert item["parameters"]["holeFaces"] == [holes[1]["all_faces"][0]]


@pytest.mark.parametrize("case", ["no holes", "no tool", "only faceless", "all too wide"])
def test_nothing_to_chamfer_is_silent(orlet, session, chamfer_holes, case):
    setup, holes = chamfer_holes
    # Without holes the tool is not even read: this one has no diameter.
    spot, undersized = load_library([toollibs.spot_drill(5, omit=("DC",)), toollibs.spot_drill(5)])
    listed = {"no holes": [], "no tool": holes, "only faceless": [{"all_faces": []}],
              "all too wide": holes}[case]
    tool = {"no holes": spot, "no tool": None}.get(case, undersized)
    ops = chamfer(orlet, session, setup, listed, tool)
    assert ops.count == 0 and session.setup_tree() == [] and session.message_boxes == []


def test_a_spot_drill_without_diameter_is_reported(orlet, session, chamfer_holes):
    setup, holes = chamfer_holes
    [spot] = load_library([toollibs.spot_drill(10, omit=("DC",))])
    ops = chamfer(orlet, session, setup, holes, spot)
    assert ops.count == 0 and session.setup_tree() == []
    assert session.message_texts() == [
        f"Error: Could not read tool_diameter from Chamfer tool '{spot.name}'."]


def test_a_refused_chamfer_is_passed_over(orlet, session, chamfer_holes):
    setup, holes = chamfer_holes
    [spot] = load_library([toollibs.spot_drill(10)])
    session.refuse_operation_add()
    ops = chamfer(orlet, session, setup, holes, spot)
    assert ops.count == 0 and session.setup_tree() == [] and session.message_boxes == []


@pytest.mark.parametrize("break_it, left, last_line", [
    ("parameter", 0, "AttributeError: 'NoneType' object has no attribute 'expression'"),
    ("result", 1, "adsk._host.HostFault: simulated host failure in ObjectCollection.add"),
    ("record", 0, "KeyError: 'all_faces'"),
])
def test_chamfer_failures_end_in_the_failure_box(orlet, session, chamfer_holes, break_it, left,
                                                 last_line):
    setup, holes = chamfer_holes
    [spot] = load_library([toollibs.spot_drill(10)])
    if break_it == "parameter":
        session.remove_parameter("drill", "toChamferWidth")
    elif break_it == "result":
        sim.inject_fault("ObjectCollection.add")
    else:
        holes = [holes[0], {}]
    ops = chamfer(orlet, session, setup, holes, spot)
    assert ops.count == 0
    # An operation added before the failure stays in the setup.
    assert len(session.setup_tree()) == left
    failure_box(session, "Chamfer", last_line)
