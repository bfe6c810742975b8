// The drilling job: one spot drill over every face of every hole, then one drilling
// operation per (diameter, through) group of hole segments.
#include <cmath>
#include <map>
#include <utility>

#include "creator_steps.hpp"

namespace orlet {

namespace {

using GroupKey = std::pair<double, bool>;  // diameter (cm, rounded to 6 decimals), through

// Diameter ascending, then blind before through; NaN sorts last so the order stays strict.
struct GroupOrder {
    bool operator()(const GroupKey &a, const GroupKey &b) const {
        if (number_before(a.first, b.first))
            return true;
        if (number_before(b.first, a.first))
            return false;
        return a.second < b.second;
    }
};

// Every face of every hole, hole after hole, each top to bottom.
nb::list all_faces_of(const nb::handle &holes) {
    nb::list faces;
    for (nb::handle hole : holes) {
        nb::object hole_faces = hole["all_faces"];
        for (nb::handle face : hole_faces)
            faces.append(face);
    }
    return faces;
}

}  // namespace

namespace machining {

// The spot-drill operation of the drilling and tap-drill jobs, over `faces`; nothing when the
// library has no spot drill.
void add_spot_drill(const nb::handle &faces, const char *display_name, const nb::handle &setup,
                    const nb::handle &library, const nb::handle &material_db, const nb::handle &ui,
                    const nb::handle &folder_ops, const nb::handle &ops) {
    if (nb::len(faces) == 0)
        return;
    nb::object tool = query_tool(library, "spot drill");
    if (!tool.is_valid())
        return;
    nb::object op_input = new_operation_input(setup, "drill", tool, display_name);
    write_parameter(op_input, "cycleType", "'drilling'");
    write_parameter(op_input, "holeMode", "'selection-faces'");
    write_parameter(op_input, "autoMergeHoleSegments", "true");
    write_parameter(op_input, "bottomHeight_mode", "'from hole top'");
    write_parameter(op_input, "bottomHeight_offset", "-1.0 mm");
    write_faces(op_input, "holeFaces", faces);
    apply_feeds_and_speeds(op_input, tool, material_db, nb::str("Drilling"), ui);
    add_operation(folder_ops, op_input, ops);
}

// A deep-drilling operation down to the hole bottom, with the drill tip through it or not.
void add_deep_drilling(const nb::handle &tool, const std::string &display_name, bool tip_through,
                       const nb::handle &faces, const nb::handle &setup,
                       const nb::handle &material_db, const nb::handle &ui,
                       const nb::handle &folder_ops, const nb::handle &ops) {
    nb::object op_input = new_operation_input(setup, "drill", tool, display_name);
    write_parameter(op_input, "cycleType", "'deep-drilling'");
    write_parameter(op_input, "holeMode", "'selection-faces'");
    write_parameter(op_input, "autoMergeHoleSegments", "true");
    write_parameter(op_input, "bottomHeight_mode", "'from hole bottom'");
    write_parameter(op_input, "drillTipThroughBottom", tip_through ? "true" : "false");
    write_parameter(op_input, "breakThroughDepth", "0 mm");
    write_faces(op_input, "holeFaces", faces);
    apply_feeds_and_speeds(op_input, tool, material_db, nb::str("Drilling"), ui);
    add_operation(folder_ops, op_input, ops);
}

}  // namespace machining

nb::object helper_create_drilling_ops(nb::handle normal_holes_list, nb::handle setup,
                                      nb::handle main_lib, nb::handle material_db, nb::handle ui,
                                      nb::handle folder_ops) {
    using namespace machining;
    return run_creator("_helper_create_drilling_ops", "Normal Drill", ui, [&](auto &ops) {
        if (!truthy(normal_holes_list))
            return;

        nb::list center_drill_faces = all_faces_of(normal_holes_list);
        add_spot_drill(center_drill_faces, "Center Drill (Normal Holes)", setup, main_lib,
                       material_db, ui, folder_ops, ops);

        std::map<GroupKey, nb::list, GroupOrder> op_groups;
        for (nb::handle hole : normal_holes_list) {
            nb::object segments = hole["is_through_segments"];
            for (nb::handle segment : segments) {
                nb::object face = segment["face"];
                nb::object geometry = face.attr("geometry");
                double dia = round6(as_double(geometry.attr("radius")) * 2.0);
                bool is_through = truthy(segment["is_through"]);
                op_groups[{dia + 0.0, is_through}].append(face);
            }
        }

        for (const auto &[key, faces] : op_groups) {
            const auto &[dia, is_through] = key;
            std::string size_mm = fixed(dia * 10.0, 3);
            nb::object tool = query_tool(main_lib, "drill", dia);
            if (!tool.is_valid()) {
                message_box(ui, "Warning: No drill tool \xC3\xB8" + size_mm +
                                    " mm found in selected library. Skipping.");
                continue;
            }
            add_deep_drilling(tool, "Drill \xE2\x8C\x80" + size_mm + " mm", is_through, faces,
                              setup, material_db, ui, folder_ops, ops);
        }
    });
}

}  // namespace orlet
