"""Registering the commands on the CAM milling tab, and removing them again."""
import os

import adsk.core
import pytest
from adsk._host import sim

COMMANDS = [
    ("DorvinTools_Drill_v1", "Perforator",
     "Automatically finds holes and creates drilling/tapping/boring/milling operations."),
    ("DorvinTools_Search_v1", "Perfoscope",
     "Scans the active setup and provides a summary report of all drillable holes."),
    ("DorvinTools_Material_v1", "Manage Materials", "Add, edit, or delete custom material presets."),
]
PANEL_ID = "DorvinToolsPanel_v1"


def panel_controls(panel):
    return [(c.id, c.isVisible) for c in panel.controls]


def test_start_puts_three_visible_commands_on_the_milling_tab(orlet, session):
    orlet.start_addin(None)

    assert session.message_boxes == []
    for command_id, name, description in COMMANDS:
        definition = session.command_definition(command_id)
        assert (definition.name, definition.tooltip) == (name, description)
        assert definition.resourceFolder == os.path.join(orlet.RESOURCES_DIR, command_id)
        assert os.path.isfile(os.path.join(definition.resourceFolder, "32x32.png"))
    [panel] = session.panels(PANEL_ID)
    tab = session.ui.workspaces.itemById("CAMEnvironment").toolbarTabs.itemById("CAMMillingTab")
    assert tab.toolbarPanels.itemById(PANEL_ID) is not None
    assert panel.name == "DORVIN TOOLS"
    assert panel_controls(panel) == [(c[0], True) for c in COMMANDS]
    [handler] = orlet._handlers
    assert isinstance(handler, adsk.core.CommandCreatedEventHandler)

    orlet.stop_addin(None)
    assert orlet._handlers == []
    assert all(session.command_definition(c[0]) is None for c in COMMANDS)
    assert session.panels(PANEL_ID) == []
    assert session.message_boxes == []


def test_stale_definitions_are_made_anew(orlet, session):
    definitions = session.ui.commandDefinitions
    for command_id, _, _ in COMMANDS:
        definitions.addButtonDefinition(command_id, "Old name", "Old tip", orlet.RESOURCES_DIR)
    orlet.start_addin(None)
    assert [session.command_definition(c[0]).name for c in COMMANDS] == [c[1] for c in COMMANDS]


def test_left_over_panel_and_controls_are_reused_and_shown(orlet, session):
    orlet.start_addin(None)
    [panel] = session.panels(PANEL_ID)
    for control in panel.controls:
        control.isVisible = False
    panel.controls.itemById(COMMANDS[2][0]).deleteMe()

    orlet.start_addin(None)  # a second start in a row
    [again] = session.panels(PANEL_ID)
    assert again is panel
    assert panel_controls(panel) == [(c[0], True) for c in COMMANDS]
    assert len(orlet._handlers) == 2


def test_without_the_milling_tab_the_workspace_panels_serve(orlet, make_session):
    session = make_session("no_tab")
    orlet.start_addin(None)
    workspace = session.ui.workspaces.itemById("CAMEnvironment")
    panel = workspace.toolbarPanels.itemById(PANEL_ID)
    assert panel_controls(panel) == [(c[0], True) for c in COMMANDS]
    orlet.stop_addin(None)
    assert workspace.toolbarPanels.itemById(PANEL_ID) is None
    assert session.message_boxes == []


def test_without_the_workspace(orlet, make_session):
    session = make_session("no_workspace")
    orlet.start_addin(None)
    [box] = session.message_boxes
    assert (box.text, box.title) == ("Could not find 'CAMEnvironment' workspace.", "Start-up Error")
    assert all(session.command_definition(c[0]) for c in COMMANDS)
    assert len(orlet._handlers) == 1

    session.clear_message_boxes()
    orlet.stop_addin(None)
    assert all(session.command_definition(c[0]) is None for c in COMMANDS)
    assert session.message_boxes == []


