"""How fast the hole-making run turns analysed holes into operations, and how much of that
time is our own.

Builds plates of 1,000, 2,000, 10,000 and 20,000 holes in the simulated host (plain holes of
two sizes, counterbores, tapped holes below and inside the thread-milling range, tapped
counterbores of both kinds), writes a tool library that has every tool the jobs ask for, and
presses OK in "Perforator" with every job switched on.  The time measured is the run's job
phase, from the analysed records to the operations: the split into jobs, the folders, the
operation creators and the gathering of their operations, up to the toolpath request.  The
analysis itself is measured by bench_hole_analysis.py: here the run is handed the records of
one analysis, made before timing, through the module's `_helper_analyze_all_holes`.

For comparison it times the floor: exactly the same host calls in the same order, with the
same arguments, planned beforehand and replayed as straight-line code with nothing else
(host_calls.py); the difference is the add-in's own share.  The plan comes from a Python
loop that takes the run's decisions itself; its calls are checked to be the run's, one by
one (a note names the first that differs), and it and the floor leave the same operations
with the same parameter writes in the setup as the run (checked).  That Python loop is timed
too, as what it is: the same calls with the same decisions made in Python.

The C floor makes the same planned host calls in the same order from C, through the
interpreter's C API with nothing else (bench/c_floor, built into the build's bench/ folder
beside addin/), as the add-in makes them; it too is checked to leave the same operations,
and is timed in turn with the other runs, best of the same rounds.  Against it, "own vs C"
is the add-in's own work, (add-in - C floor) / add-in; "C-call share" is what making the
calls from C costs more than from bytecode, (C floor - floor) / add-in; the two add up to
the own share.  Without the c_floor module the benchmark says so in one line and shows "-"
in those columns.

Prints, per size: time per hole, host calls per hole, the floor's time per hole, the own
share, the C floor's time per hole, the own share against it (own vs C), the C-call share
and the Python loop's time per hole; then the growth time(20,000) / time(2,000) of the
add-in and of each floor.

The simulated host keeps its whole B-rep as Python objects (the real host keeps it in its
own kernel), so the model is frozen out of the interpreter's cycle collector before the
records are made; the records and everything the runs allocate are collected as usual.

    python bench/bench_hole_making.py ADDIN_FOLDER [--repeat N]
"""
import contextlib
import gc
import math
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "simhost"))

import adsk  # noqa: E402
import adsk.cam  # noqa: E402
import adsk.core  # noqa: E402
from adsk._host import sim  # noqa: E402
from sim import parts, toollibs  # noqa: E402
from sim.session import Session, SetupSpec  # noqa: E402

sys.path.insert(0, HERE)
import host_calls  # noqa: E402
from bench_hole_analysis import (C_HEADER, addin_parser, build_plate, c_columns,  # noqa: E402
                                 growth, import_addin, laid_over, load_c_floor, shares)

SIZES = (1000, 2000, 10000, 20000)
GROWTH = (2000, 20000)
PITCH_CM = 2.0
T = parts.TAPPED_DIAMETERS
# From the opening inwards, (diameter cm, depth cm or None for through).
STACKS = (
    [(0.66, None)],                    # plain
    [(1.1, 0.6), (0.66, None)],        # counterbore
    [(0.9, None)],                     # plain
    [(T["M4"], None)],                 # tapped, below the thread-milling range
    [(T["M6"], None)],
    [(T["M8"], None)],                 # tapped, inside the range
    [(T["M10"], None)],
    [(T["M12"], None)],
    [(1.1, 0.4), (T["M6"], None)],     # tapped counterbore, tapped
    [(1.4, 0.5), (T["M10"], None)],    # tapped counterbore, thread-milled
)
TOOLS = [
    toollibs.spot_drill(10), toollibs.spot_drill(12),
    toollibs.drill(6.6), toollibs.drill(9), toollibs.drill(11), toollibs.drill(14),
    toollibs.drill(3.3), toollibs.drill(5.0), toollibs.drill(6.8), toollibs.drill(8.5),
    toollibs.drill(10.2),
    toollibs.tap_right_hand(4, 0.7), toollibs.tap_right_hand(6, 1.0),
    toollibs.thread_mill(6, 1.25), toollibs.thread_mill(8, 1.5), toollibs.thread_mill(9.5, 1.75),
    toollibs.flat_end_mill(8), toollibs.flat_end_mill(10),
]
LIBRARY = "Bench.json"
MATERIAL = "AL6061 (Al-Mg-Si)"
MIN_THREAD, MAX_THREAD = "M8x1.25", "M12x1.75"
ROUGHING_MM, FINISHING_MM, CHAMFER_MM = 8.0, 10.0, 12.0


