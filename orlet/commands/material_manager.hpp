// The material manager command: its dialog, its input changes (selection, new, delete,
// reset), and saving a material on OK.
#pragma once

#include <cstdint>

#include "orlet.hpp"

namespace orlet {

// Binds the manager's module functions (_mat_mgr_load_all_dbs ... _mat_mgr_refresh_ui), in
// their order, where the start-up defines them.
void bind_material_manager(nb::module_ &m);

// The command-created branch: builds the dialog on `inputs` of `cmd`.
void build_material_manager_dialog(const nb::handle &cmd, const nb::handle &inputs,
                                   const nb::handle &ui);

// The input-changed branch, for the changed input `cmd_input` of the dialog's `inputs`.
void material_manager_input_changed(const nb::handle &cmd_input, const nb::handle &inputs,
                                    const nb::handle &ui);

// The execute branch ("Save and Close"): `args` are the execute event's arguments.
void save_material(const nb::handle &args, const nb::handle &inputs, const nb::handle &ui);

// Shared between the manager's files.

// The first row of the material list; choosing it clears the editor.
inline constexpr const char *MATERIAL_PLACEHOLDER = "--- Select Material to Edit ---";

nb::object mat_mgr_load_all_dbs();
nb::object mat_mgr_format_fn_tiers(nb::handle fn_tiers_list);
nb::object mat_mgr_parse_fn_tiers(nb::handle fn_tiers_str, nb::handle ui);
void mat_mgr_populate_fields(nb::handle inputs, nb::handle material_name);
void mat_mgr_clear_fields(nb::handle inputs);
void mat_mgr_refresh_ui(nb::handle inputs, nb::handle ui);

// The placeholder row, selected, then every material name of `merged_db` in text order.
void fill_material_list(const nb::handle &list_input, const nb::handle &merged_db);

// "Delete/Reset Selected": removes the selected material from the user file after a Yes/No.
void delete_selected_material(const nb::handle &inputs, const nb::handle &ui);

// The path of the user materials file as `materials` names it (os.fspath of its
// USER_MATERIALS_PATH), or none when the module names none.
nb::object user_materials_path(const nb::handle &materials);

// The user materials file held by this window from the read of a save or a deletion to its
// replace (user_file_lock.cpp).  Made, it has waited a few seconds at most for the file.
class UserFileLock {
  public:
    explicit UserFileLock(const nb::handle &materials);
    ~UserFileLock();
    UserFileLock(const UserFileLock &) = delete;
    UserFileLock &operator=(const UserFileLock &) = delete;

    // Why the change must not be made: another save held the file past the wait.  The
    // message of a failed save, in its form; none when the file is held, or when no lock
    // can be had there at all and the change goes on without one.
    nb::object refusal() const;

  private:
    std::intptr_t lock_ = -1;  // the open lock file: a descriptor, or a handle on Windows
    bool refused_ = false;
};

}  // namespace orlet
