"""Both modules imported again, dropped, reloaded or failing half-way, as tools that clear an
add-in's modules on stop or reload do: every copy keeps using, and keeping alive, its own
state, and the interpreter ends normally.  Each scenario runs in a fresh interpreter."""
import json
import textwrap

import pytest

PRELUDE = """
import gc, importlib, json, os, sys, tempfile
from sim.session import Session
import adsk.cam
SEARCH, DRILL = "DorvinTools_Search_v1", "DorvinTools_Drill_v1"
session = Session(tempfile.mkdtemp())
out = {}

def fresh(name):
    sys.modules.pop(name, None)
    return importlib.import_module(name)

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
        used = []
        class Materials:
            def __init__(self, name):
                self.name = name
            def get_merged_material_db(self):
                used.append(self.name)
                return {}
        first.materials, second.materials = Materials("first"), Materials("second")
        class Definition:
            id = DRILL
        class Command:
            parentCommandDefinition = Definition()
            commandInputs = None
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
    }[scenario]
    assert out == expected