# --- the Python loop that plans the floor ---------------------------------------------------

def query(library, tool_type, diameter_cm=None, pitch_cm=None):
    value_input = adsk.core.ValueInput
    q = library.createQuery()
    criteria = q.criteria
    criteria.add("tool_type", value_input.createByString(tool_type))
    if diameter_cm is not None:
        criteria.add("tool_diameter", value_input.createByReal(diameter_cm))
    if pitch_cm is not None:
        criteria.add("tool_threadPitch", value_input.createByReal(pitch_cm))
    return q.execute()


def feed_for(tiers, tool_dia_mm):
    for max_dia, feed in tiers:
        if tool_dia_mm <= max_dia:
            return feed
    return tiers[-1][1]


def speeds_and_feeds(op_in, tool, material, section_name):
    params = op_in.parameters
    tool_params = tool.parameters
    tool_dia_mm = tool_params.itemByName("tool_diameter").value.value * 10.0
    section = material[section_name]
    rpm = float(round((section["Vc"] * 1000) / (math.pi * tool_dia_mm)))
    params.itemByName("tool_spindleSpeed").expression = repr(rpm)
    if section_name == "Drilling":
        fn = feed_for(section["fn_tiers"], tool_dia_mm)
        use_per_rev = params.itemByName("tool_useFeedPerRevolution")
        per_rev = params.itemByName("tool_feedPerRevolution")
        use_per_rev.expression = "true"
        per_rev.expression = repr(fn) + " mm"
    elif section_name == "Milling":
        flutes = tool.parameters.itemByName("tool_numberOfFlutes").value.value
        feed = (rpm * section["fz"]) * flutes
        params.itemByName("tool_feedCutting").expression = repr(feed) + " mm/min"
        params.itemByName("tool_feedPlunge").expression = repr(feed / 3.0) + " mm/min"


def operation(setup, strategy, tool, name, writes, faces_name, faces, material, section_name,
              folder_ops, ops):
    """One operation: its input, the writes (None in place of a (name, text) pair marks
    where the faces go), speeds and feeds, and the add; the new operation."""
    op_in = setup.operations.createInput(strategy)
    op_in.tool = tool
    op_in.displayName = name
    params = op_in.parameters
    for write in writes:
        if write is None:
            params.itemByName(faces_name).value.value = faces
        else:
            params.itemByName(write[0]).expression = write[1]
    speeds_and_feeds(op_in, tool, material, section_name)
    new_op = folder_ops.add(op_in)
    ops.add(new_op)
    return new_op


def gather(all_ops, ops):
    """A creator's operations, when it made any, added to the run's."""
    if ops:
        for op in ops:
            all_ops.add(op)


def folder(setup, name):
    operations = setup.operations
    for item in operations:
        if item.strategy == "folder" and item.name == name:
            return item.operations
    folder_input = setup.operations.createInput("folder")
    folder_input.displayName = name
    return setup.operations.add(folder_input).operations


SPOT_WRITES = [("cycleType", "'drilling'"), ("holeMode", "'selection-faces'"),
               ("autoMergeHoleSegments", "true"), ("bottomHeight_mode", "'from hole top'"),
               ("bottomHeight_offset", "-1.0 mm"), None]


def deep_writes(through):
    return [("cycleType", "'deep-drilling'"), ("holeMode", "'selection-faces'"),
            ("autoMergeHoleSegments", "true"), ("bottomHeight_mode", "'from hole bottom'"),
            ("drillTipThroughBottom", "true" if through else "false"), ("breakThroughDepth", "0 mm"),
            None]


