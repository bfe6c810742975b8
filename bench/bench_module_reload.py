"""What dropping and importing the add-in again costs for good: memory and live objects after
many cycles of drop-and-reimport, as a host or a tool that reloads add-ins on every change
would do it.

Each cycle drops `orlet` and `materials` from sys.modules, imports `orlet` afresh (which
imports `materials`), starts the add-in, opens "Perfoscope" on the bundled sample part and
closes it, stops the add-in and lets go of the module; then the collector runs.  Prints, after
20 and after 200 cycles: the resident set size, the objects the collector tracks, and how many
copies of each module are still alive (the last one is still imported); then the growth per
cycle between the two.  A copy that nothing holds any more should be freed, so the growth
should be about nothing.

    python bench/bench_module_reload.py ADDIN_FOLDER [--cycles N]
"""
import argparse
import gc
import importlib
import os
import sys
import tempfile
import weakref

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "simhost"))

from sim import partfile  # noqa: E402
from sim.session import Session  # noqa: E402

SEARCH = "DorvinTools_Search_v1"
SAMPLE_PART = os.path.join(HERE, "..", "simhost", "parts", "sample_plate.json")


def resident_kb():
    with open("/proc/self/statm") as statm:
        pages = int(statm.read().split()[1])
    return pages * os.sysconf("SC_PAGE_SIZE") // 1024


def one_cycle(session, copies):
    for name in ("orlet", "materials"):
        sys.modules.pop(name, None)
    orlet = importlib.import_module("orlet")
    copies["orlet"].add(orlet)
    copies["materials"].add(sys.modules["materials"])
    orlet.start_addin(None)
    dialog = session.open_command(SEARCH)
    dialog.ok()
    orlet.stop_addin(None)
    session.clear_message_boxes()
    del orlet, dialog
    gc.collect()


def figures(copies):
    alive = {name: len(live) for name, live in copies.items()}
    return resident_kb(), len(gc.get_objects()), alive


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("addin_folder")
    parser.add_argument("--cycles", type=int, default=200)
    options = parser.parse_args()
    sys.path.insert(0, os.path.abspath(options.addin_folder))

    with (tempfile.TemporaryDirectory(prefix="dorvin-bench-") as appdata,
          Session(appdata) as session):
        session.open_document("sample_plate", partfile.load(SAMPLE_PART))
        # Weak sets: they see every copy still alive and hold none (nor anything once it is
        # freed).
        copies = {"orlet": weakref.WeakSet(), "materials": weakref.WeakSet()}
        marks = sorted({min(20, options.cycles), options.cycles})
        seen = {}
        print(f"{'cycles':>7} {'RSS KB':>9} {'gc objects':>11} {'orlet alive':>12} "
              f"{'materials alive':>16}")
        for cycle in range(1, options.cycles + 1):
            one_cycle(session, copies)
            if cycle in marks:
                seen[cycle] = rss, objects, alive = figures(copies)
                print(f"{cycle:>7} {rss:>9} {objects:>11} {alive['orlet']:>12} "
                      f"{alive['materials']:>16}")
        if len(marks) == 2:
            (first, (rss0, objects0, _)), (last, (rss1, objects1, _)) = sorted(seen.items())
            span = last - first
            print(f"growth per cycle from {first} to {last}: {(rss1 - rss0) / span:.1f} KB RSS, "
                  f"{(objects1 - objects0) / span:.1f} objects")


if __name__ == "__main__":
    main()
