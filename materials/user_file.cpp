// The user materials file: load it, save it whole, and merge it over the built-in table.
// Every call goes to the file; nothing is cached.
//
// The file holds the user's own presets and nothing else keeps them, so the save never
// leaves it half written: the new content goes to a new file beside it, which replaces the
// old one only once it is complete and on disk.  Only a regular file is read or replaced
// (a FIFO would block the host for ever, a device might never end), and a file that could
// not be read is never replaced by a save built on its missing content.
#include <cerrno>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>

#include "materials.hpp"

namespace dorvin::materials {

namespace {

nb::object user_materials_path() {
    return module_namespace().attr("USER_MATERIALS_PATH");
}

nb::handle builtins() {
    return nb::module_::import_("builtins");
}

// An os.open flag, or 0 where the platform has none of that name (O_BINARY exists only on
// Windows, O_NONBLOCK only elsewhere).
nb::object os_flag(const nb::handle &os, const char *name) {
    return nb::getattr(os, name, nb::int_(0));
}

nb::object flags(const nb::handle &os, std::initializer_list<const char *> names) {
    nb::object combined = nb::int_(0);
    for (const char *name : names)
        combined = combined | os_flag(os, name);
    return combined;
}

bool is_regular(const nb::handle &stat_result) {
    nb::object mode = stat_result.attr("st_mode");
    return truthy(nb::module_::import_("stat").attr("S_ISREG")(mode));
}

[[noreturn]] void raise_not_regular(const nb::handle &path) {
    nb::object message = nb::str("not a regular file: ") + nb::repr(path);
    PyErr_SetObject(PyExc_OSError, message.ptr());
    throw nb::python_error();
}

// A binary file object over an open descriptor; the descriptor is closed when that fails.
nb::object file_over(const nb::handle &os, const nb::object &fd, const char *mode) {
    try {
        return os.attr("fdopen")(fd, mode);
    } catch (...) {
        quietly([&] { os.attr("close")(fd); });
        throw;
    }
}

// An open descriptor of a regular file, checked again once open so that nothing put in
// its place in the meantime is used; opening never blocks.
nb::object open_regular(const nb::handle &os, const nb::handle &path, const nb::object &mode) {
    nb::object fd = os.attr("open")(path, mode | flags(os, {"O_NONBLOCK", "O_BINARY"}));
    try {
        if (!is_regular(os.attr("fstat")(fd)))
            raise_not_regular(path);
    } catch (...) {
        quietly([&] { os.attr("close")(fd); });
        throw;
    }
    return fd;
}

nb::object read_regular_file(const nb::handle &os, const nb::handle &path) {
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

// The load's answer when the file is there but could not be read: an empty map like for
// every unusable file, but of a type that says so, so that a save built on it refuses to
// replace what it never saw.  One type for the life of the process, shared by every copy of
// the module.
nb::handle unread_user_materials_type() {
    static PyObject *type = [] {
        nb::dict namespace_;
        namespace_["__module__"] = "materials";
        namespace_["__slots__"] = nb::make_tuple("read_error");
        namespace_["__doc__"] = "No user materials: the file is there but could not be read.";
        nb::object made = builtins().attr("type")(
            "UnreadUserMaterials", nb::make_tuple(nb::handle(&PyDict_Type)), namespace_);
        return made.release().ptr();
    }();
    return type;
}

nb::object not_read(const nb::python_error &error) {
    nb::object marked = unread_user_materials_type()();
    marked.attr("read_error") = nb::str(exception_value(error));
    return marked;
}

// The file as the save writes it: json.dump with an indent of 4 and the platform's line
// ends, but standard JSON throughout.  json writes a number that is not finite as NaN,
// Infinity or -Infinity, which no standard reader accepts; such a number can only come from
// a file written by hand or by an earlier version, and is written as null, as JavaScript
// writes it.  Those words stand only outside strings, where nothing else begins like them.
std::string standard_json(const std::string &text, const std::string &line_end) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < text.size())
                out += text[++i];
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c == '\n') {
            out += line_end;
        } else if (text.compare(i, 3, "NaN") == 0) {
            out += "null";
            i += 2;
        } else if (text.compare(i, 8, "Infinity") == 0) {
            out += "null";
            i += 7;
        } else if (text.compare(i, 9, "-Infinity") == 0) {
            out += "null";
            i += 8;
        } else {
            out += c;
        }
    }
    return out;
}

