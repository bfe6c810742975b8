"""Both modules imported again, dropped, reloaded or failing half-way, as tools that clear an
add-in's modules on stop or reload do, and called from several threads: every copy keeps
using its own state, lives while anything outside it holds it and is freed by the collector
once nothing does, and the interpreter ends normally.  Each scenario runs in a fresh
interpreter."""
import json
import textwrap

import pytest

PRELUDE = """
import gc, importlib, json, os, sys, tempfile, threading, weakref
import sim
from sim import partfile
from sim.session import Session
import adsk.cam
SEARCH, DRILL = "DorvinTools_Search_v1", "DorvinTools_Drill_v1"
session = Session(tempfile.mkdtemp())
out = {}

def fresh(name):
    sys.modules.pop(name, None)
    return importlib.import_module(name)

def alive(ref):
    gc.collect()
    return ref() is not None

def open_sample():
    part = os.path.join(os.path.dirname(sim.__file__), "..", "parts", "sample_plate.json")
    session.open_document("sample_plate", partfile.load(part))

used = []

class Materials:
    # A material module that records whose materials a call read.
    def __init__(self, name, on_read=None):
        self.name, self.on_read = name, on_read
    def get_merged_material_db(self):
        used.append(self.name)
        if self.on_read:
            self.on_read()
        return {}

class Definition:
    id = DRILL

class Command:
    parentCommandDefinition = Definition()
    commandInputs = None

def click_report():
    dialog = session.open_command(SEARCH)
    dialog.ok()
    return session.message_texts()[-1:], dialog.input("hole_results_textbox").text
"""

SCENARIOS = {
    # The host still holds the command-created handler of a module nobody else holds.
    "dropped and collected": """
        import orlet
        orlet.start_addin(None)
        del orlet, sys.modules["orlet"], sys.modules["materials"]
        gc.collect()
        out["report"] = click_report()
    """,
    # A second import fails half-way (a host name missing); the first copy goes on.
    "second import fails": """
        import orlet
        first = orlet
        first.start_addin(None)
        tool = adsk.cam.Tool
        del adsk.cam.Tool
        try:
            fresh("orlet")
        except Exception as error:
            out["second"] = type(error).__name__
        adsk.cam.Tool = tool
        gc.collect()
        out["report"] = click_report()
        out["handlers"] = [len(first._handlers)]
    """,
    # Two working copies: each keeps its own state; the second freed, the first goes on.
    "second import succeeds": """
        first = fresh("orlet")
        second = fresh("orlet")
        first.start_addin(None)
        out["handlers"] = [len(first._handlers), len(second._handlers)]
        del second
        sys.modules.pop("orlet")
        gc.collect()
        out["report"] = click_report()
        out["handlers"].append(len(first._handlers))
        first.stop_addin(None)
    """,
    # Reloaded in place: the interpreter runs an extension module's start-up once per
    # module object, so the module and its state stay as they are, and keep working.
    "reloaded": """
        import orlet
        orlet.start_addin(None)
        orlet._handlers.append("mine")
        importlib.reload(orlet)
        out["handlers"] = [len(orlet._handlers)]
        out["report"] = click_report()
        out["handlers"].append(len(orlet._handlers))
    """,
    # A call of one copy that calls into another comes back to its own state: the
    # execute handler of the first copy, whose event arguments start the second copy.
    "nested calls": """
        first = fresh("orlet")
        second = fresh("orlet")
        first.materials, second.materials = Materials("first"), Materials("second")
        class Args:
            @property
            def command(self):
                second.start_addin(None)
                return Command()
        first.CommandExecuteHandler().notify(Args())
        out["materials used"] = used
        out["handlers"] = [len(first._handlers), len(second._handlers)]
        out["report"] = [session.message_texts()[-1:], ""]
    """,
    # materials twice with two APPDATA values: each copy saves and loads its own file.
    "materials twice": """
        roots = [tempfile.mkdtemp(), tempfile.mkdtemp()]
        os.environ["APPDATA"] = roots[0]
        first = fresh("materials")
        os.environ["APPDATA"] = roots[1]
        second = fresh("materials")
        saved = [first.save_user_material_db({"First": {}}),
                 second.save_user_material_db({"Second": {}})]
        del second
        sys.modules.pop("materials")
        gc.collect()
        saved.append(first.save_user_material_db({"First": {}, "Again": {}}))
        out["saved"] = [ok for ok, _ in saved]
        out["files"] = [sorted(json.load(open(os.path.join(r, "DorvinTools", "User_Materials.json"))))
                        for r in roots]
        out["loaded"] = sorted(first.load_user_material_db())
        out["report"] = [[], ""]
    """,
    # Nothing outside holds a stopped copy: both modules are freed.
    "stopped and dropped": """
        import orlet
        orlet.start_addin(None)
        orlet.stop_addin(None)
        copies = [weakref.ref(orlet), weakref.ref(sys.modules["materials"])]
        del orlet, sys.modules["orlet"], sys.modules["materials"]
        out["alive"] = [alive(copy) for copy in copies]
        out["report"] = [[], ""]
    """,
    # One function held by a caller keeps its module, and the module its materials, until
    # that function goes too.
    "held by one function": """
        import orlet
        report = orlet._helper_get_hole_report_string
        copy = weakref.ref(orlet)
        del orlet, sys.modules["orlet"], sys.modules["materials"]
        out["alive"] = [alive(copy)]
        text = report([], "Setup1")
        del report
        out["alive"].append(alive(copy))
        out["report"] = [[], text.splitlines()[0]]
    """,
    # Two analyses of the sample part at once on two threads, switching as often as the
    # interpreter can: each finds every hole.
    "two threads analyse": """
        sys.setswitchinterval(1e-6)
        import orlet
        open_sample()
        context = orlet._helper_get_cam_context(session.app)
        counts, failures = [], []
        def analyse():
            try:
                for _ in range(20):
                    holes = orlet._helper_analyze_all_holes(
                        context["setup"], context["setup"].models, context["setup_z_axis"],
                        context["modelToWcsTransform"], context["ui"])
                    counts.append(len(holes or []))
            except Exception as error:
                failures.append(repr(error))
        threads = [threading.Thread(target=analyse) for _ in range(2)]
        for thread in threads: thread.start()
        for thread in threads: thread.join()
        out["counts"] = sorted(set(counts)) + [len(counts)]
        out["failures"] = failures
        out["report"] = [session.message_texts()[-1:], ""]
    """,
    # A thread calls into the second copy while the main thread is inside the first: each
    # reads its own copy's state while the other is inside its own.
    "threads in two copies": """
        first = fresh("orlet")
        second = fresh("orlet")
        second_inside, first_read = threading.Event(), threading.Event()
        def let_the_second_go_on():
            first_read.set()
            worker.join(10)
        first.materials = Materials("first", on_read=let_the_second_go_on)
        second.materials = Materials("second")
        class FirstArgs:
            @property
            def command(self):
                worker.start()
                second_inside.wait(10)
                return Command()
        class SecondArgs:
            @property
            def command(self):
                second_inside.set()
                first_read.wait(10)
                return Command()
        worker = threading.Thread(target=lambda: second.CommandExecuteHandler().notify(SecondArgs()))
        first.CommandExecuteHandler().notify(FirstArgs())
        worker.join(10)
        out["materials used"] = used
        out["report"] = [session.message_texts()[-1:], ""]
    """,
}

