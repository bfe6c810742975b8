// The job phase of the hole-making run: which holes each job gets, the jobs in their fixed
// order, each in its folder (the chamfer at the setup's top level), and every operation the
// creators return gathered for toolpath generation.
#include "commands/hole_making.hpp"
#include "machining/creator_steps.hpp"

namespace orlet {

namespace {

constexpr double kRangeMarginMm = 1e-06;

void gather(const nb::handle &all_ops, const nb::handle &created) {
    if (!truthy(created))
        return;
    for (nb::handle op : created)
        all_ops.attr("add")(op);
}

nb::object folder(const nb::handle &setup, const char *name) {
    return get_folder_ops_list(setup, nb::str(name));
}

// The wider faces of a tapped counterbore (every face above the tap face, which is the last),
// as a record that the drilling and bore-milling creators read as they read an untapped
// counterbore: its `all_faces` and `is_through_segments`.  Each face is blind, since the hole
// goes on below it, whatever the analysis says of where the hole ends.
nb::dict counterbore_over_tap(const nb::handle &all_faces) {
    nb::list faces, segments;
    Py_ssize_t wider = static_cast<Py_ssize_t>(nb::len(all_faces)) - 1;
    for (Py_ssize_t i = 0; i < wider; ++i) {
        nb::object face = all_faces[nb::int_(i)];
        nb::dict segment;
        segment["face"] = face;
        segment["is_through"] = false;
        faces.append(face);
        segments.append(segment);
    }
    nb::dict record;
    record["all_faces"] = faces;
    record["is_through_segments"] = segments;
    return record;
}

}  // namespace

nb::object run_hole_making_jobs(const JobSettings &settings, const nb::handle &holes,
                                const nb::handle &material_db, const nb::handle &main_lib,
                                const nb::handle &context, const nb::handle &setup,
                                const nb::handle &ui) {
    nb::list normal_holes, for_tapping, for_cutting, for_boring;
    // A stepped hole is bored when its largest diameter exceeds the roughing end mill's.
    auto bore_if_wider = [&](const nb::handle &hole, const nb::handle &counterbore) {
        nb::object diameters = hole["report_diameters"];
        nb::object largest = diameters[0];
        double counterbore_dia_mm = as_double(largest) * 10;
        if (counterbore_dia_mm > settings.roughing_dia_mm + kRangeMarginMm)
            for_boring.append(counterbore);
    };
    for (nb::handle hole : holes) {
        nb::object faces = hole["all_faces"];
        bool stepped = nb::len(faces) > 1;
        if (truthy(hole["is_tapped"])) {
            nb::object thread_data = hole["thread_data"];
            double nom_dia_mm = as_double(thread_data[3]);
            if (settings.do_thread_cut &&
                nom_dia_mm >= settings.min_cutoff_dia_mm - kRangeMarginMm &&
                nom_dia_mm <= settings.max_cutoff_dia_mm + kRangeMarginMm)
                for_cutting.append(hole);
            else if (settings.do_tapping)
                for_tapping.append(hole);
            // The counterbore over a tap is cut as an untapped one's would be; the thread jobs
            // keep the tap face.
            if (stepped && (settings.do_normal_drilling || settings.do_bore_milling)) {
                nb::dict counterbore = counterbore_over_tap(faces);
                if (settings.do_normal_drilling)
                    normal_holes.append(counterbore);
                if (settings.do_bore_milling)
                    bore_if_wider(hole, counterbore);
            }
        } else {
            if (settings.do_normal_drilling)
                normal_holes.append(hole);
            if (settings.do_bore_milling && stepped)
                bore_if_wider(hole, hole);
        }
    }

    nb::object all_ops = machining::new_collection();
    // Each creator reports to the context's user interface, read at every call.
    auto context_ui = [&] { return nb::object(context["ui"]); };

    if (settings.do_normal_drilling && nb::len(normal_holes) > 0) {
        nb::object folder_ops = folder(setup, "Drilling");
        gather(all_ops, helper_create_drilling_ops(normal_holes, setup, main_lib, material_db,
                                                   context_ui(), folder_ops));
    }
    if (settings.do_tapping && nb::len(for_tapping) > 0) {
        nb::object folder_ops = folder(setup, "Tapping (H6)");
        gather(all_ops, helper_create_tap_drills(for_tapping, setup, main_lib, material_db,
                                                 context_ui(), folder_ops));
        gather(all_ops, helper_create_tapping_ops(for_tapping, setup, main_lib, material_db,
                                                  context_ui(), folder_ops));
    }
    if (settings.do_thread_cut && nb::len(for_cutting) > 0) {
        nb::object folder_ops = folder(setup, "Thread Cutting");
        gather(all_ops, helper_create_tap_drills(for_cutting, setup, main_lib, material_db,
                                                 context_ui(), folder_ops));
        gather(all_ops, helper_create_thread_milling_ops(for_cutting, setup, main_lib, material_db,
                                                         context_ui(), folder_ops));
    }
    if (settings.do_bore_milling && nb::len(for_boring) > 0) {
        nb::object folder_ops = folder(setup, "Bore Milling");
        gather(all_ops, helper_create_bore_milling_ops(for_boring, setup, main_lib, material_db,
                                                       nb::float_(settings.roughing_dia_mm),
                                                       nb::float_(settings.finishing_dia_mm),
                                                       context_ui(), folder_ops));
    }
    if (settings.do_chamfer) {
        nb::object folder_ops = setup.attr("operations");
        double chamfer_dia_cm = settings.chamfer_dia_mm / 10.0;
        nb::object results = machining::query_tools(main_lib, "spot drill", chamfer_dia_cm);
        nb::object chamfer_tool = nb::none();
        if (truthy(results)) {
            nb::object first = results[nb::int_(0)];
            chamfer_tool = first.attr("tool");
        } else {
            message_box(ui,
                        "Warning: Spot Drill \xC3\xB8" + fixed(settings.chamfer_dia_mm, 2) +
                            " mm (for Chamfer) not found in selected library. Skipping Chamfer.");
        }
        if (truthy(chamfer_tool))
            gather(all_ops, helper_create_chamfer_ops(holes, chamfer_tool, setup, material_db,
                                                      context_ui(), folder_ops));
    }
    return all_ops;
}

}  // namespace orlet