def spot_and_drills(setup, library, material, folder_ops, ops, spot_name, faces, grouped, names):
    """The spot drill over `faces`, then the groups that `grouped()` makes, one drill each."""
    spot = query(library, "spot drill")[0].tool
    operation(setup, "drill", spot, spot_name, SPOT_WRITES, "holeFaces", faces, material,
              "Drilling", folder_ops, ops)
    groups = grouped()
    for key in sorted(groups):
        tool = query(library, "drill", key[0])[0].tool
        name, through = names(key)
        operation(setup, "drill", tool, name, deep_writes(through), "holeFaces", groups[key],
                  material, "Drilling", folder_ops, ops)


def drilling(setup, library, material, folder_ops, faces, segments, all_ops):
    ops = adsk.core.ObjectCollection.create()

    def grouped():
        groups = {}
        for face, through in segments:
            groups.setdefault((round(face.geometry.radius * 2.0, 6), through), []).append(face)
        return groups
    spot_and_drills(setup, library, material, folder_ops, ops, "Center Drill (Normal Holes)",
                    faces, grouped, lambda key: (f"Drill \u2300{key[0] * 10.0:.3f} mm", key[1]))
    gather(all_ops, ops)


def tap_drilling(setup, library, material, folder_ops, job, all_ops):
    ops = adsk.core.ObjectCollection.create()
    spot_and_drills(setup, library, material, folder_ops, ops, "Center Drill (Tapped Holes)",
                    job.faces, lambda: job.drills, lambda key: ("Drill For " + key[1], True))
    gather(all_ops, ops)


class ThreadJob:
    """What the tap drills and the thread operations of one job need, gathered in the one
    walk over the records: every face, the faces per tap drill, the tap faces per thread."""

    def __init__(self, with_tap_drill):
        self.with_tap_drill = with_tap_drill
        self.faces, self.drills, self.threads = [], {}, {}

    def take(self, faces, row, designation, tap_face):
        self.faces.extend(faces)
        self.drills.setdefault((round(row[2] / 10.0, 6), designation), []).extend(faces)
        key = (designation, row[3] / 10.0, row[4] / 10.0)
        if self.with_tap_drill:
            key += (row[2] / 10.0,)
        self.threads.setdefault(key, []).append(tap_face)


def tapping(setup, library, material, folder_ops, groups, all_ops):
    ops = adsk.core.ObjectCollection.create()
    for key in sorted(groups):
        designation, nominal_cm, pitch_cm = key
        tool = query(library, "tap right hand", nominal_cm, pitch_cm)[0].tool
        new_op = operation(
            setup, "drill", tool, "Tap " + designation,
            [("cycleType", "'right-tapping'"), ("holeMode", "'selection-faces'"), None,
             ("bottomHeight_mode", "'from hole bottom'"), ("bottomHeight_offset", "0 mm"),
             ("breakThroughDepth", "0 mm")],
            "holeFaces", groups[key], material, "Tapping", folder_ops, ops)
        new_op.parameters.itemByName("threadPitch").expression = repr(pitch_cm) + " cm"
    gather(all_ops, ops)


def thread_milling(setup, library, material, folder_ops, groups, all_ops):
    ops = adsk.core.ObjectCollection.create()
    for key in sorted(groups):
        designation, nominal_cm, pitch_cm, tap_drill_cm = key
        mills = []
        for result in query(library, "thread mill", None, pitch_cm):
            tool = result.tool
            diameter = tool.parameters.itemByName("tool_diameter").value.value
            if diameter < nominal_cm and diameter < tap_drill_cm:
                mills.append((tool, diameter))
        mills.sort(key=lambda mill: -mill[1])
        offset_cm = nominal_cm / 2.0 - tap_drill_cm / 2.0
        operation(
            setup, "thread", mills[0][0], "Thread (Mill) " + designation,
            [("holeMode", "'selection-faces'"), None, ("threadPitch", repr(pitch_cm) + " cm"),
             ("pitchDiameterOffset", repr(offset_cm) + " cm"), ("threadingHand", "'right'"),
             ("bottomHeight_mode", "'from hole bottom'"), ("bottomHeight_offset", "0 mm"),
             ("topHeight_mode", "'from hole top'"), ("topHeight_offset", "0 mm"),
             ("doMultiplePasses", "true"), ("stepover", "0.5 mm")],
            "circularFaces", groups[key], material, "Milling", folder_ops, ops)
    gather(all_ops, ops)


