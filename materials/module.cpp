// Start-up of the material database module: where the user materials file lives, then the
// three functions, then the built-in table (bound last).
#include "materials.hpp"

namespace dorvin::materials {

namespace {

constexpr const char *kAppName = "DorvinTools";
constexpr const char *kUserFileName = "User_Materials.json";

// Finds (and creates when nothing is there) the per-user data folder and binds the file path.
// Any ordinary failure falls back to a file directly in the home folder.
void bind_user_file_path(nb::module_ &m, nb::handle os) {
    nb::object path = os.attr("path");
    try {
        nb::object app_data = os.attr("environ").attr("get")("APPDATA");
        m.attr("APP_DATA_DIR") = app_data;
        if (!truthy(app_data)) {
            print_line("Warning (materials): APPDATA env not found. Falling back to HOME_DIR.");
            app_data = path.attr("expanduser")("~");
            m.attr("APP_DATA_DIR") = app_data;
        }
        nb::object folder = path.attr("join")(app_data, kAppName);
        m.attr("DORVIN_DATA_FOLDER") = folder;
        // Anything already standing there, folder or file, is used as it is.
        if (!truthy(path.attr("exists")(folder)))
            os.attr("makedirs")(folder);
        m.attr("USER_MATERIALS_PATH") = path.attr("join")(folder, kUserFileName);
    } catch (nb::python_error &e) {
        if (!is_ordinary(e))
            throw;
        print_line("CRITICAL (materials): Failed to create APPDATA path: " + error_text(e) +
                   ". Falling back to HOME_DIR.");
        nb::object home = path.attr("expanduser")("~");
        m.attr("HOME_DIR") = home;
        m.attr("USER_MATERIALS_PATH") = path.attr("join")(home, kUserFileName);
    }
}

}  // namespace

nb::handle module_namespace() {
    return ModuleScope::current();
}

void init_module(nb::module_ &m) {
    nb::module_ os = nb::module_::import_("os");
    nb::module_ json = nb::module_::import_("json");
    m.attr("os") = os;
    m.attr("json") = json;
    m.attr("APP_NAME") = kAppName;
    m.attr("USER_MATERIALS_FILE_NAME") = kUserFileName;
    bind_user_file_path(m, os);
    def_in_module(m, "load_user_material_db", &load_user_material_db);
    def_in_module(m, "save_user_material_db", &save_user_material_db,
                  nb::arg("user_data_dict").none());
    def_in_module(m, "get_merged_material_db", &get_merged_material_db);
    m.attr("_DEFAULT_MATERIAL_DB") = build_default_material_db();
}

}  // namespace dorvin::materials

DORVIN_MODULE(materials, dorvin::materials::init_module)
