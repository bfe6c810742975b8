// The file steps that both modules take with the user's own files, through the interpreter's
// os module (its paths, its OSErrors): looking at a path, reading a regular file without
// blocking, making a new file exclusively, and writing it whole and on disk.
#pragma once

#include <cerrno>
#include <initializer_list>
#include <utility>

#include "pyutil.hpp"

namespace dorvin {

// An os.open flag, or 0 where the platform has none of that name (O_BINARY exists only on
// Windows, O_NONBLOCK only elsewhere).
inline nb::object os_flag(const nb::handle &os, const char *name) {
    return nb::getattr(os, name, nb::int_(0));
}

inline nb::object os_flags(const nb::handle &os, std::initializer_list<const char *> names) {
    nb::object combined = nb::int_(0);
    for (const char *name : names)
        combined = combined | os_flag(os, name);
    return combined;
}

inline bool is_regular(const nb::handle &stat_result) {
    nb::object mode = stat_result.attr("st_mode");
    return truthy(nb::module_::import_("stat").attr("S_ISREG")(mode));
}

// os.stat(path), or no object (is_valid() false) when nothing is there, also when a file
// stands where a folder of the path belongs; any other failure to look raises.
inline nb::object stat_if_present(const nb::handle &os, const nb::handle &path) {
    try {
        return os.attr("stat")(path);
    } catch (nb::python_error &e) {
        if (e.matches(PyExc_FileNotFoundError) || e.matches(PyExc_NotADirectoryError))
            return nb::object();
        throw;
    }
}

// A binary file object over an open descriptor; the descriptor is closed when that fails.
inline nb::object file_over(const nb::handle &os, const nb::object &fd, const char *mode) {
    try {
        return os.attr("fdopen")(fd, mode);
    } catch (...) {
        quietly([&] { os.attr("close")(fd); });
        throw;
    }
}

// OSError: not a regular file: 'path'.
[[noreturn]] inline void raise_not_regular(const nb::handle &path) {
    nb::object message = nb::str("not a regular file: ") + nb::repr(path);
    PyErr_SetObject(PyExc_OSError, message.ptr());
    throw nb::python_error();
}

// An open descriptor of a regular file, checked again once open so that nothing put in
// its place in the meantime is used; opening never blocks.
inline nb::object open_regular(const nb::handle &os, const nb::handle &path,
                               const nb::object &mode) {
    nb::object fd = os.attr("open")(path, mode | os_flags(os, {"O_NONBLOCK", "O_BINARY"}));
    try {
        if (!is_regular(os.attr("fstat")(fd)))
            raise_not_regular(path);
    } catch (...) {
        quietly([&] { os.attr("close")(fd); });
        throw;
    }
    return fd;
}

// The whole of a regular file: a FIFO or device put at the path is refused, never waited on.
inline nb::object read_regular_file(const nb::handle &os, const nb::handle &path) {
    nb::object file = file_over(os, open_regular(os, path, os_flag(os, "O_RDONLY")), "rb");
    nb::object data;
    try {
        data = file.attr("read")();
    } catch (...) {
        quietly([&] { file.attr("close")(); });
        throw;
    }
    file.attr("close")();
    return data;
}

// On disk before anything relies on it.
inline void sync(const nb::object &file, const nb::handle &os) {
    file.attr("flush")();
    os.attr("fsync")(file.attr("fileno")());
}

// `content` into a new file, with the permission bits `exact_mode` unless that is none (the
// creation mode went through the umask), on disk, then closed; closed too when a step fails.
inline void write_synced(const nb::handle &os, const nb::object &file, const nb::handle &content,
                         const nb::handle &exact_mode) {
    try {
        if (!exact_mode.is_none() && nb::hasattr(os, "fchmod"))
            os.attr("fchmod")(file.attr("fileno")(), exact_mode);
        file.attr("write")(content);
        sync(file, os);
    } catch (...) {
        quietly([&] { file.attr("close")(); });
        throw;
    }
    file.attr("close")();
}

// A new file for writing under the first of the names `name(0)`, `name(1)`, ... that nothing
// uses yet, made exclusively: never through an existing name or link.  Tries `attempts`
// names.  Returns (descriptor, name).
template <class Name>
std::pair<nb::object, nb::object> create_exclusive(const nb::handle &os, Name &&name,
                                                   const nb::handle &mode, int attempts) {
    nb::object create = os_flags(os, {"O_WRONLY", "O_CREAT", "O_EXCL", "O_BINARY"});
    nb::object candidate;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        candidate = name(attempt);
        try {
            return {os.attr("open")(candidate, create, mode), candidate};
        } catch (nb::python_error &e) {
            if (!e.matches(PyExc_FileExistsError))
                throw;
        }
    }
    PyErr_SetObject(PyExc_FileExistsError,
                    nb::make_tuple(EEXIST, "no unused name", candidate).ptr());
    throw nb::python_error();
}

}  // namespace dorvin