HEIGHTS = [("topHeight_mode", "'from hole top'"), ("topHeight_offset", "0 mm"),
           ("bottomHeight_mode", "'from hole bottom'"), ("bottomHeight_offset", "0 mm")]


def bore_milling(setup, library, material, folder_ops, top_faces, all_ops):
    ops = adsk.core.ObjectCollection.create()
    roughing = query(library, "flat end mill", ROUGHING_MM / 10.0)[0].tool
    finishing = query(library, "flat end mill", FINISHING_MM / 10.0)[0].tool
    bores = [(face, round(face.geometry.radius * 2.0, 6) * 10.0) for face in top_faces]
    rough = [face for face, diameter in bores if diameter > ROUGHING_MM + 1e-06]
    op_in = setup.operations.createInput("bore")
    op_in.tool = roughing
    op_in.displayName = "Roughing (Bore)"
    params = op_in.parameters
    params.itemByName("holeMode").expression = "'selection-faces'"
    params.itemByName("circularFaces").value.value = rough
    for name, text in HEIGHTS + [("tolerance", "0.1 mm"), ("useStockToLeave", "true")]:
        params.itemByName(name).expression = text
    adsk.doEvents()
    params.itemByName("stockToLeave").expression = "0.2 mm"
    speeds_and_feeds(op_in, roughing, material, "Milling")
    ops.add(folder_ops.add(op_in))
    finish = [face for face, diameter in bores if diameter > FINISHING_MM + 1e-06]
    operation(setup, "bore", finishing, "Finishing (Bore)",
              [("holeMode", "'selection-faces'"), None, *HEIGHTS, ("plungeAngle", "4 deg"),
               ("useStockToLeave", "false")],
              "circularFaces", finish, material, "Milling", folder_ops, ops)
    gather(all_ops, ops)


def chamfer(setup, library, material, tops, all_ops):
    folder_ops = setup.operations
    tool = query(library, "spot drill", CHAMFER_MM / 10.0)[0].tool
    ops = adsk.core.ObjectCollection.create()
    spot_mm = tool.parameters.itemByName("tool_diameter").value.value * 10.0
    faces = []
    for top in tops:
        if round(top.geometry.radius * 2.0 * 10.0, 6) <= spot_mm + 1e-06:
            faces.append(top)
    operation(setup, "drill", tool, f"Chamfer (G82) \u00f8{spot_mm:.2f} mm",
              [("cycleType", "'counter-boring'"), ("dwellingPeriod", "2 s"),
               ("holeMode", "'selection-faces'"), None, ("bottomHeight_mode", "'to chamfer width'"),
               ("toChamferWidth", "0.1 mm"), *HEIGHTS[:2]],
              "holeFaces", faces, material, "Drilling", folder_ops, ops)
    gather(all_ops, ops)


def python_job_loop(holes, setup, library, material, min_mm, max_mm):
    """The job phase's host calls with every job on, in the run's order, with its decisions
    (which holes go to which job, the groups, the tools) taken in Python, one walk over the
    records gathering what every job needs: run once, it plans the floor."""
    normal_faces, normal_segments, bore_faces, tops = [], [], [], []
    tapping_job, cutting_job = ThreadJob(False), ThreadJob(True)
    for hole in holes:
        faces = hole["all_faces"]
        tops.append(faces[0])
        if hole["is_tapped"]:
            row = hole["thread_data"]
            job = cutting_job if min_mm - 1e-06 <= row[3] <= max_mm + 1e-06 else tapping_job
            job.take(faces, row, hole["thread_designation"], hole["tap_face"])
            wider = faces[:-1]  # a tapped counterbore's wider faces are drilled and bored blind
            normal_faces.extend(wider)
            normal_segments.extend((face, False) for face in wider)
            if wider and hole["report_diameters"][0] * 10 > ROUGHING_MM + 1e-06:
                bore_faces.append(wider[0])
        else:
            normal_faces.extend(faces)
            normal_segments.extend((s["face"], s["is_through"]) for s in hole["is_through_segments"])
            if len(faces) > 1 and hole["report_diameters"][0] * 10 > ROUGHING_MM + 1e-06:
                bore_faces.append(faces[0])
    all_ops = adsk.core.ObjectCollection.create()
    drilling(setup, library, material, folder(setup, "Drilling"), normal_faces, normal_segments,
             all_ops)
    folder_ops = folder(setup, "Tapping H6")
    tap_drilling(setup, library, material, folder_ops, tapping_job, all_ops)
    tapping(setup, library, material, folder_ops, tapping_job.threads, all_ops)
    folder_ops = folder(setup, "Thread Cutting")
    tap_drilling(setup, library, material, folder_ops, cutting_job, all_ops)
    thread_milling(setup, library, material, folder_ops, cutting_job.threads, all_ops)
    bore_milling(setup, library, material, folder(setup, "Bore Milling"), bore_faces, all_ops)
    chamfer(setup, library, material, tops, all_ops)
    return all_ops.count


