"""Operation parameters (expression parsing), folders, operations and toolpath generation."""

import math

import adsk
import adsk.cam as cam
import adsk.core as core
import pytest

from sim import parts, toollibs
from sim.session import SetupSpec


@pytest.fixture
def body():
    plate = parts.plate(5, 5, 1)
    plate.hole(2, 2, [(0.5, None)])
    return plate.build()


@pytest.fixture
def setup(session, body):
    session.open_document("Plate", [SetupSpec("Setup1", [body], core.Matrix3D.create())])
    return session.setup()


@pytest.mark.parametrize("kind, text, value", [
    (cam.LENGTH, "0.5 mm", 0.05),
    (cam.LENGTH, "-1.0 mm", -0.1),
    (cam.LENGTH, "0.15 cm", 0.15),
    (cam.LENGTH, "1e-05 mm", 1e-06),
    (cam.LENGTH, "0.25 in", 0.635),
    (cam.LENGTH, "0 mm", 0.0),
    (cam.LENGTH, "2", 2.0),                     # a bare number is in internal units (cm)
    (cam.ANGLE, "4 deg", math.radians(4)),
    (cam.TIME, "2 s", 2.0),
    (cam.FEED, "104.86000000000001 mm/min", 10.486000000000001),
    (cam.FEED, "12 in/min", 30.48),
    (cam.SPINDLE, "749.0", 749.0),
    (cam.SPINDLE, "749 rpm", 749.0),
    (cam.BOOL, "true", True),
    (cam.BOOL, "false", False),
    (cam.ENUM, "'from hole top'", "from hole top"),
])
def test_accepted_expressions(kind, text, value):
    choices = ("from hole top",) if kind == cam.ENUM else None
    assert cam.parse_expression(kind, text, choices) == pytest.approx(value, rel=1e-12)


@pytest.mark.parametrize("kind, text", [
    (cam.LENGTH, "0.5 mmm"),
    (cam.LENGTH, "4 deg"),                      # a unit of the wrong kind
    (cam.LENGTH, "mm"),
    (cam.LENGTH, "1,5 mm"),                     # decimal comma
    (cam.LENGTH, "0.5 mm 1"),
    (cam.LENGTH, ""),
    (cam.ANGLE, "4 mm"),
    (cam.SPINDLE, "749.0 mm/min"),
    (cam.BOOL, "True"),
    (cam.BOOL, "1"),
    (cam.ENUM, "from hole top"),                # enumeration values are quoted
    (cam.ENUM, "'from hole middle'"),           # not one of its values
    (cam.ENUM, "\"from hole top\""),
])
def test_refused_expressions(kind, text):
    choices = ("from hole top",) if kind == cam.ENUM else None
    with pytest.raises(RuntimeError):
        cam.parse_expression(kind, text, choices)


def test_parameters_of_an_input_take_expressions_and_faces(setup, body):
    op_input = setup.operations.createInput("drill")
    params = op_input.parameters
    params.itemByName("bottomHeight_offset").expression = "-1.0 mm"
    assert params.itemByName("bottomHeight_offset").value.value == pytest.approx(-0.1)
    with pytest.raises(RuntimeError):
        params.itemByName("drillTipThroughBottom").expression = "0 mm"
    assert params.itemByName("drillTipThroughBottom").expression == "false"  # unchanged
    faces = [body.faces.item(0), body.faces.item(6)]
    params.itemByName("holeFaces").value.value = faces
    assert params.itemByName("holeFaces").value.value == faces
    with pytest.raises(TypeError):
        params.itemByName("holeFaces").value.value = ["not a face"]
    assert params.itemByName("noSuchParameter") is None
    with pytest.raises(RuntimeError):
        setup.operations.createInput("adaptive")


