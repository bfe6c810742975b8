// The drilling job: one spot drill over every face of every hole, then one drilling
// operation per (diameter, through) group of hole segments.
#include <cmath>
#include <map>
#include <utility>

#include "creator_holes.hpp"

namespace orlet {

namespace machining {

// Orders the groups by diameter and, at equal diameter, puts false before true, so a blind group
// comes before the through group: (0.5, false), (0.5, true), (0.6, false). add_drills walks its
// map in this order, which makes it the order in which the operations are added.
bool DrillGroupOrder::operator()(const DrillGroupKey &a, const DrillGroupKey &b) const {
    // NaN sorts last so the order stays strict.
    if (number_before(a.first, b.first))
        return true;
    if (number_before(b.first, a.first))
        return false;
    return a.second < b.second;
}

// Feeds only the spot-drill list. This step counts the hole and take_segments does not, so a hole
// that goes through both is counted once.
void DrillingHoles::take_faces(const nb::handle &hole) {
    nb::object all_faces = record_item(hole, attr_name<"all_faces">());
    append_all(center_drill_faces, all_faces);
    ++holes;
}

// Each segment keeps its own through flag, so one hole can put its faces into several groups of
// add_drills, for example a blind wide segment and a through narrow one.
void DrillingHoles::take_segments(const nb::handle &hole) {
    nb::object is_through_segments = record_item(hole, attr_name<"is_through_segments">());
    for_each_item(is_through_segments, [&](const nb::object &segment) {
        nb::object face = record_item(segment, attr_name<"face">());
        nb::object through = record_item(segment, attr_name<"is_through">());
        segments.push_back({face, truthy(through)});
    });
}

// Takes every face but the last, for spotting and for drilling, and counts the hole itself, so
// take_faces must not be run on the same hole as well.
void DrillingHoles::take_counterbore_over_tap(const nb::handle &all_faces) {
    // The length is made signed before the subtraction: an empty list gives -1 and the loop does
    // not run, where an unsigned length would wrap to a huge count. Three faces give 2, so faces 0
    // and 1 are taken.
    Py_ssize_t wider = static_cast<Py_ssize_t>(nb::len(all_faces)) - 1;
    for (Py_ssize_t i = 0; i < wider; ++i) {
        nb::object face = item_at(all_faces, i);
        append(center_drill_faces, face);
        // Recorded as not through whatever the hole does further down, so the drill tip is not
        // sent past the end of these faces.
        segments.push_back({face, false});
    }
    ++holes;
}

// The spot-drill operation of the drilling and tap-drill jobs, over `faces`; nothing when the
// library has no spot drill.
void add_spot_drill(const nb::handle &faces, nb::handle display_name, const nb::handle &setup,
                    const nb::handle &library, const nb::handle &material_db, const nb::handle &ui,
                    const nb::handle &folder_ops, const nb::handle &ops) {
    if (nb::len(faces) == 0)
        return;
    nb::object tool = query_tool(library, attr_name<"spot drill">());
    if (!tool.is_valid())
        return;
    nb::object op_input = new_operation_input(setup, attr_name<"drill">(), tool, display_name);
    nb::object parameters = op_input.attr(attr_name<"parameters">());
    // The values are host expressions: a text value carries its own single quotes inside the
    // string, while true and lengths such as -1.0 mm go without. A missing parameter throws here,
    // before add_operation, so a half-set input is never added.
    write_parameter(parameters, attr_name<"cycleType">(), attr_name<"'drilling'">());
    write_parameter(parameters, attr_name<"holeMode">(), attr_name<"'selection-faces'">());
    write_parameter(parameters, attr_name<"autoMergeHoleSegments">(), attr_name<"true">());
    write_parameter(parameters, attr_name<"bottomHeight_mode">(), attr_name<"'from hole top'">());
    // The depth is counted from the hole top, 1 mm down, and so does not depend on how deep the
    // hole is.
    write_parameter(parameters, attr_name<"bottomHeight_offset">(), attr_name<"-1.0 mm">());
    write_faces(parameters, attr_name<"holeFaces">(), faces);
    // Must come before the add, since it writes to the input. Its failures are reported in a box
    // of their own, and the operation is still added.
    apply_feeds_and_speeds(op_input, tool, material_db, attr_name<"Drilling">(), ui);
    add_operation(folder_ops, op_input, ops);
}

// A deep-drilling operation down to the hole bottom, with the drill tip through it or not.
void add_deep_drilling(const nb::handle &tool, const std::string &display_name, bool tip_through,
                       const nb::handle &faces, const nb::handle &setup,
                       const nb::handle &material_db, const nb::handle &ui,
                       const nb::handle &folder_ops, const nb::handle &ops) {
    nb::object op_input = new_operation_input(setup, attr_name<"drill">(), tool, display_name);
    nb::object parameters = op_input.attr(attr_name<"parameters">());
    write_parameter(parameters, attr_name<"cycleType">(), attr_name<"'deep-drilling'">());
    write_parameter(parameters, attr_name<"holeMode">(), attr_name<"'selection-faces'">());
    write_parameter(parameters, attr_name<"autoMergeHoleSegments">(), attr_name<"true">());
    write_parameter(parameters, attr_name<"bottomHeight_mode">(),
                    attr_name<"'from hole bottom'">());
    // The one parameter here that differs between a through and a blind group.
    write_parameter(parameters, attr_name<"drillTipThroughBottom">(),
                    tip_through ? attr_name<"true">() : attr_name<"false">());
    write_parameter(parameters, attr_name<"breakThroughDepth">(), attr_name<"0 mm">());
    write_faces(parameters, attr_name<"holeFaces">(), faces);
    apply_feeds_and_speeds(op_input, tool, material_db, attr_name<"Drilling">(), ui);
    add_operation(folder_ops, op_input, ops);
}

namespace {

// One drilling operation per (diameter, through) group of the segments, in key order.
void add_drills(const DrillingHoles &holes, const nb::handle &setup, const nb::handle &library,
                const nb::handle &material_db, const nb::handle &ui, const nb::handle &folder_ops,
                const nb::handle &ops) {
    std::map<DrillGroupKey, nb::list, DrillGroupOrder> op_groups;
    for (const DrillingHoles::Segment &segment : holes.segments) {
        nb::object geometry = nb::getattr(segment.face, attr_name<"geometry">());
        nb::object radius = nb::getattr(geometry, attr_name<"radius">());
        // From radius to diameter, still in cm. Rounding before the value becomes a key lets faces
        // whose diameters differ only by floating-point noise share one operation.
        double dia = round6(host_number(radius, "geometry.radius") * 2.0);
        // Adding 0.0 turns a negative zero into plain zero and changes no other value. The first
        // face of a group creates its empty list.
        append(op_groups[{dia + 0.0, segment.is_through}], segment.face);
    }

    for (const auto &[key, faces] : op_groups) {
        const auto &[dia, is_through] = key;
        // Only the text is in mm; the tool query below takes the key's cm. A key of 0.635 is shown
        // as 6.350.
        std::string size_mm = fixed(dia * 10.0, 3);
        nb::object tool = query_tool(library, attr_name<"drill">(), dia);
        // A missing size costs only its own group: the user is told and the remaining groups are
        // still drilled.
        if (!tool.is_valid()) {
            message_box(ui, "Warning: No drill tool \xC3\xB8" + size_mm +
                                " mm found in selected library. Skipping.");
            continue;
        }
        add_deep_drilling(tool, "Drill \xE2\x8C\x80" + size_mm + " mm", is_through, faces,
                          setup, material_db, ui, folder_ops, ops);
    }
}

}  // namespace

nb::object create_drilling_ops(const nb::handle &holes_list, DrillingHoles *taken,
                               const nb::handle &setup, const nb::handle &library,
                               const nb::handle &material_db, const nb::handle &ui,
                               const nb::handle &folder_ops) {
    return run_creator("_helper_create_drilling_ops", "Normal Drill", ui, [&](auto &ops) {
        // The list is tested only when no collected holes were handed in. Returning here gives the
        // caller an empty collection, not a null object.
        if (!taken && !truthy(holes_list))
            return;
        DrillingHoles own;
        DrillingHoles &holes = taken_or_own(taken, own, holes_list, &DrillingHoles::take_faces);
        add_spot_drill(holes.center_drill_faces, attr_name<"Center Drill (Normal Holes)">(), setup,
                       library, material_db, ui, folder_ops, ops);
        // The segments are read only after the spot drill has been added, so a failure on a bad
        // segment record still leaves that operation in the result. The returned reference is not
        // needed, as holes already names the same object.
        taken_or_own(taken, own, holes_list, &DrillingHoles::take_segments);
        add_drills(holes, setup, library, material_db, ui, folder_ops, ops);
    });
}

}  // namespace machining

nb::object helper_create_drilling_ops(nb::handle normal_holes_list, nb::handle setup,
                                      nb::handle main_lib, nb::handle material_db, nb::handle ui,
                                      nb::handle folder_ops) {
    // The null pointer means that nothing was collected beforehand, so the holes are read from the
    // list.
    return machining::create_drilling_ops(normal_holes_list, nullptr, setup, main_lib, material_db,
                                          ui, folder_ops);
}

}  // namespace orlet
