"""Any text the interpreter can hold passes through the add-in unchanged: in a host error
shown in a failure box, a setup name in the report, a tool library's file name, a material
name, and a diagnostic line on a console that cannot encode it.  The interpreter's own
`str` and `+` give what each place must show.  One fresh interpreter runs the whole table
and prints its figures."""
import json
import textwrap

import pytest
from sim import parts, toollibs

from hosting import analysed, load_library

TEXTS = [
    "\udc81",          # an undecodable byte of a file name, as the interpreter holds it
    "a\udcffb",
    "\ud800",          # lone surrogates that no file name can hold
    "\udfff\ud800",
    "\ud83d\ude00",    # a pair of surrogates: two code points, not one character
    "\x00nul",
    "é ø ⌀ 铜 🔧",
    "",
]

SWEEP = textwrap.dedent(f"""
    import contextlib, io, json, os, sys, tempfile, time
    from adsk._host import sim
    from sim import partfile, toollibs
    from sim.session import Session
    import orlet

    TEXTS = {TEXTS!r}
    SEARCH, DRILL, MATERIAL = ("DorvinTools_Search_v1", "DorvinTools_Drill_v1",
                               "DorvinTools_Material_v1")
    PART = {{"bodies": [{{"name": "Plate", "plate": [6, 6, 1],
                          "holes": [{{"at": [3, 3], "stack": [[0.66, None]]}}]}}],
            "setups": [{{"name": "Setup1", "models": ["Plate"]}}]}}
    problems, places = {{}}, {{}}  # places: every place a text was looked at, in order

    def session_with_part(appdata, setup_name="Setup1"):
        session = Session(appdata)
        PART["setups"][0]["name"] = setup_name
        session.open_document("Part", partfile.from_dict(PART))
        orlet.start_addin(None)
        return session

    def check(text, place, got, expected):
        places[place] = None
        if got != expected:
            problems.setdefault(repr(text), {{}})[place] = [repr(got)[:300], repr(expected)[:300]]

    def escaped(session):
        return [f"{{type(e).__name__}}: {{e!r}}"[:300] for e in session.handler_errors]

    def library_name(text):
        name = "shop" + text + ".json"
        try:
            os.fsencode(name)  # only what a file name can hold
        except UnicodeError:
            return None
        return name if "\\x00" not in name and "/" not in name else None

    def host_errors(text, appdata):
        # A host error holding the text, in the analysis and in the report's own frame.
        for member, prefix in (("BRepFace.geometry", "Hole Analysis Failed:\\n"),
                               ("Setup.models", "Command Created Failed:\\n")):
            with session_with_part(appdata) as session:
                sim.inject_fault(member, error=RuntimeError("bad " + text))
                try:
                    session.open_command(SEARCH)
                except LookupError:
                    pass  # the dialog the failure left unfinished
                boxes = [t for t in session.message_texts() if t.startswith(prefix)]
                check(text, member + " box", [b.endswith("RuntimeError: bad " + text + "\\n")
                                              for b in boxes], [True])
                check(text, member + " escaped", escaped(session), [])

    def setup_name(text, appdata):
        with session_with_part(appdata, "Setup " + text) as session:
            report = session.open_command(SEARCH).input("hole_results_textbox").text
            check(text, "report", report.split("\\n")[0],
                  "Perfoscope Results (Setup: " + "Setup " + text + ")")

    def material_and_library(text, appdata):
        # (JSON reads an escaped pair of surrogates back as the one character they make.)
        material = json.loads(json.dumps("Steel " + text))
        with open(orlet.materials.USER_MATERIALS_PATH, "w") as f:
            json.dump({{material: {{"Drilling": {{"Vc": 20.0, "fn_tiers": [[20.0, 0.1]]}}}}}}, f)
        library = library_name(text) or "shop.json"
        with session_with_part(appdata) as session:
            toollibs.write_library(appdata, library, [toollibs.drill(6.6)])
            dialog = session.open_command(DRILL)
            check(text, "libraries listed", list(orlet._tool_lib_paths), [library])
            dialog.select("materialPreset", material)
            dialog.check("createNormalDrillingOps", True)
            dialog.ok()
            check(text, "run", session.message_texts(),
                  ["Perforator completed: 1 operation(s) created!"])
            check(text, "run escaped", escaped(session), [])

    def saved_material(text, appdata):
        name = ("New " + text).strip()
        with session_with_part(appdata) as session:
            dialog = session.open_command(MATERIAL)
            dialog.type_text("matName", "New " + text)
            for field, value in (("matDrillVc", 80.0), ("matTapVc", 10.0),
                                 ("matMillVc", 120.0), ("matMillFz", 0.05)):
                dialog.set_value(field, value)
            dialog.ok()
            check(text, "saved box", session.message_texts()[-1:],
                  ["Material '" + name + "' has been saved successfully."])
            check(text, "saved name",
                  json.loads(json.dumps(name)) in orlet.materials.load_user_material_db(), True)

    def diagnostic_line(text, appdata):
        # A line naming the file, on a console that only takes strict UTF-8.
        folder = os.path.join(appdata, library_name(text) or "plain")
        os.mkdir(folder)
        orlet.materials.USER_MATERIALS_PATH = folder
        console = io.TextIOWrapper(io.BytesIO(), encoding="utf-8", errors="strict")
        with contextlib.redirect_stdout(console):
            loaded = orlet.materials.load_user_material_db()
        console.flush()
        check(text, "diagnostic line", (loaded, console.buffer.getvalue().count(b"\\n")),
              ({{}}, 1))

    started = time.perf_counter()
    for text in TEXTS:
        for place in (host_errors, setup_name, material_and_library, saved_material,
                      diagnostic_line):
            appdata = tempfile.mkdtemp()
            orlet.materials.USER_MATERIALS_PATH = os.path.join(appdata, "User_Materials.json")
            try:
                place(text, appdata)
            except Exception as error:
                check(text, place.__name__, f"raised {{type(error).__name__}}: {{error!r}}", None)

    changed = [f"{{text}} in {{place}}" for text, where in problems.items() for place in where]
    found = ("changed: " + ", ".join(changed) if changed
             else f"each unchanged in all {{len(places)}} places ({{', '.join(places)}})")
    print(f"texts: {{len(TEXTS)}}; {{found}}; {{time.perf_counter() - started:.2f}} s")
    print("RESULT " + json.dumps(problems))
""")