NO_DOCUMENT = (["Please open a model file."],
               "Error: Please open a file, activate CAM workspace and a Setup with models.")


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_every_copy_keeps_its_own_module(python_subprocess, scenario, tmp_path):
    code = PRELUDE + textwrap.dedent(SCENARIOS[scenario]) + \
        "\nsession.close()\nprint('RESULT ' + json.dumps(out))\n"
    done = python_subprocess(code, env={"APPDATA": str(tmp_path)})
    assert done.returncode == 0, done.stderr[-3000:]
    out = json.loads(done.stdout.splitlines()[-1][len("RESULT "):])
    expected = {
        "dropped and collected": {"report": list(NO_DOCUMENT)},
        "second import fails": {"second": "AttributeError", "report": list(NO_DOCUMENT),
                                "handlers": [2]},
        "second import succeeds": {"handlers": [1, 0, 2], "report": list(NO_DOCUMENT)},
        "reloaded": {"handlers": [2, 3], "report": list(NO_DOCUMENT)},
        "nested calls": {"materials used": ["first"], "handlers": [0, 1],
                         "report": [["CRITICAL: Failed to load 'materials' or Material DB is empty."],
                                    ""]},
        "materials twice": {"saved": [True, True, True], "files": [["Again", "First"], ["Second"]],
                            "loaded": ["Again", "First"], "report": [[], ""]},
        "stopped and dropped": {"alive": [False, False], "report": [[], ""]},
        "held by one function": {"alive": [True, False],
                                 "report": [[], "Perfoscope Results (Setup: Setup1)"]},
        "two threads analyse": {"counts": [14, 40], "failures": [], "report": [[], ""]},
        "threads in two copies": {"materials used": ["first", "second"],
                                  "report": [["CRITICAL: Failed to load 'materials' or Material DB is empty."],
                                             ""]},
    }[scenario]
    assert out == expected
