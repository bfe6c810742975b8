"""How fast the hole report command's analysis is, and how much of its time is our own.

Builds plates of 2,000, 10,000 and 20,000 holes (plain, counterbored and tapped sizes, one
third each) in the simulated host and times the add-in's analysis of the active setup
against the floor: the same host calls in the same order, with the same arguments, planned
beforehand and replayed as straight-line code with nothing else (host_calls.py).  The plan
comes from a Python loop that takes the analysis' decisions itself; its calls are checked to
be the add-in's, one by one.  The difference between the add-in and the floor is the
add-in's own share.  That Python loop is timed too, as what it is: the same calls with the
same decisions made in Python.

The C floor makes the same planned host calls in the same order from C, through the
interpreter's C API with nothing else (bench/c_floor, built into the build's bench/ folder
beside addin/), as the add-in makes them; it is timed in turn with the other runs, best of
the same rounds.  Against it, "own vs C" is the add-in's own work, (add-in - C floor) /
add-in; "C-call share" is what making the calls from C costs more than from bytecode,
(C floor - floor) / add-in; the two add up to the own share.  Without the c_floor module the
benchmark says so in one line and shows "-" in those columns.

Prints, per size: time per hole, host calls per hole, the floor's time per hole, the own
share, the C floor's time per hole, the own share against it (own vs C), the C-call share,
the Python loop's time per hole and the report's time; then the growth time(20,000) /
time(2,000) of the add-in and of each floor; then what the cycle collector spends on the
records of one analysis (how many of their objects it tracks, and a full collection with
the records alive against one without them).

The simulated host keeps its whole B-rep as Python objects (the real host keeps it in its
own kernel), so a full run of the interpreter's cycle collector over that model would swamp
the figures at random moments.  The model is therefore frozen out of the collector
(gc.freeze) before timing; collections of what the runs themselves allocate still count.

    python bench/bench_hole_analysis.py ADDIN_FOLDER [--repeat N]
"""
import argparse
import gc
import math
import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "simhost"))

import adsk.core  # noqa: E402
import adsk.fusion  # noqa: E402
from adsk._host import sim  # noqa: E402
from sim import parts  # noqa: E402
from sim.session import Session, SetupSpec  # noqa: E402

sys.path.insert(0, HERE)
import host_calls  # noqa: E402

SIZES = (2000, 10000, 20000)
PITCH_CM = 1.5
STACKS = ([(0.66, None)], [(1.1, 0.6), (0.66, None)], [(parts.TAPPED_DIAMETERS["M6"], None)])


def build_plate(holes, stacks=STACKS, pitch_cm=PITCH_CM):
    """A square plate with `holes` holes on a grid, their stacks taken from `stacks` in turn."""
    per_row = math.ceil(math.sqrt(holes))
    side = per_row * pitch_cm
    plate = parts.plate(side, side, 2.0)
    for i in range(holes):
        row, column = divmod(i, per_row)
        plate.hole((column + 0.5) * pitch_cm, (row + 0.5) * pitch_cm, stacks[i % len(stacks)])
    return plate.build()


FULL_TURN = 2.0 * math.pi


def _closes_circle(spans):
    """Whether the angular spans (start, sweep) together go all the way round."""
    pieces = []
    for start, sweep in spans:
        if not sweep > 0.0 or not math.isfinite(start):
            continue
        if sweep >= FULL_TURN - 1e-4:
            return True
        start = math.fmod(start, FULL_TURN)
        if start < 0.0:
            start += FULL_TURN
        end = start + sweep
        if end > FULL_TURN:
            pieces += [(start, FULL_TURN), (0.0, end - FULL_TURN)]
        else:
            pieces.append((start, end))
    covered = 0.0
    for start, end in sorted(pieces):
        if start > covered + 1e-4:
            return False
        covered = max(covered, end)
    return covered >= FULL_TURN - 1e-4


