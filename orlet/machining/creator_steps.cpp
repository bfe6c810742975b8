#include "creator_steps.hpp"

#include <vector>

namespace orlet::machining {

namespace {

nb::object host_core() {
    return module_value(attr_name<"adsk">()).attr(attr_name<"core">());
}

}  // namespace

std::optional<ThreadedHole> threaded_hole(const nb::handle &hole) {
    nb::object thread_data = record_item(hole, attr_name<"thread_data">());
    if (!truthy(thread_data))
        return std::nullopt;
    nb::object tap_face = record_item(hole, attr_name<"tap_face">());
    if (!truthy(tap_face))
        return std::nullopt;
    nb::object designation = record_item(hole, attr_name<"thread_designation">());
    return ThreadedHole{designation, thread_data, tap_face};
}

double thread_cm(const nb::handle &thread_data, int index) {
    nb::object millimetres = item_at(thread_data, index);
    return as_double(millimetres) / 10.0;
}

nb::object new_collection() {
    return host_core().attr(attr_name<"ObjectCollection">()).attr(attr_name<"create">())();
}

nb::object query_tools(const nb::handle &library, nb::handle tool_type,
                       std::optional<double> diameter_cm, std::optional<double> pitch_cm) {
    nb::object value_input = host_core().attr(attr_name<"ValueInput">());
    nb::object query = library.attr(attr_name<"createQuery">())();
    nb::object criteria = query.attr(attr_name<"criteria">());
    nb::handle add = attr_name<"add">();
    criteria.attr(add)(attr_name<"tool_type">(),
                       value_input.attr(attr_name<"createByString">())(tool_type));
    // Presence decides, not the number: a diameter of 0.0 still narrows the query, while an absent
    // one leaves the diameter open.
    if (diameter_cm)
        criteria.attr(add)(attr_name<"tool_diameter">(),
                           value_input.attr(attr_name<"createByReal">())(*diameter_cm));
    if (pitch_cm)
        criteria.attr(add)(attr_name<"tool_threadPitch">(),
                           value_input.attr(attr_name<"createByReal">())(*pitch_cm));
    return query.attr(attr_name<"execute">())();
}

nb::object query_tool(const nb::handle &library, nb::handle tool_type,
                      std::optional<double> diameter_cm, std::optional<double> pitch_cm) {
    nb::object results = query_tools(library, tool_type, diameter_cm, pitch_cm);
    // Tested before the indexing below, since element 0 of an empty result would raise an error
    // where the caller expects an invalid object.
    if (!truthy(results))
        return nb::object();
    nb::object first = results[nb::int_(0)];
    return first.attr(attr_name<"tool">());
}

nb::object new_operation_input(const nb::handle &setup, nb::handle strategy,
                               const nb::handle &tool, const nb::handle &display_name) {
    nb::object operations = setup.attr(attr_name<"operations">());
    nb::object op_input = operations.attr(attr_name<"createInput">())(strategy);
    op_input.attr(attr_name<"tool">()) = tool;
    op_input.attr(attr_name<"displayName">()) = display_name;
    return op_input;
}

nb::object new_operation_input(const nb::handle &setup, nb::handle strategy,
                               const nb::handle &tool, const std::string &display_name) {
    return new_operation_input(setup, strategy, tool, to_str(display_name));
}

void write_parameter(const nb::handle &parameters, nb::handle name, nb::handle expression) {
    nb::object parameter = item_by_name(parameters, name);
    set_expression(parameter, expression);
}

void write_parameter(const nb::handle &parameters, nb::handle name,
                     const std::string &expression) {
    write_parameter(parameters, name, to_str(expression));
}

ParameterWrite::ParameterWrite(nb::handle name, nb::handle expression)
    : name(name), expression(nb::borrow(expression)) {}

ParameterWrite::ParameterWrite(nb::handle name, const std::string &expression)
    : name(name), expression(to_str(expression)) {}

bool write_parameters_if_present(const nb::handle &parameters,
                                 std::initializer_list<ParameterWrite> writes) {
    std::vector<nb::object> found;
    found.reserve(writes.size());
    for (const ParameterWrite &write : writes)
        found.push_back(item_by_name(parameters, write.name));
    for (const nb::object &parameter : found)
        if (!truthy(parameter))
            return false;
    const nb::object *parameter = found.data();
    for (const ParameterWrite &write : writes)
        set_expression(*parameter++, write.expression);
    return true;
}

bool write_parameter_if_present(const nb::handle &parameters, nb::handle name,
                                nb::handle expression) {
    return write_parameters_if_present(parameters, {{name, expression}});
}

bool write_parameter_if_present(const nb::handle &parameters, nb::handle name,
                                const std::string &expression) {
    return write_parameters_if_present(parameters, {{name, expression}});
}

void write_faces(const nb::handle &parameters, nb::handle name, const nb::handle &faces) {
    nb::object parameter = item_by_name(parameters, name);
    // The parameter's `value` is itself an object, and the face list goes into that object's own
    // `value`; faces are not written as an expression.
    nb::object value = parameter.attr(attr_name<"value">());
    value.attr(attr_name<"value">()) = faces;
}

nb::object add_operation(const nb::handle &folder_ops, const nb::handle &op_input,
                         const nb::handle &ops) {
    nb::object new_op = folder_ops.attr(attr_name<"add">())(op_input);
    // A false result leaves `ops` as it was and raises nothing; the caller still gets it back and
    // can test it.
    if (truthy(new_op))
        ops.attr(attr_name<"add">())(new_op);
    return new_op;
}

}  // namespace orlet::machining