nb::bytes file_content(const nb::handle &os, const nb::handle &user_data) {
    nb::object text = nb::module_::import_("json").attr("dumps")(user_data, nb::arg("indent") = 4);
    std::string content = standard_json(utf8(text), utf8(os.attr("linesep")));
    return nb::bytes(content.data(), content.size());
}

// On disk before anything relies on it.
void sync(const nb::object &file, const nb::handle &os) {
    file.attr("flush")();
    os.attr("fsync")(file.attr("fileno")());
}

// A new file beside the user file under a name no one else uses, made exclusively (never
// through an existing name or link).  Returns (descriptor, path).
std::pair<nb::object, nb::object> create_temporary(const nb::handle &os, const nb::handle &target,
                                                   const nb::handle &mode) {
    nb::object create = flags(os, {"O_WRONLY", "O_CREAT", "O_EXCL", "O_BINARY"});
    nb::object candidate;
    for (int attempt = 0; attempt < 100; ++attempt) {
        nb::object unique = os.attr("urandom")(6).attr("hex")();
        candidate = nb::str(target) + nb::str(".") + unique + nb::str(".tmp");
        try {
            return {os.attr("open")(candidate, create, mode), candidate};
        } catch (nb::python_error &e) {
            if (!e.matches(PyExc_FileExistsError))
                throw;
        }
    }
    PyErr_SetObject(PyExc_FileExistsError,
                    nb::make_tuple(EEXIST, "no unused temporary name", candidate).ptr());
    throw nb::python_error();
}

// Where no new file can be made beside it, a user file that may be written is written in
// place: over the old bytes, cut to the new length, flushed and synced.
void write_in_place(const nb::handle &os, const nb::handle &target, const nb::bytes &content) {
    nb::object file = file_over(os, open_regular(os, target, os_flag(os, "O_WRONLY")), "wb");
    try {
        file.attr("write")(content);
        file.attr("truncate")();
        sync(file, os);
    } catch (...) {
        quietly([&] { file.attr("close")(); });
        throw;
    }
    file.attr("close")();
}

void write_user_file(const nb::handle &os, const nb::handle &path, const nb::bytes &content) {
    nb::object os_path = os.attr("path");
    // A user file that is a link is written through to what it points at.
    nb::object target =
        truthy(os_path.attr("islink")(path)) ? os_path.attr("realpath")(path) : nb::borrow(path);
    nb::object existing;
    try {
        existing = os.attr("stat")(target);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_FileNotFoundError))
            throw;
    }
    nb::object mode = nb::int_(0666);
    if (existing.is_valid()) {
        if (!is_regular(existing))
            raise_not_regular(path);
        // Only a file the user may write is replaced, as writing it directly would require.
        os.attr("close")(open_regular(os, target, os_flag(os, "O_WRONLY")));
        mode = nb::module_::import_("stat").attr("S_IMODE")(existing.attr("st_mode"));
    }

    nb::object fd, temporary;
    try {
        std::tie(fd, temporary) = create_temporary(os, target, mode);
    } catch (nb::python_error &e) {
        if (!existing.is_valid() || !e.matches(PyExc_PermissionError))
            throw;
        write_in_place(os, target, content);
        return;
    }
    try {
        nb::object file = file_over(os, fd, "wb");
        try {
            // The creation mode went through the umask: the old file's bits exactly.
            if (existing.is_valid() && nb::hasattr(os, "fchmod"))
                os.attr("fchmod")(file.attr("fileno")(), mode);
            file.attr("write")(content);
            sync(file, os);
        } catch (...) {
            quietly([&] { file.attr("close")(); });
            throw;
        }
        file.attr("close")();
        os.attr("replace")(temporary, target);
    } catch (...) {
        quietly([&] { os.attr("remove")(temporary); });
        throw;
    }
}