class _Wall:
    __slots__ = ("face", "ends", "spans", "top", "bottom", "diameter", "concave", "token")


def _takes_part(wall, group):
    """A concave wall closes the circle with its group's faces of its diameter beside it, and
    no convex wall stands inside it."""
    spans = list(wall.spans)
    for other in group:
        if other is wall:
            continue
        beside = min(wall.top, other.top) - max(wall.bottom, other.bottom) > 1e-5
        if not other.concave:
            if other.diameter < wall.diameter + 1e-5 and beside:
                return False
        elif abs(wall.diameter - other.diameter) < 1e-5 and beside:
            spans += other.spans
    return _closes_circle(spans)


def python_loop(models, z_axis, to_wcs):
    """The analysis' host calls, in its order, with its decisions (which walls take part,
    which is the top one, where the hole ends) taken in Python: run once, it plans the floor."""
    core = adsk.core
    cyl = core.SurfaceTypes.CylinderSurfaceType
    types = core.Curve3DTypes
    # Curves centred on the axis, in the analysis's order: (type, cast, reference direction).
    centred = [(types.Circle3DCurveType, core.Circle3D.cast, None),
               (types.Arc3DCurveType, core.Arc3D.cast, "referenceVector"),
               (types.Ellipse3DCurveType, core.Ellipse3D.cast, None),
               (types.EllipticalArc3DCurveType, core.EllipticalArc3D.cast, "majorAxis")]
    kinds = [kind for kind, _, _ in centred]
    bodies = []
    for model in models:
        if isinstance(model, adsk.fusion.BRepBody):
            bodies.append(model)
    frame = []
    groups = {}
    for body in bodies:
        for face in body.faces:
            geometry = face.geometry
            if geometry.surfaceType != cyl:
                continue
            if abs(core.Cylinder.cast(geometry).axis.dotProduct(z_axis)) < 0.9999:
                continue
            by_kind = [[] for _ in range(len(centred) + 1)]
            for edge in face.edges:
                curve = edge.geometry
                kind = curve.curveType
                if kind != types.Line3DCurveType:
                    by_kind[kinds.index(kind) if kind in kinds else len(centred)].append((edge, curve))
            if not any(by_kind[:len(centred)]):
                continue
            wall = _Wall()
            wall.face, wall.ends, wall.spans, wall.token = face, [], [], None
            key_point, axis_point = None, None  # (work point, height, exact)
            for n, ((_, cast, reference), edges) in enumerate(zip(centred, by_kind)):
                exact = n < 2
                for edge, curve in edges:
                    round_curve = cast(curve)
                    center = round_curve.center
                    point = center.copy()
                    point.transformBy(to_wcs)
                    height = point.z
                    if reference:
                        if not frame:
                            frame = _frame(z_axis.x, z_axis.y, z_axis.z)
                        wall.spans.append(_arc_span(round_curve, reference, frame, z_axis))
                    else:
                        wall.spans.append((0.0, FULL_TURN))
                    if (key_point is None or (exact and not key_point[2])
                            or (exact == key_point[2] and height > key_point[1])):
                        key_point = (point, height, exact)
                    axis_point = axis_point or center
                    wall.ends.append([edge, height, None])
            for edge, _ in by_kind[-1]:
                point = edge.pointOnEdge
                moved = point.copy()
                moved.transformBy(to_wcs)
                wall.ends.append([edge, moved.z, point])
            heights = [end[1] for end in wall.ends]
            wall.top, wall.bottom = max(heights), min(heights)
            probe = wall.ends[0]
            evaluator = face.evaluator
            probe[2] = probe[2] or probe[0].pointOnEdge
            normal = evaluator.getNormalAtPoint(probe[2])[1]
            wall.concave = normal.dotProduct(probe[2].vectorTo(axis_point)) > 0
            wall.diameter = round(geometry.radius * 2, 6)
            groups.setdefault((round(key_point[0].x, 6), round(key_point[0].y, 6)), []).append(wall)
    for group in groups.values():
        walls = sorted((w for w in group if w.concave and _takes_part(w, group)), key=lambda w: -w.top)
        if not walls:
            continue
        first = walls[0]
        top = [w for w in walls if abs(w.diameter - first.diameter) < 1e-5 and abs(w.top - first.top) <= 1e-5]
        if not _opens_at(top, True, z_axis, cyl):
            continue
        previous, walked, kept = math.inf, [], []
        for wall in walls:
            if wall.diameter > previous:
                break
            walked.append(wall)
            if any(abs(wall.diameter - d) < 1e-5 for d in kept):
                continue
            kept.append(wall.diameter)
            narrowest, previous = wall, wall.diameter
        run, lowest = [], narrowest.bottom
        for wall in walked[walked.index(narrowest):]:
            if abs(wall.diameter - narrowest.diameter) < 1e-5:
                if wall.top < lowest - 1e-5:
                    break
                lowest = min(lowest, wall.bottom)
                run.append(wall)
        _opens_at([w for w in run if w.bottom <= lowest + 1e-5], False, z_axis, cyl)


