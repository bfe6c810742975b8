"""How fast the hole report command's analysis is, and how much of its time is our own.

Builds plates of 2,000, 10,000 and 20,000 holes (plain, counterbored and tapped sizes, one
third each) in the simulated host and times the add-in's analysis of the active setup.  For
comparison it times a bare loop that makes exactly the same host calls in the same order
and does nothing else; the difference is the add-in's own share.  Prints, per size: time per
hole, host calls per hole, and that share; then the growth time(20,000) / time(2,000).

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

SIZES = (2000, 10000, 20000)
PITCH_CM = 1.5
STACKS = ([(0.66, None)], [(1.1, 0.6), (0.66, None)], [(parts.TAPPED_DIAMETERS["M6"], None)])


def build_plate(holes):
    per_row = math.ceil(math.sqrt(holes))
    side = per_row * PITCH_CM
    plate = parts.plate(side, side, 2.0)
    for i in range(holes):
        row, column = divmod(i, per_row)
        plate.hole((column + 0.5) * PITCH_CM, (row + 0.5) * PITCH_CM, STACKS[i % len(STACKS)])
    return plate.build()


def bare_host_calls(models, z_axis, to_wcs):
    """The analysis's host calls, in its order, with no work of its own beyond what deciding
    the next call needs."""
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
            ends, key_point, axis_point = [], None, None
            for (_, cast, reference), edges in zip(centred, by_kind):
                for edge, curve in edges:
                    round_curve = cast(curve)
                    center = round_curve.center
                    point = center.copy()
                    point.transformBy(to_wcs)
                    height = point.z
                    if reference:
                        if not frame:
                            frame = [z_axis.x, z_axis.y, z_axis.z]
                        round_curve.startAngle, round_curve.endAngle
                        direction = getattr(round_curve, reference)
                        direction.x, direction.y, direction.z
                        round_curve.normal.dotProduct(z_axis)
                    if key_point is None or height > key_point[1]:
                        key_point = (point, height)
                    axis_point = axis_point or center
                    ends.append([edge, height, None])
            for edge, _ in by_kind[-1]:
                point = edge.pointOnEdge
                moved = point.copy()
                moved.transformBy(to_wcs)
                ends.append([edge, moved.z, point])
            probe = ends[0]
            evaluator = face.evaluator
            probe[2] = probe[0].pointOnEdge
            normal = evaluator.getNormalAtPoint(probe[2])[1]
            concave = normal.dotProduct(probe[2].vectorTo(axis_point)) > 0
            diameter = round(geometry.radius * 2, 6)
            heights = [end[1] for end in ends]
            wall = [face, ends, max(heights), min(heights), diameter, concave, None]
            groups.setdefault((round(key_point[0].x, 6), round(key_point[0].y, 6)), []).append(wall)
    for walls in groups.values():
        # The plate's holes are whole walls with no island: every concave wall takes part.
        walls = sorted((w for w in walls if w[5]), key=lambda w: -w[2])
        if not walls:
            continue
        top = [w for w in walls if abs(w[4] - walls[0][4]) < 1e-5 and abs(w[2] - walls[0][2]) <= 1e-5]
        if not _opens_at(top, True, z_axis, cyl):
            continue
        previous, walked = math.inf, []
        for wall in walls:
            if wall[4] > previous:
                break
            walked.append(wall)
            previous = wall[4]
        narrowest = next(w for w in walked if w[4] == previous)
        run, lowest = [], narrowest[3]
        for wall in walked[walked.index(narrowest):]:
            if abs(wall[4] - previous) < 1e-5:
                if wall[2] < lowest - 1e-5:
                    break
                lowest = min(lowest, wall[3])
                run.append(wall)
        _opens_at([w for w in run if w[3] <= lowest + 1e-5], False, z_axis, cyl)


def _opens_at(walls, upper, z_axis, cyl):
    for wall in walls:
        face, ends, top, bottom = wall[:4]
        for end in ends:
            if not (end[1] >= top - 1e-5 if upper else end[1] <= bottom + 1e-5):
                continue
            for adjacent in end[0].faces:
                wall[6] = wall[6] or face.entityToken
                if adjacent.entityToken == wall[6]:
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


def best_times(repeat, *runs):
    """The best time of each run, the runs taken in turn so that drifts of the machine's
    speed touch them alike."""
    best = [math.inf] * len(runs)
    for _ in range(repeat):
        for i, run in enumerate(runs):
            gc.collect()
            start = time.perf_counter()
            run()
            best[i] = min(best[i], time.perf_counter() - start)
    return best


def measure(orlet, holes, repeat):
    with tempfile.TemporaryDirectory() as appdata, Session(appdata) as session:
        session.open_document("Bench", [SetupSpec("Setup1", [build_plate(holes)], adsk.core.Matrix3D.create())])
        gc.collect()
        gc.freeze()
        context = orlet._helper_get_cam_context(session.app)
        setup = context["setup"]
        args = (setup, setup.models, context["setup_z_axis"], context["modelToWcsTransform"], context["ui"])

        before = sim.uses
        found = orlet._helper_analyze_all_holes(*args)
        addin_calls = sim.uses - before
        before = sim.uses
        bare_host_calls(args[1], args[2], args[3])
        bare_calls = sim.uses - before
        assert found is not None and len(found) == holes, "the plate's holes were not all found"
        assert session.message_boxes == [], session.message_texts()

        addin_time, bare_time, report_time = best_times(
            repeat,
            lambda: orlet._helper_analyze_all_holes(*args),
            lambda: bare_host_calls(args[1], args[2], args[3]),
            lambda: orlet._helper_get_hole_report_string(found, "Setup1"))
        gc.unfreeze()
    return addin_time, bare_time, addin_calls, bare_calls, report_time


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("addin_folder")
    parser.add_argument("--repeat", type=int, default=7)
    options = parser.parse_args()
    sys.path.insert(0, os.path.abspath(options.addin_folder))
    # The material module settles its user folder at import: keep it out of the real one.
    os.environ["APPDATA"] = tempfile.mkdtemp(prefix="dorvin-bench-")
    import orlet

    print(f"{'holes':>7} {'us/hole':>9} {'calls/hole':>11} {'bare us/hole':>13} {'own share':>10} {'report ms':>10}")
    times, bare_times = {}, {}
    for holes in SIZES:
        addin, bare, calls, bare_calls, report = measure(orlet, holes, options.repeat)
        times[holes], bare_times[holes] = addin, bare
        share = (addin - bare) / addin
        note = "" if calls == bare_calls else f"  (bare loop made {bare_calls / holes:.2f} calls/hole)"
        print(f"{holes:>7} {addin / holes * 1e6:>9.2f} {calls / holes:>11.2f} {bare / holes * 1e6:>13.2f} "
              f"{share:>9.1%} {report * 1e3:>10.1f}{note}")
    print(f"growth time({SIZES[-1]}) / time({SIZES[0]}): {times[SIZES[-1]] / times[SIZES[0]]:.2f}"
          f" (linear: {SIZES[-1] / SIZES[0]:.0f}; the bare host loop alone: "
          f"{bare_times[SIZES[-1]] / bare_times[SIZES[0]]:.2f})")


if __name__ == "__main__":
    main()
