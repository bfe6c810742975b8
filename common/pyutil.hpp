// Small interpreter idioms shared by both extension modules.
#pragma once

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>

#include <cstddef>
#include <string>

namespace dorvin {

namespace nb = nanobind;

// True when the error belongs to the interpreter's Exception family, the "ordinary" errors
// that our guarded blocks handle; KeyboardInterrupt and SystemExit must pass through.
inline bool is_ordinary(const nb::python_error &e) {
    return e.matches(PyExc_Exception);
}

// A clean-up step on the way out of a failure: an ordinary error there must not hide the
// failure being handled.
template <class Step>
void quietly(Step &&step) {
    try {
        step();
    } catch (nb::python_error &e) {
        if (!is_ordinary(e))
            throw;
    }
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

// Texts cross into C++ as UTF-8 with the lone surrogates an interpreter string may hold (an
// undecodable file name, a host message) kept as their own three-byte forms, and come back
// the same way: the round trip gives the very string the interpreter had, and byte order
// stays code-point order.  Plain UTF-8 would refuse such a text and break whatever shows it.
inline std::string utf8(const nb::handle &text) {
    Py_ssize_t size = 0;
    if (const char *data = PyUnicode_AsUTF8AndSize(text.ptr(), &size))
        return std::string(data, static_cast<std::size_t>(size));
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError))
        throw nb::python_error();
    PyErr_Clear();
    nb::object encoded = nb::steal(PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogatepass"));
    if (!encoded.is_valid())
        throw nb::python_error();
    char *data = nullptr;
    if (PyBytes_AsStringAndSize(encoded.ptr(), &data, &size) != 0)
        throw nb::python_error();
    return std::string(data, static_cast<std::size_t>(size));
}

inline nb::str to_str(const std::string &text) {
    PyObject *decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogatepass");
    if (!decoded)
        throw nb::python_error();
    return nb::steal<nb::str>(decoded);
}

// str(value), as UTF-8 in the form above.
inline std::string str_utf8(const nb::handle &value) {
    return utf8(nb::str(value));
}

// The interpreter's string form of a caught exception: str(value).
inline std::string error_text(const nb::python_error &e) {
    return str_utf8(exception_value(e));
}

// The interpreter's truth test of a value; an error raised by __bool__ propagates.
inline bool truthy(const nb::handle &value) {
    int result = PyObject_IsTrue(value.ptr());
    if (result < 0)
        throw nb::python_error();
    return result != 0;
}

// One diagnostic line through the interpreter's print, so it lands wherever sys.stdout
// points (the host console, or a test's capture).  A console that cannot encode the text
// (a lone surrogate on a strict stream) gets it with backslash escapes instead, as the
// interpreter would show it: a diagnostic never fails its caller over its text.
inline void print_line(const nb::handle &text) {
    nb::object print = nb::module_::import_("builtins").attr("print");
    try {
        print(text);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_UnicodeEncodeError))
            throw;
        nb::object escaped = nb::str(text).attr("encode")("ascii", "backslashreplace");
        print(escaped.attr("decode")("ascii"));
    }
}
inline void print_line(const std::string &text) {
    print_line(to_str(text));
}

// The module whose function is running, on this thread.  Every function and handler method
// of a module is handed its own module by the interpreter (the module is the function's bound
// self, the handler class holds it in its namespace) and makes it current for the length of
// its call, so state is always read from the copy the function belongs to, however often the
// module was imported again.  The previous module comes back when the call ends, so a call
// from one copy into another returns to the right one.  Each thread has its own slot: a thread
// leaving the add-in never changes what another thread still inside it reads.  Each extension
// library has its own slots.
class ModuleScope {
  public:
    explicit ModuleScope(const nb::handle &module) : previous_(slot()) { slot() = module.ptr(); }
    ~ModuleScope() { slot() = previous_; }
    ModuleScope(const ModuleScope &) = delete;
    ModuleScope &operator=(const ModuleScope &) = delete;

    static nb::handle current() {
        if (!slot())
            throw nb::builtin_exception(nb::exception_type::runtime_error,
                                        "called outside of its module");
        return slot();
    }

  private:
    // Borrowed: the call that set it holds the module for its whole length.
    static PyObject *&slot() {
        thread_local PyObject *module = nullptr;
        return module;
    }
    PyObject *previous_;
};

// m.def for a function that reads its module's state.  The function is bound to its module as
// a method is to its object: the module is its bound self, which the collector sees, so a
// module stays alive while anything outside it holds one of its functions, and a copy that
// nothing holds any more is freed.  The function itself keeps no reference to the module (no
// scope either: nanobind would hold that one borrowed).
template <class Return, class... Args, class... Extra>
void def_in_module(nb::module_ &m, const char *name, Return (*function)(Args...),
                   const Extra &...extra) {
    nb::object unbound = nb::cpp_function(
        [function](nb::handle module, Args... args) -> Return {
            ModuleScope scope(module);
            return function(args...);
        },
        nb::is_method(), nb::name(name), extra...);
    // A method object of the interpreter's own, which the collector tracks (nanobind's own
    // bound methods it does not).
    nb::object bound = nb::module_::import_("types").attr("MethodType")(unbound, m);
    m.attr(name) = bound;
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

#define DORVIN_MODULE(name, init_function)                                           \
    static int dorvin_module_exec_##name(PyObject *module) {                         \
        try {                                                                        \
            ::nanobind::module_ m = ::nanobind::borrow<::nanobind::module_>(module); \
            ::dorvin::ModuleScope scope(m);                                          \
            init_function(m);                                                        \
            return 0;                                                                \
        } catch (::nanobind::python_error & e) {                                     \
            e.restore();                                                             \
        } catch (const std::exception &e) {                                          \
            PyErr_SetString(PyExc_ImportError, e.what());                            \
        }                                                                            \
        return -1;                                                                   \
    }                                                                                \
    static PyModuleDef_Slot dorvin_module_slots_##name[] = {                         \
        {Py_mod_exec, reinterpret_cast<void *>(&dorvin_module_exec_##name)},         \
        DORVIN_MODULE_INTERPRETERS_SLOT{0, nullptr}};                                \
    static PyModuleDef dorvin_module_def_##name = {                                  \
        PyModuleDef_HEAD_INIT,      #name,   nullptr, 0,      nullptr,               \
        dorvin_module_slots_##name, nullptr, nullptr, nullptr};                      \
    extern "C" NB_EXPORT PyObject *PyInit_##name() {                                 \
        ::nanobind::detail::init(NB_DOMAIN_STR);                                     \
        return PyModuleDef_Init(&dorvin_module_def_##name);                          \
    }
