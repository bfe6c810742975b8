// The hole report text: title, hole count, one summary line per distinct description with
// its count, and every distinct diameter in millimetres.  A failure becomes the text itself.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "orlet.hpp"

namespace orlet {

namespace {

// One hole's summary line before it is written: its kind text and its diameters exactly as
// the record holds them (as bit patterns, so that every value, NaN and minus zero included,
// is its own).  Holes of one kind and size share it: a report formats each such line once,
// not once per hole.
struct LineKey {
    std::string type;
    std::vector<std::uint64_t> diameters;
};
struct LineView {
    std::string_view type;
    const std::vector<std::uint64_t> &diameters;
};
struct LineOrder {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A &a, const B &b) const {
        std::string_view a_type = a.type, b_type = b.type;
        if (a_type != b_type)
            return a_type < b_type;
        return a.diameters < b.diameters;
    }
};

// The text as UTF-8: a view of the interpreter's own copy where it keeps one, else a copy of
// ours in `spare` (see utf8).
std::string_view utf8_view(const nb::str &text, std::string &spare) {
    Py_ssize_t size = 0;
    if (const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size))
        return std::string_view(data, static_cast<std::size_t>(size));
    PyErr_Clear();
    spare = utf8(text);
    return spare;
}

// kind + ": " + "ø" and each diameter in mm with three decimals, joined by " / ", + " mm".
std::string description(const LineKey &line) {
    std::string sizes;
    for (std::uint64_t bits : line.diameters) {
        if (!sizes.empty())
            sizes += " / ";
        sizes += "\xC3\xB8" + fixed(std::bit_cast<double>(bits) * 10.0, 3);  // ø
    }
    return line.type + ": " + sizes + " mm";
}

std::string build_report(const nb::handle &holes, const nb::handle &setup_name) {
    std::string text = "Perfoscope Results (Setup: " + text_utf8(setup_name) + ")\n";
    text += "Total Holes Found: " + std::to_string(nb::len(holes)) + "\n\n";

    std::map<LineKey, long long, LineOrder> lines;
    // Distinct as numbers: minus zero is zero, and no NaN equals another.
    std::unordered_set<std::uint64_t> distinct_cm;
    std::size_t nan_count = 0;
    std::vector<std::uint64_t> diameters;
    std::string spare;
    for (nb::handle hole : holes) {
        diameters.clear();
        nb::object report_diameters = hole[attr_name<"report_diameters">()];
        for (nb::handle diameter : report_diameters)
            diameters.push_back(std::bit_cast<std::uint64_t>(as_double(diameter)));
        nb::object type_text = hole[attr_name<"report_type_str">()];
        LineView line{utf8_view(require_text(type_text), spare), diameters};
        auto found = lines.find(line);
        if (found == lines.end())
            found = lines.emplace(LineKey{std::string(line.type), diameters}, 0).first;
        ++found->second;
        nb::object actual = hole[attr_name<"actual_diameters_cm">()];
        for (nb::handle diameter : actual) {
            double value = as_double(diameter) + 0.0;
            if (std::isnan(value))
                ++nan_count;
            else
                distinct_cm.insert(std::bit_cast<std::uint64_t>(value));
        }
    }

    // Lines whose diameters print alike share one summary line.  UTF-8 texts compare byte by
    // byte in code-point order, the order the report wants.
    std::map<std::string, long long> summary;
    for (const auto &[line, count] : lines)
        summary[description(line)] += count;

    text += "Summary by Type and Size\n";
    if (summary.empty())
        text += "(None found)\n";
    for (const auto &[line, count] : summary)
        text += "  - " + line + " : " + std::to_string(count) + " hole(s)\n";

    text += "\n\nAll Unique Diameters Found (in mm)\n";
    std::vector<double> diameters_cm;
    for (std::uint64_t bits : distinct_cm)
        diameters_cm.push_back(std::bit_cast<double>(bits));
    std::sort(diameters_cm.begin(), diameters_cm.end());
    diameters_cm.insert(diameters_cm.end(), nan_count, std::nan(""));  // NaN after every number
    if (diameters_cm.empty()) {
        text += "(None found)\n";
    } else {
        for (size_t i = 0; i < diameters_cm.size(); ++i) {
            if (i > 0)
                text += ", ";
            text += fixed(diameters_cm[i] * 10.0, 3);
        }
    }
    return text;
}

}  // namespace

nb::object helper_get_hole_report_string(nb::handle all_hole_objects, nb::handle setup_name) {
    try {
        return to_str(build_report(all_hole_objects, setup_name));
    } catch (nb::python_error &error) {
        return to_str("Report Generation Failed:\n" +
                      traceback_text(error, "_helper_get_hole_report_string"));
    } catch (const std::exception &error) {
        return to_str("Report Generation Failed:\n" +
                      traceback_text(as_python_error(error), "_helper_get_hole_report_string"));
    }
}

}  // namespace orlet
