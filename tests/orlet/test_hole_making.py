"""The hole-making command ("Perforator"): its dialog, the checks of the run, the jobs and
the toolpath generation, driven as a user does."""
import collections.abc
import os

import adsk.core
import pytest
from adsk._host import sim
from sim import parts, toollibs

from hosting import open_setup

DRILL = "DorvinTools_Drill_v1"
LIBRARY_MESSAGE = ("CRITICAL: No Local Tool Libraries (.json) found.\nPlease check your library path:\n"
                   "...\\Autodesk\\CAM360\\libraries\\Local")
SHOP = [toollibs.spot_drill(10), toollibs.drill(6.6), toollibs.drill(11), toollibs.spot_drill(12)]


def write_libraries(*names, tools=SHOP):
    for name in names:
        toollibs.write_library(os.environ["APPDATA"], name, tools)


@pytest.fixture
def started(orlet, session):
    orlet.start_addin(None)
    return session


@pytest.fixture
def plate(started):
    plate = parts.plate(10, 6, 1)
    plate.hole(2, 2, [(0.66, None)])
    plate.hole(6, 2, [(1.1, 0.4), (0.66, None)])
    open_setup(started, [plate.build()])
    return started


def selected(drop_down):
    return [item.name for item in drop_down.listItems if item.isSelected]


# --- the dialog ----------------------------------------------------------------------------

def test_the_dialog_opens_on_its_defaults(orlet, started):
    write_libraries("b/Mills.json", "Drills.json", "a/Z.json")
    dialog = started.open_command(DRILL)
    inputs = list(dialog.inputs)
    assert [(i.id, i.name, i.isVisible) for i in inputs] == [
        ("logoImage", "", True), ("materialPreset", "Material Preset", True),
        ("toolLibrary", "Tool Library", True), ("createNormalDrillingOps", "Drilling", True),
        ("createThreadCuttingOps", "Thread Cutting", True),
        ("minThreadCut", "Min Thread Cut Size", False), ("maxThreadCut", "Max Thread Cut Size", False),
        ("createTappingOps", "Tapping (H6)", True), ("createBoreMillingOps", "Bore Milling", True),
        ("roughingDiaInput", "Roughing Endmill Dia (mm)", False),
        ("finishingDiaInput", "Finishing Endmill Dia (mm)", False),
        ("createChamferOps", "Chamfer 45\u00b0 (G82)", True),
        ("chamferSpotDrillDia", "Chamfer Tool Dia (mm)", False)]
    by_id = {i.id: i for i in inputs}
    assert selected(by_id["materialPreset"]) == ["AL6061 (Al-Mg-Si)"]
    names = [item.name for item in by_id["materialPreset"].listItems]
    assert names == sorted(names) and len(names) == 28
    assert [item.name for item in by_id["toolLibrary"].listItems] == ["Drills.json", "a/Z.json",
                                                                       "b/Mills.json"]
    assert selected(by_id["toolLibrary"]) == ["Drills.json"]
    threads = [item.name for item in by_id["minThreadCut"].listItems]
    assert threads[:7] == ["M1x0.25", "M1.2x0.25", "M1.4x0.3", "M1.6x0.35", "M1.8x0.35", "M2x0.4",
                           "M2.5x0.45"] and len(threads) == 40
    assert selected(by_id["minThreadCut"]) == ["M12x1.75"]
    assert selected(by_id["maxThreadCut"]) == ["M100x6.0"]
    assert [by_id[i].value for i in ("roughingDiaInput", "finishingDiaInput", "chamferSpotDrillDia")] == [
        "10", "10", ""]
    assert list(orlet._commandInputs) == ["materialPreset", "toolLibrary", "minThreadCut", "maxThreadCut",
                                          "roughingDiaInput", "finishingDiaInput", "chamferSpotDrillDia"]
    assert orlet._tool_lib_paths == {"Drills.json": "Drills.json", "a/Z.json": "a/Z.json",
                                     "b/Mills.json": "b/Mills.json"}
    assert [type(h).__name__ for h in orlet._handlers] == [
        "CommandCreatedEventHandler", "CommandExecuteHandler", "InputChangedHandler"]


