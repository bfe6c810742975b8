// The few idioms that every part of the add-in repeats when it talks to the host and the
// interpreter.  Host calls themselves are written out where they are made.
//
// One rule for every file: never hand an `x.attr("name")` or `x[key]` accessor itself to a
// call, to make_tuple or to an assignment.  nanobind converts such arguments in a noexcept
// step, so a host member that raises there would terminate the host.  Bind the value to an
// nb::object first (or use nb::getattr); calling `x.attr("method")(...)` is safe.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "pyutil.hpp"

namespace orlet {

namespace nb = nanobind;
using dorvin::def_in_module;
using dorvin::print_line;
using dorvin::str_utf8;
using dorvin::to_str;
using dorvin::truthy;
using dorvin::utf8;

// The add-in module whose function is running: its namespace holds the constants and the
// module state, read and written there at every use so that what a test sees is what the
// code uses.
inline nb::handle addin_module() {
    return dorvin::ModuleScope::current();
}
inline nb::object module_value(const char *name) {
    return addin_module().attr(name);
}
// The same with the name interned (attr_name below), for the calls made once per operation.
inline nb::object module_value(nb::handle name) {
    return addin_module().attr(name);
}

// A number from the host or a record as a C++ double, by the interpreter's own rules
// (int, float, or anything with __float__); anything else raises TypeError.
double as_double(const nb::handle &value);

// An attribute or key name, or a fixed text handed to the host, as an interned interpreter
// string, made on first use and kept for the life of the process:
// `face.attr(attr_name<"geometry">())`, `hole[attr_name<"all_faces">()]`.  In the loops that
// run once per hole or face this spares the interpreter building and hashing the text anew
// at every use; every file that talks to the host names its members this way.
template <std::size_t N>
struct NameText {
    char text[N];
    constexpr NameText(const char (&literal)[N]) { std::copy_n(literal, N, text); }
};

template <NameText name>
nb::handle attr_name() {
    static PyObject *interned = PyUnicode_InternFromString(name.text);
    if (!interned)
        throw nb::python_error();
    return interned;
}

// Numbers in ascending order with NaN after every number and equal to itself: a strict weak
// order whatever the host gives, as std::sort and std::map require.
inline bool number_before(double a, double b) {
    return !std::isnan(a) && (std::isnan(b) || a < b);
}
// Descending, NaN still last.
inline bool number_after(double a, double b) {
    return !std::isnan(a) && (std::isnan(b) || a > b);
}

// A count or index, or a number, that the host member `member` ("listItems.count",
// "geometry.radius") gave, as C++ needs it: anything the interpreter would not take as one
// raises TypeError naming the member and the type it gave.
Py_ssize_t host_index(const nb::handle &value, const char *member);
double host_number(const nb::handle &value, const char *member);

// A value the add-in joins into a text ("..." + value): it must be a text, as the
// interpreter's concatenation requires (the same TypeError otherwise).
nb::str require_text(const nb::handle &value);
// The same, as UTF-8 for building texts in C++ (lone surrogates kept: see utf8).
std::string text_utf8(const nb::handle &value);

// Python equality, as `a == b` would test it.
bool equals(const nb::handle &a, const nb::handle &b);
bool equals(const nb::handle &a, const char *text);

// `a, b, ... = values` with exactly `count` names: the values as a tuple, or the
// interpreter's own unpacking error.
nb::tuple unpack_exactly(const nb::handle &values, Py_ssize_t count);

void message_box(const nb::handle &ui, const nb::handle &text);
void message_box(const nb::handle &ui, const std::string &text);
void message_box(const nb::handle &ui, const std::string &text, const std::string &title);

// The stack trace text of a caught error: "".join(traceback.format_exception(...)), with a
// frame line for the add-in routine `where` added at the top of the last trace (an error our
// own code raised has no interpreter frame at all and gets the header with that line).
std::string traceback_text(const nb::python_error &error, const char *where);

// The interpreter's number texts: repr of a float, a fixed number of decimals, and
// round(x, 6) (the double nearest to x rounded to 6 decimals, halfway cases to even).
std::string float_text(double value);
std::string fixed(double value, int decimals);
double round6(double value);

// Runs `body` as one guarded block.  Any failure, of the host, of the interpreter or of our
// own code, is caught; when `ui` has been obtained and tests true it is shown in a message
// box as `prefix` followed by the stack trace text (see FailureBox below).  Returns true when the
// body completed. A failure while showing the box reaches the caller. Turns a C++ exception into
// the interpreter's error so that its text has the same form.
nb::python_error as_python_error(const std::exception &error);

// Which user interface shows a failure: the handlers' frames show it only once they hold a
// user interface that tests true; the helpers, given theirs by the caller, always show it.
enum class FailureBox { WhenUiObtained, Always };

void show_failure(const char *where, const char *prefix, const nb::object &ui,
                  const nb::python_error &error, FailureBox when);

template <class Body>
bool run_guarded(const char *where, const char *prefix, nb::object &ui, Body &&body,
                 FailureBox when = FailureBox::WhenUiObtained) {
    try {
        body();
        return true;
    } catch (nb::python_error &error) {
        show_failure(where, prefix, ui, error, when);
    } catch (const std::exception &error) {
        show_failure(where, prefix, ui, as_python_error(error), when);
    }
    return false;
}

// for item in items: visit(item), drawing each item as the interpreter's loop does.  A
// visit that returns a bool ends the loop at false, as a break would (no further item is
// drawn).  An exact list or tuple is read by position (a list at its length at each step, as
// its own iterator reads it); anything else through its iterator.  Each item is held while it
// is visited.
template <class Visit>
void for_each_item(const nb::handle &items, Visit &&visit) {
    auto go_on = [&](const nb::object &item) {
        if constexpr (std::is_same_v<decltype(visit(item)), bool>)
            return visit(item);
        else
            return visit(item), true;
    };
    PyObject *sequence = items.ptr();
    if (PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence)) {
        bool is_list = PyList_CheckExact(sequence);
        for (Py_ssize_t i = 0;; ++i) {
            Py_ssize_t size = is_list ? PyList_Size(sequence) : PyTuple_Size(sequence);
            if (i >= size)
                return;
            PyObject *item = is_list ? PyList_GetItem(sequence, i) : PyTuple_GetItem(sequence, i);
            if (!go_on(nb::borrow(item)))
                return;
        }
    }
    nb::object iterator = nb::steal(PyObject_GetIter(sequence));
    if (!iterator.is_valid())
        throw nb::python_error();
    while (PyObject *item = PyIter_Next(iterator.ptr()))
        if (!go_on(nb::steal(item)))
            return;
    if (PyErr_Occurred())
        throw nb::python_error();
}

// Operation and tool parameters (the `parameters` of an input, operation or tool, read once
// by the caller): the parameter of that name, or a false result.
nb::object item_by_name(const nb::handle &parameters, nb::handle name);
void set_expression(const nb::handle &parameter, nb::handle expression);
void set_expression(const nb::handle &parameter, const std::string &expression);

}  // namespace orlet
