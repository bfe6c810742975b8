#include "records.hpp"

namespace orlet {

nb::object record_item(const nb::handle &record, nb::handle key) {
    if (PyDict_CheckExact(record.ptr())) {
        PyObject *value = PyDict_GetItemWithError(record.ptr(), key.ptr());
        if (value)
            return nb::borrow(value);
        if (!PyErr_Occurred())
            PyErr_SetObject(PyExc_KeyError, key.ptr());
        throw nb::python_error();
    }
    PyObject *value = PyObject_GetItem(record.ptr(), key.ptr());
    if (!value)
        throw nb::python_error();
    return nb::steal(value);
}

nb::object item_at(const nb::handle &items, Py_ssize_t index) {
    PyObject *sequence = items.ptr();
    if (PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence)) {
        PyObject *item = PyList_CheckExact(sequence) ? PyList_GetItem(sequence, index)
                                                     : PyTuple_GetItem(sequence, index);
        if (!item)
            throw nb::python_error();
        return nb::borrow(item);
    }
    nb::int_ position(index);
    PyObject *value = PyObject_GetItem(sequence, position.ptr());
    if (!value)
        throw nb::python_error();
    return nb::steal(value);
}

void append_all(const nb::list &target, const nb::handle &items) {
    PyObject *sequence = items.ptr();
    if (PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence)) {
        Py_ssize_t end = PyList_Size(target.ptr());
        if (PyList_SetSlice(target.ptr(), end, end, sequence) != 0)
            throw nb::python_error();
        return;
    }
    for_each_item(items, [&](const nb::object &item) { append(target, item); });
}

void append(const nb::list &target, const nb::handle &item) {
    if (PyList_Append(target.ptr(), item.ptr()) != 0)
        throw nb::python_error();
}

}  // namespace orlet
