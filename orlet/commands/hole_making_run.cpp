// The hole-making run on OK: the chosen material and library, the job switches and sizes,
// then the context and the analysis; every problem found here ends the run before the
// document is touched.
#include <cmath>
#include <optional>

#include "commands/hole_making.hpp"

namespace orlet {

namespace {

nb::object selected_name(const nb::handle &command_inputs, const char *id) {
    nb::object drop_down = command_inputs[id];
    nb::object item = drop_down.attr("selectedItem");
    return item.attr("name");
}

nb::object text_value(const nb::handle &command_inputs, const char *id) {
    nb::object field = command_inputs[id];
    return field.attr("value");
}

bool switch_on(const nb::handle &inputs, const char *id) {
    nb::object box = inputs.attr("itemById")(id);
    return truthy(box.attr("value"));
}

std::string text_of(const nb::handle &value) {
    return str_utf8(value);
}

// float(text) > 0 and finite, or the input's "Input Error" box; any failure of the conversion
// counts as a bad text.
std::optional<double> positive_number(const nb::handle &text, const char *what,
                                      const nb::handle &ui) {
    try {
        double value = as_double(nb::module_::import_("builtins").attr("float")(text));
        // "inf" converts as readily as "nan" and is no diameter either.
        if (value > 0 && std::isfinite(value))
            return value;
    } catch (nb::python_error &) {
    } catch (const std::exception &) {
    }
    message_box(
        ui,
        std::string("Invalid ") + what + ": '" + text_of(text) + "'. Must be a positive number.",
        "Input Error");
    return std::nullopt;
}

double nominal_diameter_mm(const nb::handle &designation) {
    nb::object row = module_value("THREAD_RANGES")[designation];
    return as_double(row[3]);
}

}  // namespace

void run_hole_making(const nb::handle &app, const nb::handle &ui, const nb::handle &inputs) {
    nb::object live_material_db = module_value("materials").attr("get_merged_material_db")();
    if (!truthy(live_material_db)) {
        message_box(ui, "CRITICAL: Failed to load 'materials' or Material DB is empty.");
        return;
    }
    nb::object command_inputs = module_value("_commandInputs");
    nb::object material_name = selected_name(command_inputs, "materialPreset");
    nb::object material_db = live_material_db.attr("get")(material_name);
    if (!truthy(material_db)) {
        message_box(ui, "Error: Could not find data for '" + text_of(material_name) + "'");
        return;
    }

    // The dialog stops before its library list when it found no library, and still offers OK.
    int has_library_list = PySequence_Contains(command_inputs.ptr(), nb::str("toolLibrary").ptr());
    if (has_library_list < 0)
        throw nb::python_error();
    if (!has_library_list) {
        message_box(ui, NO_TOOL_LIBRARIES_MESSAGE);
        return;
    }
    nb::object library_name = selected_name(command_inputs, "toolLibrary");
    nb::object relative_path_url = module_value("_tool_lib_paths").attr("get")(library_name);
    if (!truthy(relative_path_url)) {
        message_box(ui,
                    "Error: Could not find path for selected library: " + text_of(library_name));
        return;
    }
    nb::object library_manager =
        module_value("adsk").attr("cam").attr("CAMManager").attr("get")().attr("libraryManager");
    std::string url_string = "toollibraryroot://Local/" + text_of(relative_path_url);
    nb::object url =
        module_value("adsk").attr("core").attr("URL").attr("create")(to_str(url_string));
    nb::object main_lib = library_manager.attr("toolLibraries").attr("toolLibraryAtURL")(url);
    if (!truthy(main_lib)) {
        message_box(ui, "Error: Failed to load Tool Library:\n" + url_string);
        return;
    }

    JobSettings settings;
    settings.do_normal_drilling = switch_on(inputs, "createNormalDrillingOps");
    settings.do_tapping = switch_on(inputs, "createTappingOps");
    settings.do_bore_milling = switch_on(inputs, "createBoreMillingOps");
    settings.do_chamfer = switch_on(inputs, "createChamferOps");
    settings.do_thread_cut = switch_on(inputs, "createThreadCuttingOps");

    if (settings.do_thread_cut) {
        nb::object min_name = selected_name(command_inputs, "minThreadCut");
        nb::object max_name = selected_name(command_inputs, "maxThreadCut");
        settings.min_cutoff_dia_mm = nominal_diameter_mm(min_name);
        settings.max_cutoff_dia_mm = nominal_diameter_mm(max_name);
        if (settings.min_cutoff_dia_mm > settings.max_cutoff_dia_mm) {
            message_box(ui, "Min size (" + text_of(min_name) +
                                ") cannot be larger than Max size (" + text_of(max_name) + ").");
            return;
        }
    }
    if (settings.do_bore_milling) {
        nb::object roughing_text = text_value(command_inputs, "roughingDiaInput");
        nb::object finishing_text = text_value(command_inputs, "finishingDiaInput");
        auto roughing = positive_number(roughing_text, "Roughing Dia", ui);
        if (!roughing)
            return;
        auto finishing = positive_number(finishing_text, "Finishing Dia", ui);
        if (!finishing)
            return;
        settings.roughing_dia_mm = *roughing;
        settings.finishing_dia_mm = *finishing;
    }
    if (settings.do_chamfer) {
        nb::object chamfer_text = text_value(command_inputs, "chamferSpotDrillDia");
        auto chamfer = positive_number(chamfer_text, "Chamfer Tool Dia", ui);
        if (!chamfer)
            return;
        settings.chamfer_dia_mm = *chamfer;
    }

    nb::object context = helper_get_cam_context(app);
    if (!truthy(context))
        return;  // the context has told the user why
    nb::object setup = context["setup"];
    nb::object models = setup.attr("models");
    nb::object z_axis = context["setup_z_axis"];
    nb::object to_wcs = context["modelToWcsTransform"];
    nb::object context_ui = context["ui"];
    // Called by its name in the module, as the run's other steps read the module's state: a
    // benchmark can time the job phase on records it hands in.
    nb::object holes =
        module_value("_helper_analyze_all_holes")(setup, models, z_axis, to_wcs, context_ui);
    if (!truthy(holes)) {
        message_box(ui, "No accessible holes found.");
        return;
    }

    nb::object all_ops =
        run_hole_making_jobs(settings, holes, material_db, main_lib, context, setup, ui);
    generate_toolpaths(all_ops, context, ui);
}

}  // namespace orlet
