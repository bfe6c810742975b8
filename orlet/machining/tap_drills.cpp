// The tap-drill job: one spot drill over every face of every tapped hole, then one drilling
// operation per thread with the thread's standard tap drill, not the modelled diameter.
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "creator_steps.hpp"

namespace orlet {

namespace {

using TapDrillKey = std::pair<double, std::string>;  // tap drill (cm, 6 decimals), thread name

// Diameter ascending, then the name by code point (UTF-8 bytes sort the same way); NaN
// sorts after every number and equal to itself, so the order stays strict.
struct TapDrillOrder {
    bool operator()(const TapDrillKey &a, const TapDrillKey &b) const {
        if (number_before(a.first, b.first))
            return true;
        if (number_before(b.first, a.first))
            return false;
        return a.second < b.second;
    }
};

}  // namespace

nb::object helper_create_tap_drills(nb::handle tapped_holes_list, nb::handle setup,
                                    nb::handle main_lib, nb::handle material_db, nb::handle ui,
                                    nb::handle folder_ops) {
    using namespace machining;
    return run_creator("_helper_create_tap_drills", "Tap Drill", ui, [&](auto &ops) {
        if (!truthy(tapped_holes_list))
            return;

        // Every hole is spotted, threaded or not.
        nb::list center_drill_faces;
        for (nb::handle hole : tapped_holes_list) {
            nb::object hole_faces = hole["all_faces"];
            for (nb::handle face : hole_faces)
                center_drill_faces.append(face);
        }
        add_spot_drill(center_drill_faces, "Center Drill (Tapped Holes)", setup, main_lib,
                       material_db, ui, folder_ops, ops);

        // A tapped counterbore's wider faces go with its thread: the tap drill runs through
        // the whole hole.
        std::map<TapDrillKey, nb::list, TapDrillOrder> op_groups;
        for (nb::handle hole : tapped_holes_list) {
            nb::object thread_data = hole["thread_data"];
            if (!truthy(thread_data))
                continue;
            nb::object tap_drill_mm = thread_data[nb::int_(2)];
            double dia_cm = round6(as_double(tap_drill_mm) / 10.0) + 0.0;
            nb::object thread_name = hole["thread_designation"];
            nb::list &faces = op_groups[{dia_cm, text_utf8(thread_name)}];
            nb::object hole_faces = hole["all_faces"];
            for (nb::handle face : hole_faces)
                faces.append(face);
        }

        for (const auto &[key, faces] : op_groups) {
            const auto &[dia_cm, thread_name] = key;
            nb::object tool = query_tool(main_lib, "drill", dia_cm);
            if (!tool.is_valid()) {
                message_box(ui, "Warning: No STANDARD drill tool \xC3\xB8" +
                                    fixed(dia_cm * 10.0, 3) + " mm found for " + thread_name +
                                    " in selected library. Skipping.");
                continue;
            }
            add_deep_drilling(tool, "Drill For " + thread_name, true, faces, setup, material_db, ui,
                              folder_ops, ops);
        }
    });
}

}  // namespace orlet
