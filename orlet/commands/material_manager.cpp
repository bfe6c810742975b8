// "Manage Materials": the dialog that lists the merged material database, its editor for one
// material at a time, and the cache of the databases that the editor shows from.
#include "commands/material_manager.hpp"

namespace orlet {

namespace {

// Markup for the read-only help box under the tiers field. It describes the same comma-joined
// dia:feed text that mat_mgr_format_fn_tiers writes, so a change of that format has to reach both.
constexpr const char *HELP_TEXT =
    "<b>This is the most complex part: (Fn = Feed per Revolution)</b><br><br>The format is: "
    "<b>(Max_Dia:Feed)</b><br>Separate each pair with a comma (,) <br><br><b><u>Example "
    "(Tiered Feeds):</u></b><br><code>2:0.03, 6:0.08, 12:0.15</code><br><b>This "
    "means:</b><br>- Drills 0 - 2mm: Use 0.03 mm/rev<br>- Drills 2.01 - 6mm: Use 0.08 "
    "mm/rev<br>- Drills 6.01 - 12mm (and larger): Use 0.15 mm/rev<br><br><b><u>Example "
    "(Single Feed Rate):</u></b><br><code>999:0.1</code><br><b>This means:</b> All drills "
    "(0-999mm) will use 0.1 mm/rev.";

// Put into the tiers field by clear_fields as it stands, so it must already be in the editor's
// text form. Read as the help text explains, a 3 mm drill falls in the second tier (above 2, up to
// 4) and gets 0.06 mm/rev.
constexpr const char *NEW_MATERIAL_TIERS = "2:0.03, 4:0.06, 10:0.14";

// Works for the set of default names as well as for the user dictionary. PySequence_Contains
// answers -1 with a Python error pending; without the throw, that -1 would read as "contained" and
// the error would surface at some unrelated later call.
bool contains(const nb::handle &container, const nb::handle &key) {
    int result = PySequence_Contains(container.ptr(), key.ptr());
    if (result < 0)
        throw nb::python_error();
    return result != 0;
}

nb::object resource_path(const char *name) {
    nb::object os_path = module_value("os").attr("path");
    nb::object resources = module_value("RESOURCES_DIR");
    return os_path.attr("join")(resources, name);
}

// The dialog's addValueInput calls take their initial value as a ValueInput object, not as a plain
// number.
nb::object new_real_value(double value) {
    return module_value("adsk").attr("core").attr("ValueInput").attr("createByReal")(value);
}

// The editor's two helpers report their own failures with a box of the text alone, from a
// user interface they obtain only then; failing to obtain it reaches the caller.
void report_editor_failure(const char *where, const char *prefix, const nb::python_error &error) {
    nb::object app = module_value("adsk").attr("core").attr("Application").attr("get")();
    nb::object ui = app.attr("userInterface");
    show_failure(where, prefix, ui, error, FailureBox::WhenUiObtained);
}

// Runs the body at once, before returning, which is why the callers' lambdas may capture their
// arguments by reference. A failure ends here in a report, so whatever the caller does next still
// runs, with the editor possibly only half written.
template <class Body>
void run_editor_step(const char *where, const char *prefix, Body &&body) {
    try {
        body();
    } catch (nb::python_error &error) {
        // nb::python_error is itself a std::exception, so its handler has to stand first to keep
        // the original Python error.
        report_editor_failure(where, prefix, error);
    } catch (const std::exception &error) {
        // A failure raised in C++ is turned into a Python error here, so that both kinds go
        // through the same report.
        report_editor_failure(where, prefix, as_python_error(error));
    }
}

// The eight inputs that the editor writes; any of them may be missing.
struct EditorInputs {
    nb::object name, source, drill_vc, drill_fn_tiers, tap_vc, mill_vc, mill_fz, delete_btn;
};

// Both groups must have been found before this is called, since their children are read without a
// check. The inputs are looked up in the group that holds them: seven in the form, the delete
// button among the actions.
EditorInputs editor_inputs(const nb::object &form_group, const nb::object &btn_group) {
    nb::object form = form_group.attr("children");
    nb::object buttons = btn_group.attr("children");
    auto find = [](const nb::object &level, const char *id) {
        return nb::object(level.attr("itemById")(id));
    };
    EditorInputs found;
    found.name = find(form, "matName");
    found.source = find(form, "matSource");
    found.drill_vc = find(form, "matDrillVc");
    found.drill_fn_tiers = find(form, "matDrillFnTiers");
    found.tap_vc = find(form, "matTapVc");
    found.mill_vc = find(form, "matMillVc");
    found.mill_fz = find(form, "matMillFz");
    found.delete_btn = find(buttons, "deleteBtn");
    return found;
}

// A stored speed or feed as the editor shows it: the number as stored, or 0.0 where the entry
// holds no amount (nothing, null, no number), as for a new material.
nb::object section_value(const nb::object &section, const char *key) {
    // A missing key gives None here, which stored_amount turns down like any other entry without
    // an amount.
    nb::object stored = section.attr("get")(key);
    if (stored_amount(stored))
        return stored;
    return nb::float_(0.0);
}

// Shows one material from the cached databases. Everything is read and the source worked out
// before the first input is written, so an unknown name or a missing group leaves the editor as it
// was.
void populate_fields(const nb::handle &inputs, const nb::handle &material_name) {
    nb::object state = module_value("_material_manager_state");
    nb::object cached_db = state.attr("get")("merged_db");
    // An absent or empty merged database counts as not loaded. The reload replaces the local state
    // too, so the three lookups below come from one and the same load.
    if (!truthy(cached_db))
        state = mat_mgr_load_all_dbs();
    nb::object merged_db = state["merged_db"];
    nb::object default_keys = state["default_db_keys"];
    nb::object user_db = state["user_db"];

    nb::object mat_data = merged_db.attr("get")(material_name);
    if (!truthy(mat_data))
        return;

    // The two memberships decide the source text, the read-only name and the delete button. A name
    // in both sets is overridden, one only in the user file is custom, and one only in the
    // defaults is plain default.
    bool in_defaults = contains(default_keys, material_name);
    bool in_user = contains(user_db, material_name);
    bool is_default = in_defaults;
    bool is_custom_only = in_user && !in_defaults;
    bool is_overridden = in_user && in_defaults;
    // is_default is also true for an overridden material, so the overridden case has to be tested
    // first; otherwise its user entry would be shown as a read-only default. The text stays empty
    // for a name found in neither set.
    const char *source_text = "";
    if (is_overridden)
        source_text = "Source: User (Overriding Default)";
    else if (is_custom_only)
        source_text = "Source: User (Custom)";
    else if (is_default)
        source_text = "Source: Default (Read-Only)";

    nb::object form_group = inputs.attr("itemById")("formGroup");
    nb::object btn_group = inputs.attr("itemById")("btnGroup");
    // Only a printed line, no message box: nothing is thrown, so run_editor_step sees an ordinary
    // return.
    if (!truthy(form_group) || !truthy(btn_group)) {
        print_line("Error: Could not find formGroup or btnGroup in _mat_mgr_populate_fields");
        return;
    }
    EditorInputs editor = editor_inputs(form_group, btn_group);

    if (truthy(editor.name)) {
        editor.name.attr("value") = material_name;
        // The name is locked for every material among the defaults, overridden or not; only a
        // purely custom one can be renamed in the field.
        editor.name.attr("isReadOnly") = is_default || is_overridden;
    }
    if (truthy(editor.source))
        editor.source.attr("text") = source_text;

    // A material without one of these sections gets an empty dictionary in its place, so its
    // speeds and feeds show as 0.0 and its tiers as empty text.
    nb::object drill_data = mat_data.attr("get")("Drilling", nb::dict());
    nb::object tap_data = mat_data.attr("get")("Tapping", nb::dict());
    nb::object mill_data = mat_data.attr("get")("Milling", nb::dict());

    if (truthy(editor.drill_vc))
        editor.drill_vc.attr("value") = section_value(drill_data, "Vc");
    if (truthy(editor.drill_fn_tiers)) {
        nb::object tiers = drill_data.attr("get")("fn_tiers", nb::list());
        editor.drill_fn_tiers.attr("value") = mat_mgr_format_fn_tiers(tiers);
    }
    if (truthy(editor.tap_vc))
        editor.tap_vc.attr("value") = section_value(tap_data, "Vc");
    if (truthy(editor.mill_vc))
        editor.mill_vc.attr("value") = section_value(mill_data, "Vc");
    if (truthy(editor.mill_fz))
        editor.mill_fz.attr("value") = section_value(mill_data, "fz");
    // Comes down to whether the user file has an entry for the name: a plain default has nothing
    // to delete or reset.
    if (truthy(editor.delete_btn))
        editor.delete_btn.attr("isEnabled") = is_custom_only || is_overridden;
}

// Puts the editor in its state for a new material: name empty and editable, amounts at zero,
// sample tiers, deletion off. The list goes back to its first row as well, so that it does not
// keep naming a material the editor no longer shows.
void clear_fields(const nb::handle &inputs) {
    nb::object form_group = inputs.attr("itemById")("formGroup");
    nb::object btn_group = inputs.attr("itemById")("btnGroup");
    nb::object list_input = inputs.attr("itemById")("materialList");
    if (!truthy(form_group) || !truthy(btn_group)) {
        print_line("Error: Could not find formGroup or btnGroup in _mat_mgr_clear_fields");
        return;
    }
    EditorInputs editor = editor_inputs(form_group, btn_group);

    if (truthy(editor.name)) {
        editor.name.attr("value") = "";
        editor.name.attr("isReadOnly") = false;
    }
    if (truthy(editor.source))
        editor.source.attr("text") = "Source: New Custom Material";
    if (truthy(editor.drill_vc))
        editor.drill_vc.attr("value") = 0.0;
    if (truthy(editor.drill_fn_tiers))
        editor.drill_fn_tiers.attr("value") = NEW_MATERIAL_TIERS;
    if (truthy(editor.tap_vc))
        editor.tap_vc.attr("value") = 0.0;
    if (truthy(editor.mill_vc))
        editor.mill_vc.attr("value") = 0.0;
    if (truthy(editor.mill_fz))
        editor.mill_fz.attr("value") = 0.0;
    if (truthy(editor.delete_btn))
        editor.delete_btn.attr("isEnabled") = false;

    if (truthy(list_input)) {
        nb::object items = list_input.attr("listItems");
        nb::object count = items.attr("count");
        // An empty list has no item 0 to select. After fill_material_list, row 0 is the
        // placeholder.
        if (count > nb::int_(0)) {
            nb::object first = items.attr("item")(0);
            first.attr("isSelected") = true;
        }
    }
}

}  // namespace

// Reads the databases afresh and replaces the cache in the module. The dictionary returned is the
// cached one itself, not a copy, so a change made through it, such as the deletion's removal from
// user_db, shows in the cache too.
nb::object mat_mgr_load_all_dbs() {
    nb::object materials = module_value("materials");
    nb::object default_db;
    try {
        default_db = materials.attr("_DEFAULT_MATERIAL_DB");
    } catch (nb::python_error &error) {
        // Only a missing attribute means "no defaults", and then every user entry counts as
        // custom. Other errors go on to the caller.
        if (!error.matches(PyExc_AttributeError))
            throw;
        default_db = nb::dict();
    }
    nb::object user_db = materials.attr("load_user_material_db")();
    nb::object merged_db = materials.attr("get_merged_material_db")();

    nb::dict state;
    state["merged_db"] = merged_db;
    // Only the names are kept, since the editor asks of the defaults just whether a material is
    // among them; the values it shows come from the merged database.
    state["default_db_keys"] = nb::set(default_db.attr("keys")());
    state["user_db"] = user_db;
    // Stored last, once both loads have succeeded: a load that throws leaves the earlier cache in
    // place.
    addin_module().attr("_material_manager_state") = state;
    return state;
}

// Turns pairs into the editor's text: (2, 0.03) and (6, 0.08) become "2:0.03, 6:0.08". None and an
// empty list both give empty text. The order is that of the list; nothing is sorted here.
nb::object mat_mgr_format_fn_tiers(nb::handle fn_tiers_list) {
    if (!truthy(fn_tiers_list))
        return nb::str("");
    try {
        nb::list items;
        nb::str colon(":");
        for (nb::handle tier : fn_tiers_list) {
            // A tier that does not unpack into two values fails the whole text, not just its own
            // part: the result is then the error marker below, never a shortened list that could
            // pass for the stored one.
            nb::tuple pair = unpack_exactly(tier, 2);
            nb::object dia = pair[0];
            nb::object feed = pair[1];
            items.append(nb::str(dia) + colon + nb::str(feed));
        }
        return nb::str(", ").attr("join")(items);
    } catch (nb::python_error &) {
    } catch (const std::exception &) {
    }
    return nb::str("ERROR_FORMATTING");
}

void mat_mgr_populate_fields(nb::handle inputs, nb::handle material_name) {
    run_editor_step("_mat_mgr_populate_fields", "Failed in _mat_mgr_populate_fields:\n",
                    [&] { populate_fields(inputs, material_name); });
}

void mat_mgr_clear_fields(nb::handle inputs) {
    run_editor_step("_mat_mgr_clear_fields", "Failed in _mat_mgr_clear_fields:\n",
                    [&] { clear_fields(inputs); });
}

// Only appends, so a caller that refills a list has to clear it first, as mat_mgr_refresh_ui does.
// The placeholder is added ahead of the sorted names and so stays at index 0, the row that
// clear_fields selects.
void fill_material_list(const nb::handle &list_input, const nb::handle &merged_db) {
    nb::object items = list_input.attr("listItems");
    items.attr("add")(MATERIAL_PLACEHOLDER, true, "");
    // Python's sorted compares strings by code point, so capitals come before small letters:
    // "Steel" stands ahead of "brass".
    nb::object names = nb::module_::import_("builtins").attr("sorted")(merged_db.attr("keys")());
    for (nb::handle name : names)
        items.attr("add")(name, false, "");
}

void build_material_manager_dialog(const nb::handle &cmd, const nb::handle &inputs,
                                   const nb::handle & /*ui*/) {
    inputs.attr("addImageCommandInput")("materialLogoImage", "", resource_path("IconMat.png"));

    nb::object on_changed = module_value("InputChangedHandler")();
    cmd.attr("inputChanged").attr("add")(on_changed);
    // The event does not keep the Python handler alive by itself. Without this reference in the
    // module's list it could be collected and the dialog would stop reacting to its inputs.
    module_value("_handlers").attr("append")(on_changed);

    cmd.attr("okButtonText") = "Save and Close";

    // Loads anew at each opening, so the list and the editor start from the files as they are now
    // and not from an earlier dialog's cache.
    nb::object state = mat_mgr_load_all_dbs();
    nb::object merged_db = state["merged_db"];

    nb::object text_list =
        module_value("adsk").attr("core").attr("DropDownStyles").attr("TextListDropDownStyle");
    nb::object list_input =
        inputs.attr("addDropDownCommandInput")("materialList", "Select Material", text_list);
    fill_material_list(list_input, merged_db);

    nb::object btn_group = inputs.attr("addGroupCommandInput")("btnGroup", "Actions");
    btn_group.attr("isExpanded") = true;
    nb::object buttons = btn_group.attr("children");
    // The first false makes this a push button instead of a check box; the path names the folder
    // of its icons.
    buttons.attr("addBoolValueInput")("newBtn", "Clear for New Material", false,
                                      resource_path("newBtn"), false);
    buttons.attr("addBoolValueInput")("deleteBtn", "Delete/Reset Selected", false,
                                      resource_path("deleteBtn"), false);

    nb::object form_group = inputs.attr("addGroupCommandInput")("formGroup", "Material Editor");
    form_group.attr("isExpanded") = true;
    nb::object form = form_group.attr("children");
    nb::object name_input = form.attr("addStringValueInput")("matName", "Material Name", "");
    // Holds only until the clear at the end of this function, which makes the name editable for a
    // new material.
    name_input.attr("isReadOnly") = true;
    form.attr("addTextBoxCommandInput")("matSource", "", "Source: (Select a material)", 1, true);
    form.attr("addValueInput")("matDrillVc", "Drilling Vc (m/min)", "m/min", new_real_value(0.0));
    form.attr("addStringValueInput")("matDrillFnTiers", "Drilling Feed Tiers", "");
    form.attr("addTextBoxCommandInput")("fnTiersHelp", "", HELP_TEXT, 14, true);
    form.attr("addValueInput")("matTapVc", "Tapping Vc (m/min)", "m/min", new_real_value(0.0));
    form.attr("addValueInput")("matMillVc", "Milling Vc (m/min)", "m/min", new_real_value(0.0));
    form.attr("addValueInput")("matMillFz", "Milling Fz (mm/tooth)", "mm", new_real_value(0.0));

    // Has to come last: it finds the groups, the inputs and the list by their ids, so all must
    // exist by now. It also replaces the initial source text and fills in the sample tiers.
    mat_mgr_clear_fields(inputs);
}

void material_manager_input_changed(const nb::handle &cmd_input, const nb::handle &inputs,
                                    const nb::handle &ui) {
    nb::object input_id = cmd_input.attr("id");
    // The placeholder and an empty selection both fall through to the clear below; only a real
    // material name fills the editor and returns early.
    if (equals(input_id, "materialList")) {
        nb::object selected_item = cmd_input.attr("selectedItem");
        if (truthy(selected_item)) {
            nb::object name = selected_item.attr("name");
            if (!equals(name, MATERIAL_PLACEHOLDER)) {
                mat_mgr_populate_fields(inputs, name);
                return;
            }
        }
        mat_mgr_clear_fields(inputs);
    } else if (equals(input_id, "newBtn")) {
        mat_mgr_clear_fields(inputs);
    } else if (equals(input_id, "deleteBtn")) {
        delete_selected_material(inputs, ui);
    }
}

// The none() marks let Python callers pass None for these arguments; the formatter, for one,
// answers it with empty text.
void bind_material_manager(nb::module_ &m) {
    def_in_module(m, "_mat_mgr_load_all_dbs", &mat_mgr_load_all_dbs);
    def_in_module(m, "_mat_mgr_format_fn_tiers", &mat_mgr_format_fn_tiers,
                  nb::arg("fn_tiers_list").none());
    def_in_module(m, "_mat_mgr_parse_fn_tiers", &mat_mgr_parse_fn_tiers,
                  nb::arg("fn_tiers_str").none(), nb::arg("ui").none());
    def_in_module(m, "_mat_mgr_populate_fields", &mat_mgr_populate_fields, nb::arg("inputs").none(),
                  nb::arg("material_name").none());
    def_in_module(m, "_mat_mgr_clear_fields", &mat_mgr_clear_fields, nb::arg("inputs").none());
    def_in_module(m, "_mat_mgr_refresh_ui", &mat_mgr_refresh_ui, nb::arg("inputs").none(),
                  nb::arg("ui").none());
}

}  // namespace orlet