def test_folders_operations_and_their_record(session, appdata, setup, body):
    ops = setup.operations
    folder_input = ops.createInput("folder")
    folder_input.displayName = "Tapping H6"
    folder = ops.add(folder_input)
    assert (folder.name, folder.strategy) == ("Tapping H6", "folder")

    tool = _a_tool(appdata)
    op_input = setup.operations.createInput("drill")   # made on the setup, added to a folder
    op_input.tool = tool
    op_input.displayName = "Tap M6x1.0"
    op_input.parameters.itemByName("cycleType").expression = "'right-tapping'"
    op_input.parameters.itemByName("holeFaces").value.value = [body.faces.item(6)]
    op = folder.operations.add(op_input)
    op.parameters.itemByName("threadPitch").expression = "0.1 cm"

    assert [item.name for item in ops] == ["Tapping H6"]
    assert ops.itemByName("Tapping H6") is folder and setup.folders.count == 1
    assert setup.allOperations.count == 1 and op.parent is folder
    [entry] = session.setup_tree()[0]["operations"]
    assert entry["name"] == "Tap M6x1.0" and entry["tool"] == tool.name
    assert entry["writes"] == [("cycleType", "'right-tapping'"),
                               ("holeFaces", [body.faces.item(6)]), ("threadPitch", "0.1 cm")]
    assert entry["parameters"]["holeMode"] == "'selection-points'"   # default kept

    folder.name = "Renamed"
    assert ops.itemByName("Tapping H6") is None and ops.itemByName("Renamed") is folder


def test_refused_add_and_removed_parameter(session, setup):
    session.refuse_operation_add(2)
    ops = setup.operations
    assert ops.add(ops.createInput("bore"))
    assert ops.add(ops.createInput("bore")) is None
    assert ops.add(ops.createInput("bore"))
    assert ops.count == 2

    session.remove_parameter("bore", "useStockToLeave")
    assert ops.createInput("bore").parameters.itemByName("useStockToLeave") is None
    assert ops.createInput("thread").parameters.itemByName("threadPitch")


def test_input_of_another_setup_is_refused(session, body):
    session.open_document("Two", [SetupSpec("A", [body], core.Matrix3D.create()),
                                  SetupSpec("B", [body], core.Matrix3D.create(), False)])
    first, second = session.setup("A"), session.setup("B")
    with pytest.raises(RuntimeError):
        second.operations.add(first.operations.createInput("drill"))


def test_setup_gives_a_fresh_matrix_at_every_read(setup):
    wcs = setup.workCoordinateSystem
    assert len(wcs.getAsCoordinateSystem()) == 4
    wcs.invert()
    assert setup.workCoordinateSystem is not wcs


def _a_tool(appdata):
    toollibs.write_library(appdata, "t.json", [toollibs.tap_right_hand(6, 1.0)])
    lib = cam.CAMManager.get().libraryManager.toolLibraries.toolLibraryAtURL(
        core.URL.create("toollibraryroot://Local/t.json"))
    return lib.item(0)


def _three_ops(setup):
    ops = setup.operations
    return [ops.add(ops.createInput("drill")) for _ in range(3)]


@pytest.mark.parametrize("delay, polls_false, do_events_needed", [
    ({}, 0, None),
    ({"polls": 3}, 3, None),
    ({"do_events": 2}, None, 2),
])
def test_toolpath_completion_delays(session, setup, delay, polls_false, do_events_needed):
    session.delay_toolpaths(**delay)
    made = _three_ops(setup)
    collection = core.ObjectCollection.create()
    for op in made:
        collection.add(op)
    future = session.cam.generateToolpath(collection)
    assert session.toolpath_requests == [made]
    assert future.numberOfOperations == 3
    if polls_false is not None:
        assert [future.isGenerationCompleted for _ in range(polls_false + 2)] == \
            [False] * polls_false + [True, True]
    else:
        for _ in range(3):
            assert not future.isGenerationCompleted      # polling alone does not help
        for _ in range(do_events_needed):
            adsk.doEvents()
        assert future.isGenerationCompleted
    assert future.numberOfCompleted == 3 and all(op.hasToolpath for op in made)


def test_toolpath_that_never_completes(session, setup):
    session.delay_toolpaths(never=True)
    op = _three_ops(setup)[0]
    future = session.cam.generateToolpath(op)
    for _ in range(100):
        adsk.doEvents()
    assert not future.isGenerationCompleted and future.numberOfCompleted == 0
    assert not op.hasToolpath
    with pytest.raises(RuntimeError):
        session.cam.generateToolpath(core.ObjectCollection.create())
