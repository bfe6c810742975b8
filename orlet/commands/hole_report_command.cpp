// "Perfoscope": scans the active setup once when its dialog opens and shows the report in a
// read-only text box; the dialog's only button closes it.
#include "orlet.hpp"

namespace orlet {

void build_hole_report_dialog(const nb::handle &cmd, const nb::handle &inputs,
                              const nb::handle &app) {
    nb::object os_path = module_value("os").attr("path");
    inputs.attr("addImageCommandInput")(
        "searcherLogoImage", "",
        os_path.attr("join")(module_value("RESOURCES_DIR"), "iconSearch.png"));

    nb::object report;
    nb::object context = helper_get_cam_context(app);
    if (!truthy(context)) {
        report =
            nb::str("Error: Please open a file, activate CAM workspace and a Setup with models.");
    } else {
        nb::object setup = context["setup"];
        nb::object holes =
            helper_analyze_all_holes(setup, setup.attr("models"), context["setup_z_axis"],
                                     context["modelToWcsTransform"], context["ui"]);
        nb::object name = setup.attr("name");
        if (!truthy(holes))
            report = nb::str("Perfoscope Results (Setup: {})\nNo accessible holes found...")
                         .format(name);
        else
            report = helper_get_hole_report_string(holes, name);
    }

    inputs.attr("addTextBoxCommandInput")("hole_results_textbox", "", report, 20, true);
    cmd.attr("okButtonText") = "Close";
    cmd.attr("isCancelButtonDisplayed") = false;
}

}  // namespace orlet