def test_check_boxes_show_their_size_inputs(orlet, started):
    write_libraries("Shop.json")
    dialog = started.open_command(DRILL)
    dialog.check("createBoreMillingOps")
    dialog.type_text("roughingDiaInput", "8")
    dialog.check("createChamferOps")
    dialog.check("createThreadCuttingOps")
    dialog.select("materialPreset", "ABS")
    visible = {i.id for i in dialog.inputs if i.isVisible}
    assert {"roughingDiaInput", "finishingDiaInput", "chamferSpotDrillDia", "minThreadCut",
            "maxThreadCut"} <= visible
    dialog.check("createBoreMillingOps", False)
    assert not dialog.input("roughingDiaInput").isVisible
    assert dialog.input("roughingDiaInput").value == "8"


def test_without_a_library_the_dialog_stops(orlet, started):
    dialog = started.open_command(DRILL)
    assert started.message_texts() == [
        "Error: Library path does not exist:\n" + os.path.join(os.environ["APPDATA"], "Autodesk", "CAM360",
                                                             "libraries", "Local"),
        LIBRARY_MESSAGE]
    assert [i.id for i in dialog.inputs] == ["logoImage", "materialPreset"]
    assert dialog.command.cancelButtonText == "Close"
    assert list(orlet._commandInputs) == ["materialPreset"]
    # OK is still offered: it says the same in plain words and makes nothing.
    started.clear_message_boxes()
    plate = parts.plate(4, 4, 1)
    plate.hole(2, 2, [(0.66, None)])
    open_setup(started, [plate.build()])
    dialog.ok()
    assert started.message_texts() == [LIBRARY_MESSAGE]
    assert started.setup_tree() == [] and started.toolpath_requests == []


def test_without_materials_the_dialog_stops(orlet, started, monkeypatch):
    monkeypatch.setattr(orlet.materials, "get_merged_material_db", lambda: {})
    dialog = started.open_command(DRILL)
    assert started.message_texts() == ["CRITICAL: Failed to load 'materials' or Material DB is empty."]
    assert [i.id for i in dialog.inputs] == ["logoImage"]
    assert orlet._commandInputs == {}


def test_a_host_value_of_the_wrong_type_is_named(orlet, started, monkeypatch):
    # A count given as text: the failure box names the member and the type it gave.
    write_libraries("Drills.json")
    monkeypatch.setattr(adsk.core.ListItems, "count", property(lambda items: str(len(items._items))))
    started.open_command(DRILL)
    [text] = started.message_texts()
    assert text.startswith("Command Created Failed:\nTraceback (most recent call last):\n")
    assert text.endswith("TypeError: the host's listItems.count gave str, not an integer\n")


def test_library_discovery(orlet, session, tmp_path, monkeypatch):
    local = tmp_path / "appdata" / "Autodesk" / "CAM360" / "libraries" / "Local"
    for relative in ["Top.json", "x/y/Deep.json", ".hidden.json", ".cache/In.json", "notes.txt"]:
        path = local / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text("{}")
    first = orlet._get_local_tool_libraries(session.ui)
    assert sorted(first) == ["Top.json", "x/y/Deep.json"]
    assert first["x/y/Deep.json"] == "x/y/Deep.json"
    assert orlet._get_local_tool_libraries(None) is not first
    monkeypatch.setenv("APPDATA", "")
    assert orlet._get_local_tool_libraries(session.ui) == {}
    assert orlet._get_local_tool_libraries(None) == {}
    assert session.message_texts() == ["Error: Could not find APPDATA environment variable."]


# --- the run's checks ----------------------------------------------------------------------

def open_and_set(session, **settings):
    dialog = session.open_command(DRILL)
    for box in ("createNormalDrillingOps", "createTappingOps", "createBoreMillingOps",
                "createChamferOps", "createThreadCuttingOps"):
        if settings.get(box):
            dialog.check(box)
    for field in ("roughingDiaInput", "finishingDiaInput", "chamferSpotDrillDia"):
        if field in settings:
            dialog.type_text(field, settings[field], force=True)
    for drop in ("minThreadCut", "maxThreadCut", "materialPreset"):
        if drop in settings:
            dialog.select(drop, settings[drop], force=True)
    return dialog


