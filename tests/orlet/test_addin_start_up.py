"""Loading the add-in module, each case in a fresh interpreter."""
import json
import shutil
import textwrap

import pytest

from testenv import ADDIN_DIR, SIMHOST_DIR

EXPECTED_NAMES = [
    "adsk", "traceback", "time", "math", "os", "glob", "SurfaceTypes", "Curve3DTypes", "ValueInput",
    "defaultdict", "sys", "current_file_path", "current_dir", "RESOURCES_DIR", "materials",
    "ADDIN_NAME", "PANEL_ID", "COMMAND_ID_DRILL", "COMMAND_NAME_DRILL", "COMMAND_DESC_DRILL",
    "COMMAND_ID_SEARCH", "COMMAND_NAME_SEARCH", "COMMAND_DESC_SEARCH", "COMMAND_ID_MATERIAL",
    "COMMAND_NAME_MATERIAL", "COMMAND_DESC_MATERIAL", "THREAD_RANGES", "_commandInputs",
    "_handlers", "_tool_lib_paths", "_material_manager_state", "_get_local_tool_libraries",
    "_mat_mgr_load_all_dbs", "_mat_mgr_format_fn_tiers", "_mat_mgr_parse_fn_tiers",
    "_mat_mgr_populate_fields", "_mat_mgr_clear_fields", "_mat_mgr_refresh_ui",
    "find_active_setup", "_get_folder_ops_list", "_get_feed_for_dia", "_apply_feeds_and_speeds",
    "_helper_get_cam_context", "_helper_analyze_all_holes", "_helper_get_hole_report_string",
    "_helper_create_drilling_ops", "_helper_create_tap_drills", "_helper_create_tapping_ops",
    "_helper_create_thread_milling_ops", "_helper_create_bore_milling_ops",
    "_helper_create_chamfer_ops", "InputChangedHandler", "CommandCreatedEventHandler", "CommandExecuteHandler",
    "start_addin", "stop_addin",
]
MISSING_MATERIALS_TEXT = ("Fatal Error: Could not import 'materials'.\n"
                          "Make sure the file is in the same folder as this Add-In.")


def run(python_subprocess, body, folder=ADDIN_DIR, prelude="", appdata=None):
    """Import orlet from `folder` (first on sys.path, nothing else of ours on it) and print
    what `body` (run after the import) puts into `out` as JSON on the last line."""
    code = textwrap.dedent(f"""
        import json, sys
        sys.path.insert(0, {str(SIMHOST_DIR)!r})
        from sim.session import Session
        out = {{}}
        {textwrap.indent(textwrap.dedent(prelude), '        ').strip()}
        sys.path.insert(0, {str(folder)!r})
        import orlet
        {textwrap.indent(textwrap.dedent(body), '        ').strip()}
        print("RESULT " + json.dumps(out))
    """)
    done = python_subprocess(code, paths=[], env={"APPDATA": str(appdata or ADDIN_DIR.parent / "no-appdata")})
    return done


def result_of(done):
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    return lines[:-1], json.loads(lines[-1][len("RESULT "):])


@pytest.fixture
def folder_without_materials(tmp_path):
    copy = tmp_path / "DorvinTools"
    shutil.copytree(ADDIN_DIR, copy, ignore=shutil.ignore_patterns("materials*"))
    return copy


def test_a_plain_load(python_subprocess):
    printed, out = result_of(run(python_subprocess, """
        out['names'] = [k for k in vars(orlet) if not k.startswith('__')]
        out['path_count'] = sys.path.count(orlet.current_dir)
        out['state'] = [orlet._commandInputs, orlet._handlers, orlet._tool_lib_paths,
                        orlet._material_manager_state]
        out['threads'] = list(orlet.THREAD_RANGES.items())
        out['resources'] = orlet.RESOURCES_DIR
    """, prelude="session = Session(None)"))
    assert printed == []
    assert out["names"] == EXPECTED_NAMES
    assert out["path_count"] == 1
    assert out["state"] == [{}, [], {}, {"merged_db": None, "default_db_keys": None, "user_db": None}]
    threads = out["threads"]
    assert len(threads) == 40
    assert threads[0] == ["M1x0.25", [0.767, 0.771, 0.75, 1.0, 0.25]]
    assert threads[15] == ["M12x1.75", [10.222, 10.226, 10.2, 12.0, 1.75]]
    assert threads[-1] == ["M100x6.0", [93.903, 93.907, 94.0, 100.0, 6.0]]
    assert [t[1][3] for t in threads] == sorted(t[1][3] for t in threads)
    assert out["resources"] == str(ADDIN_DIR / "resources")


