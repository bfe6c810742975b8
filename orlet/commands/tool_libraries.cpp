// The tool library files the host keeps in its local library folder, listed afresh at every
// opening of the hole-making dialog.
#include <vector>

#include "commands/hole_making.hpp"

namespace orlet {

namespace {

bool hidden(const nb::handle &name) {
    return truthy(name.attr("startswith")("."));
}

// What the file system says a folder is, so that a folder reached again through a link is
// known; none where it cannot say (an identity of 0 is none either: some file systems
// give no file numbers).
nb::object folder_identity(const nb::handle &os, const nb::handle &path) {
    try {
        nb::object status = os.attr("stat")(path);
        nb::object inode = status.attr("st_ino");
        if (!truthy(inode))
            return nb::none();
        return nb::make_tuple(status.attr("st_dev"), inode);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_OSError))
            throw;
        return nb::none();
    }
}

// The names in a folder and, of those not beginning with a full stop, the folders (links
// to folders included); a folder that cannot be listed holds nothing.
void list_folder(const nb::handle &os, const nb::handle &folder, nb::list &names,
                 std::vector<nb::object> &folders) {
    try {
        nb::object entries = os.attr("scandir")(folder);
        try {
            for (nb::handle entry : entries) {
                nb::object name = entry.attr("name");
                names.append(name);
                if (hidden(name))
                    continue;
                try {
                    if (truthy(entry.attr("is_dir")()))
                        folders.push_back(name);
                } catch (nb::python_error &e) {
                    if (!e.matches(PyExc_OSError))
                        throw;
                }
            }
        } catch (...) {
            entries.attr("close")();
            throw;
        }
        entries.attr("close")();
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_OSError))
            throw;
    }
}

// Every name matching "*.json" in `local` and the folders below it, as the recursive
// pattern search `local/**/*.json` lists them in a tree without links back up: the folder's
// own matches first, then each sub-folder's, every folder before its own sub-folders, all
// in the order the file system lists them, names and folders beginning with a full stop
// left out.  Unlike that search, each real folder is searched once however many links lead
// to it, and the walk keeps its own list of folders to visit, so no depth is too deep.
nb::list find_library_files(const nb::handle &os, const nb::object &local) {
    nb::object os_path = os.attr("path");
    nb::object match = nb::module_::import_("fnmatch").attr("filter");
    nb::object seen = nb::steal(PySet_New(nullptr));
    auto first_visit = [&](const nb::object &path) {
        nb::object identity = folder_identity(os, path);
        if (identity.is_none())
            return true;
        int known = PySet_Contains(seen.ptr(), identity.ptr());
        if (known < 0)
            throw nb::python_error();
        if (known)
            return false;
        if (PySet_Add(seen.ptr(), identity.ptr()) != 0)
            throw nb::python_error();
        return true;
    };

    nb::list found;
    std::vector<nb::object> pending;
    if (first_visit(local))
        pending.push_back(os_path.attr("join")(local, ""));
    while (!pending.empty()) {
        nb::object folder = std::move(pending.back());
        pending.pop_back();
        nb::list names;
        std::vector<nb::object> sub_folders;
        list_folder(os, folder, names, sub_folders);
        nb::list visible;
        for (nb::handle name : names)
            if (!hidden(name))
                visible.append(name);
        for (nb::handle name : match(visible, "*.json"))
            found.append(os_path.attr("join")(folder, name));
        // Last in, first out: the first listed sub-folder is searched next.
        for (auto name = sub_folders.rbegin(); name != sub_folders.rend(); ++name) {
            nb::object path = os_path.attr("join")(folder, *name);
            if (first_visit(path))
                pending.push_back(path);
        }
    }
    return found;
}

nb::object search(const nb::handle &ui) {
    nb::object os = module_value("os");
    nb::object os_path = os.attr("path");
    nb::object app_data = os.attr("environ").attr("get")("APPDATA");
    if (!truthy(app_data)) {
        if (truthy(ui))
            message_box(ui, "Error: Could not find APPDATA environment variable.");
        return nb::dict();
    }
    nb::object local = os_path.attr("join")(app_data, "Autodesk", "CAM360", "libraries", "Local");
    if (!truthy(os_path.attr("exists")(local))) {
        if (truthy(ui))
            message_box(ui, nb::str("Error: Library path does not exist:\n") + nb::str(local));
        return nb::dict();
    }
    nb::object separator = os.attr("sep");
    nb::dict found;
    for (nb::handle path : find_library_files(os, local)) {
        nb::object relative = os_path.attr("relpath")(path, local);
        nb::object relative_url = relative.attr("replace")(separator, "/");
        found[relative_url] = relative_url;
    }
    return found;
}

}  // namespace

nb::object get_local_tool_libraries(nb::handle ui) {
    nb::object found;
    nb::object report_ui = nb::borrow(ui);
    bool completed =
        run_guarded("_get_local_tool_libraries", "Failed to search for tool libraries:\n",
                    report_ui, [&] { found = search(ui); });
    return completed ? found : nb::dict();
}

}  // namespace orlet