def test_any_text_passes_through_unchanged(python_subprocess, tmp_path):
    done = python_subprocess(SWEEP, env={"APPDATA": str(tmp_path)})
    assert done.returncode == 0, done.stderr[-3000:]
    lines = done.stdout.splitlines()
    print("\n" + lines[-2])
    assert json.loads(lines[-1][len("RESULT "):]) == {}


# --- thread designations -------------------------------------------------------------------

# Designations a record may carry though no thread table holds them.  By code point "é" and
# the private-use character come after the digits, and the astral character after every
# lone surrogate (before them in UTF-16 order); a pair of surrogates is two code points.
DESIGNATIONS = ["M10x1.5", "M\u00e9", "M\ue000", "M\U0001f527", "M\ud800", "M\udcff\ud800",
                "M\ud83d\ude00", "M"]
M10_TOOLS = [toollibs.drill(8.5), toollibs.tap_right_hand(10, 1.5), toollibs.thread_mill(8, 1.5)]


@pytest.mark.parametrize("creator, named, warned", [
    ("_helper_create_tap_drills", "Drill For {}",
     "Warning: No STANDARD drill tool \u00f88.500 mm found for {} in selected library. Skipping."),
    ("_helper_create_tapping_ops", "Tap {}",
     "Warning: Tool for {} (\u00f810.00, P1.50) not found in selected library. Skipping Tapping."),
    ("_helper_create_thread_milling_ops", "Thread (Mill) {}",
     "Warning: No 'thread mill' tool found for Pitch 1.50 mm in selected library. Skipping {}."),
], ids=["tap drills", "tapping", "thread milling"])
def test_thread_groups_take_any_designation_in_the_interpreters_order(orlet, session, creator,
                                                                     named, warned):
    plate = parts.plate(6, 6, 1)
    plate.hole(3, 3, [(parts.TAPPED_DIAMETERS["M10"], None)])
    setup, [hole] = analysed(orlet, session, plate)
    records = [dict(hole, thread_designation=d) for d in DESIGNATIONS]
    material = {"Drilling": {"Vc": 20}, "Tapping": {"Vc": 10}, "Milling": {"Vc": 150}}
    create = getattr(orlet, creator)

    create(records, setup, load_library([], "Empty.json"), material, session.ui,
           setup.operations)
    assert session.message_texts() == [warned.format(d) for d in sorted(DESIGNATIONS)]
    ops = create(records, setup, load_library(M10_TOOLS), material, session.ui,
                 setup.operations)
    assert [op.name for op in ops] == [named.format(d) for d in sorted(DESIGNATIONS)]
