"""Commands driven like a user: created -> input changed -> OK, and what the host refuses."""

import adsk.core as core
import pytest
from adsk._host import sim

from sim.session import Session


def _handler(base, notify):
    # The add-in builds its handler classes this way: type(name, (host_base,), namespace).
    def __init__(self):
        base.__init__(self)
    return type(f"My{base.__name__}", (base,), {"__init__": __init__, "notify": notify})()


def _define(session, command_id, on_created):
    definition = session.ui.commandDefinitions.addButtonDefinition(
        command_id, "Demo", "A demo command", "")
    definition.commandCreated.add(_handler(core.CommandCreatedEventHandler, on_created))
    return definition


def test_round_trip_created_input_changed_ok(session):
    seen = []

    def on_changed(self, args):
        args = core.InputChangedEventArgs.cast(args)
        seen.append(("changed", args.input.id))
        inputs = args.input.parentCommand.commandInputs
        if args.input.id == "useSize":
            inputs.itemById("size").isVisible = args.input.value

    def on_execute(self, args):
        inputs = args.command.commandInputs
        seen.append(("execute", inputs.itemById("useSize").value,
                     inputs.itemById("size").value,
                     inputs.itemById("kind").selectedItem.name))

    def on_destroy(self, args):
        seen.append(("destroy", args.firingEvent.name))

    def on_created(self, args):
        cmd = args.command
        assert cmd.parentCommandDefinition.id == "Demo_v1"
        seen.append(("created",))
        cmd.inputChanged.add(_handler(core.InputChangedEventHandler, on_changed))
        cmd.execute.add(_handler(core.CommandEventHandler, on_execute))
        cmd.destroy.add(_handler(core.CommandEventHandler, on_destroy))
        inputs = cmd.commandInputs
        inputs.addBoolValueInput("useSize", "Use size", True, "", False)
        inputs.addStringValueInput("size", "Size (mm)", "10").isVisible = False
        kind = inputs.addDropDownCommandInput("kind", "Kind",
                                              core.DropDownStyles.TextListDropDownStyle)
        for name in ("a", "b", "c"):
            kind.listItems.add(name, name == "a", "")

    _define(session, "Demo_v1", on_created)
    dialog = session.open_command("Demo_v1")

    with pytest.raises(RuntimeError, match="hidden"):
        dialog.type_text("size", "12")          # a user cannot type into a hidden input
    assert dialog.check("useSize", True)
    dialog.type_text("size", "12")
    assert not dialog.select("kind", "a")       # already selected: no event
    dialog.select("kind", "c")
    args = dialog.ok()

    assert args.isValidResult and dialog.closed
    assert seen == [("created",), ("changed", "useSize"), ("changed", "size"),
                    ("changed", "kind"), ("execute", True, "12", "c"),
                    ("destroy", "destroy")]


def test_ok_with_invalid_result_keeps_dialog_open(session):
    def on_created(self, args):
        def refuse(self, args):
            args.isValidResult = False
        args.command.execute.add(_handler(core.CommandEventHandler, refuse))

    _define(session, "Refuse_v1", on_created)
    dialog = session.open_command("Refuse_v1")
    assert dialog.ok().isValidResult is False
    assert not dialog.closed
    dialog.cancel()
    assert dialog.closed


def test_escaping_exception_is_recorded_and_reraised(session):
    def on_created(self, args):
        raise ValueError("boom")

    _define(session, "Boom_v1", on_created)
    with pytest.raises(ValueError, match="boom"):
        session.open_command("Boom_v1")
    assert [type(e) for e in session.handler_errors] == [ValueError]


def test_event_refuses_a_handler_of_the_wrong_kind(session):
    definition = _define(session, "Kinds_v1", lambda self, args: None)
    with pytest.raises(TypeError):
        definition.commandCreated.add(_handler(core.CommandEventHandler, lambda s, a: None))
    with pytest.raises(TypeError):
        definition.commandCreated.add(object())