def _frame(x, y, z):
    """Two directions across the setup's Z axis (model coordinates), for angles about it."""
    length = math.sqrt(x * x + y * y + z * z)
    z = [x / length, y / length, z / length]
    helper = [0.0, 0.0, 0.0]
    helper[0 if abs(z[0]) < 0.9 else 1] = 1.0
    along = sum(h * c for h, c in zip(helper, z))
    u = [h - along * c for h, c in zip(helper, z)]
    norm = math.sqrt(sum(c * c for c in u))
    u = [c / norm for c in u]
    v = [z[1] * u[2] - z[2] * u[1], z[2] * u[0] - z[0] * u[2], z[0] * u[1] - z[1] * u[0]]
    return u, v


def _arc_span(arc, reference, frame, z_axis):
    start, end = arc.startAngle, arc.endAngle
    direction = getattr(arc, reference)
    r = (direction.x, direction.y, direction.z)
    upward = arc.normal.dotProduct(z_axis) >= 0.0
    sweep = end - start
    if sweep < 0.0:
        sweep += FULL_TURN
    u, v = frame
    angle = math.atan2(sum(a * b for a, b in zip(r, v)), sum(a * b for a, b in zip(r, u)))
    return (angle + start if upward else angle - end, sweep)


def _opens_at(walls, upper, z_axis, cyl):
    for wall in walls:
        for end in wall.ends:
            if not (end[1] >= wall.top - 1e-5 if upper else end[1] <= wall.bottom + 1e-5):
                continue
            for adjacent in end[0].faces:
                wall.token = wall.token or wall.face.entityToken
                if adjacent.entityToken == wall.token:
                    continue
                geometry = adjacent.geometry
                if geometry.surfaceType == cyl and (
                        upper or abs(adsk.core.Cylinder.cast(geometry).axis.dotProduct(z_axis)) >= 0.9999):
                    continue
                evaluator = adjacent.evaluator
                end[2] = end[2] or end[0].pointOnEdge
                along = evaluator.getNormalAtPoint(end[2])[1].dotProduct(z_axis)
                if along > 0.5 if upper else along < -0.5:
                    return True
    return False


class Analysis:
    """The analysis of the active setup, once: its arguments, its holes, its host calls, and
    the floor those calls are timed against."""

    def __init__(self, orlet, session, c_floor=None):
        context = orlet._helper_get_cam_context(session.app)
        setup = context["setup"]
        self.args = (setup, setup.models, context["setup_z_axis"], context["modelToWcsTransform"],
                     context["ui"])
        self.orlet = orlet
        self.calls = host_calls.host_uses(self.run)
        events, self.found = host_calls.recorded(self.run)
        self.planned = host_calls.Planned(events, self.python_loop, c_floor=c_floor)

    def run(self):
        return self.orlet._helper_analyze_all_holes(*self.args)

    def python_loop(self):
        python_loop(self.args[1], self.args[2], self.args[3])

    def note(self):
        """What differs between the add-in's calls and the floor's, or ""."""
        notes = []
        if self.planned.difference:
            notes.append(f"the Python loop's calls differ: {self.planned.difference}")
        if self.planned.calls != self.calls:
            notes.append(f"the floor made {self.planned.calls} host calls")
        return "; ".join(notes)


