// The material database module: built-in table, user materials file, merged database.
#pragma once

#include "pyutil.hpp"

namespace dorvin::materials {

// The module whose function is running, for functions that read their state (the file
// path, the built-in table) from the module namespace at every call, as the module's own
// attributes.
nb::handle module_namespace();

nb::dict build_default_material_db();

nb::object load_user_material_db();
nb::object save_user_material_db(nb::handle user_data_dict);
nb::object get_merged_material_db();

}  // namespace dorvin::materials
