// The thread-cutting job's milling: one thread operation per thread size, with the widest
// thread mill of the pitch that still fits inside the thread's pilot hole.  Unlike the other
// creators it catches nothing: what it does not report itself ends the whole run in the caller's
// box.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "creator_steps.hpp"

namespace orlet {

namespace {

struct ThreadKey {
    nb::str designation;
    double nominal_cm;
    double pitch_cm;
    double tap_drill_cm;
};

// Designation by character code, then nominal diameter, pitch and tap drill.
struct ThreadKeyOrder {
    bool operator()(const ThreadKey &a, const ThreadKey &b) const {
        // Both are interpreter strings (checked when the key is made), so this cannot fail.
        int order = PyUnicode_Compare(a.designation.ptr(), b.designation.ptr());
        if (order != 0)
            return order < 0;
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
};

// prefix + designation + suffix, kept as interpreter text so that any designation passes.
nb::object text_with(const std::string &prefix, const nb::str &designation,
                     const std::string &suffix = "") {
    nb::str head = to_str(prefix);
    nb::object joined = nb::steal(PyUnicode_Concat(head.ptr(), designation.ptr()));
    if (!joined.is_valid())
        throw nb::python_error();
    if (suffix.empty())
        return joined;
    nb::str tail = to_str(suffix);
    nb::object full = nb::steal(PyUnicode_Concat(joined.ptr(), tail.ptr()));
    if (!full.is_valid())
        throw nb::python_error();
    return full;
}

struct Candidate {
    nb::object tool;
    double diameter_cm;
};

// The diameter a thread mill must be narrower than: the thread's nominal diameter and its tap
// drill, since the mill enters the drilled pilot hole before it cuts the thread.
double fit_diameter_cm(const ThreadKey &key) {
    return key.tap_drill_cm < key.nominal_cm ? key.tap_drill_cm : key.nominal_cm;
}

// The query's results that have a diameter narrower than both, widest first; equally wide
// mills keep the host's order.
std::vector<Candidate> fitting_mills(const nb::handle &results, const ThreadKey &key) {
    std::vector<Candidate> kept;
    for (nb::handle result : results) {
        nb::object tool = result.attr("tool");
        nb::object parameters = tool.attr("parameters");
        nb::object diameter = item_by_name(parameters, "tool_diameter");
        if (!truthy(diameter))
            continue;
        nb::object value = diameter.attr("value");
        nb::object number = value.attr("value");
        double diameter_cm = as_double(number);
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

nb::object helper_create_thread_milling_ops(nb::handle tapped_holes_list, nb::handle setup,
                                            nb::handle main_lib, nb::handle material_db,
                                            nb::handle ui, nb::handle folder_ops) {
    using namespace machining;
    nb::object all_ops_to_generate = new_collection();
    if (!truthy(tapped_holes_list))
        return all_ops_to_generate;

    std::map<ThreadKey, nb::list, ThreadKeyOrder> grouped_by_thread;
    for (const ThreadedHole &hole : threaded_holes(tapped_holes_list)) {
        // Nominal diameter, pitch and tap drill, in cm, in the key's order.
        ThreadKey key{require_text(hole.designation), thread_cm(hole.thread_data, 3),
                      thread_cm(hole.thread_data, 4), thread_cm(hole.thread_data, 2)};
        grouped_by_thread[key].append(hole.tap_face);
    }

    nb::str milling("Milling");
    for (const auto &[key, faces] : grouped_by_thread) {
        const nb::str &designation = key.designation;
        std::string pitch_mm = fixed(key.pitch_cm * 10.0, 2);

        nb::object results = query_tools(main_lib, "thread mill", std::nullopt, key.pitch_cm);
        if (!truthy(results)) {
            message_box(ui, text_with("Warning: No 'thread mill' tool found for Pitch " + pitch_mm +
                                          " mm in selected library. Skipping ",
                                      designation, "."));
            continue;
        }
        std::vector<Candidate> mills = fitting_mills(results, key);
        if (mills.empty()) {
            message_box(ui,
                        text_with("Warning: Found tools for Pitch " + pitch_mm +
                                      " mm, but NONE are small enough to fit inside ",
                                  designation,
                                  " (\xC3\xB8" + fixed(fit_diameter_cm(key) * 10.0, 2) + " mm)."));
            continue;
        }
        nb::object tool = mills.front().tool;

        nb::object operations = setup.attr("operations");
        nb::object op_input = operations.attr("createInput")("thread");
        op_input.attr("tool") = tool;
        nb::object display_name = text_with("Thread (Mill) ", designation);
        op_input.attr("displayName") = display_name;

        nb::object parameters = op_input.attr("parameters");
        auto write = [&](const char *name, const std::string &expression) {
            set_expression(item_by_name(parameters, name), expression);
        };
        write("holeMode", "'selection-faces'");
        nb::object faces_parameter = item_by_name(parameters, "circularFaces");
        nb::object faces_value = faces_parameter.attr("value");
        faces_value.attr("value") = faces;

        nb::object thread_pitch = item_by_name(parameters, "threadPitch");
        if (!truthy(thread_pitch)) {
            message_box(ui,
                        text_with("Could not find API parameter 'threadPitch' for ", designation));
            continue;
        }
        set_expression(thread_pitch, float_text(key.pitch_cm) + " cm");

        double offset_val_cm = key.nominal_cm / 2.0 - key.tap_drill_cm / 2.0;
        nb::object pitch_offset = item_by_name(parameters, "pitchDiameterOffset");
        if (!truthy(pitch_offset)) {
            message_box(ui, text_with("Could not find API parameter 'pitchDiameterOffset' for ",
                                      designation));
            continue;
        }
        if (offset_val_cm < 0.0) {
            message_box(ui, text_with("Error calculating offset for ", designation,
                                      ": Nominal Dia is smaller than Drill Dia."));
            continue;
        }
        set_expression(pitch_offset, float_text(offset_val_cm) + " cm");

        write("threadingHand", "'right'");
        write("bottomHeight_mode", "'from hole bottom'");
        write("bottomHeight_offset", "0 mm");
        write("topHeight_mode", "'from hole top'");
        write("topHeight_offset", "0 mm");
        write("doMultiplePasses", "true");
        write("stepover", "0.5 mm");

        apply_feeds_and_speeds(op_input, tool, material_db, milling, ui);

        nb::object new_op = folder_ops.attr("add")(op_input);
        if (truthy(new_op))
            all_ops_to_generate.attr("add")(new_op);
        else
            message_box(ui, text_with("Failed to create Thread Milling op for ", designation));
    }
    return all_ops_to_generate;
}

}  // namespace orlet
