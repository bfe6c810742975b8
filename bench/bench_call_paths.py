"""What a host call costs more when it is made from C than from bytecode, per kind of call.

The add-in makes every host call from C, through the interpreter's C API; the floor of the
other benchmarks makes the same calls from bytecode.  A host member of the simulated host is
a Python function: called from bytecode, the interpreter runs it inside the running
evaluation loop, while a call from C enters the loop anew (a new C frame, the call's
arguments laid out, the result checked on the way back).  That difference is part of every
call the add-in makes, whatever it does itself.

For each kind of call the add-in makes, this times the same call on the same simulated-host
objects both ways, in the same Python loop over N objects: from bytecode, written out
(`o.z`, `o.x = v`, `o.dotProduct(a)`, `cast(o)`, `for _ in o: pass`), and from C, handed to
a C-level caller of the standard library that makes it through the C API as the add-in does
(operator.attrgetter, setattr, operator.methodcaller, functools.partial, a deque drained
from the collection).  Those C callers cost something themselves, and so does the loop, so
the same two are timed on a target of the same shape that runs no Python code (a C-level
member, a plain namespace, a list method, a builtin function, a list), and that is taken
off each side.  Prints per kind: ns per call from C, from bytecode, the difference of the
two less their baselines, and the baselines.

Then, for the analysis of a plate of 2,000 holes (bench_hole_analysis.py) and the job phase
of the hole-making run on one of 2,000 holes (bench_hole_making.py): the host calls of each
kind they make (recorded), and what the differences above add up to, against the add-in's own
share measured against the floor in the same process.  Creating an iterator, len and truth
tests are made through the same C slot from bytecode as from C, and are counted at no
difference.

    python bench/bench_call_paths.py ADDIN_FOLDER [--repeat N]
"""
import collections
import functools
import gc
import math
import operator
import os
import sys
import tempfile
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "simhost"))
sys.path.insert(0, HERE)

import adsk.core  # noqa: E402
import host_calls  # noqa: E402
from bench_hole_analysis import Analysis, addin_parser, best_times, build_plate, import_addin  # noqa: E402
from bench_hole_making import job_phase  # noqa: E402
from sim.session import Session, SetupSpec  # noqa: E402

OBJECTS = 20000
HOLES = 2000


def drained(iterable):
    collections.deque(iterable, maxlen=0)


def loop(body, **names):
    """A function running `body` (on `o` and `v`) for each pair of `objects` and `values`,
    `names` bound for it."""
    scope = dict(names)
    exec(compile("def run(objects, values):\n    for o, v in zip(objects, values):\n"
                 f"        {body}\n", "<calls>", "exec"), scope)
    return scope["run"]


# Per kind: the loop making the call from bytecode, and the same loop making it through a C
# caller (so from C): a member read through operator.attrgetter, a member write through
# setattr, a method call through operator.methodcaller, a static function through
# functools.partial, the draws from an iterator by a deque.  {m} is the member's name, F the
# function, A the method's argument.
KINDS = {
    "member read": ("o.{m}", "get(o)"),
    "member write": ("o.{m} = v", "setattr(o, M, v)"),
    "method call": ("o.{m}(A)", "call(o)"),
    "static function": ("F(o)", "call(o)"),
    "iterator draw": ("for _ in o: pass", "drained(o)"),
}


def runs_of(kind, objects, member, argument):
    """The C run and the bytecode run of `kind` on `objects` (with `argument` for a
    method, or as the values written)."""
    bytecode, through_c = KINDS[kind]
    name = member if isinstance(member, str) else ""
    names = {"M": name, "F": member, "A": argument, "drained": drained,
             "get": operator.attrgetter(name) if kind == "member read" else None,
             "call": (operator.methodcaller(name, argument) if kind == "method call"
                      else functools.partial(member) if kind == "static function" else None)}
    values = argument if kind == "member write" else objects
    return [lambda run=run: run(objects, values)
            for run in (loop(through_c, **names), loop(bytecode.replace("{m}", name), **names))]


