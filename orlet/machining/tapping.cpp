// The tapping job: one right-hand tapping cycle per thread, over the tap faces of every hole
// of that thread, with a tap of the thread's nominal diameter and pitch.
#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include "creator_holes.hpp"

namespace orlet {

namespace machining {

// Strict order over designation, nominal diameter and pitch, the last two in cm. Keys that sort
// before each other in neither direction count as one thread, so two holes with the same
// designation, 1.0 cm and 0.15 cm share a group, while a different pitch makes a second one.
bool TapOrder::operator()(const TapKey &a, const TapKey &b) const {
    // Field by field; the designation by code point, which is the byte order of its UTF-8
    // text.
    if (std::get<0>(a) != std::get<0>(b))
        return std::get<0>(a) < std::get<0>(b);
    // Asked in both directions, so only equal diameters fall through to the pitch.
    if (number_before(std::get<1>(a), std::get<1>(b)))
        return true;
    if (number_before(std::get<1>(b), std::get<1>(a)))
        return false;
    return number_before(std::get<2>(a), std::get<2>(b));
}

void TappingHoles::take(const nb::handle &record) {
    std::optional<ThreadedHole> hole = threaded_hole(record);
    if (!hole)
        return;
    TapKey key{text_utf8(hole->designation), thread_cm(hole->thread_data, 3),
               thread_cm(hole->thread_data, 4)};
    append(grouped_by_thread[key], hole->tap_face);
}

namespace {

// A missing tap or a refused operation costs only its own thread, since the loop continues. An
// exception leaves the loop and reaches run_creator.
void add_tapping(const TappingHoles &holes, const nb::handle &setup, const nb::handle &library,
                 const nb::handle &material_db, const nb::handle &ui,
                 const nb::handle &folder_ops, const nb::handle &ops) {
    for (const auto &[key, faces] : holes.grouped_by_thread) {
        const auto &[designation, nominal_cm, pitch_cm] = key;
        // A tap must match both diameter and pitch, as the tool itself fixes the pitch it cuts.
        nb::object tap_tool = query_tool(library, attr_name<"tap right hand">(), nominal_cm, pitch_cm);
        if (!tap_tool.is_valid()) {
            // The key holds cm and the message shows mm: 1.0 and 0.15 read as 10.00 and P1.50.
            message_box(ui, "Warning: Tool for " + designation + " (\xC3\xB8" +
                                fixed(nominal_cm * 10.0, 2) + ", P" + fixed(pitch_cm * 10.0, 2) +
                                ") not found in selected library. Skipping Tapping.");
            continue;
        }
        nb::object op_input =
            new_operation_input(setup, attr_name<"drill">(), tap_tool, "Tap " + designation);
        nb::object parameters = op_input.attr(attr_name<"parameters">());
        // The inner quotes belong to the expression text: they mark a string value, while lengths
        // such as 0 mm go without.
        write_parameter(parameters, attr_name<"cycleType">(), attr_name<"'right-tapping'">());
        write_parameter(parameters, attr_name<"holeMode">(), attr_name<"'selection-faces'">());
        write_faces(parameters, attr_name<"holeFaces">(), faces);
        write_parameter(parameters, attr_name<"bottomHeight_mode">(),
                        attr_name<"'from hole bottom'">());
        write_parameter(parameters, attr_name<"bottomHeight_offset">(), attr_name<"0 mm">());
        write_parameter(parameters, attr_name<"breakThroughDepth">(), attr_name<"0 mm">());
        apply_feeds_and_speeds(op_input, tap_tool, material_db, attr_name<"Tapping">(), ui);

        // Settings and feeds are written to the input first, because this call makes the operation
        // from it.
        nb::object new_op = folder_ops.attr(attr_name<"add">())(op_input);
        if (!truthy(new_op)) {
            message_box(ui, "Failed to add Tapping operation for " + designation);
            continue;
        }
        // Listed as soon as it is in the document, so that a failure while writing its pitch
        // still leaves it counted; one without the parameter counts too.
        ops.attr(attr_name<"add">())(new_op);
        // The pitch goes to the finished operation, not to its input. A pitch of 0.15 is written
        // as 0.15 cm, with the unit spelled out.
        nb::object op_parameters = new_op.attr(attr_name<"parameters">());
        write_parameter_if_present(op_parameters, attr_name<"threadPitch">(),
                                   float_text(pitch_cm) + " cm");
    }
}

}  // namespace

nb::object create_tapping_ops(const nb::handle &holes_list, TappingHoles *taken,
                              const nb::handle &setup, const nb::handle &library,
                              const nb::handle &material_db, const nb::handle &ui,
                              const nb::handle &folder_ops) {
    return run_creator("_helper_create_tapping_ops", "Tapping", ui, [&](auto &ops) {
        // An empty list ends the job only when no groups were handed in; groups in taken are used
        // whatever holes_list holds.
        if (!taken && !truthy(holes_list))
            return;
        TappingHoles own;
        TappingHoles &holes = taken_or_own(taken, own, holes_list);
        add_tapping(holes, setup, library, material_db, ui, folder_ops, ops);
    });
}

}  // namespace machining

nb::object helper_create_tapping_ops(nb::handle tapped_holes_list, nb::handle setup,
                                     nb::handle main_lib, nb::handle material_db, nb::handle ui,
                                     nb::handle folder_ops) {
    return machining::create_tapping_ops(tapped_holes_list, nullptr, setup, main_lib, material_db,
                                         ui, folder_ops);
}

}  // namespace orlet
