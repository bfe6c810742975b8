// Registering the three commands on the add-in's panel of the CAM milling tab, and removing
// them again.
#include <array>

#include "orlet.hpp"

namespace orlet {

namespace {

// The id does triple duty: it names the command definition, the control on the panel and the icon
// folder under RESOURCES_DIR. Changing one means renaming that folder too.
struct CommandInfo {
    const char *id;
    const char *name;
    const char *description;
};

// New controls are added to the panel in this order, and command_definitions uses the same
// indexes.
constexpr std::array<CommandInfo, 3> kCommands = {{
    {COMMAND_ID_DRILL, COMMAND_NAME_DRILL, COMMAND_DESC_DRILL},
    {COMMAND_ID_SEARCH, COMMAND_NAME_SEARCH, COMMAND_DESC_SEARCH},
    {COMMAND_ID_MATERIAL, COMMAND_NAME_MATERIAL, COMMAND_DESC_MATERIAL},
}};

nb::object application() {
    return module_value("adsk").attr("core").attr("Application").attr("get")();
}

// `ui` is handed back to the caller as soon as it is known, because run_guarded holds the same
// variable for reporting a failure further down.
void register_commands(nb::object &ui) {
    nb::object app = application();
    ui = app.attr("userInterface");
    // Tested before anything is registered, so without the materials module no command appears at
    // all.
    if (module_value("materials").is_none()) {
        message_box(ui,
                    "DORVIN TOOLS Load Error: Could not load 'materials'.\n"
                    "Please ensure it is in the same folder as the Add-In.",
                    "Load Error");
        return;
    }

    nb::object definitions = ui.attr("commandDefinitions");
    // A definition left from an earlier run may still be tied to that run's handlers, so it is
    // deleted before new ones are made.
    for (const CommandInfo &command : kCommands) {
        nb::object stale = definitions.attr("itemById")(command.id);
        if (truthy(stale))
            stale.attr("deleteMe")();
    }
    std::array<nb::object, kCommands.size()> command_definitions;
    nb::object os_path = module_value("os").attr("path");
    for (size_t i = 0; i < kCommands.size(); ++i) {
        const CommandInfo &command = kCommands[i];
        // Looked up once more because a deletion may not have taken effect: a definition that is
        // still there is used again instead of adding a second one under its id.
        nb::object definition = definitions.attr("itemById")(command.id);
        if (!truthy(definition))
            definition = definitions.attr("addButtonDefinition")(
                command.id, command.name, command.description,
                os_path.attr("join")(module_value("RESOURCES_DIR"), command.id));
        command_definitions[i] = definition;
    }

    nb::object on_created = module_value("CommandCreatedEventHandler")();
    for (const nb::object &definition : command_definitions)
        definition.attr("commandCreated").attr("add")(on_created);
    // One handler serves all three commands; this reference keeps it alive for as long as the host
    // may call it.
    module_value("_handlers").attr("append")(on_created);

    nb::object workspace = ui.attr("workspaces").attr("itemById")("CAMEnvironment");
    if (!truthy(workspace)) {
        message_box(ui, "Could not find 'CAMEnvironment' workspace.", "Start-up Error");
        return;
    }
    // Without the milling tab the panel goes among the workspace's own panels, which is why
    // removal looks in both places.
    nb::object milling_tab = workspace.attr("toolbarTabs").attr("itemById")("CAMMillingTab");
    nb::object panels =
        truthy(milling_tab) ? milling_tab.attr("toolbarPanels") : workspace.attr("toolbarPanels");
    if (!truthy(panels)) {
        message_box(ui, "Could not find target 'toolbarPanels'.", "Start-up Error");
        return;
    }
    nb::object panel = panels.attr("itemById")(PANEL_ID);
    if (!truthy(panel))
        panel = panels.attr("add")(PANEL_ID, ADDIN_NAME);
    if (!truthy(panel))
        return;

    nb::object controls = panel.attr("controls");
    for (size_t i = 0; i < kCommands.size(); ++i) {
        // A control that is already on the panel is kept, not doubled, and made visible again in
        // case it was hidden.
        nb::object control = controls.attr("itemById")(kCommands[i].id);
        if (!truthy(control))
            control = controls.attr("addCommand")(command_definitions[i]);
        if (truthy(control))
            control.attr("isVisible") = true;
    }
}

// Accepts None, so callers can pass on a panel collection without testing it first.
void delete_panel_in(const nb::object &panels) {
    if (!truthy(panels))
        return;
    nb::object panel = panels.attr("itemById")(PANEL_ID);
    if (truthy(panel))
        panel.attr("deleteMe")();
}

// Definitions go first, then the handlers, then the panel. If the workspace cannot be found, the
// commands themselves are already removed by then.
void unregister_commands(nb::object &ui) {
    nb::object app = application();
    ui = app.attr("userInterface");

    nb::object definitions = ui.attr("commandDefinitions");
    for (const CommandInfo &command : kCommands) {
        nb::object definition = definitions.attr("itemById")(command.id);
        if (truthy(definition))
            definition.attr("deleteMe")();
    }
    // Only now: a definition that could not be deleted stays connected to our handlers, and
    // the host may still call them.
    addin_module().attr("_handlers") = nb::list();
    nb::object workspace = ui.attr("workspaces").attr("itemById")("CAMEnvironment");
    if (!truthy(workspace))
        return;
    // The panel may stand in the milling tab or among the workspace's own panels.
    nb::object milling_tab = workspace.attr("toolbarTabs").attr("itemById")("CAMMillingTab");
    if (truthy(milling_tab))
        delete_panel_in(milling_tab.attr("toolbarPanels"));
    delete_panel_in(workspace.attr("toolbarPanels"));
}

}  // namespace

void start_addin(nb::handle /*context*/) {
    nb::object ui;
    // `ui` is still empty here and is captured by reference, so that what register_commands
    // assigns is there for the failure report.
    run_guarded("start_addin", "Failed to run Add-In:\n", ui, [&] { register_commands(ui); });
}

void stop_addin(nb::handle /*context*/) {
    nb::object ui;
    run_guarded("stop_addin", "Failed to stop Add-In:\n", ui, [&] { unregister_commands(ui); });
}

}  // namespace orlet
