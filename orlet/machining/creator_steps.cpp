#include "creator_steps.hpp"

namespace orlet::machining {

namespace {

nb::object host_core() {
    return module_value("adsk").attr("core");
}

}  // namespace

std::vector<ThreadedHole> threaded_holes(const nb::handle &holes) {
    std::vector<ThreadedHole> found;
    for (nb::handle hole : holes) {
        nb::object thread_data = hole["thread_data"];
        if (!truthy(thread_data))
            continue;
        nb::object tap_face = hole["tap_face"];
        if (!truthy(tap_face))
            continue;
        nb::object designation = hole["thread_designation"];
        found.push_back({designation, thread_data, tap_face});
    }
    return found;
}

double thread_cm(const nb::handle &thread_data, int index) {
    nb::object millimetres = thread_data[nb::int_(index)];
    return as_double(millimetres) / 10.0;
}

nb::object new_collection() {
    return host_core().attr("ObjectCollection").attr("create")();
}

nb::object query_tools(const nb::handle &library, const char *tool_type,
                       std::optional<double> diameter_cm, std::optional<double> pitch_cm) {
    nb::object value_input = host_core().attr("ValueInput");
    nb::object query = library.attr("createQuery")();
    nb::object criteria = query.attr("criteria");
    criteria.attr("add")("tool_type", value_input.attr("createByString")(tool_type));
    if (diameter_cm)
        criteria.attr("add")("tool_diameter", value_input.attr("createByReal")(*diameter_cm));
    if (pitch_cm)
        criteria.attr("add")("tool_threadPitch", value_input.attr("createByReal")(*pitch_cm));
    return query.attr("execute")();
}

nb::object query_tool(const nb::handle &library, const char *tool_type,
                      std::optional<double> diameter_cm, std::optional<double> pitch_cm) {
    nb::object results = query_tools(library, tool_type, diameter_cm, pitch_cm);
    if (!truthy(results))
        return nb::object();
    nb::object first = results[nb::int_(0)];
    return first.attr("tool");
}

nb::object new_operation_input(const nb::handle &setup, const char *strategy,
                               const nb::handle &tool, const std::string &display_name) {
    nb::object op_input = setup.attr("operations").attr("createInput")(strategy);
    op_input.attr("tool") = tool;
    op_input.attr("displayName") = to_str(display_name);
    return op_input;
}

void write_parameter(const nb::handle &op_input, const char *name, const std::string &expression) {
    nb::object parameter = item_by_name(op_input.attr("parameters"), name);
    set_expression(parameter, expression);
}

bool write_parameter_if_present(const nb::handle &owner, const char *name,
                                const std::string &expression) {
    nb::object parameter = item_by_name(owner.attr("parameters"), name);
    if (!truthy(parameter))
        return false;
    set_expression(parameter, expression);
    return true;
}

void write_faces(const nb::handle &op_input, const char *name, const nb::handle &faces) {
    nb::object parameter = item_by_name(op_input.attr("parameters"), name);
    nb::object value = parameter.attr("value");
    value.attr("value") = faces;
}

nb::object add_operation(const nb::handle &folder_ops, const nb::handle &op_input,
                         const nb::handle &ops) {
    nb::object new_op = folder_ops.attr("add")(op_input);
    if (truthy(new_op))
        ops.attr("add")(new_op);
    return new_op;
}

}  // namespace orlet::machining
