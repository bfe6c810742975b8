"""Runs the add-in in the simulated host on a part, as a user would: starts it through its
entry script as the host does, opens "Perfoscope" on the active setup and prints the
report, then opens "Perforator", ticks every job and presses OK, and prints the folders and
operations made (tool, speeds and feeds) and every message box shown.

    python run_sample.py ADDIN_FOLDER [PART] [--side SIDE]

PART is a part file (the format is described in sim/partfile.py; default: the bundled
sample part, parts/sample_plate.json) or a STEP file (.stp, .step), read through the real
B-rep kernel (sim/step_parts.py); the setup of a STEP part has its +Z on SIDE: +Z (the
default), -Z, +X, -X, +Y or -Y.  User data (APPDATA) goes to a temporary folder, with a shop
tool library (spot drills, drills, taps, thread mills, end mills) written into it.

A part that cannot be read or converted is named on standard error and the exit status is
1.  When the folder of converted STEP models cannot be written, a line on standard error
says so, the part is converted and run all the same, and the exit status is 1.
"""
import importlib.util
import os
import stat
import sys
import tempfile
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from sim import partfile, step_parts, toollibs  # noqa: E402
from sim.session import Session  # noqa: E402

SEARCH_COMMAND = "DorvinTools_Search_v1"
DRILL_COMMAND = "DorvinTools_Drill_v1"

# Taps of the metric threads the sample part holds: (nominal diameter, pitch) in mm.
TAPS = [(3, 0.5), (4, 0.7), (5, 0.8), (6, 1.0), (8, 1.25), (10, 1.5), (12, 1.75)]
DRILLS = [2.5, 3.3, 4.2, 5.0, 6.6, 6.8, 8.5, 9.0, 10.0, 10.2, 11.0, 20.0]


def shop_library():
    tools = [toollibs.spot_drill(10), toollibs.spot_drill(12)]
    tools += [toollibs.drill(d) for d in DRILLS]
    tools += [toollibs.tap_right_hand(d, p) for d, p in TAPS]
    tools += [toollibs.thread_mill(d, p) for d, p in [(6, 1.25), (8, 1.5), (9, 1.75)]]
    tools += [toollibs.flat_end_mill(6, flutes=3), toollibs.flat_end_mill(10, flutes=4)]
    return tools


def print_operations(items, depth=0):
    for item in items:
        indent = "  " * depth
        if item["strategy"] == "folder":
            print(f"{indent}[{item['name']}]")
            print_operations(item["operations"], depth + 1)
            continue
        written = dict(item["writes"])
        speeds = ", ".join(f"{name.replace('tool_', '')} {written[name]}" for name in (
            "tool_spindleSpeed", "tool_feedPerRevolution", "tool_feedCutting", "tool_feedPlunge")
            if name in written)
        faces = written.get("holeFaces") or written.get("circularFaces") or []
        print(f"{indent}{item['name']}  ({item['tool']}; {len(faces)} face(s); {speeds})")


def make_holes(session):
    dialog = session.open_command(DRILL_COMMAND)
    for box in ("createNormalDrillingOps", "createTappingOps", "createThreadCuttingOps",
                "createBoreMillingOps", "createChamferOps"):
        dialog.check(box)
    dialog.select("minThreadCut", "M8x1.25")
    dialog.select("maxThreadCut", "M12x1.75")
    dialog.type_text("roughingDiaInput", "6")
    dialog.type_text("finishingDiaInput", "6")
    dialog.type_text("chamferSpotDrillDia", "12")
    print_boxes(session.message_boxes)
    session.clear_message_boxes()
    dialog.ok()
    print_boxes(session.message_boxes)
    session.clear_message_boxes()
    print("--- the active setup now holds ---")
    print_operations(session.setup_tree())


def load_entry_script(addin_folder):
    name = os.path.basename(os.path.normpath(addin_folder))
    spec = importlib.util.spec_from_file_location(name, os.path.join(addin_folder, name + ".py"))
    script = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(script)
    return script


