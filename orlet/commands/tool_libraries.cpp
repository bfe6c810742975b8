// The tool library files the host keeps in its local library folder, listed afresh at every
// opening of the hole-making dialog.
#include "commands/hole_making.hpp"

namespace orlet {

namespace {

nb::object search(const nb::handle &ui) {
    nb::object os = module_value("os");
    nb::object os_path = os.attr("path");
    nb::object app_data = os.attr("environ").attr("get")("APPDATA");
    if (!truthy(app_data)) {
        if (truthy(ui))
            message_box(ui, "Error: Could not find APPDATA environment variable.");
        return nb::dict();
    }
    nb::object local = os_path.attr("join")(app_data, "Autodesk", "CAM360", "libraries", "Local");
    if (!truthy(os_path.attr("exists")(local))) {
        if (truthy(ui))
            message_box(ui, nb::str("Error: Library path does not exist:\n") + nb::str(local));
        return nb::dict();
    }
    // glob skips names beginning with a full stop and does not enter such folders.
    nb::object pattern = os_path.attr("join")(local, "**", "*.json");
    nb::object paths = module_value("glob").attr("glob")(pattern, nb::arg("recursive") = true);
    nb::object separator = os.attr("sep");
    nb::dict found;
    for (nb::handle path : paths) {
        nb::object relative = os_path.attr("relpath")(path, local);
        nb::object relative_url = relative.attr("replace")(separator, "/");
        found[relative_url] = relative_url;
    }
    return found;
}

}  // namespace

nb::object get_local_tool_libraries(nb::handle ui) {
    nb::object found;
    nb::object report_ui = nb::borrow(ui);
    bool completed =
        run_guarded("_get_local_tool_libraries", "Failed to search for tool libraries:\n",
                    report_ui, [&] { found = search(ui); });
    return completed ? found : nb::dict();
}

}  // namespace orlet
