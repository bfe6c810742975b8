// The bore-milling job: one roughing and one finishing pass with flat end mills, over the top
// face of every counterbored hole of the job that the pass's end mill fits inside.
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "creator_steps.hpp"

namespace orlet {

namespace {

void write(const nb::object &parameters, const char *name, const char *expression) {
    nb::object parameter = item_by_name(parameters, name);
    set_expression(parameter, expression);
}

void write_faces_on(const nb::object &parameters, const nb::list &faces) {
    nb::object parameter = item_by_name(parameters, "circularFaces");
    nb::object value = parameter.attr("value");
    value.attr("value") = faces;
}

// The heights shared by both passes: from the hole's top down to its bottom.
void write_heights(const nb::object &parameters) {
    write(parameters, "topHeight_mode", "'from hole top'");
    write(parameters, "topHeight_offset", "0 mm");
    write(parameters, "bottomHeight_mode", "'from hole bottom'");
    write(parameters, "bottomHeight_offset", "0 mm");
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
            fitting.append(bore.top_face);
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

nb::object helper_create_bore_milling_ops(nb::handle counterbore_holes_list, nb::handle setup,
                                          nb::handle main_lib, nb::handle material_db,
                                          nb::handle roughing_dia_mm, nb::handle finishing_dia_mm,
                                          nb::handle ui, nb::handle folder_ops) {
    using namespace machining;
    return run_creator("_helper_create_bore_milling_ops", "Bore Milling", ui, [&](auto &ops) {
        if (!truthy(counterbore_holes_list))
            return;

        double roughing_mm = as_double(roughing_dia_mm);
        double finishing_mm = as_double(finishing_dia_mm);
        double roughing_dia_cm = roughing_mm / 10.0;
        double finishing_dia_cm = finishing_mm / 10.0;

        // Both tools are found before anything is built: without the roughing end mill the
        // job is not worth starting.
        nb::object roughing_tool = query_tool(main_lib, "flat end mill", roughing_dia_cm);
        if (!roughing_tool.is_valid()) {
            message_box(ui, "Warning: Roughing End Mill \xC3\xB8" + fixed(roughing_mm, 2) +
                                " mm not found in selected library. Skipping Bore Milling.");
            return;
        }
        nb::object finishing_tool = nb::none();
        if (std::abs(finishing_dia_cm - roughing_dia_cm) < 1e-06) {
            finishing_tool = roughing_tool;
        } else {
            nb::object found = query_tool(main_lib, "flat end mill", finishing_dia_cm);
            if (found.is_valid())
                finishing_tool = found;
            else
                // Without it the bore keeps the roughing pass's stock and ends undersize.
                message_box(ui,
                            "Warning: Finishing End Mill \xC3\xB8" + fixed(finishing_mm, 2) +
                                " mm not found in selected library. Skipping Finishing (Bore).");
        }

        std::vector<Bore> bores;
        for (nb::handle hole : counterbore_holes_list) {
            nb::object hole_faces = hole["all_faces"];
            if (!truthy(hole_faces))
                continue;
            nb::object top_face = hole_faces[nb::int_(0)];
            nb::object geometry = top_face.attr("geometry");
            double diameter_cm = round6(as_double(geometry.attr("radius")) * 2.0);
            bores.push_back({top_face, diameter_cm * 10.0});
        }
        if (bores.empty())
            return;

        nb::list rough_faces = faces_wider_than(bores, roughing_mm, "Roughing", ui);
        if (nb::len(rough_faces) > 0 && truthy(roughing_tool)) {
            nb::object op_in = new_operation_input(setup, "bore", roughing_tool, "Roughing (Bore)");
            nb::object parameters = op_in.attr("parameters");
            write(parameters, "holeMode", "'selection-faces'");
            write_faces_on(parameters, rough_faces);
            write_heights(parameters);
            write(parameters, "tolerance", "0.1 mm");
            nb::object use_stock = item_by_name(parameters, "useStockToLeave");
            if (truthy(use_stock)) {
                set_expression(use_stock, "true");
                // The host settles the switched-on stock option before its amount is set.
                module_value("adsk").attr("doEvents")();
                nb::object stock = item_by_name(parameters, "stockToLeave");
                if (truthy(stock))
                    set_expression(stock, "0.2 mm");
            }
            apply_feeds_and_speeds(op_in, roughing_tool, material_db, nb::str("Milling"), ui);
            add_operation(folder_ops, op_in, ops);
        }

        if (!truthy(finishing_tool))
            return;
        nb::list finish_faces = faces_wider_than(bores, finishing_mm, "Finishing", ui);
        if (nb::len(finish_faces) > 0) {
            nb::object op_in =
                new_operation_input(setup, "bore", finishing_tool, "Finishing (Bore)");
            nb::object parameters = op_in.attr("parameters");
            write(parameters, "holeMode", "'selection-faces'");
            write_faces_on(parameters, finish_faces);
            write_heights(parameters);
            write(parameters, "plungeAngle", "4 deg");
            write(parameters, "useStockToLeave", "false");
            apply_feeds_and_speeds(op_in, finishing_tool, material_db, nb::str("Milling"), ui);
            add_operation(folder_ops, op_in, ops);
        }
    });
}

}  // namespace orlet
