"""How much of the hole analysis' time on real parts is our own, part by part and side by side.

Opens every STEP part of tests/realworld/ in the simulated host (through the B-rep kernel's
converted models, as the tests do) with its setup's +Z on each side in turn (+Z, -Z, +X, -X,
+Y, -Y), and times the add-in's analysis of the setup against the floor of
bench_hole_analysis.py: exactly the same host calls in the same order, planned beforehand by
its Python loop (checked to make the add-in's calls, one by one) and replayed with nothing
else.  The difference is the analysis' own time.  The C floor of bench_hole_analysis.py
makes the same planned calls from C through the C API; "own vs C" is the add-in's own share
against it, (add-in - C floor) / add-in, and "C-call share" what making the calls from C
costs more than from bytecode, (C floor - floor) / add-in.  All three run in turn in the
same process, each best of several runs; the whole corpus is measured in several passes and
each time is the best of its passes, so that a slow spell of the machine, which lasts longer
than one part and side takes, spoils no row.  Prints one line per part and side (holes found,
host calls, the add-in's and the floor's time in microseconds, the own share, the C floor's
time, own vs C and the C-call share; a note where the calls differ or the analysis failed),
then the totals, the medians and the parts and sides with the largest own shares, against
each floor.  Without the c_floor module it says so in one line and shows "-" for the C
floor.

As in bench_hole_analysis.py, the model is frozen out of the interpreter's cycle collector
(the real host keeps its B-rep in its own kernel); what the runs allocate is collected as
usual.

    python bench/bench_real_parts.py ADDIN_FOLDER [--repeat N] [--passes N] [--parts SUBSTRING]
"""
import gc
import statistics
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent
sys.path.insert(0, str(REPO / "simhost"))
sys.path.insert(0, str(HERE))

from bench_hole_analysis import (Analysis, addin_parser, best_times_of, figure,  # noqa: E402
                                 import_addin, load_c_floor, shares)
from sim import step_parts  # noqa: E402
from sim.session import Session  # noqa: E402

CORPUS = REPO / "tests" / "realworld"
SIDES = tuple(step_parts.SIDES)
# Each run is repeated until it has taken this long in all, so that small parts are timed as
# finely as large ones.
MIN_TOTAL_S = 0.05


def step_files(substring):
    return sorted(p for p in CORPUS.rglob("*")
                  if step_parts.is_step_file(p) and substring in p.relative_to(CORPUS).as_posix())


def measure(orlet, session, path, side, repeat, c_floor):
    session.open_document(path.stem, step_parts.setups(path, side))
    try:
        gc.collect()
        gc.freeze()
        analysis = Analysis(orlet, session, c_floor)
        failed = bool(session.message_boxes)
        session.clear_message_boxes()
        addin, floor, c_time = best_times_of(
            repeat, analysis.run, analysis.planned.floor, analysis.planned.c_floor,
            min_total_s=MIN_TOTAL_S, collect=False)
        holes = len(analysis.found) if analysis.found else 0
        return holes, addin, floor, c_time, analysis.calls, analysis.note(), failed
    finally:
        gc.unfreeze()
        session.close_document()


def main():
    parser = addin_parser(__doc__.splitlines()[0])
    parser.add_argument("--parts", default="", help="only the parts whose path holds this text")
    parser.add_argument("--passes", type=int, default=2, help="passes over the parts (default 2)")
    options = parser.parse_args()
    orlet = import_addin(options)
    c_floor = load_c_floor(options)

    paths = step_files(options.parts)
    step_parts.convert_all(paths)
    print(f"{'part':<34} {'side':>4} {'holes':>5} {'calls':>7} {'us':>9} {'floor us':>9} "
          f"{'own share':>9} {'C floor us':>10} {'own vs C':>8} {'C-call share':>12}")
    best = {}
    with tempfile.TemporaryDirectory() as appdata, Session(appdata) as session:
        for _ in range(options.passes):
            for path in paths:
                for side in SIDES:
                    found = measure(orlet, session, path, side, options.repeat, c_floor)
                    best[path, side] = best_of_passes(best.get((path, side)), found)
    rows, differing = [], 0
    for path in paths:
        name = path.relative_to(CORPUS).as_posix()
        for side in SIDES:
            holes, addin, floor, c_time, calls, note, failed = best[path, side]
            own, own_c, c_call = shares(addin, floor, c_time)
            rows.append((name, side, addin, floor, own, c_time, own_c, c_call))
            notes = [note] if note else []
            differing += bool(note)
            if failed:
                notes.append("the analysis failed")
            note = f"  ({'; '.join(notes)})" if notes else ""
            print(f"{name:<34} {side:>4} {holes:>5} {calls:>7} {addin * 1e6:>9.1f} "
                  f"{floor * 1e6:>9.1f} {own:>9.1%} "
                  f"{figure(None if c_time is None else c_time * 1e6, '.1f', 10)} "
                  f"{figure(own_c, '.1%', 8)} {figure(c_call, '.1%', 12)}{note}")

    addin_total = sum(row[2] for row in rows)
    floor_total = sum(row[3] for row in rows)
    c_total = None if c_floor is None else sum(row[5] for row in rows)
    own, own_c, c_call = shares(addin_total, floor_total, c_total)
    print(f"total over {len(rows)} parts and sides: {addin_total * 1e3:.1f} ms, floor "
          f"{floor_total * 1e3:.1f} ms, own share {own:.1%}")
    if c_floor is not None:
        print(f"  C floor {c_total * 1e3:.1f} ms, own share against it {own_c:.1%}, C-call share "
              f"{c_call:.1%}")
    print(f"own share per part and side: median {statistics.median(row[4] for row in rows):.1%}")
    if c_floor is not None:
        print(f"  against the C floor: median {statistics.median(row[6] for row in rows):.1%}; "
              f"C-call share: median {statistics.median(row[7] for row in rows):.1%}")
    print(f"parts and sides whose floor makes other host calls than the add-in: {differing}")
    worst(rows, 4, "floor", 3)
    if c_floor is not None:
        worst(rows, 6, "C floor", 5)


def best_of_passes(kept, found):
    """One part and side's figures over the passes so far: each time the best of its passes,
    the first note and failure that any pass saw."""
    if kept is None:
        return found
    holes, addin, floor, c_time, calls, note, failed = found
    return (holes, min(addin, kept[1]), min(floor, kept[2]),
            None if c_time is None else min(c_time, kept[3]), calls, kept[5] or note,
            kept[6] or failed)


def worst(rows, share_at, floor_name, floor_at):
    """How many parts and sides have an own share (rows[share_at]) above 10 %, and the five
    largest, against the floor named at rows[floor_at]."""
    over = [row for row in rows if row[share_at] > 0.10]
    print(f"parts and sides above 10 % against the {floor_name}: {len(over)} of {len(rows)}")
    for row in sorted(rows, key=lambda row: -row[share_at])[:5]:
        print(f"  {row[0]} {row[1]}: {row[share_at]:.1%} ({row[2] * 1e6:.1f} us against "
              f"{row[floor_at] * 1e6:.1f} us)")


if __name__ == "__main__":
    main()