# --- the measurement -----------------------------------------------------------------------

class Run:
    """One document with the plate, the add-in started, "Perforator" open with every job on,
    and the records of one analysis to hand to the run."""

    def __init__(self, orlet, session, holes):
        self.orlet, self.session = orlet, session
        plate = build_plate(holes, STACKS, PITCH_CM)
        session.open_document("Bench", [SetupSpec("Setup1", [plate], adsk.core.Matrix3D.create())])
        gc.collect()
        gc.freeze()
        self.setup = session.setup("Setup1")
        context = orlet._helper_get_cam_context(session.app)
        self.records = orlet._helper_analyze_all_holes(
            self.setup, self.setup.models, context["setup_z_axis"], context["modelToWcsTransform"],
            context["ui"])
        assert self.records is not None and len(self.records) == holes, "not every hole was found"
        toollibs.write_library(os.environ["APPDATA"], LIBRARY, TOOLS)
        orlet.start_addin(None)
        self.dialog = session.open_command(orlet.COMMAND_ID_DRILL)
        for box in ("createNormalDrillingOps", "createTappingOps", "createBoreMillingOps",
                    "createChamferOps", "createThreadCuttingOps"):
            self.dialog.check(box)
        self.dialog.select("materialPreset", MATERIAL)
        self.dialog.select("minThreadCut", MIN_THREAD)
        self.dialog.select("maxThreadCut", MAX_THREAD)
        self.dialog.type_text("roughingDiaInput", repr(ROUGHING_MM))
        self.dialog.type_text("finishingDiaInput", repr(FINISHING_MM))
        self.dialog.type_text("chamferSpotDrillDia", repr(CHAMFER_MM))
        url = adsk.core.URL.create("toollibraryroot://Local/" + LIBRARY)
        self.library = adsk.cam.CAMManager.get().libraryManager.toolLibraries.toolLibraryAtURL(url)
        self.material = orlet.materials.get_merged_material_db()[MATERIAL]
        thread_ranges = orlet.THREAD_RANGES
        self.range_mm = (thread_ranges[MIN_THREAD][3], thread_ranges[MAX_THREAD][3])
        self.window = {}
        self.recording = None

    def handed_records(self, *args):
        self.window["start"], self.window["calls"] = time.perf_counter(), sim.uses
        if self.recording:
            self.recording.__enter__()
        return self.records

    def toolpath_request(self, original):
        def stamped(cam, operations):
            self.window["end"] = time.perf_counter()
            self.window["calls"] = sim.uses - self.window["calls"]
            if self.recording:
                self.recording.__exit__(None, None, None)
            return original(cam, operations)
        return stamped

    def clear_setup(self):
        operations = self.setup._operations
        operations._items.clear()
        operations._by_name.clear()
        self.session.cam._toolpath_requests.clear()
        self.session.clear_message_boxes()
        self.session.ui._progress_dialogs.clear()

    def addin(self):
        """Press OK; the job phase's time and host calls."""
        self.clear_setup()
        command = self.dialog.command
        self.session.fire(command._execute, adsk.core.CommandEventArgs(command._execute, command))
        return self.window["end"] - self.window["start"], self.window["calls"]

    def recorded_addin(self):
        """Press OK with the job phase's host calls recorded; those calls."""
        self.recording = host_calls.Recording()
        try:
            self.addin()
        finally:
            events, self.recording = self.recording.events, None
        return events

    def python_loop(self):
        python_job_loop(self.records, self.setup, self.library, self.material, *self.range_mm)

    def planned(self, c_floor=None):
        """The run's operations, host calls and floors (the C floor where the c_floor module
        `c_floor` is given); the floors and the Python loop checked to leave the same
        operations."""
        _, self.calls = self.addin()
        texts = self.session.message_texts()
        assert len(texts) == 1 and texts[0].startswith("Perforator completed"), texts
        made = self.session.setup_tree()
        self.operations = len(self.session.cam._toolpath_requests[0]._operations)
        events = self.recorded_addin()
        planned = host_calls.Planned(events, self.python_loop, self.clear_setup, c_floor)
        del events
        assert self.session.setup_tree() == made, "the floor made other operations"
        if planned.c_floor is not None:
            self.clear_setup()
            planned.c_floor()
            assert self.session.setup_tree() == made, "the C floor made other operations"
        self.clear_setup()
        self.python_loop()
        assert self.session.setup_tree() == made, "the Python loop made other operations"
        return planned

    def best_times(self, repeat, *runs):
        """The best time of the add-in's job phase and of each run on an empty setup, taken in
        turn, each after a full collection; None for a run that is None."""
        def timed(run):
            self.clear_setup()
            start = time.perf_counter()
            run()
            return time.perf_counter() - start
        measured = [lambda: self.addin()[0]] + [lambda r=r: timed(r) for r in runs if r is not None]
        best = [math.inf] * len(measured)
        for _ in range(repeat):
            for i, measure in enumerate(measured):
                gc.collect()
                best[i] = min(best[i], measure())
        return [best[0]] + laid_over(runs, best[1:])


