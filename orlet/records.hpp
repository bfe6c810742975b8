// Reading the records the add-in hands from one step to the next (the analysis' hole dicts,
// their lists of faces, segments and diameters, the thread table's rows) where a walk reads
// them once per hole.  An exact dict, list or tuple is read through the C API directly;
// anything else (a caller's own mapping or sequence) through the interpreter's protocol.
// Either way the result and the error are those of `record[key]`, `items[index]` and
// `target.extend(items)`.  Walks over them use for_each_item (host.hpp).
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

}  // namespace orlet
