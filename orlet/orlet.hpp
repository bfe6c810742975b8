// The add-in's functions, bound on the module under the same names.
#pragma once

#include <optional>

#include "host.hpp"

namespace orlet {

// Constants bound by the start-up; the commands compare against these texts.
inline constexpr const char *ADDIN_NAME = "DORVIN TOOLS";
// The texts from here on are also bound on the module by bind_constants, under the same names, so
// a change here shows on both sides.
inline constexpr const char *PANEL_ID = "DorvinToolsPanel_v1";
// An id and its display name are separate texts: this command appears as Perforator, and renaming
// it leaves the id alone.
inline constexpr const char *COMMAND_ID_DRILL = "DorvinTools_Drill_v1";
inline constexpr const char *COMMAND_NAME_DRILL = "Perforator";
inline constexpr const char *COMMAND_DESC_DRILL =
    "Automatically finds holes and creates drilling/tapping/boring/milling operations.";
inline constexpr const char *COMMAND_ID_SEARCH = "DorvinTools_Search_v1";
inline constexpr const char *COMMAND_NAME_SEARCH = "Perfoscope";
inline constexpr const char *COMMAND_DESC_SEARCH =
    "Scans the active setup and provides a summary report of all drillable holes.";
inline constexpr const char *COMMAND_ID_MATERIAL = "DorvinTools_Material_v1";
inline constexpr const char *COMMAND_NAME_MATERIAL = "Manage Materials";
inline constexpr const char *COMMAND_DESC_MATERIAL =
    "Add, edit, or delete custom material presets.";

// analysis/
nb::dict build_thread_ranges();
// Parameters are handles, which do not own a reference, so the caller must keep the objects alive
// during the call. A returned nb::object does own one.
nb::object find_active_setup(nb::handle cam_obj);
nb::object helper_get_cam_context(nb::handle app);
// Callers that use keywords need the bound spelling, which differs for the transform:
// modelToWcsTransform.
nb::object helper_analyze_all_holes(nb::handle setup, nb::handle models, nb::handle setup_z_axis,
                                    nb::handle model_to_wcs_transform, nb::handle ui);
nb::object helper_get_hole_report_string(nb::handle all_hole_objects, nb::handle setup_name);

// machining/
nb::object get_folder_ops_list(nb::handle setup, nb::handle folder_name);
// A speed or feed as a material stores it, read one way for the editor and for the feeds: the
// number when the value is a finite int or float (below zero too, which the feeds refuse);
// nothing when it is missing (none), null, a truth value, a text, a list, anything else, or
// not finite, which all mean no amount.
std::optional<double> stored_amount(const nb::handle &value);
nb::object get_feed_for_dia(nb::handle fn_tiers, nb::handle tool_dia_mm);
void apply_feeds_and_speeds(nb::handle op_in, nb::handle tool, nb::handle material_db,
                            nb::handle operation_type, nb::handle ui);
nb::object helper_create_drilling_ops(nb::handle normal_holes_list, nb::handle setup,
                                      nb::handle main_lib, nb::handle material_db, nb::handle ui,
                                      nb::handle folder_ops);
nb::object helper_create_tap_drills(nb::handle tapped_holes_list, nb::handle setup,
                                    nb::handle main_lib, nb::handle material_db, nb::handle ui,
                                    nb::handle folder_ops);
nb::object helper_create_tapping_ops(nb::handle tapped_holes_list, nb::handle setup,
                                     nb::handle main_lib, nb::handle material_db, nb::handle ui,
                                     nb::handle folder_ops);
nb::object helper_create_thread_milling_ops(nb::handle tapped_holes_list, nb::handle setup,
                                            nb::handle main_lib, nb::handle material_db,
                                            nb::handle ui, nb::handle folder_ops);
nb::object helper_create_bore_milling_ops(nb::handle counterbore_holes_list, nb::handle setup,
                                          nb::handle main_lib, nb::handle material_db,
                                          nb::handle roughing_dia_mm, nb::handle finishing_dia_mm,
                                          nb::handle ui, nb::handle folder_ops);
nb::object helper_create_chamfer_ops(nb::handle all_hole_objects, nb::handle spot_drill_tool,
                                     nb::handle setup, nb::handle material_db, nb::handle ui,
                                     nb::handle folder_ops);

// commands/
void bind_handler_classes(nb::module_ &m);
// Bound last in the start-up, after the handler classes.
void start_addin(nb::handle context);
void stop_addin(nb::handle context);
void build_hole_report_dialog(const nb::handle &cmd, const nb::handle &inputs,
                              const nb::handle &app);

}  // namespace orlet
