// "Delete/Reset Selected" in the material manager: removes the selected material's user entry
// (a built-in material goes back to its built-in data), then refills the list.
#include "commands/material_manager.hpp"

namespace orlet {

namespace {

bool contains(const nb::handle &container, const nb::handle &key) {
    int result = PySequence_Contains(container.ptr(), key.ptr());
    if (result < 0)
        throw nb::python_error();
    return result != 0;
}

void del_item(const nb::handle &map, const nb::handle &key) {
    if (PyObject_DelItem(map.ptr(), key.ptr()) != 0)
        throw nb::python_error();
}

// The steps of the deletion that read and replace the file, under its lock: the file as it is
// now, so that entries written elsewhere since the dialog opened stay in it.  Returns the pair
// (success, message) of the write, or none when the file no longer holds the name.
nb::object remove_from_user_file(const nb::object &materials, const nb::handle &name_to_delete) {
    UserFileLock lock(materials);
    nb::object refusal = lock.refusal();
    if (!refusal.is_none())
        return nb::make_tuple(false, refusal);
    nb::object state = mat_mgr_load_all_dbs();
    nb::object user_db = state["user_db"];
    if (!contains(user_db, name_to_delete))
        return nb::none();

    // The cache loses the entry only once the file has: after a failed write the editor must
    // still show the material as the file holds it, deletable.
    nb::object remaining = user_db.attr("copy")();
    del_item(remaining, name_to_delete);
    nb::tuple result = unpack_exactly(materials.attr("save_user_material_db")(remaining), 2);
    nb::object success = result[0];
    if (truthy(success))
        del_item(user_db, name_to_delete);
    return result;
}

}  // namespace

void mat_mgr_refresh_ui(nb::handle inputs, nb::handle /*ui*/) {
    nb::object list_input = inputs.attr("itemById")("materialList");
    if (!truthy(list_input))
        return;
    nb::object items = list_input.attr("listItems");
    items.attr("clear")();
    nb::object state = mat_mgr_load_all_dbs();
    nb::object merged_db = state["merged_db"];
    fill_material_list(list_input, merged_db);
    mat_mgr_clear_fields(inputs);
}

void delete_selected_material(const nb::handle &inputs, const nb::handle &ui) {
    nb::object list_input = inputs.attr("itemById")("materialList");
    if (!truthy(list_input)) {
        message_box(ui, "CRITICAL: listInput is None in deleteBtn handler.", "Debug Error");
        return;
    }
    nb::object selected_item = list_input.attr("selectedItem");
    if (!truthy(selected_item)) {
        message_box(ui, "Cannot delete. Nothing is selected in the dropdown.", "Delete Error");
        return;
    }
    nb::object name_to_delete = selected_item.attr("name");
    if (equals(name_to_delete, MATERIAL_PLACEHOLDER))
        return;

    nb::object core = module_value("adsk").attr("core");
    nb::object yes_no = core.attr("MessageBoxButtonTypes").attr("YesNoButtonType");
    nb::object question = nb::str("Are you sure you want to delete '") + name_to_delete +
                          nb::str(
                              "'?\n\n(This only deletes your custom version. If it's a "
                              "Default, it will reset.)");
    nb::object ret = ui.attr("messageBox")(question, "Confirm Deletion", yes_no);
    nb::object answer_no = core.attr("DialogResults").attr("DialogNo");
    if (equals(ret, answer_no))
        return;

    nb::object result = remove_from_user_file(module_value("materials"), name_to_delete);
    if (result.is_none()) {
        ui.attr("messageBox")(nb::str("Error: '") + name_to_delete +
                                  nb::str("' not found in user database (cannot delete)."),
                              "Error");
        return;
    }
    nb::object success = result[0];
    nb::object msg = result[1];
    if (truthy(success)) {
        ui.attr("messageBox")(nb::str("'") + name_to_delete + nb::str("' has been deleted/reset."),
                              "Success");
        mat_mgr_refresh_ui(inputs, ui);
    } else {
        ui.attr("messageBox")(nb::str("Failed to save changes:\n") + msg, "Error");
    }
}

}  // namespace orlet