def best_times(repeat, *runs, min_total_s=0.0, collect=True):
    """The best time of each run, the runs taken in turn so that drifts of the machine's
    speed touch them alike: at least `repeat` rounds, more while a run's total time is below
    `min_total_s`, each run after a full collection when `collect` says so.  What a run
    returns is dropped after its clock has stopped: freeing it is its caller's work."""
    best = [math.inf] * len(runs)
    total = [0.0] * len(runs)
    rounds = 0
    while rounds < repeat or min(total) < min_total_s:
        for i, run in enumerate(runs):
            if collect:
                gc.collect()
            start = time.perf_counter()
            result = run()
            elapsed = time.perf_counter() - start
            del result
            best[i] = min(best[i], elapsed)
            total[i] += elapsed
        rounds += 1
    return best


def best_times_of(repeat, *runs, **options):
    """best_times of the runs that are not None, None for the others."""
    return laid_over(runs, best_times(repeat, *(run for run in runs if run is not None), **options))


def laid_over(runs, times):
    """The times of the runs that are not None, laid over `runs`: None for the others."""
    times = iter(times)
    return [None if run is None else next(times) for run in runs]


def shares(addin, floor, c_floor):
    """The add-in's own share against the floor; against the C floor, and the C-call share
    (the C floor less the floor, of the add-in's time), both None without a C floor."""
    if c_floor is None:
        return (addin - floor) / addin, None, None
    return (addin - floor) / addin, (addin - c_floor) / addin, (c_floor - floor) / addin


def figure(value, spec, width):
    """`value` formatted to `width`, or "-" there for None (no C floor)."""
    return f"{'-' if value is None else format(value, spec):>{width}}"


# The C floor's columns of a row per size: its time per hole, own vs C and the C-call share.
C_HEADER = f"{'C floor us/hole':>16} {'own vs C':>9} {'C-call share':>13}"


def c_columns(c_time, holes, own_c, c_call):
    per_hole = None if c_time is None else c_time / holes * 1e6
    return f"{figure(per_hole, '.2f', 16)} {figure(own_c, '.1%', 9)} {figure(c_call, '.1%', 13)}"


def growth(times, floor_times, c_floor_times, small, large):
    """The line of time(large) / time(small) for the add-in and each floor."""
    c_growth = "" if c_floor_times[large] is None else \
        f"; the C floor alone: {c_floor_times[large] / c_floor_times[small]:.2f}"
    return (f"growth time({large}) / time({small}): {times[large] / times[small]:.2f}"
            f" (linear: {large / small:.0f}; the floor alone: "
            f"{floor_times[large] / floor_times[small]:.2f}{c_growth})")


def load_c_floor(options):
    """The c_floor module beside the add-in folder named; without it, None, said in a line."""
    module = host_calls.load_c_floor(options.addin_folder)
    if module is None:
        print("the C floor is not built (no c_floor module in the build's bench/ folder): its "
              "columns show -")
    return module


def full_collection(repeat):
    """The best time of a full run of the cycle collector."""
    best = math.inf
    for _ in range(repeat):
        start = time.perf_counter()
        gc.collect()
        best = min(best, time.perf_counter() - start)
    return best


