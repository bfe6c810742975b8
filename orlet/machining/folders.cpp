// The operations folder of a job: found again by its cleaned name, made when missing, and
// the setup's own operations whenever no folder can be had.
#include <optional>

#include "creator_steps.hpp"

namespace orlet {

namespace {

nb::object find_or_make_folder(const nb::handle &setup, const nb::handle &folder_name) {
    // ":" becomes "-"; parentheses and degree signs go, leaving the spaces around them.
    nb::handle replace = attr_name<"replace">();
    nb::object safe_name = folder_name.attr(replace)(attr_name<":">(), attr_name<"-">());
    safe_name = safe_name.attr(replace)(attr_name<"(">(), attr_name<"">());
    safe_name = safe_name.attr(replace)(attr_name<")">(), attr_name<"">());
    safe_name = safe_name.attr(replace)(attr_name<"\xC2\xB0">(), attr_name<"">());

    nb::handle operations_name = attr_name<"operations">();
    nb::object operations = setup.attr(operations_name);
    for (nb::handle item : operations) {
        nb::object strategy = item.attr(attr_name<"strategy">());
        if (!equals(strategy, attr_name<"folder">()))
            continue;
        nb::object name = item.attr(attr_name<"name">());
        if (equals(name, safe_name))
            return item.attr(operations_name);
    }

    nb::object folder_input =
        setup.attr(operations_name).attr(attr_name<"createInput">())(attr_name<"folder">());
    folder_input.attr(attr_name<"displayName">()) = safe_name;
    nb::object new_folder = setup.attr(operations_name).attr(attr_name<"add">())(folder_input);
    if (truthy(new_folder))
        return new_folder.attr(operations_name);
    return setup.attr(operations_name);
}

// `"..." + folder_name`: the name as it was passed, which must be text.
nb::object joined(const char *text, const nb::handle &name) {
    nb::object result = nb::steal(PyUnicode_Concat(nb::str(text).ptr(), name.ptr()));
    if (!result.is_valid())
        throw nb::python_error();
    return result;
}

}  // namespace

nb::object get_folder_ops_list(nb::handle setup, nb::handle folder_name) {
    std::optional<nb::python_error> failure;
    try {
        return find_or_make_folder(setup, folder_name);
    } catch (nb::python_error &error) {
        failure.emplace(std::move(error));
    } catch (const std::exception &error) {
        failure.emplace(as_python_error(error));
    }
    // Reporting is not guarded: a failure here reaches the run's own failure box.
    nb::object app = module_value("adsk").attr("core").attr("Application").attr("get")();
    nb::object ui = app.attr("userInterface");
    if (truthy(ui)) {
        nb::object text =
            joined("CRITICAL ERROR: Failed to create folder (as operation):\n", folder_name);
        std::string trace = traceback_text(*failure, "_get_folder_ops_list");
        message_box(ui, utf8(text) + "\n\n" + trace);
    }
    return setup.attr("operations");
}

}  // namespace orlet