@contextlib.contextmanager
def job_phase(orlet, holes):
    """A `Run` on a plate of `holes` holes, handed its records by the module's analysis and
    stamped at the toolpath request, all undone afterwards."""
    with tempfile.TemporaryDirectory() as appdata, Session(appdata) as session:
        run = Run(orlet, session, holes)
        original_analysis = orlet._helper_analyze_all_holes
        original_request = adsk.cam.CAM.generateToolpath
        orlet._helper_analyze_all_holes = run.handed_records
        adsk.cam.CAM.generateToolpath = run.toolpath_request(original_request)
        try:
            yield run
        finally:
            orlet._helper_analyze_all_holes = original_analysis
            adsk.cam.CAM.generateToolpath = original_request
            orlet.stop_addin(None)
            gc.unfreeze()


def measure(orlet, holes, repeat, c_floor):
    with job_phase(orlet, holes) as run:
        planned = run.planned(c_floor)
        best = run.best_times(repeat, planned.floor, planned.c_floor, run.python_loop)
    notes = []
    if planned.difference:
        notes.append(f"the Python loop's calls differ: {planned.difference}")
    if planned.calls != run.calls:
        notes.append(f"the floor made {planned.calls / holes:.2f} calls/hole")
    return best, run.calls, run.operations, "; ".join(notes)


def main():
    parser = addin_parser(__doc__.splitlines()[0])
    options = parser.parse_args()
    orlet = import_addin(options)
    c_floor = load_c_floor(options)

    print(f"{'holes':>7} {'us/hole':>9} {'calls/hole':>11} {'floor us/hole':>14} {'own share':>10} "
          f"{C_HEADER} {'Python loop us/hole':>20} {'operations':>11}")
    times, floor_times, c_floor_times, differing = {}, {}, {}, 0
    for holes in SIZES:
        (addin, floor, c_time, loop), calls, operations, note = measure(
            orlet, holes, options.repeat, c_floor)
        times[holes], floor_times[holes], c_floor_times[holes] = addin, floor, c_time
        own, own_c, c_call = shares(addin, floor, c_time)
        differing += bool(note)
        note = f"  ({note})" if note else ""
        print(f"{holes:>7} {addin / holes * 1e6:>9.2f} {calls / holes:>11.2f} {floor / holes * 1e6:>14.2f} "
              f"{own:>10.1%} {c_columns(c_time, holes, own_c, c_call)} "
              f"{loop / holes * 1e6:>20.2f} {operations:>11}{note}",
              flush=True)
    print(f"sizes whose floor makes other host calls than the add-in: {differing}")
    print(growth(times, floor_times, c_floor_times, *GROWTH))


if __name__ == "__main__":
    main()
