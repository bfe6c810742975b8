// The three event-handler classes.  Each is a real subclass of the host's handler base,
// made at load with type(name, (base,), namespace); __init__ and notify are ours.
#include "commands/hole_making.hpp"
#include "commands/material_manager.hpp"
#include "orlet.hpp"

namespace orlet {

namespace {

nb::object application() {
    return module_value("adsk").attr("core").attr("Application").attr("get")();
}

// The handler class is looked up in the module by the name bind_handler_class stored it under.
// Appending the instance to _handlers keeps a Python reference to it. With only the local one, it
// could be collected when this function returns, and OK would then run nothing.
void connect_execute_handler(const nb::handle &cmd) {
    nb::object on_execute = module_value("CommandExecuteHandler")();
    cmd.attr("execute").attr("add")(on_execute);
    module_value("_handlers").attr("append")(on_execute);
}

// One class serves all three commands: the id of the command's parent definition picks the dialog
// to build. A command with another id gets no dialog from here, though its execute handler is
// still connected.
void on_command_created(nb::handle /*self*/, nb::handle args) {
    nb::object ui;
    run_guarded("CommandCreatedEventHandler.notify", "Command Created Failed:\n", ui, [&] {
        nb::object cmd = args.attr("command");
        nb::object inputs = cmd.attr("commandInputs");
        nb::object cmd_id = cmd.attr("parentCommandDefinition").attr("id");
        nb::object app = application();
        ui = app.attr("userInterface");
        // Connected before any dialog is built, because a builder may return early and leave OK
        // usable. The hole-making run therefore repeats the dialog's material and library checks.
        connect_execute_handler(cmd);

        if (equals(cmd_id, COMMAND_ID_DRILL)) {
            build_hole_making_dialog(cmd, inputs, ui);
        } else if (equals(cmd_id, COMMAND_ID_SEARCH)) {
            build_hole_report_dialog(cmd, inputs, app);
        } else if (equals(cmd_id, COMMAND_ID_MATERIAL)) {
            build_material_manager_dialog(cmd, inputs, ui);
        }
    });
}

// Picks the run by the same definition id that chose the dialog. Everything is read from the
// event's own command, so nothing has to be carried over from on_command_created except what the
// builders stored in the module.
void on_command_execute(nb::handle /*self*/, nb::handle args) {
    // Obtained before the guarded block: without them nothing could report a failure.
    nb::object app = application();
    nb::object ui = app.attr("userInterface");
    run_guarded("CommandExecuteHandler.notify", "Command Execution Failed:\n", ui, [&] {
        nb::object command = args.attr("command");
        nb::object command_id = command.attr("parentCommandDefinition").attr("id");
        nb::object inputs = command.attr("commandInputs");
        if (equals(command_id, COMMAND_ID_SEARCH))
            return;  // the report needs nothing on Close
        if (equals(command_id, COMMAND_ID_DRILL)) {
            run_hole_making(app, ui, inputs);
        } else if (equals(command_id, COMMAND_ID_MATERIAL)) {
            save_material(args, inputs, ui);
        }
    });
}

// Reached from dialogs whose builder attached an InputChangedHandler. The report dialog attaches
// none, so its id has no branch here.
void on_input_changed(nb::handle /*self*/, nb::handle args) {
    nb::object app = application();
    nb::object ui = app.attr("userInterface");
    run_guarded("InputChangedHandler.notify", "Input Changed Failed:\n", ui, [&] {
        nb::object event_args =
            module_value("adsk").attr("core").attr("InputChangedEventArgs").attr("cast")(args);
        nb::object cmd_input = event_args.attr("input");
        nb::object cmd = cmd_input.attr("parentCommand");
        // Without a parent command there is neither an inputs collection nor an id to choose by,
        // so the event is dropped quietly instead of ending in an error box.
        if (!truthy(cmd))
            return;
        nb::object inputs = cmd.attr("commandInputs");
        nb::object command_id = cmd.attr("parentCommandDefinition").attr("id");
        if (equals(command_id, COMMAND_ID_DRILL)) {
            hole_making_input_changed(cmd_input, inputs);
        } else if (equals(command_id, COMMAND_ID_MATERIAL)) {
            material_manager_input_changed(cmd_input, inputs, ui);
        }
    });
}

using Notify = void (*)(nb::handle, nb::handle);

// A handler class keeps its module and its host base class in its own namespace: a handler
// the host still holds keeps the state it reads alive through references the collector sees,
// and a module copy that neither the host nor anyone else holds is freed with its classes.
constexpr const char *kModuleAttr = "_addin_module";
constexpr const char *kHostBaseAttr = "_host_base";

nb::object class_value(const nb::handle &self, const char *name) {
    nb::handle cls(reinterpret_cast<PyObject *>(Py_TYPE(self.ptr())));
    return nb::getattr(cls, name);
}

void bind_handler_class(nb::module_ &m, const char *name, const char *base_name, Notify notify) {
    nb::object base = m.attr("adsk").attr("core").attr(base_name);
    nb::dict namespace_;
    namespace_["__module__"] = nb::getattr(m, "__name__");
    namespace_["__qualname__"] = name;
    namespace_[kModuleAttr] = m;
    namespace_[kHostBaseAttr] = base;
    nb::object cls =
        nb::module_::import_("builtins").attr("type")(name, nb::make_tuple(base), namespace_);
    cls.attr("__init__") = nb::cpp_function(
        [](nb::handle self) {
            nb::object module = class_value(self, kModuleAttr);
            dorvin::ModuleScope scope(module);
            class_value(self, kHostBaseAttr).attr("__init__")(self);
        },
        nb::is_method(), nb::name("__init__"));
    cls.attr("notify") = nb::cpp_function(
        [notify](nb::handle self, nb::handle args) {
            nb::object module = class_value(self, kModuleAttr);
            dorvin::ModuleScope scope(module);
            notify(self, args);
        },
        nb::is_method(), nb::name("notify"), nb::arg("args").none());
    m.attr(name) = cls;
}

}  // namespace

// The module must already have its adsk attribute, since each base is read from adsk.core. The
// second class can share its base's name because the two live in different modules. The order of
// the three calls is free: handlers look each other up only when an event arrives.
void bind_handler_classes(nb::module_ &m) {
    bind_handler_class(m, "InputChangedHandler", "InputChangedEventHandler", &on_input_changed);
    bind_handler_class(m, "CommandCreatedEventHandler", "CommandCreatedEventHandler",
                       &on_command_created);
    bind_handler_class(m, "CommandExecuteHandler", "CommandEventHandler", &on_command_execute);
}

}  // namespace orlet
