// The tapping job: one right-hand tapping cycle per thread, over the tap faces of every hole
// of that thread, with a tap of the thread's nominal diameter and pitch.
#include <cmath>
#include <map>
#include <string>
#include <tuple>

#include "creator_steps.hpp"

namespace orlet {

namespace {

// Designation, nominal diameter (cm), pitch (cm).
using ThreadKey = std::tuple<std::string, double, double>;

// Field by field; the designation by code point, which is the byte order of its UTF-8 text.
struct ThreadOrder {
    bool operator()(const ThreadKey &a, const ThreadKey &b) const {
        if (std::get<0>(a) != std::get<0>(b))
            return std::get<0>(a) < std::get<0>(b);
        if (number_before(std::get<1>(a), std::get<1>(b)))
            return true;
        if (number_before(std::get<1>(b), std::get<1>(a)))
            return false;
        return number_before(std::get<2>(a), std::get<2>(b));
    }
};

}  // namespace

nb::object helper_create_tapping_ops(nb::handle tapped_holes_list, nb::handle setup,
                                     nb::handle main_lib, nb::handle material_db, nb::handle ui,
                                     nb::handle folder_ops) {
    using namespace machining;
    return run_creator("_helper_create_tapping_ops", "Tapping", ui, [&](auto &ops) {
        if (!truthy(tapped_holes_list))
            return;

        std::map<ThreadKey, nb::list, ThreadOrder> grouped_by_thread;
        for (const ThreadedHole &hole : threaded_holes(tapped_holes_list)) {
            ThreadKey key{text_utf8(hole.designation), thread_cm(hole.thread_data, 3),
                          thread_cm(hole.thread_data, 4)};
            grouped_by_thread[key].append(hole.tap_face);
        }

        for (const auto &[key, faces] : grouped_by_thread) {
            const auto &[designation, nominal_cm, pitch_cm] = key;
            nb::object tap_tool = query_tool(main_lib, "tap right hand", nominal_cm, pitch_cm);
            if (!tap_tool.is_valid()) {
                message_box(ui, "Warning: Tool for " + designation + " (\xC3\xB8" +
                                    fixed(nominal_cm * 10.0, 2) + ", P" +
                                    fixed(pitch_cm * 10.0, 2) +
                                    ") not found in selected library. Skipping Tapping.");
                continue;
            }
            nb::object op_input =
                new_operation_input(setup, "drill", tap_tool, "Tap " + designation);
            write_parameter(op_input, "cycleType", "'right-tapping'");
            write_parameter(op_input, "holeMode", "'selection-faces'");
            write_faces(op_input, "holeFaces", faces);
            write_parameter(op_input, "bottomHeight_mode", "'from hole bottom'");
            write_parameter(op_input, "bottomHeight_offset", "0 mm");
            write_parameter(op_input, "breakThroughDepth", "0 mm");
            apply_feeds_and_speeds(op_input, tap_tool, material_db, nb::str("Tapping"), ui);

            nb::object new_op = folder_ops.attr("add")(op_input);
            if (!truthy(new_op)) {
                message_box(ui, "Failed to add Tapping operation for " + designation);
                continue;
            }
            // Listed as soon as it is in the document, so that a failure while writing its
            // pitch still leaves it counted; one without the parameter counts too.
            ops.attr("add")(new_op);
            write_parameter_if_present(new_op, "threadPitch", float_text(pitch_cm) + " cm");
        }
    });
}

}  // namespace orlet
