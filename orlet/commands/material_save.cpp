// "Save and Close" in the material manager: reads the editor, parses the feed tiers and
// writes the material into the user materials file.
#include <cmath>
#include <string>
#include <utility>

#include "commands/material_manager.hpp"
#include "files.hpp"

namespace orlet {

namespace {

[[noreturn]] void raise_value_error(const nb::object &text) {
    PyErr_SetObject(PyExc_ValueError, text.ptr());
    throw nb::python_error();
}

// str(error), kept as interpreter text so that any name the user typed survives unchanged.
nb::object error_str(const nb::python_error &error) {
    return nb::str(dorvin::exception_value(error));
}

nb::object parse_tiers(const nb::handle &fn_tiers_str) {
    nb::handle float_type(reinterpret_cast<PyObject *>(&PyFloat_Type));
    nb::list tiers;
    nb::object segments = fn_tiers_str.attr("split")(",");
    for (nb::handle segment : segments) {
        nb::object parts = segment.attr("split")(":");
        if (nb::len(parts) != 2)
            raise_value_error(nb::str("Invalid format in segment: '") + segment +
                              nb::str("'. Must be 'Dia:Feed'."));
        nb::object dia_text = parts[0];
        nb::object feed_text = parts[1];
        nb::object dia = float_type(dia_text.attr("strip")());
        nb::object feed = float_type(feed_text.attr("strip")());
        double dia_mm = as_double(dia);
        double feed_mm = as_double(feed);
        // NaN and infinity fail too: such a tier would give feeds that are no number later on.
        if (!(dia_mm > 0) || !(feed_mm > 0) || !std::isfinite(dia_mm) || !std::isfinite(feed_mm))
            raise_value_error(to_str("Values must be positive: Dia=" + float_text(dia_mm) +
                                     ", Feed=" + float_text(feed_mm) + "."));
        tiers.append(nb::make_tuple(dia, feed));
    }
    // The interpreter's sort is stable: tiers of equal diameter keep their order of entry.
    nb::object by_diameter = nb::module_::import_("operator").attr("itemgetter")(0);
    return nb::module_::import_("builtins").attr("sorted")(tiers, nb::arg("key") = by_diameter);
}

// A new file of `content` beside the user file, under the first free one of its names with
// ".unreadable", ".unreadable.2", ...: made exclusively, never through an existing name or
// link, with the file's own permission bits, and removed again when it cannot be written
// whole.  Returns its name.
nb::object write_copy_aside(const nb::object &os, const nb::object &path, const nb::object &content,
                            const nb::object &mode) {
    auto copy_name = [&](int attempt) {
        if (attempt == 0)
            return nb::object(path + nb::str(".unreadable"));
        return nb::object(path + to_str(".unreadable." + std::to_string(attempt + 1)));
    };
    auto [fd, copy] = dorvin::create_exclusive(os, copy_name, mode, 1000);
    try {
        dorvin::write_synced(os, dorvin::file_over(os, fd, "wb"), content, mode);
    } catch (...) {
        dorvin::quietly([&] { os.attr("remove")(copy); });
        throw;
    }
    return copy;
}

// The load counts a file it cannot use as empty, and the save would then replace it with the
// one new material.  Keep what the file held beside it first; when that is not possible the
// text says why and nothing is written.
nb::object keep_unusable_user_file(const nb::object &materials, const nb::object &user_db) {
    // A file that could not be read is not unusable: the save refuses to replace it.
    if (truthy(user_db) || nb::hasattr(user_db, "read_error"))
        return nb::none();
    try {
        nb::object path = user_materials_path(materials);
        if (path.is_none())
            return nb::none();
        nb::object os = module_value("os");
        // Nothing there, nothing to keep; a failure to look means no copy, and so no save.
        nb::object status = dorvin::stat_if_present(os, path);
        if (!status.is_valid() || !dorvin::is_regular(status))
            return nb::none();  // the save replaces only a regular file
        nb::object content = dorvin::read_regular_file(os, path);
        nb::object stripped = content.attr("strip")();
        if (!truthy(stripped) || equals(stripped, nb::bytes("{}", 2)))
            return nb::none();
        nb::object st_mode = status.attr("st_mode");
        nb::object mode = nb::module_::import_("stat").attr("S_IMODE")(st_mode);
        nb::object copy = write_copy_aside(os, path, content, mode);
        print_line(nb::str("Kept the unreadable user materials file as: ") + nb::str(copy));
        return nb::none();
    } catch (nb::python_error &error) {
        if (!dorvin::is_ordinary(error))
            throw;
        return nb::str("Could not keep a copy of the unreadable User_Materials.json.\nError: ") +
               error_str(error);
    }
}

// Steps of the save that read and replace the file, under its lock: the material put into
// the map read afresh, so that materials written since the manager opened stay in the file.
// Returns the pair (success, message) of the write.
nb::tuple store_material(const nb::object &materials, const nb::object &mat_name,
                         const nb::object &new_material_entry) {
    UserFileLock lock(materials);
    nb::object refusal = lock.refusal();
    if (!refusal.is_none())
        return nb::make_tuple(false, refusal);
    nb::object user_db = materials.attr("load_user_material_db")();
    nb::object kept = keep_unusable_user_file(materials, user_db);
    if (!kept.is_none())
        return nb::make_tuple(false, kept);
    if (PyObject_SetItem(user_db.ptr(), mat_name.ptr(), new_material_entry.ptr()) != 0)
        throw nb::python_error();
    return unpack_exactly(materials.attr("save_user_material_db")(user_db), 2);
}

// A number of the editor as it is saved: zero (no amount, as a new material opens with) or a
// positive finite number; none for anything else, negative, not finite or no number at all.
nb::object amount_to_save(const nb::handle &value) {
    double number;
    try {
        number = as_double(value);
    } catch (nb::python_error &error) {
        if (!dorvin::is_ordinary(error))
            throw;
        return nb::none();
    }
    if (number == 0)
        return nb::float_(0.0);
    if (number > 0 && std::isfinite(number))
        return nb::borrow(value);
    return nb::none();
}

}  // namespace

nb::object mat_mgr_parse_fn_tiers(nb::handle fn_tiers_str, nb::handle ui) {
    if (!truthy(fn_tiers_str))
        return nb::make_tuple(nb::list(), nb::none());
    nb::object err_msg;
    try {
        return nb::make_tuple(parse_tiers(fn_tiers_str), nb::none());
    } catch (nb::python_error &error) {
        if (error.matches(PyExc_ValueError))
            err_msg = nb::str("Invalid 'Drilling Feed Tiers' format.\n") + error_str(error) +
                      nb::str("\n\nExample: 2:0.03, 4:0.06, 10:0.14");
        else if (dorvin::is_ordinary(error))
            err_msg = nb::str("Failed to parse 'Drilling Feed Tiers':\n") + error_str(error);
        else
            throw;
    } catch (const std::exception &error) {
        err_msg = to_str(std::string("Failed to parse 'Drilling Feed Tiers':\n") + error.what());
    }
    if (truthy(ui))
        message_box(ui, err_msg);
    return nb::make_tuple(nb::none(), err_msg);
}

void save_material(const nb::handle &args, const nb::handle &inputs, const nb::handle &ui) {
    nb::object form_group = inputs.attr("itemById")("formGroup");
    if (!truthy(form_group)) {
        message_box(ui, "CRITICAL: Could not find 'formGroup' on Execute.", "Save Error");
        return;
    }
    nb::object form_inputs = form_group.attr("children");
    auto read = [&](const char *id) {
        nb::object input = form_inputs.attr("itemById")(id);
        return nb::object(input.attr("value"));
    };
    nb::object typed_name = read("matName");
    nb::object mat_name = typed_name.attr("strip")();
    nb::object drill_vc = read("matDrillVc");
    nb::object drill_fn_str = read("matDrillFnTiers");
    nb::object tap_vc = read("matTapVc");
    nb::object mill_vc = read("matMillVc");
    nb::object mill_fz = read("matMillFz");

    if (!truthy(mat_name)) {
        message_box(ui, "Material Name cannot be empty.", "Save Error");
        args.attr("isValidResult") = false;
        return;
    }
    // Saved under the list's placeholder, a material could be neither edited nor deleted.
    if (equals(mat_name, MATERIAL_PLACEHOLDER)) {
        message_box(ui, std::string("Material Name cannot be '") + MATERIAL_PLACEHOLDER + "'.",
                    "Save Error");
        args.attr("isValidResult") = false;
        return;
    }
    // Speeds and feeds are worked out from these: each must be zero or a positive number.
    const std::pair<const char *, nb::object &> numbers[] = {
        {"Drilling Vc (m/min)", drill_vc},
        {"Tapping Vc (m/min)", tap_vc},
        {"Milling Vc (m/min)", mill_vc},
        {"Milling Fz (mm/tooth)", mill_fz}};
    for (const auto &[label, value] : numbers) {
        nb::object saved = amount_to_save(value);
        if (!saved.is_none()) {
            value = saved;
            continue;
        }
        message_box(ui,
                    std::string("Invalid ") + label + ": '" + text_utf8(nb::str(value)) +
                        "'. Must be zero or a positive number.",
                    "Save Error");
        args.attr("isValidResult") = false;
        return;
    }

    nb::tuple parsed = unpack_exactly(mat_mgr_parse_fn_tiers(drill_fn_str, ui), 2);
    nb::object drill_fn_tiers = parsed[0];
    nb::object parse_error = parsed[1];
    if (!parse_error.is_none()) {
        args.attr("isValidResult") = false;  // the parser has shown its box
        return;
    }

    nb::dict drilling, tapping, milling, new_material_entry;
    drilling["Vc"] = drill_vc;
    drilling["fn_tiers"] = drill_fn_tiers;
    tapping["Vc"] = tap_vc;
    tapping["fn_is_pitch"] = true;
    milling["Vc"] = mill_vc;
    milling["fz"] = mill_fz;
    new_material_entry["Drilling"] = drilling;
    new_material_entry["Tapping"] = tapping;
    new_material_entry["Milling"] = milling;

    nb::tuple result = store_material(module_value("materials"), mat_name, new_material_entry);
    nb::object success = result[0];
    nb::object err_msg = result[1];

    if (truthy(success)) {
        ui.attr("messageBox")(
            nb::str("Material '") + mat_name + nb::str("' has been saved successfully."),
            "Save Complete");
    } else {
        ui.attr("messageBox")(nb::str("Failed to save material:\n") + err_msg, "Save Error");
        args.attr("isValidResult") = false;
    }
}

}  // namespace orlet