def print_boxes(boxes):
    for box in boxes:
        title = f" [{box.title}]" if box.title is not None else ""
        print(f"--- message box{title} ---")
        print(box.text)


def load_setups(part_file, side):
    if step_parts.is_step_file(part_file):
        return step_parts.setups(part_file, side or "+Z")
    return partfile.load(part_file)


def parse_args(argv):
    """(add-in folder, part, side or None), or None when the command line is wrong.  Read
    by hand: a side such as "-Z" looks like an option to the usual parsers."""
    args, side = list(argv[1:]), None
    for i, arg in enumerate(args):
        if arg == "--side" and i + 1 < len(args):
            side = args[i + 1]
            del args[i:i + 2]
            break
        if arg.startswith("--side="):
            side = arg.split("=", 1)[1]
            del args[i]
            break
    if len(args) not in (1, 2) or any(a.startswith("--") for a in args):
        return None
    part = args[1] if len(args) == 2 else os.path.join(HERE, "parts", "sample_plate.json")
    # A part file names its own setups; only a STEP part takes a side.
    if side is not None and (side not in step_parts.SIDES or not step_parts.is_step_file(part)):
        return None
    return os.path.abspath(args[0]), part, side


def shown(path):
    """A path as the user gave it, printable: bytes that are not UTF-8 as \\xNN."""
    return os.fsencode(path).decode("utf-8", "backslashreplace")


def unreadable(path):
    """What keeps the part file at ``path`` from being read, or None."""
    try:
        mode = os.stat(path).st_mode
        if stat.S_ISDIR(mode):
            return "is a directory, not a part file"
        if not stat.S_ISREG(mode):
            return "is not a regular file"
        with open(path, "rb"):
            pass
    except (FileNotFoundError, NotADirectoryError):
        return "no such file"
    except PermissionError:
        return "may not be read (permission denied)"
    except OSError as error:
        return f"cannot be read ({error.strerror})"
    return None


def main(argv):
    parsed = parse_args(argv)
    if parsed is None:
        print(__doc__.strip())
        return 2
    addin_folder, part_file, side = parsed
    problem = unreadable(part_file)
    if problem is not None:
        print(f"{shown(part_file)}: {problem}", file=sys.stderr)
        return 1

    status = 0
    with tempfile.TemporaryDirectory(prefix="dorvin-appdata-") as appdata, Session(appdata) as session:
        toollibs.write_library(appdata, "Shop/Sample shop.json", shop_library())
        try:
            with warnings.catch_warnings(record=True) as caught:
                warnings.simplefilter("always", step_parts.ModelsNotKept)
                setups = load_setups(part_file, side)
        except step_parts.ConversionFailed as error:
            print(error, file=sys.stderr)
            return 1
        # The part still runs; the exit status tells that its models could not be kept.
        for warning in caught:
            print(warning.message, file=sys.stderr)
            if issubclass(warning.category, step_parts.ModelsNotKept):
                status = 1
        session.open_document(os.path.splitext(os.path.basename(part_file))[0], setups)
        entry = load_entry_script(addin_folder)
        context = {"IsApplicationStartup": False}
        entry.run(context)
        print_boxes(session.message_boxes)
        session.clear_message_boxes()
        if session.command_definition(SEARCH_COMMAND) is None:
            print("The add-in did not register its commands.")
            return 1

        dialog = session.open_command(SEARCH_COMMAND)
        print_boxes(session.message_boxes)
        session.clear_message_boxes()
        report = dialog.input("hole_results_textbox")
        print(report.formattedText)
        dialog.ok()
        print()
        make_holes(session)

        entry.stop(context)
        print_boxes(session.message_boxes)
    return status


if __name__ == "__main__":
    # Names from the file system may hold what UTF-8 cannot; show it rather than fail.
    for stream in (sys.stdout, sys.stderr):
        stream.reconfigure(errors="backslashreplace")
    sys.exit(main(sys.argv))
