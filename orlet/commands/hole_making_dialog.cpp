// The "Perforator" dialog: material, tool library, the five jobs and the sizes some of them
// need.  The drop-downs and text inputs are kept in _commandInputs for the run on OK.
#include <algorithm>
#include <cmath>
#include <vector>

#include "commands/hole_making.hpp"

namespace orlet {

namespace {

// Fills the dialog when its command is created, then shows or hides size inputs as check boxes
// change. The builder adds inputs in display order and stores the drop-downs and text inputs,
// keyed by id, in a dict already placed on the add-in module. It stops early without materials or
// without tool libraries, leaving that dict partly filled. Check boxes are not stored, and the
// change handler finds its inputs by id, so the id strings must agree in both functions.
constexpr const char *kPreselectedMaterial = "AL6061 (Al-Mg-Si)";

nb::object text_list_style() {
    return module_value("adsk").attr("core").attr("DropDownStyles").attr("TextListDropDownStyle");
}

nb::object add_drop_down(const nb::handle &inputs, const char *id, const char *label) {
    return inputs.attr("addDropDownCommandInput")(id, label, text_list_style());
}

// The first flag asks for a check box rather than a button; the last is its starting value, so
// every job begins unticked.
nb::object add_check_box(const nb::handle &inputs, const char *id, const char *label) {
    return inputs.attr("addBoolValueInput")(id, label, true, "", false);
}

nb::object add_hidden_text(const nb::handle &inputs, const char *id, const char *label,
                           const char *text) {
    nb::object field = inputs.attr("addStringValueInput")(id, label, text);
    field.attr("isVisible") = false;
    return field;
}

void select_item(const nb::handle &drop_down, Py_ssize_t index) {
    nb::object item = drop_down.attr("listItems").attr("item")(index);
    item.attr("isSelected") = true;
}

Py_ssize_t item_count(const nb::handle &drop_down) {
    nb::object count = drop_down.attr("listItems").attr("count");
    return host_index(count, "listItems.count");
}

// Iterating a Python dict yields its keys, so a dict passed here gives a new list of its names in
// order.
nb::object sorted_list(const nb::handle &values) {
    return nb::module_::import_("builtins").attr("sorted")(values);
}

// The designations sorted by nominal diameter (stable, so equal sizes keep table order).
std::vector<nb::object> designations_by_nominal_diameter() {
    std::vector<std::pair<double, nb::object>> rows;
    for (nb::handle item : module_value("THREAD_RANGES").attr("items")()) {
        nb::object designation = item[0];
        nb::object row = item[1];
        // The key is converted to a double once per row, so sorting needs no further Python calls
        // for it.
        rows.emplace_back(as_double(row[3]), designation);
    }
    // Only the diameters are compared: rows of 12, 10 and 12 come out as 10, then the first 12,
    // then the second.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &a, const auto &b) { return number_before(a.first, b.first); });
    std::vector<nb::object> designations;
    for (auto &row : rows)
        designations.push_back(row.second);
    return designations;
}

void set_visibility_of(const nb::handle &inputs, const char *id, const nb::handle &visible) {
    nb::object found = inputs.attr("itemById")(id);
    // An id the dialog does not hold is skipped instead of raising an error.
    if (truthy(found))
        found.attr("isVisible") = visible;
}

}  // namespace

void build_hole_making_dialog(const nb::handle &cmd, const nb::handle &inputs,
                              const nb::handle &ui) {
    nb::object on_changed = module_value("InputChangedHandler")();
    cmd.attr("inputChanged").attr("add")(on_changed);
    // The list keeps a reference after this function returns; without one Python could free the
    // handler while the dialog still needs it.
    module_value("_handlers").attr("append")(on_changed);

    // A fresh dict for each dialog, so no input of an earlier one can be picked up.
    nb::dict command_inputs;
    addin_module().attr("_commandInputs") = command_inputs;

    nb::object os_path = module_value("os").attr("path");
    inputs.attr("addImageCommandInput")(
        "logoImage", "", os_path.attr("join")(module_value("RESOURCES_DIR"), "icon.png"));

    nb::object material_db = module_value("materials").attr("get_merged_material_db")();
    if (!truthy(material_db)) {
        message_box(ui, "CRITICAL: Failed to load 'materials' or Material DB is empty.");
        cmd.attr("cancelButtonText") = "Close";
        return;
    }
    nb::object materials = add_drop_down(inputs, "materialPreset", "Material Preset");
    nb::object material_items = materials.attr("listItems");
    bool preselected = false;
    for (nb::handle name : sorted_list(material_db)) {
        bool is_default = equals(name, kPreselectedMaterial);
        preselected = preselected || is_default;
        material_items.attr("add")(name, is_default, "");
    }
    // Reached when the preferred name is not in the database: the first name in sorted order is
    // selected instead.
    if (!preselected && item_count(materials) > 0)
        select_item(materials, 0);
    command_inputs["materialPreset"] = materials;

    nb::object libraries = get_local_tool_libraries(ui);
    // Stored before the check below, so an empty result also replaces what an earlier dialog left.
    addin_module().attr("_tool_lib_paths") = libraries;
    if (!truthy(libraries)) {
        message_box(ui, NO_TOOL_LIBRARIES_MESSAGE);
        cmd.attr("cancelButtonText") = "Close";
        return;
    }
    nb::object library_list = add_drop_down(inputs, "toolLibrary", "Tool Library");
    nb::object library_items = library_list.attr("listItems");
    for (nb::handle name : sorted_list(libraries))
        library_items.attr("add")(name, false, "");
    if (item_count(library_list) > 0)
        select_item(library_list, 0);
    command_inputs["toolLibrary"] = library_list;

    add_check_box(inputs, "createNormalDrillingOps", "Drilling");
    add_check_box(inputs, "createThreadCuttingOps", "Thread Cutting");

    nb::object min_thread = add_drop_down(inputs, "minThreadCut", "Min Thread Cut Size");
    nb::object max_thread = add_drop_down(inputs, "maxThreadCut", "Max Thread Cut Size");
    nb::object min_items = min_thread.attr("listItems");
    nb::object max_items = max_thread.attr("listItems");
    for (const nb::object &designation : designations_by_nominal_diameter()) {
        // This is a substring test, so a longer designation such as M12x1.5 matches too. The
        // result -1 means Python raised an error; it must be thrown on, as the test against 0
        // below would take it for a match.
        int contains = PySequence_Contains(designation.ptr(), nb::str("M12").ptr());
        if (contains < 0)
            throw nb::python_error();
        min_items.attr("add")(designation, contains != 0, "");
        max_items.attr("add")(designation, false, "");
    }
    // The designations ascend by diameter, so the last is the largest: with 20 entries, index 19.
    select_item(max_thread, item_count(max_thread) - 1);
    // Hidden to match the unticked Thread Cutting box; the change handler reveals both.
    min_thread.attr("isVisible") = false;
    max_thread.attr("isVisible") = false;
    command_inputs["minThreadCut"] = min_thread;
    command_inputs["maxThreadCut"] = max_thread;

    add_check_box(inputs, "createTappingOps", "Tapping (H6)");
    add_check_box(inputs, "createBoreMillingOps", "Bore Milling");
    command_inputs["roughingDiaInput"] =
        add_hidden_text(inputs, "roughingDiaInput", "Roughing Endmill Dia (mm)", "10");
    command_inputs["finishingDiaInput"] =
        add_hidden_text(inputs, "finishingDiaInput", "Finishing Endmill Dia (mm)", "10");

    // C2 B0 is the degree sign in UTF-8.
    add_check_box(inputs, "createChamferOps", "Chamfer 45\xC2\xB0 (G82)");
    // Starts empty, unlike the two end mill sizes, which start at 10.
    command_inputs["chamferSpotDrillDia"] =
        add_hidden_text(inputs, "chamferSpotDrillDia", "Chamfer Tool Dia (mm)", "");
}

// Each job's size inputs are shown only while its check box is ticked.
void hole_making_input_changed(const nb::handle &cmd_input, const nb::handle &inputs) {
    nb::object id = cmd_input.attr("id");
    if (equals(id, "createBoreMillingOps")) {
        // Read only inside the matching branch, where the input is known to be a check box. Its
        // state is passed on as the visibility, and hiding a field leaves its content alone.
        nb::object visible = cmd_input.attr("value");
        set_visibility_of(inputs, "roughingDiaInput", visible);
        set_visibility_of(inputs, "finishingDiaInput", visible);
    }
    if (equals(id, "createChamferOps")) {
        nb::object visible = cmd_input.attr("value");
        set_visibility_of(inputs, "chamferSpotDrillDia", visible);
    }
    if (equals(id, "createThreadCuttingOps")) {
        nb::object visible = cmd_input.attr("value");
        set_visibility_of(inputs, "minThreadCut", visible);
        set_visibility_of(inputs, "maxThreadCut", visible);
    }
}

}  // namespace orlet
