"""Runs the add-in in the simulated host on a part file: starts it through its entry script
as the host does, opens "Perfoscope" on the active setup as a user would, and prints the
report and every message box shown.

    python run_sample.py ADDIN_FOLDER [PART_FILE]

PART_FILE defaults to the bundled sample part (parts/sample_plate.json); the format is
described in sim/partfile.py.  User data (APPDATA) goes to a temporary folder.
"""
import importlib.util
import os
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from sim import partfile  # noqa: E402
from sim.session import Session  # noqa: E402

SEARCH_COMMAND = "DorvinTools_Search_v1"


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


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip())
        return 2
    addin_folder = os.path.abspath(argv[1])
    part_file = argv[2] if len(argv) == 3 else os.path.join(HERE, "parts", "sample_plate.json")

    with tempfile.TemporaryDirectory(prefix="dorvin-appdata-") as appdata, Session(appdata) as session:
        setups = partfile.load(part_file)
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

        entry.stop(context)
        print_boxes(session.message_boxes)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
