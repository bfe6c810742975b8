// Spindle speed and feeds of one operation input, from the chosen material and the tool's
// diameter.  Problems are reported here; the creator always goes on.
#include <cmath>
#include <numbers>
#include <optional>

#include "creator_steps.hpp"

namespace orlet {

namespace {

using machining::write_parameter_if_present;
using machining::write_parameters_if_present;

// The nearest whole number, an exact half going to the even neighbour.  A speed that is no
// finite number fails as the interpreter's rounding does, rather than being written.
double round_half_even(double value) {
    if (!std::isfinite(value)) {
        if (std::isnan(value))
            PyErr_SetString(PyExc_ValueError, "cannot convert float NaN to integer");
        else
            PyErr_SetString(PyExc_OverflowError, "cannot convert float infinity to integer");
        throw nb::python_error();
    }
    double floor_value = std::floor(value);
    double fraction = value - floor_value;
    if (fraction > 0.5)
        return floor_value + 1.0;
    if (fraction < 0.5)
        return floor_value;
    return std::fmod(floor_value, 2.0) == 0.0 ? floor_value : floor_value + 1.0;
}

// The amount a material stores under `key` of its section, when it is one to write.  No
// amount (stored_amount) and zero give nothing, as a missing value does.  One below zero would
// be written as a nonsense expression ("-0.1 mm"): it fails here, before anything is written
// for it, and the failure box names it.
std::optional<double> amount_to_write(const nb::handle &stored, const nb::handle &section,
                                      const char *key) {
    std::optional<double> value = stored_amount(stored);
    if (!value || *value == 0.0)
        return std::nullopt;
    if (*value > 0.0)
        return value;
    PyErr_Format(PyExc_ValueError, "%S %s of the material is %s, not a positive finite number",
                 section.ptr(), key, float_text(*value).c_str());
    throw nb::python_error();
}

std::string tool_name(const nb::handle &tool) {
    nb::object name = tool.attr(attr_name<"name">());
    return text_utf8(name);
}

// The feed per revolution of a drilling tool, for the "Drilling" section.
void write_drilling_feeds(const nb::object &op_params, const nb::object &section, double rpm,
                          double tool_dia_mm) {
    nb::object fn_tiers = section.attr(attr_name<"get">())(attr_name<"fn_tiers">());
    if (!truthy(fn_tiers))
        return;  // the spindle speed alone
    nb::object feed = get_feed_for_dia(fn_tiers, nb::float_(tool_dia_mm));
    std::optional<double> stored_feed =
        amount_to_write(feed, attr_name<"Drilling">(), "feed per revolution");
    if (!stored_feed)
        return;
    double fn_mm_rev = *stored_feed;
    bool per_revolution = write_parameters_if_present(
        op_params, {{attr_name<"tool_useFeedPerRevolution">(), attr_name<"true">()},
                    {attr_name<"tool_feedPerRevolution">(), float_text(fn_mm_rev) + " mm"}});
    if (!per_revolution)
        write_parameter_if_present(op_params, attr_name<"tool_feedPlunge">(),
                                   float_text(rpm * fn_mm_rev) + " mm/min");
}

void write_milling_feeds(const nb::object &op_params, const nb::handle &tool,
                         const nb::object &section, double rpm, const nb::handle &ui) {
    nb::object fz = section.attr(attr_name<"get">())(attr_name<"fz">());
    std::optional<double> stored_fz = amount_to_write(fz, attr_name<"Milling">(), "fz");
    if (!stored_fz)
        return;
    double fz_mm_tooth = *stored_fz;
    nb::object flutes;
    try {
        nb::object tool_parameters = tool.attr(attr_name<"parameters">());
        flutes = item_by_name(tool_parameters, attr_name<"tool_numberOfFlutes">());
    } catch (nb::python_error &error) {
        if (!dorvin::is_ordinary(error))
            throw;
        message_box(ui, "Error accessing 'tool_numberOfFlutes' parameter for tool '" +
                            tool_name(tool) + "':\n" + dorvin::error_text(error));
        return;
    }
    double flute_count = 2.0;
    if (!truthy(flutes)) {
        message_box(ui, "Warning: Could not find 'tool_numberOfFlutes' parameter for tool '" +
                            tool_name(tool) + "'.\nDefaulting to 2 flutes.");
    } else {
        nb::object count = flutes.attr(attr_name<"value">()).attr(attr_name<"value">());
        double number = host_number(count, "tool_numberOfFlutes value");
        if (number <= 0.0) {
            // The count as the host gave it, whatever its number type.
            message_box(ui, "Warning: Tool '" + tool_name(tool) + "' has " + str_utf8(count) +
                                " flutes.\nDefaulting to 2 flutes.");
        } else {
            flute_count = number;
        }
    }
    double feed_mm_min = (rpm * fz_mm_tooth) * flute_count;
    write_parameter_if_present(op_params, attr_name<"tool_feedCutting">(),
                               float_text(feed_mm_min) + " mm/min");
    write_parameter_if_present(op_params, attr_name<"tool_feedPlunge">(),
                               float_text(feed_mm_min / 3.0) + " mm/min");
}

void apply(const nb::handle &op_in, const nb::handle &tool, const nb::handle &material_db,
           const nb::handle &operation_type, const nb::handle &ui) {
    nb::object op_params = op_in.attr(attr_name<"parameters">());
    nb::object tool_parameters = tool.attr(attr_name<"parameters">());
    nb::object tool_dia_param = item_by_name(tool_parameters, attr_name<"tool_diameter">());
    if (!truthy(tool_dia_param)) {
        message_box(ui,
                    "Error: Tool '" + tool_name(tool) + "' is missing 'tool_diameter' parameter.");
        return;
    }
    nb::object tool_dia =
        tool_dia_param.attr(attr_name<"value">()).attr(attr_name<"value">());
    double tool_dia_mm = host_number(tool_dia, "tool_diameter value") * 10.0;

    nb::object section = material_db.attr(attr_name<"get">())(operation_type);
    if (!truthy(section))
        return;
    nb::object stored_vc = section.attr(attr_name<"get">())(attr_name<"Vc">());
    std::optional<double> stored = amount_to_write(stored_vc, operation_type, "Vc");
    if (!stored || tool_dia_mm <= 0)
        return;
    double vc = *stored;
    double rpm = round_half_even((vc * 1000) / (std::numbers::pi * tool_dia_mm));
    write_parameter_if_present(op_params, attr_name<"tool_spindleSpeed">(), float_text(rpm));

    if (equals(operation_type, attr_name<"Drilling">()))
        write_drilling_feeds(op_params, section, rpm, tool_dia_mm);
    else if (equals(operation_type, attr_name<"Milling">()))
        write_milling_feeds(op_params, tool, section, rpm, ui);
    // "Tapping" (the feed is the thread's pitch) and any other section: the speed alone.
}

}  // namespace

std::optional<double> stored_amount(const nb::handle &value) {
    PyObject *object = value.ptr();
    if (PyBool_Check(object))
        return std::nullopt;
    double number;
    if (PyFloat_Check(object)) {
        number = PyFloat_AsDouble(object);
    } else if (PyLong_Check(object)) {
        number = PyLong_AsDouble(object);
        if (number == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();  // too large for a double: no finite amount either
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

nb::object get_feed_for_dia(nb::handle fn_tiers, nb::handle tool_dia_mm) {
    try {
        nb::object last_feed;
        for (nb::handle tier : fn_tiers) {
            nb::tuple pair = unpack_exactly(tier, 2);
            nb::object max_dia = pair[0];
            nb::object feed = pair[1];
            int fits = PyObject_RichCompareBool(tool_dia_mm.ptr(), max_dia.ptr(), Py_LE);
            if (fits < 0)
                throw nb::python_error();
            if (fits)
                return feed;
            last_feed = feed;
        }
        // Larger than every tier: the last tier's feed.
        if (last_feed.is_valid())
            return last_feed;
    } catch (nb::python_error &error) {
        print_line("Error in _get_feed_for_dia: " + dorvin::error_text(error));
    } catch (const std::exception &error) {
        print_line(std::string("Error in _get_feed_for_dia: ") + error.what());
    }
    return nb::float_(0.1);
}

void apply_feeds_and_speeds(nb::handle op_in, nb::handle tool, nb::handle material_db,
                            nb::handle operation_type, nb::handle ui) {
    nb::object failure_ui = nb::borrow(ui);
    run_guarded(
        "_apply_feeds_and_speeds", "CAM Operation (Apply Feeds/Speeds) Failed:\n", failure_ui,
        [&] { apply(op_in, tool, material_db, operation_type, ui); }, FailureBox::Always);
}

}  // namespace orlet