def collector_cost(records, repeat):
    """What the cycle collector spends on the records of one analysis (the list is emptied):
    how many of their lists and dicts it tracks, of how many, and the best time of a full
    collection with them alive and after they are dropped."""
    containers = [records]
    for record in records:
        containers.append(record)
        containers.extend(value for value in record.values() if isinstance(value, (list, dict)))
        containers.extend(record["is_through_segments"])
    tracked = sum(gc.is_tracked(container) for container in containers)
    count = len(containers)
    del containers
    with_records = full_collection(repeat)
    records.clear()
    return tracked, count, with_records, full_collection(repeat)


def measure(orlet, holes, repeat, c_floor):
    with tempfile.TemporaryDirectory() as appdata, Session(appdata) as session:
        session.open_document("Bench", [SetupSpec("Setup1", [build_plate(holes)], adsk.core.Matrix3D.create())])
        gc.collect()
        gc.freeze()
        analysis = Analysis(orlet, session, c_floor)
        found = analysis.found
        assert found is not None and len(found) == holes, "the plate's holes were not all found"
        assert session.message_boxes == [], session.message_texts()

        addin_time, floor_time, c_floor_time, loop_time, report_time = best_times_of(
            repeat, analysis.run, analysis.planned.floor, analysis.planned.c_floor,
            analysis.python_loop, lambda: orlet._helper_get_hole_report_string(found, "Setup1"))
        figures = {"addin": addin_time, "floor": floor_time, "c_floor": c_floor_time,
                   "loop": loop_time, "report": report_time, "calls": analysis.calls,
                   "note": analysis.note()}
        del analysis
        figures["collector"] = collector_cost(found, repeat)
        gc.unfreeze()
    return figures


def addin_parser(description):
    """The command line every benchmark takes: the add-in folder, and how often to repeat."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("addin_folder")
    parser.add_argument("--repeat", type=int, default=7)
    return parser


def import_addin(options):
    """The add-in module from the folder named on the command line."""
    sys.path.insert(0, os.path.abspath(options.addin_folder))
    # The material module settles its user folder at import: keep it out of the real one.
    os.environ["APPDATA"] = tempfile.mkdtemp(prefix="dorvin-bench-")
    import orlet
    return orlet


def main():
    parser = addin_parser(__doc__.splitlines()[0])
    options = parser.parse_args()
    orlet = import_addin(options)
    c_floor = load_c_floor(options)

    print(f"{'holes':>7} {'us/hole':>9} {'calls/hole':>11} {'floor us/hole':>14} {'own share':>10} "
          f"{C_HEADER} {'Python loop us/hole':>20} {'report ms':>10}")
    times, floor_times, c_floor_times, collector, differing = {}, {}, {}, None, 0
    for holes in SIZES:
        f = measure(orlet, holes, options.repeat, c_floor)
        times[holes], floor_times[holes], c_floor_times[holes] = f["addin"], f["floor"], f["c_floor"]
        own, own_c, c_call = shares(f["addin"], f["floor"], f["c_floor"])
        note = f"  ({f['note']})" if f["note"] else ""
        differing += bool(f["note"])
        print(f"{holes:>7} {f['addin'] / holes * 1e6:>9.2f} {f['calls'] / holes:>11.2f} "
              f"{f['floor'] / holes * 1e6:>14.2f} {own:>10.1%} "
              f"{c_columns(f['c_floor'], holes, own_c, c_call)} "
              f"{f['loop'] / holes * 1e6:>20.2f} {f['report'] * 1e3:>10.1f}{note}", flush=True)
        collector = (holes, f["collector"])
    print(growth(times, floor_times, c_floor_times, SIZES[0], SIZES[-1]))
    print(f"sizes whose floor makes other host calls than the add-in: {differing}")
    holes, (tracked, containers, with_records, without) = collector
    print(f"records of {holes} holes: the collector tracks {tracked} of their {containers} lists "
          f"and dicts; a full collection takes {with_records * 1e3:.1f} ms with them alive, "
          f"{without * 1e3:.1f} ms without")


if __name__ == "__main__":
    main()