def test_single_select_drop_down_keeps_one_selection(session):
    def on_created(self, args):
        inputs = args.command.commandInputs
        single = inputs.addDropDownCommandInput("one", "One",
                                                core.DropDownStyles.TextListDropDownStyle)
        items = single.listItems
        items.add("first", True, "")
        items.add("second", True, "")           # adding selected takes the selection over
        items.add("third", False, "")
        assert [i.isSelected for i in items] == [False, True, False]
        items.item(2).isSelected = True
        assert single.selectedItem.name == "third" and items.item(2).index == 2
        items.item(2).isSelected = False
        assert single.selectedItem is None
        items.clear()
        assert items.count == 0 and items.item(0) is None

        many = inputs.addDropDownCommandInput("many", "Many",
                                              core.DropDownStyles.CheckBoxDropDownStyle)
        many.listItems.add("x", True, "")
        many.listItems.add("y", True, "")
        assert [i.isSelected for i in many.listItems] == [True, True]

    _define(session, "Drop_v1", on_created)
    session.open_command("Drop_v1")


def test_input_ids_unique_per_command_and_look_up_per_level(session):
    def on_created(self, args):
        inputs = args.command.commandInputs
        group = inputs.addGroupCommandInput("form", "Form")
        inner = group.children.addStringValueInput("name", "Name", "")
        assert inner.parentCommandInput is group
        assert group.children.itemById("name") is inner
        assert inputs.itemById("name") is None          # only the group's level has it
        with pytest.raises(RuntimeError):
            inputs.addStringValueInput("name", "Again", "")

    _define(session, "Ids_v1", on_created)
    dialog = session.open_command("Ids_v1")
    dialog.input("form").isVisible = False
    with pytest.raises(RuntimeError, match="hidden"):
        dialog.type_text("name", "x")                   # its group is hidden


def test_missing_image_file_fails_like_the_host(session, tmp_path):
    image = tmp_path / "icon.png"
    image.write_bytes(b"\x89PNG")

    def on_created(self, args):
        inputs = args.command.commandInputs
        inputs.addImageCommandInput("logo", "", str(image))
        with pytest.raises(RuntimeError, match="resource not found"):
            inputs.addImageCommandInput("missing", "", str(tmp_path / "nope.png"))

    _define(session, "Img_v1", on_created)
    session.open_command("Img_v1")


def test_strict_members_and_positional_arguments(session):
    ui = session.ui
    with pytest.raises(AttributeError):
        ui.noSuchMember
    with pytest.raises(AttributeError):
        ui.userName = "x"                               # not a writable property
    with pytest.raises(TypeError):
        ui.messageBox(text="keywords are refused")
    with pytest.raises(TypeError):
        ui.messageBox(42)


def test_fault_fires_on_the_nth_use_only(session):
    definitions = session.ui.commandDefinitions
    sim.inject_fault("CommandDefinitions.itemById", nth=2, error=RuntimeError("injected"))
    assert definitions.itemById("A") is None
    with pytest.raises(RuntimeError, match="injected"):
        definitions.itemById("B")
    assert definitions.itemById("C") is None
    assert sim.count("CommandDefinitions.itemById") == 3


@pytest.mark.parametrize("layout, tab_found, workspace_found", [
    ("default", True, True), ("no_tab", False, True), ("no_workspace", None, False)])
def test_ui_layouts(appdata, layout, tab_found, workspace_found):
    with Session(appdata, ui_layout=layout) as session:
        workspace = session.ui.workspaces.itemById("CAMEnvironment")
        assert bool(workspace) is workspace_found
        if workspace:
            assert bool(workspace.toolbarTabs.itemById("CAMMillingTab")) is tab_found
            assert workspace.toolbarPanels.count > 0
    assert core.Application.get() is None


def test_panel_delete_removes_its_controls(session):
    definition = session.ui.commandDefinitions.addButtonDefinition("Btn_v1", "B", "t", "")
    panels = session.ui.workspaces.itemById("CAMEnvironment").toolbarTabs.itemById(
        "CAMMillingTab").toolbarPanels
    panel = panels.add("MyPanel", "Mine")
    with pytest.raises(RuntimeError):
        panels.add("MyPanel", "Again")
    control = panel.controls.addCommand(definition)
    assert panel.controls.itemById("Btn_v1") is control and control.isVisible
    panel.deleteMe()
    assert panels.itemById("MyPanel") is None and not control.isValid
    definition.deleteMe()
    assert session.ui.commandDefinitions.itemById("Btn_v1") is None
    with pytest.raises(RuntimeError):
        panels.add("Again", "Again").controls.addCommand(definition)
