// The thread-cutting job's milling: one thread operation per thread size, with the widest
// thread mill of the pitch that still fits inside the thread's pilot hole.  Unlike the other
// creators it catches nothing: what it does not report itself ends the whole run in the caller's
// box.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "creator_holes.hpp"

namespace orlet {

namespace {

// Keeps the diameter beside its tool, so that sorting needs no further calls into the host.
struct Candidate {
    nb::object tool;
    double diameter_cm;
};

// The diameter a thread mill must be narrower than: the thread's nominal diameter and its tap
// drill, since the mill enters the drilled pilot hole before it cuts the thread.
double fit_diameter_cm(const machining::MillKey &key) {
    // Used only for the warning text; it is the same limit that fitting_mills applies with its two
    // comparisons. For a nominal 1.0 cm and a drill of 0.85 cm it gives 0.85, shown as 8.50 mm.
    return key.tap_drill_cm < key.nominal_cm ? key.tap_drill_cm : key.nominal_cm;
}

// The query's results that have a diameter narrower than both, widest first; equally wide
// mills keep the host's order.
std::vector<Candidate> fitting_mills(const nb::handle &results, const machining::MillKey &key) {
    std::vector<Candidate> kept;
    for (nb::handle result : results) {
        nb::object tool = result.attr(attr_name<"tool">());
        nb::object parameters = tool.attr(attr_name<"parameters">());
        nb::object diameter = item_by_name(parameters, attr_name<"tool_diameter">());
        if (!truthy(diameter))
            continue;
        nb::object value = diameter.attr(attr_name<"value">());
        nb::object number = value.attr(attr_name<"value">());
        double diameter_cm = host_number(number, "tool_diameter value");
        // A NaN diameter is never kept, so the sort below compares numbers only.
        if (diameter_cm < key.nominal_cm && diameter_cm < key.tap_drill_cm)
            kept.push_back({tool, diameter_cm});
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate &a, const Candidate &b) {
        return a.diameter_cm > b.diameter_cm;
    });
    return kept;
}

}  // namespace