def test_loading_again_starts_afresh_and_appends_the_folder_once(python_subprocess):
    printed, out = result_of(run(python_subprocess, """
        out['before'] = sys.path.count(orlet.current_dir)
        first = orlet
        first._handlers.append('stale')
        del sys.modules['orlet']
        import orlet
        out['after'] = sys.path.count(orlet.current_dir)
        out['last'] = sys.path[-1] == orlet.current_dir
        out['fresh'] = orlet is not first and orlet._handlers == []
    """, prelude="sys.path.append(%r + '/')" % str(ADDIN_DIR)))
    # The same folder written with a trailing separator does not count as present.
    assert out == {"before": 1, "after": 1, "last": False, "fresh": True}


def test_missing_materials_with_the_host_running(python_subprocess, folder_without_materials):
    printed, out = result_of(run(python_subprocess, """
        out['materials'] = getattr(orlet.materials, '__file__', orlet.materials)
        out['boxes'] = [(b.text, b.title) for b in session.message_boxes]
        out['definitions'] = session.ui.commandDefinitions.count
    """, folder=folder_without_materials, prelude="session = Session(None)"))
    assert out == {"materials": None, "boxes": [[MISSING_MATERIALS_TEXT, "DORVIN TOOLS Load Error"]],
                   "definitions": 0}


def test_missing_materials_without_an_application(python_subprocess, folder_without_materials):
    printed, out = result_of(run(python_subprocess, "out['materials'] = getattr(orlet.materials, '__file__', orlet.materials)",
                                 folder=folder_without_materials))
    assert out == {"materials": None}
    assert printed == []


def test_materials_failing_otherwise_fails_the_load(python_subprocess, folder_without_materials):
    (folder_without_materials / "materials.py").write_text("raise ValueError('broken table')\n")
    done = run(python_subprocess, "", folder=folder_without_materials)
    assert done.returncode != 0
    assert done.stderr.strip().endswith("ValueError: broken table")


@pytest.mark.parametrize("missing", ["core.SurfaceTypes", "core.Application", "core.CommandInputs",
                                     "core.CommandEventHandler", "cam.Setup", "cam.Tool"])
def test_a_missing_host_name_fails_the_load(python_subprocess, missing):
    module, name = missing.split(".")
    done = run(python_subprocess, "", prelude=f"import adsk.{module}; del adsk.{module}.{name}")
    assert done.returncode != 0
    assert done.stderr.strip().splitlines()[-1].startswith("AttributeError")
    assert name in done.stderr


def test_a_search_path_that_cannot_grow(python_subprocess):
    # Loaded by file location, so that its folder is not on the path and must be appended.
    done = python_subprocess(textwrap.dedent(f"""
        import glob, importlib.util, sys
        sys.path.insert(0, {str(SIMHOST_DIR)!r})
        import adsk
        class FixedPath(list):
            def append(self, item):
                raise OSError('the path is frozen')
        sys.path = FixedPath(sys.path)
        [file] = glob.glob({str(ADDIN_DIR)!r} + '/orlet*.so')
        spec = importlib.util.spec_from_file_location('orlet', file)
        orlet = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(orlet)
        print(orlet.materials, orlet.RESOURCES_DIR)
    """), paths=[], env={"APPDATA": str(ADDIN_DIR.parent / "no-appdata")})
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["Error in orlet sys.path: the path is frozen",
                                        f"None {ADDIN_DIR / 'resources'}"]
