// The hole-making command ("Perforator"): its dialog, the run on OK, the jobs and the
// toolpath generation that ends the run.
#pragma once

#include "orlet.hpp"

namespace orlet {

// The library files under the host's local tool library folder: relative path -> itself.
nb::object get_local_tool_libraries(nb::handle ui);

// Shown when no local tool library was found: by the dialog, and by OK in a dialog that
// therefore has no library to choose.
inline constexpr const char *NO_TOOL_LIBRARIES_MESSAGE =
    "CRITICAL: No Local Tool Libraries (.json) found.\n"
    "Please check your library path:\n"
    "...\\Autodesk\\CAM360\\libraries\\Local";

// The command-created branch and the input-changed rules of the dialog.
void build_hole_making_dialog(const nb::handle &cmd, const nb::handle &inputs,
                              const nb::handle &ui);
void hole_making_input_changed(const nb::handle &cmd_input, const nb::handle &inputs);

// The execute branch: inputs, checks, context and analysis, then the jobs and generation.
void run_hole_making(const nb::handle &app, const nb::handle &ui, const nb::handle &inputs);

// What the run hands to the job phase.
struct JobSettings {
    bool do_normal_drilling = false;
    bool do_tapping = false;
    bool do_bore_milling = false;
    bool do_chamfer = false;
    bool do_thread_cut = false;
    double min_cutoff_dia_mm = 0.0;
    double max_cutoff_dia_mm = 0.0;
    double roughing_dia_mm = 0.0;
    double finishing_dia_mm = 0.0;
    double chamfer_dia_mm = 0.0;
};

// Sorts the holes into jobs and runs them; every operation the creators returned.
nb::object run_hole_making_jobs(const JobSettings &settings, const nb::handle &holes,
                                const nb::handle &material_db, const nb::handle &main_lib,
                                const nb::handle &context, const nb::handle &setup,
                                const nb::handle &ui);

// Has the host generate the toolpaths under a progress dialog, and reports the outcome.
void generate_toolpaths(const nb::handle &all_ops, const nb::handle &context, const nb::handle &ui);

}  // namespace orlet