namespace machining {

bool MillOrder::operator()(const MillKey &a, const MillKey &b) const {
    // The designation by code point, which is the byte order of its UTF-8 text.
    if (a.designation != b.designation)
        return a.designation < b.designation;
    const double left[] = {a.nominal_cm, a.pitch_cm, a.tap_drill_cm};
    const double right[] = {b.nominal_cm, b.pitch_cm, b.tap_drill_cm};
    for (int i = 0; i < 3; ++i) {
        if (number_before(left[i], right[i]))
            return true;
        if (number_before(right[i], left[i]))
            return false;
    }
    return false;
}

void ThreadMillingHoles::take(const nb::handle &record) {
    std::optional<ThreadedHole> hole = threaded_hole(record);
    if (!hole)
        return;
    // Nominal diameter, pitch and tap drill, in cm, in the key's order.
    MillKey key{text_utf8(hole->designation), thread_cm(hole->thread_data, 3),
                thread_cm(hole->thread_data, 4), thread_cm(hole->thread_data, 2)};
    append(grouped_by_thread[key], hole->tap_face);
}

namespace {

void add_thread_milling(const ThreadMillingHoles &holes, const nb::handle &setup,
                        const nb::handle &library, const nb::handle &material_db,
                        const nb::handle &ui, const nb::handle &folder_ops,
                        const nb::handle &all_ops_to_generate) {
    for (const auto &[key, faces] : holes.grouped_by_thread) {
        const std::string &designation = key.designation;
        std::string pitch_mm = fixed(key.pitch_cm * 10.0, 2);

        nb::object results = query_tools(library, attr_name<"thread mill">(), std::nullopt, key.pitch_cm);
        if (!truthy(results)) {
            message_box(ui, "Warning: No 'thread mill' tool found for Pitch " + pitch_mm +
                                " mm in selected library. Skipping " + designation + ".");
            continue;
        }
        std::vector<Candidate> mills = fitting_mills(results, key);
        if (mills.empty()) {
            message_box(ui, "Warning: Found tools for Pitch " + pitch_mm +
                                " mm, but NONE are small enough to fit inside " + designation +
                                " (\xC3\xB8" + fixed(fit_diameter_cm(key) * 10.0, 2) + " mm).");
            continue;
        }
        nb::object tool = mills.front().tool;

        nb::object op_input =
            new_operation_input(setup, attr_name<"thread">(), tool, "Thread (Mill) " + designation);

        nb::object parameters = op_input.attr(attr_name<"parameters">());
        write_parameter(parameters, attr_name<"holeMode">(), attr_name<"'selection-faces'">());
        write_faces(parameters, attr_name<"circularFaces">(), faces);

        if (!write_parameter_if_present(parameters, attr_name<"threadPitch">(),
                                        float_text(key.pitch_cm) + " cm")) {
            message_box(ui, "Could not find API parameter 'threadPitch' for " + designation);
            continue;
        }

        // Looked up before the offset is judged, since a missing parameter is what is reported
        // first, and written after it: the one write not made "if present" in a single step.
        double offset_val_cm = key.nominal_cm / 2.0 - key.tap_drill_cm / 2.0;
        nb::object pitch_offset = item_by_name(parameters, attr_name<"pitchDiameterOffset">());
        if (!truthy(pitch_offset)) {
            message_box(ui, "Could not find API parameter 'pitchDiameterOffset' for " + designation);
            continue;
        }
        if (offset_val_cm < 0.0) {
            message_box(ui, "Error calculating offset for " + designation +
                                ": Nominal Dia is smaller than Drill Dia.");
            continue;
        }
        set_expression(pitch_offset, float_text(offset_val_cm) + " cm");

        write_parameter(parameters, attr_name<"threadingHand">(), attr_name<"'right'">());
        write_parameter(parameters, attr_name<"bottomHeight_mode">(),
                        attr_name<"'from hole bottom'">());
        write_parameter(parameters, attr_name<"bottomHeight_offset">(), attr_name<"0 mm">());
        write_parameter(parameters, attr_name<"topHeight_mode">(), attr_name<"'from hole top'">());
        write_parameter(parameters, attr_name<"topHeight_offset">(), attr_name<"0 mm">());
        write_parameter(parameters, attr_name<"doMultiplePasses">(), attr_name<"true">());
        write_parameter(parameters, attr_name<"stepover">(), attr_name<"0.5 mm">());

        apply_feeds_and_speeds(op_input, tool, material_db, attr_name<"Milling">(), ui);

        nb::object new_op = add_operation(folder_ops, op_input, all_ops_to_generate);
        if (!truthy(new_op))
            message_box(ui, "Failed to create Thread Milling op for " + designation);
    }
}

}  // namespace

// Returns a collection on each normal path, empty when there was nothing to do. It does not go
// through run_creator, so exceptions pass to the caller.
nb::object create_thread_milling_ops(const nb::handle &holes_list, ThreadMillingHoles *taken,
                                     const nb::handle &setup, const nb::handle &library,
                                     const nb::handle &material_db, const nb::handle &ui,
                                     const nb::handle &folder_ops) {
    nb::object all_ops_to_generate = new_collection();
    if (!taken && !truthy(holes_list))
        return all_ops_to_generate;
    ThreadMillingHoles own;
    // own is declared out here because holes may refer to it for the rest of the function.
    ThreadMillingHoles &holes = taken_or_own(taken, own, holes_list);
    add_thread_milling(holes, setup, library, material_db, ui, folder_ops, all_ops_to_generate);
    return all_ops_to_generate;
}

}  // namespace machining

nb::object helper_create_thread_milling_ops(nb::handle tapped_holes_list, nb::handle setup,
                                            nb::handle main_lib, nb::handle material_db,
                                            nb::handle ui, nb::handle folder_ops) {
    // The null pointer means that no groups were gathered beforehand, so they are built from the
    // list.
    return machining::create_thread_milling_ops(tapped_holes_list, nullptr, setup, main_lib,
                                                material_db, ui, folder_ops);
}

}  // namespace orlet
