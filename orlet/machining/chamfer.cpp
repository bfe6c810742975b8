// The chamfer job: one counter-boring cycle with a dwell, run with the spot drill, over the
// top edge of every hole the spot drill is wide enough for.
#include "creator_holes.hpp"

namespace orlet {

namespace machining {

namespace {

// The chamfer's spot drill diameter in mm; nothing when the tool has no diameter, after the
// message.
std::optional<double> chamfer_tool_diameter_mm(const nb::handle &spot_drill_tool,
                                               const nb::handle &ui) {
    nb::object tool_parameters = spot_drill_tool.attr(attr_name<"parameters">());
    nb::object dia_param = item_by_name(tool_parameters, attr_name<"tool_diameter">());
    if (!truthy(dia_param)) {
        nb::object name = spot_drill_tool.attr(attr_name<"name">());
        message_box(ui, "Error: Could not read tool_diameter from Chamfer tool '" +
                            text_utf8(name) + "'.");
        return std::nullopt;
    }
    nb::object dia_value = dia_param.attr(attr_name<"value">());
    nb::object dia_number = dia_value.attr(attr_name<"value">());
    return host_number(dia_number, "tool_diameter value") * 10.0;
}

// The one chamfer operation over the top faces that the spot drill is wide enough for.
void add_chamfer(const TopFaces &holes, const nb::handle &spot_drill_tool,
                 double spot_drill_dia_mm, const nb::handle &setup,
                 const nb::handle &material_db, const nb::handle &ui,
                 const nb::handle &folder_ops, const nb::handle &ops) {
    // Hole tops are compared in millimetres, rounded as the analysis rounds its lengths, so a
    // hole exactly as wide as the spot drill is still chamfered.
    nb::list chamfer_faces;
    for (const nb::object &top_face : holes.faces) {
        nb::object geometry = nb::getattr(top_face, attr_name<"geometry">());
        nb::object radius = nb::getattr(geometry, attr_name<"radius">());
        double top_dia_mm = round6(host_number(radius, "geometry.radius") * 2.0 * 10.0);
        if (top_dia_mm <= spot_drill_dia_mm + 1e-06)
            append(chamfer_faces, top_face);
    }
    if (nb::len(chamfer_faces) == 0)
        return;

    nb::object op_in =
        new_operation_input(setup, attr_name<"drill">(), spot_drill_tool,
                            "Chamfer (G82) \xC3\xB8" + fixed(spot_drill_dia_mm, 2) + " mm");
    nb::object parameters = op_in.attr(attr_name<"parameters">());
    write_parameter(parameters, attr_name<"cycleType">(), attr_name<"'counter-boring'">());
    write_parameter(parameters, attr_name<"dwellingPeriod">(), attr_name<"2 s">());
    write_parameter(parameters, attr_name<"holeMode">(), attr_name<"'selection-faces'">());
    write_faces(parameters, attr_name<"holeFaces">(), chamfer_faces);
    write_parameter(parameters, attr_name<"bottomHeight_mode">(),
                    attr_name<"'to chamfer width'">());
    write_parameter(parameters, attr_name<"toChamferWidth">(), attr_name<"0.1 mm">());
    write_parameter(parameters, attr_name<"topHeight_mode">(), attr_name<"'from hole top'">());
    write_parameter(parameters, attr_name<"topHeight_offset">(), attr_name<"0 mm">());
    apply_feeds_and_speeds(op_in, spot_drill_tool, material_db, attr_name<"Drilling">(), ui);
    add_operation(folder_ops, op_in, ops);
}

}  // namespace

nb::object create_chamfer_ops(const nb::handle &holes_list, TopFaces *taken,
                              const nb::handle &spot_drill_tool, const nb::handle &setup,
                              const nb::handle &material_db, const nb::handle &ui,
                              const nb::handle &folder_ops) {
    return run_creator("_helper_create_chamfer_ops", "Chamfer", ui, [&](auto &ops) {
        if ((!taken && !truthy(holes_list)) || !truthy(spot_drill_tool))
            return;
        std::optional<double> spot_drill_dia_mm = chamfer_tool_diameter_mm(spot_drill_tool, ui);
        if (!spot_drill_dia_mm)
            return;
        TopFaces own;
        TopFaces &holes = taken_or_own(taken, own, holes_list);
        add_chamfer(holes, spot_drill_tool, *spot_drill_dia_mm, setup, material_db, ui,
                    folder_ops, ops);
    });
}

}  // namespace machining

nb::object helper_create_chamfer_ops(nb::handle all_hole_objects, nb::handle spot_drill_tool,
                                     nb::handle setup, nb::handle material_db, nb::handle ui,
                                     nb::handle folder_ops) {
    return machining::create_chamfer_ops(all_hole_objects, nullptr, spot_drill_tool, setup,
                                         material_db, ui, folder_ops);
}

}  // namespace orlet
