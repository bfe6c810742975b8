// Start-up of the add-in module: host and standard modules, our folder on the import path,
// the resources folder, the material database, then constants, the thread table, the module
// state, the functions and the handler classes, in that order.  Nothing is registered with
// the host here.
#include <tuple>

#include "commands/hole_making.hpp"
#include "commands/material_manager.hpp"
#include "module_path.hpp"
#include "orlet.hpp"

namespace orlet {

namespace {

// Binds what the later steps read back from the module: os, sys and adsk must be there before the
// path, resources and materials steps run.
void import_modules(nb::module_ &m) {
    // Importing a submodule also sets it as an attribute of its package, so adsk.core can be
    // reached through adsk below. The return values are not needed.
    nb::module_::import_("adsk.core");
    nb::module_::import_("adsk.fusion");
    nb::module_::import_("adsk.cam");
    m.attr("adsk") = nb::module_::import_("adsk");
    for (const char *name : {"traceback", "time", "math", "os", "glob"})
        m.attr(name) = nb::module_::import_(name);
    nb::object core = m.attr("adsk").attr("core");
    // A name missing from the host raises here and ends the start-up.
    for (const char *name : {"SurfaceTypes", "Curve3DTypes", "ValueInput"})
        m.attr(name) = nb::getattr(core, name);
    m.attr("defaultdict") = nb::getattr(nb::module_::import_("collections"), "defaultdict");
    m.attr("sys") = nb::module_::import_("sys");
}

// Throws a runtime error when the path is empty. add_own_folder_to_path prints it; the second try
// in bind_resources_dir lets it out.
nb::object module_file_path(nb::handle os) {
    std::string path = own_library_path();
    if (path.empty())
        throw nb::builtin_exception(nb::exception_type::runtime_error,
                                    "the loader does not know this module's file");
    return os.attr("path").attr("abspath")(to_str(path));
}

// Our folder goes on the import path once, so that `materials` beside us is found.
void add_own_folder_to_path(nb::module_ &m) {
    nb::object os = m.attr("os");
    try {
        nb::object file_path = module_file_path(os);
        // Bound as soon as it is known, so it stays set even if a later step in this block fails.
        m.attr("current_file_path") = file_path;
        nb::object folder = os.attr("path").attr("dirname")(file_path);
        m.attr("current_dir") = folder;
        nb::object path_list = m.attr("sys").attr("path");
        // Answers 1, 0 or -1, and -1 means that an interpreter error is set, so it must be tested
        // before the result is read as yes or no.
        int present = PySequence_Contains(path_list.ptr(), folder.ptr());
        if (present < 0)
            throw nb::python_error();
        // Added at the end, so folders already on the path win when a module name occurs twice. A
        // second start-up in the same interpreter finds the folder present and adds nothing.
        if (!present)
            path_list.attr("append")(folder);
    } catch (nb::python_error &e) {
        // Printed and not passed on, so loading continues; if materials then cannot be found,
        // import_materials tells the user. This handler stands before the general one because
        // python_error is itself a std::exception.
        print_line("Error in orlet sys.path: " + dorvin::error_text(e));
    } catch (const std::exception &e) {
        print_line(std::string("Error in orlet sys.path: ") + e.what());
    }
}

// Needs current_dir from add_own_folder_to_path and leaves both current_dir and RESOURCES_DIR
// bound.
void bind_resources_dir(nb::module_ &m) {
    nb::object os = m.attr("os");
    try {
        nb::object folder = m.attr("current_dir");
        m.attr("RESOURCES_DIR") = os.attr("path").attr("join")(folder, "resources");
    } catch (nb::python_error &) {
        // current_dir is unbound when finding our own path failed above: try once more.
        nb::object folder = os.attr("path").attr("dirname")(module_file_path(os));
        // Bound again for later readers. Nothing here catches a failure of this second try, so it
        // ends the start-up.
        m.attr("current_dir") = folder;
        m.attr("RESOURCES_DIR") = os.attr("path").attr("join")(folder, "resources");
    }
}

// Leaves the name materials bound either way, to the module or to None. Only an import error is
// tolerated, and that includes one raised by an import inside materials itself.
void import_materials(nb::module_ &m) {
    try {
        m.attr("materials") = nb::module_::import_("materials");
    } catch (nb::python_error &e) {
        // Any other error, such as a syntax error in the material file, stops the load with its
        // own message.
        if (!e.matches(PyExc_ImportError))
            throw;
        nb::object app = m.attr("adsk").attr("core").attr("Application").attr("get")();
        // The box needs both an application and its user interface; without them the failure
        // passes silently.
        if (truthy(app)) {
            nb::object ui = app.attr("userInterface");
            if (truthy(ui))
                message_box(ui,
                            "Fatal Error: Could not import 'materials'.\n"
                            "Make sure the file is in the same folder as this Add-In.",
                            "DORVIN TOOLS Load Error");
        }
        // Start-up goes on without the database, so code that reads this name has to allow for
        // None.
        m.attr("materials") = nb::none();
    }
}

void bind_constants(nb::module_ &m) {
    m.attr("ADDIN_NAME") = ADDIN_NAME;
    m.attr("PANEL_ID") = PANEL_ID;
    m.attr("COMMAND_ID_DRILL") = COMMAND_ID_DRILL;
    m.attr("COMMAND_NAME_DRILL") = COMMAND_NAME_DRILL;
    m.attr("COMMAND_DESC_DRILL") = COMMAND_DESC_DRILL;
    m.attr("COMMAND_ID_SEARCH") = COMMAND_ID_SEARCH;
    m.attr("COMMAND_NAME_SEARCH") = COMMAND_NAME_SEARCH;
    m.attr("COMMAND_DESC_SEARCH") = COMMAND_DESC_SEARCH;
    m.attr("COMMAND_ID_MATERIAL") = COMMAND_ID_MATERIAL;
    m.attr("COMMAND_NAME_MATERIAL") = COMMAND_NAME_MATERIAL;
    m.attr("COMMAND_DESC_MATERIAL") = COMMAND_DESC_MATERIAL;
}

// Creates empty containers at each start-up. The manager's three keys exist from the beginning
// with None, so looking them up raises no key error.
void bind_state(nb::module_ &m) {
    m.attr("_commandInputs") = nb::dict();
    m.attr("_handlers") = nb::list();
    m.attr("_tool_lib_paths") = nb::dict();
    nb::dict manager_state;
    manager_state["merged_db"] = nb::none();
    manager_state["default_db_keys"] = nb::none();
    manager_state["user_db"] = nb::none();
    m.attr("_material_manager_state") = manager_state;
}

// Host types that function parameters are declared with: they must exist when the
// functions are defined, so a host without them fails the load.
void require_host_type(nb::module_ &m, const char *module_name, const char *type_name) {
    // Works through the adsk attribute, so import_modules must have run.
    nb::object host_module = m.attr("adsk").attr(module_name);
    // The result is dropped; only the attribute error for a missing type matters.
    nb::getattr(host_module, type_name);
}

// The operation creators, in their order; each takes the holes, then what it needs.
void bind_creators(nb::module_ &m) {
    // Builds the argument list shared by four creators, which differ only in the name of the
    // first. Each argument accepts None, so the call reaches the creator and is not refused at the
    // binding.
    auto common = [](const char *holes) {
        return std::make_tuple(nb::arg(holes).none(), nb::arg("setup").none(),
                               nb::arg("mainLib").none(), nb::arg("material_db").none(),
                               nb::arg("ui").none(), nb::arg("folder_ops").none());
    };
    // Unpacks the tuple into separate arguments, as def_in_module takes them one by one. Their
    // sequence must follow the C++ parameters, because names are matched by position.
    std::apply(
        [&](auto... a) {
            def_in_module(m, "_helper_create_drilling_ops", &helper_create_drilling_ops, a...);
        },
        common("normal_holes_list"));
    std::apply(
        [&](auto... a) {
            def_in_module(m, "_helper_create_tap_drills", &helper_create_tap_drills, a...);
        },
        common("tapped_holes_list"));
    std::apply(
        [&](auto... a) {
            def_in_module(m, "_helper_create_tapping_ops", &helper_create_tapping_ops, a...);
        },
        common("tapped_holes_list"));
    std::apply(
        [&](auto... a) {
            def_in_module(m, "_helper_create_thread_milling_ops", &helper_create_thread_milling_ops,
                          a...);
        },
        common("tapped_holes_list"));
    // Has two diameters in mm ahead of ui, so the common list does not fit.
    def_in_module(m, "_helper_create_bore_milling_ops", &helper_create_bore_milling_ops,
                  nb::arg("counterbore_holes_list").none(), nb::arg("setup").none(),
                  nb::arg("mainLib").none(), nb::arg("material_db").none(),
                  nb::arg("roughing_dia_mm").none(), nb::arg("finishing_dia_mm").none(),
                  nb::arg("ui").none(), nb::arg("folder_ops").none());
    // Takes a finished spot drill tool where the others take a library, so this list is written
    // out as well.
    def_in_module(m, "_helper_create_chamfer_ops", &helper_create_chamfer_ops,
                  nb::arg("all_hole_objects").none(), nb::arg("spot_drill_tool").none(),
                  nb::arg("setup").none(), nb::arg("material_db").none(), nb::arg("ui").none(),
                  nb::arg("folder_ops").none());
}

// The host type checks stand between the definitions, so a missing type stops the load at that
// point, with the earlier functions already bound.
void bind_functions(nb::module_ &m) {
    def_in_module(m, "_get_local_tool_libraries", &get_local_tool_libraries, nb::arg("ui").none());
    require_host_type(m, "core", "CommandInputs");
    bind_material_manager(m);
    def_in_module(m, "find_active_setup", &find_active_setup, nb::arg("cam_obj").none());
    require_host_type(m, "cam", "Setup");
    def_in_module(m, "_get_folder_ops_list", &get_folder_ops_list, nb::arg("setup").none(),
                  nb::arg("folder_name").none());
    def_in_module(m, "_get_feed_for_dia", &get_feed_for_dia, nb::arg("fn_tiers").none(),
                  nb::arg("tool_dia_mm").none());
    require_host_type(m, "cam", "OperationInput");
    require_host_type(m, "cam", "Tool");
    def_in_module(m, "_apply_feeds_and_speeds", &apply_feeds_and_speeds, nb::arg("opIn").none(),
                  nb::arg("tool").none(), nb::arg("material_db").none(),
                  nb::arg("operation_type").none(), nb::arg("ui").none());
    require_host_type(m, "core", "Application");
    def_in_module(m, "_helper_get_cam_context", &helper_get_cam_context, nb::arg("app").none());
    def_in_module(m, "_helper_analyze_all_holes", &helper_analyze_all_holes,
                  nb::arg("setup").none(), nb::arg("models").none(), nb::arg("setup_z_axis").none(),
                  nb::arg("modelToWcsTransform").none(), nb::arg("ui").none());
    def_in_module(m, "_helper_get_hole_report_string", &helper_get_hole_report_string,
                  nb::arg("all_hole_objects").none(), nb::arg("setup_name").none());
    bind_creators(m);
    bind_handler_classes(m);
    def_in_module(m, "start_addin", &start_addin, nb::arg("context").none());
    def_in_module(m, "stop_addin", &stop_addin, nb::arg("context").none());
}

// The sequence matters: the path step reads the imported os and sys, the resources step reads the
// folder found by the path step, and materials is found through the extended path. An exception in
// any step skips the rest.
void init_module(nb::module_ &m) {
    import_modules(m);
    add_own_folder_to_path(m);
    bind_resources_dir(m);
    import_materials(m);
    bind_constants(m);
    // Built once per start-up and kept on the module.
    m.attr("THREAD_RANGES") = build_thread_ranges();
    bind_state(m);
    bind_functions(m);
}

}  // namespace

}  // namespace orlet

// Stands outside the namespace, so the function is named in full; its unnamed namespace does not
// hide it within this source.
DORVIN_MODULE(orlet, orlet::init_module)
