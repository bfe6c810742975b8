#include "host.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <system_error>
#include <vector>

namespace orlet {

double as_double(const nb::handle &value) {
    double result = PyFloat_AsDouble(value.ptr());
    // -1.0 is both the error marker and a legitimate value, so only a pending error tells a failed
    // conversion from a real -1.0.
    if (result == -1.0 && PyErr_Occurred())
        throw nb::python_error();
    return result;
}

namespace {

// TypeError: the host's <member> gave <type>, not <expected>.
[[noreturn]] void raise_host_type_error(const nb::handle &value, const char *member,
                                        const char *expected) {
    nb::object type_name = value.type().attr("__name__");
    nb::object message = nb::str("the host's ") + nb::str(member) + nb::str(" gave ") +
                         nb::str(type_name) + nb::str(", not ") + nb::str(expected);
    PyErr_SetObject(PyExc_TypeError, message.ptr());
    throw nb::python_error();
}

}  // namespace

Py_ssize_t host_index(const nb::handle &value, const char *member) {
    PyObject *index = PyNumber_Index(value.ptr());
    if (!index) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError))
            throw nb::python_error();
        PyErr_Clear();
        raise_host_type_error(value, member, "an integer");
    }
    Py_ssize_t result = PyLong_AsSsize_t(index);
    Py_DECREF(index);
    if (result == -1 && PyErr_Occurred())
        throw nb::python_error();
    return result;
}

double host_number(const nb::handle &value, const char *member) {
    double result = PyFloat_AsDouble(value.ptr());
    if (result == -1.0 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError))
            throw nb::python_error();
        PyErr_Clear();
        raise_host_type_error(value, member, "a number");
    }
    return result;
}

nb::str require_text(const nb::handle &value) {
    if (!PyUnicode_Check(value.ptr())) {
        nb::object type_name = value.type().attr("__name__");
        nb::object message = nb::str("can only concatenate str (not \"") + nb::str(type_name) +
                             nb::str("\") to str");
        PyErr_SetObject(PyExc_TypeError, message.ptr());
        throw nb::python_error();
    }
    return nb::borrow<nb::str>(value);
}

std::string text_utf8(const nb::handle &value) {
    if (!PyUnicode_Check(value.ptr()))
        require_text(value);  // raises
    return utf8(value);
}

bool equals(const nb::handle &a, const nb::handle &b) {
    // The host's enumerations are ints: two exact ints that fit a long are equal when their
    // values are, without the rich comparison's round trip.
    if (PyLong_CheckExact(a.ptr()) && PyLong_CheckExact(b.ptr())) {
        if (a.ptr() == b.ptr())
            return true;
        int overflow_a = 0, overflow_b = 0;
        long value_a = PyLong_AsLongAndOverflow(a.ptr(), &overflow_a);
        long value_b = PyLong_AsLongAndOverflow(b.ptr(), &overflow_b);
        if (!overflow_a && !overflow_b)
            return value_a == value_b;
    }
    int result = PyObject_RichCompareBool(a.ptr(), b.ptr(), Py_EQ);
    if (result < 0)
        throw nb::python_error();
    return result != 0;
}

bool equals(const nb::handle &a, const char *text) {
    return equals(a, nb::str(text));
}

nb::tuple unpack_exactly(const nb::handle &values, Py_ssize_t count) {
    // A tuple of the right length unpacks into its own items.
    if (PyTuple_CheckExact(values.ptr()) && PyTuple_Size(values.ptr()) == count)
        return nb::borrow<nb::tuple>(values);
    nb::object iterator = nb::steal(PyObject_GetIter(values.ptr()));
    if (!iterator.is_valid()) {
        if (!PyErr_ExceptionMatches(PyExc_TypeError))
            throw nb::python_error();
        PyErr_Clear();
        nb::object type_name = values.type().attr("__name__");
        nb::object message =
            nb::str("cannot unpack non-iterable ") + nb::str(type_name) + nb::str(" object");
        PyErr_SetObject(PyExc_TypeError, message.ptr());
        throw nb::python_error();
    }
    // One item more than wanted at most, as the interpreter takes them: an endless iterable
    // must not be read to its end.
    nb::list items;
    for (Py_ssize_t taken = 0; taken <= count; ++taken) {
        nb::object item = nb::steal(PyIter_Next(iterator.ptr()));
        if (!item.is_valid()) {
            if (PyErr_Occurred())
                throw nb::python_error();
            break;
        }
        items.append(item);
    }
    Py_ssize_t found = static_cast<Py_ssize_t>(nb::len(items));
    if (found < count)
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", count,
                     found);
    else if (found > count)
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", count);
    else
        return nb::tuple(items);
    throw nb::python_error();
}