@pytest.mark.parametrize("settings, boxes", [
    ({"createThreadCuttingOps": True, "minThreadCut": "M12x1.75", "maxThreadCut": "M10x1.5"},
     [("Min size (M12x1.75) cannot be larger than Max size (M10x1.5).", None)]),
    ({"minThreadCut": "M12x1.75", "maxThreadCut": "M10x1.5"}, [("No accessible holes found.", None)]),
    ({"createBoreMillingOps": True, "roughingDiaInput": "0", "finishingDiaInput": "abc"},
     [("Invalid Roughing Dia: '0'. Must be a positive number.", "Input Error")]),
    ({"createBoreMillingOps": True, "finishingDiaInput": "-2"},
     [("Invalid Finishing Dia: '-2'. Must be a positive number.", "Input Error")]),
    ({"createChamferOps": True, "chamferSpotDrillDia": "six"},
     [("Invalid Chamfer Tool Dia: 'six'. Must be a positive number.", "Input Error")]),
    ({"createBoreMillingOps": True, "roughingDiaInput": "inf"},
     [("Invalid Roughing Dia: 'inf'. Must be a positive number.", "Input Error")]),
    ({"createBoreMillingOps": True, "finishingDiaInput": "nan"},
     [("Invalid Finishing Dia: 'nan'. Must be a positive number.", "Input Error")]),
    ({"createChamferOps": True, "chamferSpotDrillDia": "1e999"},
     [("Invalid Chamfer Tool Dia: '1e999'. Must be a positive number.", "Input Error")]),
    ({"roughingDiaInput": "0", "chamferSpotDrillDia": "x"}, [("No accessible holes found.", None)]),
])
def test_bad_inputs_end_the_run_before_the_document(orlet, started, settings, boxes):
    write_libraries("Shop.json")
    plate = parts.plate(4, 4, 1)
    plate.hole(2, 2, [(0.5, 0.5)], from_bottom=True)
    open_setup(started, [plate.build()])
    dialog = open_and_set(started, **settings)
    dialog.ok()
    assert [(b.text, b.title) for b in started.message_boxes] == boxes
    assert started.setup_tree() == []


def test_a_library_that_cannot_be_loaded(orlet, plate):
    write_libraries("Gone.json")
    dialog = open_and_set(plate)
    os.remove(os.path.join(os.environ["APPDATA"], "Autodesk", "CAM360", "libraries", "Local", "Gone.json"))
    dialog.ok()
    assert plate.message_texts() == ["Error: Failed to load Tool Library:\ntoollibraryroot://Local/Gone.json"]


def test_a_material_the_database_no_longer_holds(orlet, plate, monkeypatch):
    write_libraries("Shop.json")
    dialog = open_and_set(plate, materialPreset="ABS")
    merged = orlet.materials.get_merged_material_db()
    del merged["ABS"]
    monkeypatch.setattr(orlet.materials, "get_merged_material_db", lambda: merged)
    dialog.ok()
    assert plate.message_texts() == ["Error: Could not find data for 'ABS'"]


def test_without_a_document_only_the_context_speaks(orlet, plate):
    write_libraries("Shop.json")
    dialog = open_and_set(plate, createNormalDrillingOps=True)
    plate.close_document()
    dialog.ok()
    assert plate.message_texts() == ["Please open a model file."]


# --- jobs and generation -------------------------------------------------------------------

def test_drilling_end_to_end(orlet, plate):
    write_libraries("Shop.json")
    plate.delay_toolpaths(polls=3)
    dialog = open_and_set(plate, createNormalDrillingOps=True)
    dialog.ok()
    assert plate.message_texts() == ["Perforator completed: 3 operation(s) created!"]
    [folder] = plate.setup_tree()
    assert folder["name"] == "Drilling"
    assert [op["name"] for op in folder["operations"]] == [
        "Center Drill (Normal Holes)", "Drill \u23006.600 mm", "Drill \u230011.000 mm"]
    [request] = plate.toolpath_requests
    assert [op.name for op in request] == [op["name"] for op in folder["operations"]]
    [log] = plate.progress_log()
    assert log["shows"][0][:4] == ("Generating 3 Toolpaths", "Please wait...", 0, 100)
    assert log["values"] == [2, 4, 6] and not log["showing"]
    assert plate.do_events_count == 3


