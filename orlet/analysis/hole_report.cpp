// The hole report text: title, hole count, one summary line per distinct description with
// its count, and every distinct diameter in millimetres.  A failure becomes the text itself.
#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "orlet.hpp"

namespace orlet {

namespace {

std::string build_report(const nb::handle &holes, const nb::handle &setup_name) {
    std::string text = "Perfoscope Results (Setup: " + text_utf8(setup_name) + ")\n";
    text += "Total Holes Found: " + std::to_string(nb::len(holes)) + "\n\n";

    // UTF-8 texts compare byte by byte in code-point order, the order the report wants.
    std::map<std::string, long long> summary;
    std::vector<double> diameters_cm;
    for (nb::handle hole : holes) {
        std::string sizes;
        for (nb::handle diameter : hole["report_diameters"]) {
            if (!sizes.empty())
                sizes += " / ";
            sizes += "\xC3\xB8" + fixed(as_double(diameter) * 10.0, 3);  // ø
        }
        ++summary[text_utf8(hole["report_type_str"]) + ": " + sizes + " mm"];
        for (nb::handle diameter : hole["actual_diameters_cm"])
            diameters_cm.push_back(as_double(diameter) + 0.0);
    }

    text += "Summary by Type and Size\n";
    if (summary.empty())
        text += "(None found)\n";
    for (const auto &[description, count] : summary)
        text += "  - " + description + " : " + std::to_string(count) + " hole(s)\n";

    text += "\n\nAll Unique Diameters Found (in mm)\n";
    // NaN sorts last, so that the ordering stays a strict weak one whatever the records hold.
    std::sort(diameters_cm.begin(), diameters_cm.end(), number_before);
    diameters_cm.erase(std::unique(diameters_cm.begin(), diameters_cm.end()), diameters_cm.end());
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
