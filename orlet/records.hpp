// Reading the records the add-in hands from one step to the next (the analysis' hole dicts,
// their lists of faces, segments and diameters, the thread table's rows) where a walk reads
// them once per hole.  An exact dict, list or tuple is read through the C API directly;
// anything else (a caller's own mapping or sequence) through the interpreter's protocol.
// Either way the result and the error are those of `record[key]`, `items[index]` and
// `for item in items`.
#pragma once

#include "host.hpp"

namespace orlet {

// record[key]
nb::object record_item(const nb::handle &record, nb::handle key);

// items[index], index not below zero.
nb::object item_at(const nb::handle &items, Py_ssize_t index);

// for item in items: target.append(item)
void append_all(const nb::list &target, const nb::handle &items);

// target.append(item)
void append(const nb::list &target, const nb::handle &item);

// for item in items: visit(item).  A list is read at its length at each step, as its own
// iterator reads it, and each item is held while it is visited.
template <class Visit>
void for_each_item(const nb::handle &items, Visit &&visit) {
    PyObject *sequence = items.ptr();
    if (PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence)) {
        bool is_list = PyList_CheckExact(sequence);
        for (Py_ssize_t i = 0;; ++i) {
            Py_ssize_t size = is_list ? PyList_Size(sequence) : PyTuple_Size(sequence);
            if (i >= size)
                break;
            PyObject *item = is_list ? PyList_GetItem(sequence, i) : PyTuple_GetItem(sequence, i);
            visit(nb::borrow(item));
        }
        return;
    }
    for (nb::handle item : items)
        visit(nb::borrow(item));
}

}  // namespace orlet
