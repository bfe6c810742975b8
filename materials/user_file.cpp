// The user materials file: load it, save it whole, and merge it over the built-in table.
// Every call goes to the file; nothing is cached.
//
// The file holds the user's own presets and nothing else keeps them, so the save never
// leaves it half written: the new content goes to a new file beside it, which replaces the
// old one only once it is complete and on disk.  Only a regular file is read or replaced
// (a FIFO would block the host for ever, a device might never end), and a file that could
// not be read is never replaced by a save built on its missing content.
#include <string>
#include <tuple>
#include <utility>

#include "files.hpp"
#include "materials.hpp"

namespace dorvin::materials {

namespace {

nb::object user_materials_path() {
    return module_namespace().attr("USER_MATERIALS_PATH");
}

nb::handle builtins() {
    return nb::module_::import_("builtins");
}

// The load's answer when the file is there but could not be read: an empty map like for
// every unusable file, but of a type that says so, so that a save built on it refuses to
// replace what it never saw.  One type for the life of the process, shared by every copy of
// the module.  Made under the interpreter's lock, not in a static's guarded initializer: making
// a class may run a collection, and another thread stopping at a static's guard while it holds the
// interpreter's lock would never let the first one finish.
nb::handle unread_user_materials_type() {
    static PyObject *type = nullptr;
    if (!type) {
        nb::dict namespace_;
        namespace_["__module__"] = "materials";
        namespace_["__slots__"] = nb::make_tuple("read_error");
        namespace_["__doc__"] = "No user materials: the file is there but could not be read.";
        nb::object made = builtins().attr("type")(
            "UnreadUserMaterials", nb::make_tuple(nb::handle(&PyDict_Type)), namespace_);
        if (!type)  // another thread may have made it while this one was making its own
            type = made.release().ptr();
    }
    return type;
}

nb::object not_read(const nb::python_error &error) {
    nb::object marked = unread_user_materials_type()();
    nb::object value = exception_value(error);
    nb::object text = nb::str(value);
    // An error without a text (MemoryError) is named by its type.
    if (!truthy(text))
        text = nb::str(value.type().attr("__name__"));
    marked.attr("read_error") = text;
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

// A new file beside the user file under a name no one else uses, made exclusively.
// Returns (descriptor, path).
std::pair<nb::object, nb::object> create_temporary(const nb::handle &os, const nb::handle &target,
                                                   const nb::handle &mode) {
    auto unique_name = [&](int) {
        nb::object unique = os.attr("urandom")(6).attr("hex")();
        return nb::object(nb::str(target) + nb::str(".") + unique + nb::str(".tmp"));
    };
    return create_exclusive(os, unique_name, mode, 100);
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
    nb::object existing = stat_if_present(os, target);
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
        // The old file's permission bits exactly.
        write_synced(os, file_over(os, fd, "wb"), content,
                     existing.is_valid() ? nb::handle(mode) : nb::handle(Py_None));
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
        nb::object status = stat_if_present(os, path);
        if (!status.is_valid())
            return nb::dict();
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
        if (e.matches(json.attr("JSONDecodeError"))) {
            print_line("Warning (materials): User_Materials.json is corrupted. Returning empty.");
            return nb::dict();
        }
        print_line("Error reading User_Materials.json: " + error_text(e));
        // Running out of memory says nothing about the content: it is a file not read.
        if (e.matches(PyExc_MemoryError))
            return not_read(e);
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