@pytest.mark.parametrize("stored", ["null", "NaN", '"12"', "true", "[20]", "0.0"])
def test_a_stored_value_that_is_no_number_is_no_amount_in_a_run(orlet, plate, tmp_path,
                                                                  monkeypatch, stored):
    # The user file as another program or an earlier version may leave it.
    path = tmp_path / "User_Materials.json"
    path.write_text('{"Stored": {"Drilling": {"Vc": %s, "fn_tiers": [[20.0, 0.1]]}, '
                    '"Milling": {"Vc": 150.0, "fz": %s}}}' % (stored, stored))
    monkeypatch.setattr(orlet.materials, "USER_MATERIALS_PATH", str(path))
    write_libraries("Shop.json", tools=SHOP + [toollibs.flat_end_mill(10, flutes=4)])
    open_and_set(plate, materialPreset="Stored", createNormalDrillingOps=True,
                 createBoreMillingOps=True).ok()
    assert plate.message_texts() == ["Perforator completed: 5 operation(s) created!"]
    feeds = {op["name"]: [op["parameters"][p] for p in ("tool_spindleSpeed", "tool_feedCutting",
                                                       "tool_feedPlunge")]
             for item in plate.setup_tree() for op in item["operations"]}
    as_made = ["5000 rpm", "1000 mm/min", "300 mm/min"]
    assert feeds == {"Center Drill (Normal Holes)": as_made, "Drill \u23006.600 mm": as_made,
                     "Drill \u230011.000 mm": as_made, "Roughing (Bore)": ["4775.0", *as_made[1:]],
                     "Finishing (Bore)": ["4775.0", *as_made[1:]]}


def test_nothing_to_generate(orlet, plate):
    write_libraries("Shop.json")
    open_and_set(plate).ok()
    assert plate.message_texts() == [
        "No operations created. Check selections, hole types, and tool availability."]
    assert plate.toolpath_requests == [] and plate.progress_dialogs == []


def test_cancelling_the_wait(orlet, plate):
    write_libraries("Shop.json")
    plate.delay_toolpaths(never=True)
    plate.cancel_progress_on_read(3)
    open_and_set(plate, createNormalDrillingOps=True).ok()
    assert plate.message_texts() == []
    [log] = plate.progress_log()
    assert log["values"] == [2, 4] and log["hides"] == 1 and not log["showing"]
    assert len(plate.toolpath_requests) == 1


@pytest.mark.parametrize("member", ["GenerateToolpathFuture.isGenerationCompleted",
                                    "ProgressDialog.wasCancelled", "ProgressDialog.progressValue",
                                    "ProgressDialog.show"])
def test_a_failing_wait_hides_its_dialog_behind_the_failure_box(orlet, plate, member):
    write_libraries("Shop.json")
    plate.delay_toolpaths(polls=5)
    sim.inject_fault(member, nth=2 if member != "ProgressDialog.show" else 1,
                     error=RuntimeError("host gave up"))
    open_and_set(plate, createNormalDrillingOps=True).ok()
    [text] = plate.message_texts()
    assert text.startswith("Command Execution Failed:\n") and "RuntimeError: host gave up" in text
    [log] = plate.progress_log()
    assert log["hides"] == 1 and not log["showing"]


def test_the_bar_wraps_after_fifty_passes(orlet, plate):
    write_libraries("Shop.json")
    plate.delay_toolpaths(polls=51)
    open_and_set(plate, createNormalDrillingOps=True).ok()
    [log] = plate.progress_log()
    assert log["values"][48:] == [98, 0, 2]


def test_operations_of_a_creator_that_failed_are_generated_and_counted(orlet, plate):
    write_libraries("Shop.json")
    plate.remove_parameter("drill", "drillTipThroughBottom")
    open_and_set(plate, createNormalDrillingOps=True).ok()
    failure, done = plate.message_texts()
    assert failure.startswith("CAM Operation (Normal Drill) Failed:\n")
    assert done == "Perforator completed: 1 operation(s) created!"
    [request] = plate.toolpath_requests
    assert [op.name for op in request] == ["Center Drill (Normal Holes)"]