def timed_kinds(repeat):
    """Per kind: ns per call from C, from bytecode, and the same two with a target that runs
    no Python code."""
    core = adsk.core
    points = [core.Point3D.create(1.0, 2.0, float(i)) for i in range(OBJECTS)]
    vectors = [core.Vector3D.create(1.0, 0.0, float(i)) for i in range(OBJECTS)]
    z_axis = core.Vector3D.create(0.0, 0.0, 1.0)
    numbers = [float(i) for i in range(OBJECTS)]
    spaces = [types.SimpleNamespace(x=0.0) for _ in range(OBJECTS)]
    singles = [[float(i)] for i in range(OBJECTS)]
    with tempfile.TemporaryDirectory() as appdata, Session(appdata) as session:
        body = build_plate(OBJECTS // 10)
        session.open_document("Calls", [SetupSpec("Setup1", [body], core.Matrix3D.create())])
        faces = list(body.faces)
        edge_lists = [face.edges for face in faces]
        cylinders = [g for g in (face.geometry for face in faces) if isinstance(g, core.Cylinder)]
        # Per kind: the host objects, member and argument; the same for the baseline, whose
        # target is of the same shape and runs no Python code.
        cases = {
            "member read": ((points, "z", None), (numbers, "real", None)),
            "member write": ((points, "x", numbers), (spaces, "x", numbers)),
            "method call": ((vectors, "dotProduct", z_axis), (singles, "count", 0.0)),
            "static function": ((cylinders, core.Cylinder.cast, None), (numbers, math.fabs, None)),
            "iterator draw": ((edge_lists, None, None), ([list(e) for e in edge_lists], None, None)),
        }
        rows = {}
        for kind, (host, baseline) in cases.items():
            runs, counts = [], []
            for objects, member, argument in (host, baseline):
                runs += runs_of(kind, objects, member, argument)
                counts += [sum(map(len, objects)) if kind == "iterator draw" else len(objects)] * 2
            times = best_times(repeat, *runs)
            rows[kind] = [t / n * 1e9 for t, n in zip(times, counts)]
        session.close_document()
    return rows


# Which measured kind each recorded kind of use is; None: the same C slot either way.
MEASURED = {"get": "member read", "set": "member write", "call": "method call",
            "static": "static function", "next": "iterator draw", "stop": "iterator draw",
            "iter": None, "len": None, "bool": None, "getitem": None, "eq": None, "hash": None}


def implied(kinds, differences):
    """What calling `kinds` (recorded uses per kind) from C costs more, in seconds."""
    return sum(count * differences[MEASURED[kind]] for kind, count in kinds.items()
               if MEASURED[kind]) * 1e-9


def analysis_figures(orlet, repeat):
    """The analysis of a plate: its uses per kind, the add-in's time and the floor's."""
    with tempfile.TemporaryDirectory() as appdata, Session(appdata) as session:
        session.open_document("Bench", [SetupSpec("Setup1", [build_plate(HOLES)], adsk.core.Matrix3D.create())])
        gc.collect()
        gc.freeze()
        analysis = Analysis(orlet, session)
        events, _ = host_calls.recorded(analysis.run)
        kinds = host_calls.kinds(events)
        del events
        addin, floor = best_times(repeat, analysis.run, analysis.planned.floor)
        gc.unfreeze()
    return kinds, addin, floor


def job_figures(orlet, repeat):
    """The job phase on a plate: its uses per kind, the add-in's time and the floor's."""
    with job_phase(orlet, HOLES) as run:
        kinds = host_calls.kinds(run.recorded_addin())
        floor = run.planned().floor
        addin, floor_time = run.best_times(repeat, floor)
    return kinds, addin, floor_time


def main():
    parser = addin_parser(__doc__.splitlines()[0])
    options = parser.parse_args()
    orlet = import_addin(options)

    rows = timed_kinds(options.repeat)
    print(f"{'kind of call':<16} {'from C ns':>10} {'bytecode ns':>12} {'difference ns':>14} "
          f"{'C alone ns':>11} {'bytecode alone ns':>18}")
    differences = {}
    for name, (c, bytecode, c_base, bytecode_base) in rows.items():
        differences[name] = (c - c_base) - (bytecode - bytecode_base)
        print(f"{name:<16} {c:>10.0f} {bytecode:>12.0f} {differences[name]:>14.0f} "
              f"{c_base:>11.0f} {bytecode_base:>18.0f}")
    print("(difference: from C less its C caller alone, against from bytecode less its "
          "bytecode alone)")

    for title, figures in (("analysis", analysis_figures), ("job phase", job_figures)):
        kinds, addin, floor = figures(orlet, options.repeat)
        calls = ", ".join(f"{kind} {count / HOLES:.2f}" for kind, count in kinds.items())
        extra = implied(kinds, differences)
        print(f"{title}, {HOLES} holes: uses per hole {calls}")
        print(f"  own share against the floor {(addin - floor) / addin:.1%} "
              f"({(addin - floor) / HOLES * 1e6:.2f} us/hole); calling them from C: "
              f"{extra / HOLES * 1e6:.2f} us/hole, {extra / addin:.1%} of the add-in's time")


if __name__ == "__main__":
    main()
