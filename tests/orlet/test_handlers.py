"""The handler frames and the hole report command ("Perfoscope") driven as a user does."""
import pytest
from adsk._host import sim
from sim import parts

from hosting import open_setup

SEARCH = "DorvinTools_Search_v1"
NO_CONTEXT_TEXT = "Error: Please open a file, activate CAM workspace and a Setup with models."


@pytest.fixture
def started(orlet, session):
    orlet.start_addin(None)
    return session


def report_dialog(dialog):
    image, text_box = list(dialog.inputs)
    assert (image.id, text_box.id) == ("searcherLogoImage", "hole_results_textbox")
    assert text_box.numRows == 20 and text_box.isReadOnly
    assert dialog.command.okButtonText == "Close"
    assert dialog.command.isCancelButtonDisplayed is False
    return text_box.formattedText


def test_report_without_a_document(orlet, started):
    dialog = started.open_command(SEARCH)
    assert report_dialog(dialog) == NO_CONTEXT_TEXT
    assert started.message_texts() == ["Please open a model file."]
    assert list(dialog.inputs)[0].imageFile.endswith("iconSearch.png")


def test_report_of_a_setup_without_accessible_holes(orlet, started):
    plate = parts.plate(6, 4, 1)
    plate.hole(2, 2, [(0.5, 0.5)], from_bottom=True)
    open_setup(started, [plate.build()], name="Under (side)")
    text = report_dialog(started.open_command(SEARCH))
    assert text == "Perfoscope Results (Setup: Under (side))\nNo accessible holes found..."
    assert started.message_boxes == []


def test_report_of_a_setup_with_holes(orlet, started):
    plate = parts.plate(10, 6, 1)
    plate.hole(2, 2, [(0.5035, None)])
    plate.hole(5, 2, [(0.5035, None)])
    plate.hole(8, 2, [(1.0, 0.4), (0.66, None)])
    open_setup(started, [plate.build()])
    text = report_dialog(started.open_command(SEARCH))
    assert text.splitlines() == [
        "Perfoscope Results (Setup: Setup1)",
        "Total Holes Found: 3",
        "",
        "Summary by Type and Size",
        "  - Counterbore: \u00f810.000 / \u00f86.600 mm : 1 hole(s)",
        "  - Simple Hole (Thread Match: M6x1.0): \u00f85.035 mm : 2 hole(s)",
        "",
        "",
        "All Unique Diameters Found (in mm)",
        "5.035, 6.600, 10.000",
    ]


def test_close_runs_an_execute_handler_that_does_nothing(orlet, started):
    for _ in range(3):
        dialog = started.open_command(SEARCH)
        dialog.ok()
        assert dialog.closed
    assert len(orlet._handlers) == 1 + 3
    assert all(isinstance(h, orlet.CommandExecuteHandler) for h in orlet._handlers[1:])
    assert started.message_texts() == ["Please open a model file."] * 3


def test_failure_while_building_a_dialog(orlet, started):
    sim.inject_fault("CommandInputs.addTextBoxCommandInput", error=ValueError("no room"))
    dialog = started.open_command(SEARCH)
    text = started.message_texts()[-1]
    assert text.startswith("Command Created Failed:\nTraceback (most recent call last):\n")
    assert text.endswith("ValueError: no room\n")
    assert [i.id for i in dialog.inputs] == ["searcherLogoImage"]


def test_failure_before_the_user_interface_is_obtained(orlet, started):
    sim.inject_fault("Command.parentCommandDefinition")
    started.open_command(SEARCH)
    assert started.message_boxes == []
    assert len(orlet._handlers) == 1


@pytest.mark.parametrize("handler, prefix, error", [
    ("CommandExecuteHandler", "Command Execution Failed:\n",
     "AttributeError: 'object' object has no attribute 'command'\n"),
    ("InputChangedHandler", "Input Changed Failed:\n",
     "AttributeError: 'NoneType' object has no attribute 'input'\n"),
])
def test_frame_failure_gives_the_prefixed_box(orlet, session, handler, prefix, error):
    # Raised by the add-in's own code: the trace names the add-in routine.
    getattr(orlet, handler)().notify(object())
    assert session.message_texts() == [
        prefix + "Traceback (most recent call last):\n"
        f'  File "<orlet>", in {handler}.notify\n' + error]


@pytest.mark.parametrize("handler", ["CommandExecuteHandler", "InputChangedHandler"])
def test_without_the_application_the_failure_reaches_the_host(orlet, session, handler):
    sim.inject_fault("Application.get", error=RuntimeError("host is shutting down"))
    with pytest.raises(RuntimeError, match="host is shutting down"):
        getattr(orlet, handler)().notify(object())


def test_created_handler_never_raises(orlet, session):
    assert orlet.CommandCreatedEventHandler().notify(None) is None
    assert session.message_boxes == []