def test_chamfer_without_its_spot_drill_warns(orlet, plate):
    write_libraries("Shop.json")
    open_and_set(plate, createNormalDrillingOps=True, createChamferOps=True,
                 chamferSpotDrillDia="7").ok()
    assert plate.message_texts() == [
        "Warning: Spot Drill \u00f87.00 mm (for Chamfer) not found in selected library. Skipping Chamfer.",
        "Perforator completed: 3 operation(s) created!"]


def test_a_spot_drill_the_host_gives_as_false_skips_the_chamfer_silently(orlet, plate):
    write_libraries("Shop.json")
    sim.inject_result("ToolQueryResult.tool", value=None)
    before = sim.count("ObjectCollection.create")
    open_and_set(plate, createChamferOps=True, chamferSpotDrillDia="10").ok()
    assert plate.message_texts() == [
        "No operations created. Check selections, hole types, and tool availability."]
    # The chamfer creator is not called: the run makes its own collection alone.
    assert sim.count("ObjectCollection.create") - before == 1


# --- which holes each job gets -------------------------------------------------------------

THREAD_SHOP = [toollibs.drill(d) for d in (4.2, 5.0, 6.8, 10.2, 14.0)] + [
    toollibs.tap_right_hand(d, p) for d, p in ((5, 0.8), (6, 1.0), (8, 1.25), (12, 1.75), (16, 2.0))] + [
    toollibs.thread_mill(d, p) for d, p in ((4.5, 1.0), (6, 1.25), (9, 1.75))]


def folder_operations(session):
    return {item["name"]: [op["name"] for op in item["operations"]]
            for item in session.setup_tree() if item["strategy"] == "folder"}


@pytest.fixture
def threaded_plate(started):
    plate = parts.plate(16, 4, 1)
    for x, size in zip((2, 5, 8, 11, 14), ("M5", "M6", "M8", "M12", "M16")):
        plate.hole(x, 2, [(parts.TAPPED_DIAMETERS[size] if size in parts.TAPPED_DIAMETERS else 1.4023, None)])
    open_setup(started, [plate.build()])
    return started


@pytest.mark.parametrize("tapping", [True, False])
def test_thread_cutting_takes_its_range_and_tapping_the_rest(orlet, threaded_plate, tapping):
    write_libraries("Shop.json", tools=THREAD_SHOP)
    open_and_set(threaded_plate, createTappingOps=tapping, createThreadCuttingOps=True,
                 minThreadCut="M6x1.0", maxThreadCut="M12x1.75").ok()
    folders = folder_operations(threaded_plate)
    # Tap drills follow their diameter, thread operations their designation's text order.
    assert folders["Thread Cutting"] == [
        "Drill For M6x1.0", "Drill For M8x1.25", "Drill For M12x1.75",
        "Thread (Mill) M12x1.75", "Thread (Mill) M6x1.0", "Thread (Mill) M8x1.25"]
    if tapping:
        assert folders["Tapping H6"] == ["Drill For M5x0.8", "Drill For M16x2.0", "Tap M16x2.0",
                                         "Tap M5x0.8"]
    else:
        assert "Tapping H6" not in folders


def test_boring_is_decided_by_the_roughing_diameter(orlet, started):
    write_libraries("Shop.json", tools=[toollibs.flat_end_mill(10, flutes=4)])
    plate = parts.plate(12, 4, 1)
    plate.hole(2, 2, [(1.0, 0.4), (0.66, None)])     # largest exactly 10 mm: not bored
    plate.hole(6, 2, [(1.001, 0.4), (0.66, None)])   # 10.01 mm: bored
    plate.hole(10, 2, [(1.6, None)])                 # one face: never bored
    open_setup(started, [plate.build()])
    open_and_set(started, createBoreMillingOps=True).ok()
    [bore_folder] = [item for item in started.setup_tree() if item["name"] == "Bore Milling"]
    faces = {id(f) for op in bore_folder["operations"] for f in op["parameters"]["circularFaces"]}
    assert len(faces) == 1


def test_each_thread_job_drills_in_its_own_folder(orlet, threaded_plate):
    write_libraries("Shop.json", tools=THREAD_SHOP + [toollibs.spot_drill(10)])
    open_and_set(threaded_plate, createTappingOps=True, createThreadCuttingOps=True,
                 minThreadCut="M8x1.25", maxThreadCut="M8x1.25").ok()
    folders = folder_operations(threaded_plate)
    assert list(folders) == ["Tapping H6", "Thread Cutting"]
    assert folders["Thread Cutting"] == ["Center Drill (Tapped Holes)", "Drill For M8x1.25",
                                         "Thread (Mill) M8x1.25"]
    assert folders["Tapping H6"][0] == "Center Drill (Tapped Holes)"
    assert "Drill For M8x1.25" not in folders["Tapping H6"]


