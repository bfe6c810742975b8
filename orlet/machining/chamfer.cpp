// The chamfer job: one counter-boring cycle with a dwell, run with the spot drill, over the
// top edge of every hole the spot drill is wide enough for.
#include "creator_steps.hpp"

namespace orlet {

nb::object helper_create_chamfer_ops(nb::handle all_hole_objects, nb::handle spot_drill_tool,
                                     nb::handle setup, nb::handle material_db, nb::handle ui,
                                     nb::handle folder_ops) {
    using namespace machining;
    return run_creator("_helper_create_chamfer_ops", "Chamfer", ui, [&](auto &ops) {
        if (!truthy(all_hole_objects) || !truthy(spot_drill_tool))
            return;

        nb::object tool_parameters = spot_drill_tool.attr("parameters");
        nb::object dia_param = item_by_name(tool_parameters, "tool_diameter");
        if (!truthy(dia_param)) {
            nb::object name = spot_drill_tool.attr("name");
            message_box(ui, "Error: Could not read tool_diameter from Chamfer tool '" +
                                text_utf8(name) + "'.");
            return;
        }
        nb::object dia_value = dia_param.attr("value");
        double spot_drill_dia_mm = as_double(dia_value.attr("value")) * 10.0;

        // Hole tops are compared in millimetres, rounded as the analysis rounds its lengths,
        // so a hole exactly as wide as the spot drill is still chamfered.
        nb::list chamfer_faces;
        for (nb::handle hole : all_hole_objects) {
            nb::object hole_faces = hole["all_faces"];
            if (!truthy(hole_faces))
                continue;
            nb::object top_face = hole_faces[nb::int_(0)];
            nb::object geometry = top_face.attr("geometry");
            double top_dia_mm = round6(as_double(geometry.attr("radius")) * 2.0 * 10.0);
            if (top_dia_mm <= spot_drill_dia_mm + 1e-06)
                chamfer_faces.append(top_face);
        }
        if (nb::len(chamfer_faces) == 0)
            return;

        nb::object op_in =
            new_operation_input(setup, "drill", spot_drill_tool,
                                "Chamfer (G82) \xC3\xB8" + fixed(spot_drill_dia_mm, 2) + " mm");
        write_parameter(op_in, "cycleType", "'counter-boring'");
        write_parameter(op_in, "dwellingPeriod", "2 s");
        write_parameter(op_in, "holeMode", "'selection-faces'");
        write_faces(op_in, "holeFaces", chamfer_faces);
        write_parameter(op_in, "bottomHeight_mode", "'to chamfer width'");
        write_parameter(op_in, "toChamferWidth", "0.1 mm");
        write_parameter(op_in, "topHeight_mode", "'from hole top'");
        write_parameter(op_in, "topHeight_offset", "0 mm");
        apply_feeds_and_speeds(op_in, spot_drill_tool, material_db, nb::str("Drilling"), ui);
        add_operation(folder_ops, op_in, ops);
    });
}

}  // namespace orlet