void message_box(const nb::handle &ui, const nb::handle &text) {
    ui.attr("messageBox")(text);
}

void message_box(const nb::handle &ui, const std::string &text) {
    ui.attr("messageBox")(to_str(text));
}

void message_box(const nb::handle &ui, const std::string &text, const std::string &title) {
    ui.attr("messageBox")(to_str(text), to_str(title));
}

std::string traceback_text(const nb::python_error &error, const char *where) {
    nb::module_ traceback = nb::module_::import_("traceback");
    nb::handle tb = error.traceback();
    nb::object value = dorvin::exception_value(error);
    nb::object formatted =
        traceback.attr("format_exception")(error.type(), value, tb.is_valid() ? tb : nb::none());
    std::vector<std::string> lines;
    for (nb::handle line : formatted)
        lines.push_back(utf8(line));
    std::string header = "Traceback (most recent call last):\n";
    std::string frame = std::string("  File \"<orlet>\", in ") + where + "\n";
    std::string text;
    if (tb.is_valid()) {
        // After the header of the last trace: the chained causes come first.
        size_t last_header = 0;
        // With a chained cause the header line occurs more than once; keeping the last index puts
        // the frame line in the final error's trace.
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == header)
                last_header = i;
        for (size_t i = 0; i < lines.size(); ++i) {
            text += lines[i];
            if (i == last_header)
                text += frame;
        }
    } else {
        // Without a traceback the final error has no header, so its own lines are counted back
        // from the end: with 7 lines of which 1 is its own, header and frame go in before index 6.
        nb::object own = traceback.attr("format_exception_only")(error.type(), value);
        size_t own_lines = nb::len(own);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i == lines.size() - own_lines)
                text += header + frame;
            text += lines[i];
        }
    }
    return text;
}

nb::python_error as_python_error(const std::exception &error) {
    // The error must be set first, because the nb::python_error constructor takes over the pending
    // one.
    PyErr_SetString(PyExc_RuntimeError, error.what());
    return nb::python_error();
}

void show_failure(const char *where, const char *prefix, const nb::object &ui,
                  const nb::python_error &error, FailureBox when) {
    if (when == FailureBox::WhenUiObtained && !(ui.is_valid() && truthy(ui)))
        return;
    // An unset handle is replaced by None, so the messageBox lookup raises a Python error instead
    // of dereferencing null.
    message_box(ui.is_valid() ? nb::handle(ui) : nb::handle(Py_None),
                prefix + traceback_text(error, where));
}

std::string float_text(double value) {
    return utf8(nb::repr(nb::float_(value)));
}

// to_chars gives the exactly rounded decimal form of the double, the same text that the
// interpreter's format(x, ".Nf") gives.
std::string fixed(double value, int decimals) {
    // The largest double has 309 digits before the point, so with sign and point about 89 decimals
    // still fit; longer results take the interpreter's path below.
    char buffer[400];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (!std::isfinite(value) || ec != std::errc())
        return str_utf8(nb::module_::import_("builtins")
                            .attr("format")(value, to_str("." + std::to_string(decimals) + "f")));
    return std::string(buffer, end);
}

// round(x, 6): format with six decimals, exactly rounded, and read it back.  Most lengths
// take the short way: x * 1e6 rounded to a whole number and divided back by 1e6 (both exact,
// so the quotient is the double nearest the decimal) is the same, unless the product, within
// its own rounding error, may lie on the other side of a half.
double round6(double value) {
    double scaled = value * 1e6;
    if (std::fabs(scaled) < 0x1p52) {
        double whole = std::nearbyint(scaled);
        // The gap to the next double up: for a finite size not below zero that is the
        // double whose bits are one more.
        double size = std::fabs(scaled);
        double ulp = std::bit_cast<double>(std::bit_cast<std::uint64_t>(size) + 1) - size;
        if (std::fabs(std::fabs(scaled - whole) - 0.5) > ulp)
            return whole / 1e6;
    }
    if (!std::isfinite(value))
        return value;
    char buffer[400];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (ec != std::errc())
        return as_double(nb::module_::import_("builtins").attr("round")(value, 6));
    double result = 0.0;
    std::from_chars(buffer, end, result);
    return result;
}

nb::object item_by_name(const nb::handle &parameters, nb::handle name) {
    // The result is returned untested; callers check it with truthy before using it.
    return parameters.attr(attr_name<"itemByName">())(name);
}

void set_expression(const nb::handle &parameter, nb::handle expression) {
    parameter.attr(attr_name<"expression">()) = expression;
}

void set_expression(const nb::handle &parameter, const std::string &expression) {
    set_expression(parameter, to_str(expression));
}

}  // namespace orlet