# --- a counterbore over a tapped hole --------------------------------------------------------

M6 = parts.TAPPED_DIAMETERS["M6"]
COUNTERBORE_SHOP = [toollibs.spot_drill(10), toollibs.drill(10), toollibs.drill(5),
                    toollibs.tap_right_hand(6, 1.0), toollibs.flat_end_mill(6)]


@pytest.fixture
def tapped_counterbore(started):
    """A 10 mm counterbore over an M6 through hole."""
    plate = parts.plate(6, 6, 1)
    plate.hole(3, 3, [(1.0, 0.3), (M6, None)])
    setup = open_setup(started, [plate.build()])
    return started, setup


def hole_faces(orlet, session, setup):
    context = orlet._helper_get_cam_context(session.app)
    [hole] = orlet._helper_analyze_all_holes(setup, setup.models, context["setup_z_axis"],
                                             context["modelToWcsTransform"], context["ui"])
    assert hole["is_tapped"]
    return hole["all_faces"]


@pytest.mark.parametrize("switches, roughing, folders", [
    ({"createNormalDrillingOps": True}, "6",
     {"Drilling": ["Center Drill (Normal Holes)", "Drill \u230010.000 mm"]}),
    ({"createBoreMillingOps": True}, "6", {"Bore Milling": ["Roughing (Bore)", "Finishing (Bore)"]}),
    ({"createBoreMillingOps": True}, "10", {}),           # not wider than the roughing mill
    ({"createTappingOps": True}, "6",
     {"Tapping H6": ["Center Drill (Tapped Holes)", "Drill For M6x1.0", "Tap M6x1.0"]}),
    ({"createNormalDrillingOps": True, "createTappingOps": True, "createBoreMillingOps": True}, "6",
     {"Drilling": ["Center Drill (Normal Holes)", "Drill \u230010.000 mm"],
      "Tapping H6": ["Center Drill (Tapped Holes)", "Drill For M6x1.0", "Tap M6x1.0"],
      "Bore Milling": ["Roughing (Bore)", "Finishing (Bore)"]}),
], ids=["drilling", "boring", "too narrow to bore", "tapping", "all three"])
def test_the_counterbore_over_a_tap_is_cut_as_an_untapped_one(orlet, tapped_counterbore, switches,
                                                               roughing, folders):
    session, setup = tapped_counterbore
    write_libraries("Shop.json", tools=COUNTERBORE_SHOP)
    open_and_set(session, roughingDiaInput=roughing, finishingDiaInput="6", **switches).ok()
    assert folder_operations(session) == folders
    wide, tap = hole_faces(orlet, session, setup)
    made = {item["name"]: {op["name"]: op["parameters"] for op in item["operations"]}
            for item in session.setup_tree()}
    if "Drilling" in made:
        # Only the wider face, drilled blind with a drill of its own diameter.
        drilling = made["Drilling"]
        assert drilling["Center Drill (Normal Holes)"]["holeFaces"] == [wide]
        assert drilling["Drill \u230010.000 mm"]["holeFaces"] == [wide]
        assert drilling["Drill \u230010.000 mm"]["drillTipThroughBottom"] == "false"
    if "Bore Milling" in made:
        assert all(op["circularFaces"] == [wide] for op in made["Bore Milling"].values())
    if "Tapping H6" in made:
        assert made["Tapping H6"]["Tap M6x1.0"]["holeFaces"] == [tap]
        assert made["Tapping H6"]["Drill For M6x1.0"]["holeFaces"] == [wide, tap]
    count = sum(len(ops) for ops in folders.values())
    expected = (f"Perforator completed: {count} operation(s) created!" if count else
                "No operations created. Check selections, hole types, and tool availability.")
    assert session.message_texts() == [expected]


