// The user materials file: load it, save it whole, and merge it over the built-in table.
// Every call goes to the file; nothing is cached.
#include "materials.hpp"

namespace dorvin::materials {

namespace {

nb::object user_materials_path() {
    return module_namespace().attr("USER_MATERIALS_PATH");
}

nb::handle builtins() {
    return nb::module_::import_("builtins");
}

nb::object open_text(const nb::handle &path, const char *mode) {
    return builtins().attr("open")(path, mode, nb::arg("encoding") = "utf-8");
}

// Closes the file whatever happened; an error while closing after a failure must not hide
// the failure itself.
void close_quietly(const nb::object &file) {
    try {
        file.attr("close")();
    } catch (nb::python_error &e) {
        if (!is_ordinary(e))
            throw;
    }
}

}  // namespace

nb::object load_user_material_db() {
    nb::object path = user_materials_path();
    nb::module_ os = nb::module_::import_("os");
    if (!truthy(os.attr("path").attr("exists")(path)))
        return nb::dict();

    nb::module_ json = nb::module_::import_("json");
    try {
        nb::object file = open_text(path, "r");
        nb::object data;
        try {
            data = json.attr("load")(file);
        } catch (...) {
            close_quietly(file);
            throw;
        }
        file.attr("close")();
        if (nb::isinstance<nb::dict>(data))
            return data;
        print_line(
            "Warning (materials): User_Materials.json does not contain a valid dictionary. "
            "Returning empty.");
        return nb::dict();
    } catch (nb::python_error &e) {
        if (!is_ordinary(e))
            throw;
        if (e.matches(json.attr("JSONDecodeError")))
            print_line("Warning (materials): User_Materials.json is corrupted. Returning empty.");
        else
            print_line("Error reading User_Materials.json: " + error_text(e));
        return nb::dict();
    }
}

// The new content goes to a sibling file first and replaces the old file only once it is
// complete, so a save that fails part-way leaves the previous presets intact.
nb::object save_user_material_db(nb::handle user_data_dict) {
    if (!PyDict_Check(user_data_dict.ptr()))
        return nb::make_tuple(false, "Data to save must be a dictionary.");

    nb::object path = user_materials_path();
    nb::module_ os = nb::module_::import_("os");
    nb::module_ json = nb::module_::import_("json");
    nb::object temp_path;
    try {
        temp_path = path + nb::str(".tmp");
        nb::object file = open_text(temp_path, "w");
        try {
            json.attr("dump")(user_data_dict, file, nb::arg("indent") = 4);
            file.attr("flush")();
            os.attr("fsync")(file.attr("fileno")());
        } catch (...) {
            close_quietly(file);
            throw;
        }
        file.attr("close")();
        os.attr("replace")(temp_path, path);
        return nb::make_tuple(true, "Materials saved successfully.");
    } catch (nb::python_error &e) {
        if (temp_path.is_valid()) {
            try {
                if (truthy(os.attr("path").attr("isfile")(temp_path)))
                    os.attr("remove")(temp_path);
            } catch (nb::python_error &cleanup) {
                if (!is_ordinary(cleanup))
                    throw;
            }
        }
        if (!is_ordinary(e))
            throw;
        if (e.matches(PyExc_PermissionError))
            return nb::make_tuple(false, nb::str("Permission denied writing to:\n") +
                                             nb::str(path) + nb::str("\nError: ") +
                                             nb::str(dorvin::exception_value(e)));
        return nb::make_tuple(
            false, nb::str("Could not write User_Materials.json.\nError: ") + nb::str(dorvin::exception_value(e)));
    }
}

nb::object get_merged_material_db() {
    nb::handle m = module_namespace();
    // A new map; its values are the built-in entry objects themselves.
    nb::object defaults = m.attr("_DEFAULT_MATERIAL_DB");
    nb::object merged = builtins().attr("dict")(defaults);
    try {
        nb::object user_db = m.attr("load_user_material_db")();
        if (truthy(user_db))
            merged.attr("update")(user_db);
    } catch (nb::python_error &e) {
        if (!is_ordinary(e))
            throw;
        print_line("Error during merge process: " + error_text(e) + ". Using default DB only.");
    }
    return merged;
}

}  // namespace dorvin::materials
