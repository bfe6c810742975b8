// The job phase of the hole-making run: which holes each job gets, the jobs in their fixed
// order, each in its folder (the chamfer at the setup's top level), and every operation the
// creators return gathered for toolpath generation.
//
// The records are walked once: each job's creators are given what they read of their holes,
// taken from each record while it is at hand (see machining/creator_holes.hpp).
#include "commands/hole_making.hpp"
#include "machining/creator_holes.hpp"
#include "records.hpp"

namespace orlet {

namespace {

constexpr double kRangeMarginMm = 1e-06;

void gather(const nb::handle &all_ops, const nb::handle &created) {
    if (!truthy(created))
        return;
    nb::handle add = attr_name<"add">();
    for (nb::handle op : created)
        all_ops.attr(add)(op);
}

nb::object folder(const nb::handle &setup, nb::handle name) {
    return get_folder_ops_list(setup, name);
}

// What the creators of a thread job read of its holes: the tap drills and the threads.
template <class Threads>
struct ThreadJob {
    machining::TapDrillHoles drills;
    Threads threads;

    void take(const nb::handle &hole) {
        drills.take_faces(hole);
        drills.take_thread(hole);
        threads.take(hole);
    }
};

}  // namespace

nb::object run_hole_making_jobs(const JobSettings &settings, const nb::handle &holes,
                                const nb::handle &material_db, const nb::handle &main_lib,
                                const nb::handle &context, const nb::handle &setup,
                                const nb::handle &ui) {
    using namespace machining;
    DrillingHoles drilling;
    ThreadJob<TappingHoles> tapping;
    ThreadJob<ThreadMillingHoles> cutting;
    TopFaces boring, chamfering;
    // A stepped hole is bored when its largest diameter exceeds the roughing end mill's.
    auto bore_if_wider = [&](const nb::handle &hole) {
        nb::object diameters = record_item(hole, attr_name<"report_diameters">());
        nb::object largest = item_at(diameters, 0);
        double counterbore_dia_mm = as_double(largest) * 10;
        if (counterbore_dia_mm > settings.roughing_dia_mm + kRangeMarginMm)
            boring.take(hole);
    };
    for_each_item(holes, [&](const nb::object &hole) {
        nb::object faces = record_item(hole, attr_name<"all_faces">());
        bool stepped = nb::len(faces) > 1;
        nb::object is_tapped = record_item(hole, attr_name<"is_tapped">());
        if (truthy(is_tapped)) {
            nb::object thread_data = record_item(hole, attr_name<"thread_data">());
            nb::object nominal = item_at(thread_data, 3);
            double nom_dia_mm = as_double(nominal);
            if (settings.do_thread_cut &&
                nom_dia_mm >= settings.min_cutoff_dia_mm - kRangeMarginMm &&
                nom_dia_mm <= settings.max_cutoff_dia_mm + kRangeMarginMm)
                cutting.take(hole);
            else if (settings.do_tapping)
                tapping.take(hole);
            // The counterbore over a tap is cut as an untapped one's would be; the thread jobs
            // keep the tap face.  Its top face is the hole's.
            if (stepped && settings.do_normal_drilling)
                drilling.take_counterbore_over_tap(faces);
            if (stepped && settings.do_bore_milling)
                bore_if_wider(hole);
        } else {
            if (settings.do_normal_drilling) {
                drilling.take_faces(hole);
                drilling.take_segments(hole);
            }
            if (settings.do_bore_milling && stepped)
                bore_if_wider(hole);
        }
        if (settings.do_chamfer)
            chamfering.take(hole);
    });

    nb::object all_ops = new_collection();
    // Each creator reports to the context's user interface, read at every call.
    auto context_ui = [&] { return nb::object(context[attr_name<"ui">()]); };
    nb::handle none = Py_None;

    if (settings.do_normal_drilling && drilling.holes > 0) {
        nb::object folder_ops = folder(setup, attr_name<"Drilling">());
        gather(all_ops, create_drilling_ops(none, &drilling, setup, main_lib, material_db,
                                            context_ui(), folder_ops));
    }
    if (settings.do_tapping && tapping.drills.holes > 0) {
        nb::object folder_ops = folder(setup, attr_name<"Tapping (H6)">());
        gather(all_ops, create_tap_drills(none, &tapping.drills, setup, main_lib, material_db,
                                          context_ui(), folder_ops));
        gather(all_ops, create_tapping_ops(none, &tapping.threads, setup, main_lib, material_db,
                                           context_ui(), folder_ops));
    }
    if (settings.do_thread_cut && cutting.drills.holes > 0) {
        nb::object folder_ops = folder(setup, attr_name<"Thread Cutting">());
        gather(all_ops, create_tap_drills(none, &cutting.drills, setup, main_lib, material_db,
                                          context_ui(), folder_ops));
        gather(all_ops, create_thread_milling_ops(none, &cutting.threads, setup, main_lib,
                                                  material_db, context_ui(), folder_ops));
    }
    if (settings.do_bore_milling && boring.holes > 0) {
        nb::object folder_ops = folder(setup, attr_name<"Bore Milling">());
        gather(all_ops, create_bore_milling_ops(none, &boring, setup, main_lib, material_db,
                                                nb::float_(settings.roughing_dia_mm),
                                                nb::float_(settings.finishing_dia_mm),
                                                context_ui(), folder_ops));
    }
    if (settings.do_chamfer) {
        nb::object folder_ops = setup.attr(attr_name<"operations">());
        double chamfer_dia_cm = settings.chamfer_dia_mm / 10.0;
        nb::object chamfer_tool = query_tool(main_lib, attr_name<"spot drill">(), chamfer_dia_cm);
        if (!chamfer_tool.is_valid())
            message_box(ui,
                        "Warning: Spot Drill \xC3\xB8" + fixed(settings.chamfer_dia_mm, 2) +
                            " mm (for Chamfer) not found in selected library. Skipping Chamfer.");
        else if (truthy(chamfer_tool))
            gather(all_ops, create_chamfer_ops(none, &chamfering, chamfer_tool, setup,
                                               material_db, context_ui(), folder_ops));
    }
    return all_ops;
}

}  // namespace orlet