def test_refuses_to_start_without_materials(orlet, session, monkeypatch):
    monkeypatch.setattr(orlet, "materials", None)
    for _ in range(2):
        orlet.start_addin(None)
    assert [(b.text, b.title) for b in session.message_boxes] == [(
        "DORVIN TOOLS Load Error: Could not load 'materials'.\n"
        "Please ensure it is in the same folder as the Add-In.", "Load Error")] * 2
    assert all(session.command_definition(c[0]) is None for c in COMMANDS)
    assert orlet._handlers == []


@pytest.mark.parametrize("member, prefix, routine", [
    ("ToolbarControls.addCommand", "Failed to run Add-In:\n", "start_addin"),
    ("ToolbarPanel.deleteMe", "Failed to stop Add-In:\n", "stop_addin"),
])
def test_host_failure_gives_the_prefixed_box(orlet, session, member, prefix, routine):
    if routine == "stop_addin":
        orlet.start_addin(None)
    sim.inject_fault(member, error=RuntimeError("host refused"))
    assert getattr(orlet, routine)(None) is None
    [box] = session.message_boxes
    assert box.text.startswith(prefix + "Traceback (most recent call last):\n"
                               f'  File "<orlet>", in {routine}\n')
    assert box.text.endswith("RuntimeError: host refused\n")
    assert box.title is None
    if routine == "start_addin":  # what was done before the failure stays
        assert all(session.command_definition(c[0]) for c in COMMANDS)
        assert len(orlet._handlers) == 1


def test_panel_that_cannot_be_made_ends_the_start_silently(orlet, session):
    sim.inject_result("ToolbarPanels.add", value=None)
    orlet.start_addin(None)
    assert session.message_boxes == []
    assert session.panels(PANEL_ID) == []
    assert all(session.command_definition(c[0]) for c in COMMANDS)
    assert len(orlet._handlers) == 1


def test_definition_the_host_did_not_give_fails_the_start(orlet, session):
    sim.inject_result("CommandDefinitions.addButtonDefinition", nth=2, value=None)
    orlet.start_addin(None)
    [text] = session.message_texts()
    assert text.startswith("Failed to run Add-In:\nTraceback (most recent call last):\n")
    assert text.endswith("AttributeError: 'NoneType' object has no attribute 'commandCreated'\n")
    assert orlet._handlers == []
    assert session.panels(PANEL_ID) == []


def test_failure_before_the_user_interface_shows_nothing(orlet, session):
    sim.inject_fault("Application.userInterface")
    orlet.start_addin(None)
    assert session.message_boxes == []
    assert session.command_definition(COMMANDS[0][0]) is None


def test_stop_after_a_refused_start_shows_nothing(orlet, session, monkeypatch):
    monkeypatch.setattr(orlet, "materials", None)
    orlet.start_addin(None)
    session.clear_message_boxes()
    orlet.stop_addin(object())
    assert session.message_boxes == []


def test_handler_classes_derive_from_the_host_bases(orlet):
    for name, base in [("CommandCreatedEventHandler", adsk.core.CommandCreatedEventHandler),
                       ("CommandExecuteHandler", adsk.core.CommandEventHandler),
                       ("InputChangedHandler", adsk.core.InputChangedEventHandler)]:
        cls = getattr(orlet, name)
        assert issubclass(cls, base) and cls is not base
        assert isinstance(cls(), base)


def test_a_definition_that_stays_keeps_its_handlers(orlet, session):
    orlet.start_addin(None)
    session.open_command(COMMANDS[1][0]).ok()
    held = list(orlet._handlers)
    session.clear_message_boxes()
    sim.inject_fault("CommandDefinition.deleteMe", nth=2, error=RuntimeError("busy"))
    orlet.stop_addin(None)
    [text] = session.message_texts()
    assert text.startswith("Failed to stop Add-In:\n") and text.endswith("RuntimeError: busy\n")
    # The host may still call what it holds: the handlers it calls are still ours.
    assert orlet._handlers == held
    assert [session.command_definition(c[0]) is None for c in COMMANDS] == [True, False, False]
    session.open_command(COMMANDS[1][0]).ok()
    assert session.handler_errors == []
    orlet.stop_addin(None)
    assert orlet._handlers == []
    assert all(session.command_definition(c[0]) is None for c in COMMANDS)
