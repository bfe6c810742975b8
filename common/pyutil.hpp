// Small interpreter idioms shared by both extension modules.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <string>

namespace dorvin {

namespace nb = nanobind;

// True when the error belongs to the interpreter's Exception family, the "ordinary" errors
// that our guarded blocks handle; KeyboardInterrupt and SystemExit must pass through.
inline bool is_ordinary(const nb::python_error &e) {
    return e.matches(PyExc_Exception);
}

// The exception instance of a caught error.  Before 3.12 an error set from C code may still
// be held as its type and a bare message or argument tuple; normalising makes it the
// instance the interpreter would raise.
inline nb::object exception_value(const nb::python_error &e) {
    nb::object value = nb::borrow(e.value());
    if (value.is_valid() && PyExceptionInstance_Check(value.ptr()))
        return value;
    PyObject *type = e.type().inc_ref().ptr();
    PyObject *raw = value.is_valid() ? value.release().ptr() : nullptr;
    PyObject *tb = e.traceback().is_valid() ? e.traceback().inc_ref().ptr() : nullptr;
    PyErr_NormalizeException(&type, &raw, &tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    if (!raw)
        throw nb::python_error();
    return nb::steal(raw);
}

// The interpreter's string form of a caught exception: str(value).
inline std::string error_text(const nb::python_error &e) {
    return nb::cast<std::string>(nb::str(exception_value(e)));
}

// The interpreter's truth test of a value; an error raised by __bool__ propagates.
inline bool truthy(const nb::handle &value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0)
        throw nb::python_error();
    return result != 0;
}

// One diagnostic line through the interpreter's print, so it lands wherever sys.stdout
// points (the host console, or a test's capture).
inline void print_line(const nb::handle &text) {
    nb::module_::import_("builtins").attr("print")(text);
}
inline void print_line(const std::string &text) {
    print_line(nb::str(text.c_str(), text.size()));
}

inline nb::str to_str(const std::string &text) {
    return nb::str(text.c_str(), text.size());
}

}  // namespace dorvin

// Module entry point, with the interpreter's multi-phase start-up: the start-up function runs
// at every execution of the module (a first import, a reload, an import after the module was
// dropped from sys.modules), binding every name afresh as a module body would.  An error it
// raises reaches the importer as itself.  nanobind cannot serve several interpreters at
// once, so the module says so where the interpreter asks.
#if PY_VERSION_HEX >= 0x030C0000
#define DORVIN_MODULE_INTERPRETERS_SLOT \
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#else
#define DORVIN_MODULE_INTERPRETERS_SLOT
#endif

#define DORVIN_MODULE(name, init_function)                                                \
    static int dorvin_module_exec_##name(PyObject *module) {                              \
        try {                                                                             \
            ::nanobind::module_ m = ::nanobind::borrow<::nanobind::module_>(module);       \
            init_function(m);                                                             \
            return 0;                                                                     \
        } catch (::nanobind::python_error & e) {                                          \
            e.restore();                                                                  \
        } catch (const std::exception &e) {                                               \
            PyErr_SetString(PyExc_ImportError, e.what());                                 \
        }                                                                                 \
        return -1;                                                                        \
    }                                                                                     \
    static PyModuleDef_Slot dorvin_module_slots_##name[] = {                              \
        {Py_mod_exec, reinterpret_cast<void *>(&dorvin_module_exec_##name)},              \
        DORVIN_MODULE_INTERPRETERS_SLOT{0, nullptr}};                                     \
    static PyModuleDef dorvin_module_def_##name = {                                       \
        PyModuleDef_HEAD_INIT, #name, nullptr, 0, nullptr, dorvin_module_slots_##name,   \
        nullptr, nullptr, nullptr};                                                       \
    extern "C" NB_EXPORT PyObject *PyInit_##name() {                                      \
        ::nanobind::detail::init(NB_DOMAIN_STR);                                          \
        return PyModuleDef_Init(&dorvin_module_def_##name);                               \
    }
