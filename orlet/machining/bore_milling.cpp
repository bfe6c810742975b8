// The bore-milling job: one roughing and one finishing pass with flat end mills, over the top
// face of every counterbored hole of the job that the pass's end mill fits inside.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "creator_holes.hpp"

namespace orlet {

namespace {

using machining::write_parameter;

// The heights shared by both passes: from the hole's top down to its bottom.
void write_heights(const nb::object &parameters) {
    write_parameter(parameters, attr_name<"topHeight_mode">(), attr_name<"'from hole top'">());
    write_parameter(parameters, attr_name<"topHeight_offset">(), attr_name<"0 mm">());
    write_parameter(parameters, attr_name<"bottomHeight_mode">(),
                    attr_name<"'from hole bottom'">());
    write_parameter(parameters, attr_name<"bottomHeight_offset">(), attr_name<"0 mm">());
}

// The top face of one hole of the job and its diameter in mm, rounded as the analysis rounds
// it, so that the job's roughing rule and the passes' fit agree.
struct Bore {
    nb::object top_face;
    double diameter_mm;
};

// The top faces that a mill of `mill_mm` fits inside, in the holes' order: wider than the mill
// by more than the margin of the job's roughing rule.  A mill that is not narrower would cut
// into the bore's wall, so those bores are left out of the pass, with one warning per bore
// diameter, smallest first.
nb::list faces_wider_than(const std::vector<Bore> &bores, double mill_mm, const char *pass,
                          const nb::handle &ui) {
    nb::list fitting;
    std::set<double, decltype(&number_before)> too_narrow(&number_before);
    for (const Bore &bore : bores) {
        if (bore.diameter_mm > mill_mm + 1e-06)
            append(fitting, bore.top_face);
        else
            too_narrow.insert(bore.diameter_mm);
    }
    for (double diameter_mm : too_narrow)
        message_box(ui, std::string("Warning: ") + pass + " End Mill \xC3\xB8" + fixed(mill_mm, 2) +
                            " mm is too large for bore \xC3\xB8" + fixed(diameter_mm, 2) +
                            " mm. Skipping " + pass + " (Bore) on that bore.");
    return fitting;
}

}  // namespace

namespace machining {

void TopFaces::take(const nb::handle &hole) {
    nb::object all_faces = record_item(hole, attr_name<"all_faces">());
    ++holes;
    if (!truthy(all_faces))
        return;
    nb::object top_face = item_at(all_faces, 0);
    faces.push_back(top_face);
}

namespace {

// The two end mills, looked up before anything is built; the finishing one is no tool (as
// query_tool gives it) when the library has none.  Nothing when the roughing one is missing,
// after the warning.
struct BoreTools {
    nb::object roughing;
    nb::object finishing;
};

std::optional<BoreTools> find_bore_tools(const nb::handle &library, double roughing_mm,
                                         double finishing_mm, const nb::handle &ui) {
    double roughing_dia_cm = roughing_mm / 10.0;
    double finishing_dia_cm = finishing_mm / 10.0;

    // Both tools are found before anything is built: without the roughing end mill the
    // job is not worth starting.
    nb::object roughing_tool = query_tool(library, attr_name<"flat end mill">(), roughing_dia_cm);
    if (!roughing_tool.is_valid()) {
        message_box(ui, "Warning: Roughing End Mill \xC3\xB8" + fixed(roughing_mm, 2) +
                            " mm not found in selected library. Skipping Bore Milling.");
        return std::nullopt;
    }
    nb::object finishing_tool;
    if (std::abs(finishing_dia_cm - roughing_dia_cm) < 1e-06) {
        finishing_tool = roughing_tool;
    } else {
        finishing_tool = query_tool(library, attr_name<"flat end mill">(), finishing_dia_cm);
        if (!finishing_tool.is_valid())
            // Without it the bore keeps the roughing pass's stock and ends undersize.
            message_box(ui,
                        "Warning: Finishing End Mill \xC3\xB8" + fixed(finishing_mm, 2) +
                            " mm not found in selected library. Skipping Finishing (Bore).");
    }

    return BoreTools{roughing_tool, finishing_tool};
}

// The roughing and finishing passes over the top faces that each end mill fits inside.
void add_bore_passes(const BoreTools &tools, const TopFaces &holes, double roughing_mm,
                     double finishing_mm, const nb::handle &setup, const nb::handle &material_db,
                     const nb::handle &ui, const nb::handle &folder_ops, const nb::handle &ops) {
    const nb::object &roughing_tool = tools.roughing;
    const nb::object &finishing_tool = tools.finishing;
    std::vector<Bore> bores;
    for (const nb::object &top_face : holes.faces) {
        nb::object geometry = nb::getattr(top_face, attr_name<"geometry">());
        nb::object radius = nb::getattr(geometry, attr_name<"radius">());
        double diameter_cm = round6(host_number(radius, "geometry.radius") * 2.0);
        bores.push_back({top_face, diameter_cm * 10.0});
    }
    if (bores.empty())
        return;

    nb::list rough_faces = faces_wider_than(bores, roughing_mm, "Roughing", ui);
    if (nb::len(rough_faces) > 0 && truthy(roughing_tool)) {
        nb::object op_in = new_operation_input(setup, attr_name<"bore">(), roughing_tool,
                                               attr_name<"Roughing (Bore)">());
        nb::object parameters = op_in.attr(attr_name<"parameters">());
        write_parameter(parameters, attr_name<"holeMode">(), attr_name<"'selection-faces'">());
        write_faces(parameters, attr_name<"circularFaces">(), rough_faces);
        write_heights(parameters);
        write_parameter(parameters, attr_name<"tolerance">(), attr_name<"0.1 mm">());
        if (write_parameter_if_present(parameters, attr_name<"useStockToLeave">(),
                                       attr_name<"true">())) {
            // The host settles the switched-on stock option before its amount is set.
            module_value(attr_name<"adsk">()).attr(attr_name<"doEvents">())();
            write_parameter_if_present(parameters, attr_name<"stockToLeave">(),
                                       attr_name<"0.2 mm">());
        }
        apply_feeds_and_speeds(op_in, roughing_tool, material_db, attr_name<"Milling">(), ui);
        add_operation(folder_ops, op_in, ops);
    }

    // A tool the host gives that tests false is passed over as well.
    if (!finishing_tool.is_valid() || !truthy(finishing_tool))
        return;
    nb::list finish_faces = faces_wider_than(bores, finishing_mm, "Finishing", ui);
    if (nb::len(finish_faces) > 0) {
        nb::object op_in = new_operation_input(setup, attr_name<"bore">(), finishing_tool,
                                               attr_name<"Finishing (Bore)">());
        nb::object parameters = op_in.attr(attr_name<"parameters">());
        write_parameter(parameters, attr_name<"holeMode">(), attr_name<"'selection-faces'">());
        write_faces(parameters, attr_name<"circularFaces">(), finish_faces);
        write_heights(parameters);
        write_parameter(parameters, attr_name<"plungeAngle">(), attr_name<"4 deg">());
        write_parameter(parameters, attr_name<"useStockToLeave">(), attr_name<"false">());
        apply_feeds_and_speeds(op_in, finishing_tool, material_db, attr_name<"Milling">(),
                               ui);
        add_operation(folder_ops, op_in, ops);
    }
}

}  // namespace

nb::object create_bore_milling_ops(const nb::handle &holes_list, TopFaces *taken,
                                   const nb::handle &setup, const nb::handle &library,
                                   const nb::handle &material_db,
                                   const nb::handle &roughing_dia_mm,
                                   const nb::handle &finishing_dia_mm, const nb::handle &ui,
                                   const nb::handle &folder_ops) {
    return run_creator("_helper_create_bore_milling_ops", "Bore Milling", ui, [&](auto &ops) {
        if (!taken && !truthy(holes_list))
            return;
        double roughing_mm = as_double(roughing_dia_mm);
        double finishing_mm = as_double(finishing_dia_mm);
        std::optional<BoreTools> tools = find_bore_tools(library, roughing_mm, finishing_mm, ui);
        if (!tools)
            return;
        TopFaces own;
        TopFaces &holes = taken_or_own(taken, own, holes_list);
        add_bore_passes(*tools, holes, roughing_mm, finishing_mm, setup, material_db, ui,
                        folder_ops, ops);
    });
}

}  // namespace machining

nb::object helper_create_bore_milling_ops(nb::handle counterbore_holes_list, nb::handle setup,
                                          nb::handle main_lib, nb::handle material_db,
                                          nb::handle roughing_dia_mm, nb::handle finishing_dia_mm,
                                          nb::handle ui, nb::handle folder_ops) {
    return machining::create_bore_milling_ops(counterbore_holes_list, nullptr, setup, main_lib,
                                              material_db, roughing_dia_mm, finishing_dia_mm, ui,
                                              folder_ops);
}

}  // namespace orlet
