// The tap-drill job: one spot drill over every face of every tapped hole, then one drilling
// operation per thread with the thread's standard tap drill, not the modelled diameter.
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "creator_holes.hpp"

namespace orlet {

namespace machining {

bool TapDrillOrder::operator()(const TapDrillKey &a, const TapDrillKey &b) const {
    // Diameter ascending, then the name by code point (UTF-8 bytes sort the same way); NaN
    // sorts after every number and equal to itself, so the order stays strict.
    if (number_before(a.first, b.first))
        return true;
    if (number_before(b.first, a.first))
        return false;
    return a.second < b.second;
}

// Every hole is spotted, threaded or not.
void TapDrillHoles::take_faces(const nb::handle &hole) {
    nb::object all_faces = record_item(hole, attr_name<"all_faces">());
    append_all(center_drill_faces, all_faces);
    ++holes;
}

// A tapped counterbore's wider faces go with its thread: the tap drill runs through the
// whole hole.
void TapDrillHoles::take_thread(const nb::handle &hole) {
    nb::object thread_data = record_item(hole, attr_name<"thread_data">());
    if (!truthy(thread_data))
        return;
    nb::object tap_drill_mm = item_at(thread_data, 2);
    double dia_cm = round6(as_double(tap_drill_mm) / 10.0) + 0.0;
    nb::object thread_name = record_item(hole, attr_name<"thread_designation">());
    nb::list &faces = groups[{dia_cm, text_utf8(thread_name)}];
    nb::object all_faces = record_item(hole, attr_name<"all_faces">());
    append_all(faces, all_faces);
}

namespace {

void add_tap_drills(const TapDrillHoles &holes, const nb::handle &setup,
                    const nb::handle &library, const nb::handle &material_db,
                    const nb::handle &ui, const nb::handle &folder_ops, const nb::handle &ops) {
    for (const auto &[key, faces] : holes.groups) {
        const auto &[dia_cm, thread_name] = key;
        nb::object tool = query_tool(library, attr_name<"drill">(), dia_cm);
        if (!tool.is_valid()) {
            message_box(ui, "Warning: No STANDARD drill tool \xC3\xB8" + fixed(dia_cm * 10.0, 3) +
                                " mm found for " + thread_name + " in selected library. Skipping.");
            continue;
        }
        add_deep_drilling(tool, "Drill For " + thread_name, true, faces, setup, material_db, ui,
                          folder_ops, ops);
    }
}

}  // namespace

nb::object create_tap_drills(const nb::handle &holes_list, TapDrillHoles *taken,
                             const nb::handle &setup, const nb::handle &library,
                             const nb::handle &material_db, const nb::handle &ui,
                             const nb::handle &folder_ops) {
    return run_creator("_helper_create_tap_drills", "Tap Drill", ui, [&](auto &ops) {
        if (!taken && !truthy(holes_list))
            return;
        TapDrillHoles own;
        TapDrillHoles &holes = taken_or_own(taken, own, holes_list, &TapDrillHoles::take_faces);
        add_spot_drill(holes.center_drill_faces, attr_name<"Center Drill (Tapped Holes)">(), setup,
                       library, material_db, ui, folder_ops, ops);
        taken_or_own(taken, own, holes_list, &TapDrillHoles::take_thread);
        add_tap_drills(holes, setup, library, material_db, ui, folder_ops, ops);
    });
}

}  // namespace machining

nb::object helper_create_tap_drills(nb::handle tapped_holes_list, nb::handle setup,
                                    nb::handle main_lib, nb::handle material_db, nb::handle ui,
                                    nb::handle folder_ops) {
    return machining::create_tap_drills(tapped_holes_list, nullptr, setup, main_lib, material_db,
                                        ui, folder_ops);
}

}  // namespace orlet