def test_the_sample_job_cuts_its_counterbore_over_m6(orlet, started, capsys):
    import run_sample
    from sim import partfile

    toollibs.write_library(os.environ["APPDATA"], "Shop/Sample shop.json", run_sample.shop_library())
    setups = partfile.load(os.path.join(run_sample.HERE, "parts", "sample_plate.json"))
    started.open_document("Sample", setups)
    setup = started.setup(setups[0].name)
    context = orlet._helper_get_cam_context(started.app)
    holes = orlet._helper_analyze_all_holes(setup, setup.models, context["setup_z_axis"],
                                            context["modelToWcsTransform"], context["ui"])
    [wide, tap] = next(h["all_faces"] for h in holes
                       if h["report_type_str"] == "Counterbore (Thread Match: M6x1.0)")
    run_sample.make_holes(started)
    printed = capsys.readouterr().out
    assert "Perforator completed: " in printed and "Failed" not in printed

    made = {}
    for item in started.setup_tree():
        for op in item.get("operations", [item]):
            made[op["name"]] = op["parameters"]
    faces = "holeFaces"
    assert wide in made["Center Drill (Normal Holes)"][faces]
    assert made["Drill \u230010.000 mm"][faces] == [wide]
    assert made["Drill \u230010.000 mm"]["drillTipThroughBottom"] == "false"
    assert wide in made["Roughing (Bore)"]["circularFaces"]
    assert wide in made["Finishing (Bore)"]["circularFaces"]
    assert tap in made["Tap M6x1.0"][faces] and wide not in made["Tap M6x1.0"][faces]
    assert wide in made["Chamfer (G82) \u00f812.00 mm"][faces]


# --- records in other shapes ------------------------------------------------------------------

class RecordView(collections.abc.Mapping):
    """A record that is a mapping but no dict."""

    def __init__(self, record):
        self._record = record

    def __getitem__(self, key):
        return self._record[key]

    def __iter__(self):
        return iter(self._record)

    def __len__(self):
        return len(self._record)


def reshaped(holes):
    """The analysis' records as mappings that are no dicts, their lists as tuples, and the
    holes as a generator."""
    def record(hole):
        hole = dict(hole)
        for key in ("all_faces", "actual_diameters_cm", "report_diameters"):
            hole[key] = tuple(hole[key])
        hole["is_through_segments"] = tuple(RecordView(s) for s in hole["is_through_segments"])
        return RecordView(hole)
    return (record(hole) for hole in holes)


def test_records_of_other_shapes_make_the_same_operations(orlet, started, monkeypatch):
    write_libraries("Shop.json", tools=SHOP + THREAD_SHOP + [toollibs.flat_end_mill(8),
                                                      toollibs.flat_end_mill(10)])
    plate = parts.plate(20, 4, 1)
    plate.hole(2, 2, [(0.66, None)])
    plate.hole(5, 2, [(1.4, 0.4), (0.66, None)])
    plate.hole(8, 2, [(parts.TAPPED_DIAMETERS["M6"], None)])
    plate.hole(11, 2, [(parts.TAPPED_DIAMETERS["M12"], 0.5)])
    plate.hole(14, 2, [(1.4, 0.3), (parts.TAPPED_DIAMETERS["M8"], None)])
    setup = open_setup(started, [plate.build()])
    everything = dict(createNormalDrillingOps=True, createTappingOps=True,
                      createBoreMillingOps=True, createChamferOps=True,
                      createThreadCuttingOps=True, minThreadCut="M8x1.25", maxThreadCut="M12x1.75",
                      roughingDiaInput="8", finishingDiaInput="10", chamferSpotDrillDia="12")

    open_and_set(started, **everything).ok()
    made = started.setup_tree()
    texts = started.message_texts()
    assert texts == ["Perforator completed: 14 operation(s) created!"]
    # Every job made its operations.
    assert [item["name"] for item in made] == ["Drilling", "Tapping H6", "Thread Cutting",
                                               "Bore Milling", "Chamfer (G82) \u00f812.00 mm"]

    analyse = orlet._helper_analyze_all_holes
    monkeypatch.setattr(orlet, "_helper_analyze_all_holes", lambda *args: reshaped(analyse(*args)))
    setup.operations._items.clear()
    setup.operations._by_name.clear()
    started.clear_message_boxes()
    open_and_set(started, **everything).ok()
    assert started.setup_tree() == made
    assert started.message_texts() == texts