// A file error of the save as the user's file would give it: the temporary file or the
// link's target are ours, the user knows the file by its own path.
nb::object as_user_file_error(const nb::python_error &error, const nb::handle &path) {
    nb::object value = exception_value(error);
    if (!nb::isinstance(value, nb::handle(PyExc_OSError)))
        return value;
    nb::object errno_value = value.attr("errno");
    nb::object filename = value.attr("filename");
    if (errno_value.is_none() || filename.is_none())
        return value;
    return nb::handle(PyExc_OSError)(errno_value, value.attr("strerror"), path);
}

}  // namespace

nb::object load_user_material_db() {
    nb::object path = user_materials_path();
    nb::module_ os = nb::module_::import_("os");
    nb::object data;
    try {
        nb::object status;
        try {
            status = os.attr("stat")(path);
        } catch (nb::python_error &e) {
            // Nothing there (also when a file stands where the folder belongs).
            if (e.matches(PyExc_FileNotFoundError) || e.matches(PyExc_NotADirectoryError))
                return nb::dict();
            throw;
        }
        if (!is_regular(status)) {
            print_line(nb::str("Error reading User_Materials.json: not a regular file: ") +
                       nb::repr(path));
            return nb::dict();
        }
        data = read_regular_file(os, path);
    } catch (nb::python_error &e) {
        if (!is_ordinary(e))
            throw;
        print_line("Error reading User_Materials.json: " + error_text(e));
        return not_read(e);
    }

    nb::module_ json = nb::module_::import_("json");
    try {
        // A byte-order mark, as older Windows editors write one, is not part of the content.
        nb::object text = data.attr("decode")("utf-8-sig");
        nb::object parsed = json.attr("loads")(text);
        if (nb::isinstance<nb::dict>(parsed))
            return parsed;
        print_line(
            "Warning (materials): User_Materials.json does not contain a valid dictionary. "
            "Returning empty.");
        return nb::dict();
    } catch (nb::python_error &e) {
        if (!is_ordinary(e))
            throw;
        if (e.matches(json.attr("JSONDecodeError")))
            print_line("Warning (materials): User_Materials.json is corrupted. Returning empty.");
        else
            print_line("Error reading User_Materials.json: " + error_text(e));
        return nb::dict();
    }
}

nb::object save_user_material_db(nb::handle user_data_dict) {
    if (!PyDict_Check(user_data_dict.ptr()))
        return nb::make_tuple(false, "Data to save must be a dictionary.");

    nb::object path = user_materials_path();
    if (nb::isinstance(user_data_dict, unread_user_materials_type()))
        return nb::make_tuple(false, nb::str("Could not write User_Materials.json.\nError: the "
                                             "file could not be read and is kept as it is: ") +
                                         nb::str(user_data_dict.attr("read_error")));

    nb::module_ os = nb::module_::import_("os");
    try {
        write_user_file(os, path, file_content(os, user_data_dict));
        return nb::make_tuple(true, "Materials saved successfully.");
    } catch (nb::python_error &e) {
        if (!is_ordinary(e))
            throw;
        nb::object error = as_user_file_error(e, path);
        if (nb::isinstance(error, nb::handle(PyExc_PermissionError)))
            return nb::make_tuple(false, nb::str("Permission denied writing to:\n") +
                                             nb::str(path) + nb::str("\nError: ") + nb::str(error));
        return nb::make_tuple(
            false, nb::str("Could not write User_Materials.json.\nError: ") + nb::str(error));
    }
}

nb::object get_merged_material_db() {
    nb::handle m = module_namespace();
    // A new map; its values are the built-in entry objects themselves.
    nb::object defaults = m.attr("_DEFAULT_MATERIAL_DB");
    nb::object merged = builtins().attr("dict")(defaults);
    try {
        nb::object user_db = m.attr("load_user_material_db")();
        if (truthy(user_db))
            merged.attr("update")(user_db);
    } catch (nb::python_error &e) {
        if (!is_ordinary(e))
            throw;
        print_line("Error during merge process: " + error_text(e) + ". Using default DB only.");
    }
    return merged;
}

}  // namespace dorvin::materials
