"""Where the materials module puts the user file, decided once at import (in subprocesses)."""
import json
import os

import pytest

PROBE = """
import json, materials
names = [k for k in vars(materials) if not k.startswith('__')]
print('RESULT ' + json.dumps({'names': names, 'path': materials.USER_MATERIALS_PATH,
    'home': getattr(materials, 'HOME_DIR', None), 'app': getattr(materials, 'APP_DATA_DIR', 'unbound'),
    'load': materials.load_user_material_db(), 'save': list(materials.save_user_material_db({}))}))
"""

FUNCS_AND_TABLE = ["load_user_material_db", "save_user_material_db", "get_merged_material_db",
                   "_DEFAULT_MATERIAL_DB"]
NORMAL_NAMES = ["os", "json", "APP_NAME", "USER_MATERIALS_FILE_NAME", "APP_DATA_DIR",
                "DORVIN_DATA_FOLDER", "USER_MATERIALS_PATH"] + FUNCS_AND_TABLE
APPDATA_WARNING = "Warning (materials): APPDATA env not found. Falling back to HOME_DIR."


def probe(python_subprocess, appdata, home):
    done = python_subprocess(PROBE, env={"APPDATA": appdata, "HOME": str(home)})
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    result = json.loads(lines[-1][len("RESULT "):])
    return lines[:-1], result


@pytest.mark.parametrize("appdata", ["set", "unset", "empty"])
def test_folder_is_made_under_appdata_or_home(python_subprocess, tmp_path, appdata):
    home = tmp_path / "home"
    home.mkdir()
    base = {"set": str(tmp_path / "roaming" / "deeper"), "unset": None, "empty": ""}[appdata]
    printed, result = probe(python_subprocess, base, home)

    folder = (tmp_path / "roaming" / "deeper" if appdata == "set" else home) / "DorvinTools"
    assert folder.is_dir()
    assert result["path"] == os.path.join(str(folder), "User_Materials.json")
    assert result["names"] == NORMAL_NAMES
    assert printed == ([] if appdata == "set" else [APPDATA_WARNING])
    assert result["save"] == [True, "Materials saved successfully."]
    assert (folder / "User_Materials.json").read_text() == "{}"


def test_existing_folder_is_used_silently(python_subprocess, tmp_path):
    (tmp_path / "DorvinTools").mkdir()
    (tmp_path / "DorvinTools" / "User_Materials.json").write_text('{"Mine": {}}')
    printed, result = probe(python_subprocess, str(tmp_path), tmp_path)
    assert printed == []
    assert result["load"] == {"Mine": {}}


def test_folder_that_cannot_be_made_falls_back_to_home(python_subprocess, tmp_path):
    blocker = tmp_path / "not-a-folder"
    blocker.write_text("")
    home = tmp_path / "home"
    home.mkdir()
    printed, result = probe(python_subprocess, str(blocker / "sub"), home)

    assert len(printed) == 1
    assert printed[0].startswith("CRITICAL (materials): Failed to create APPDATA path: ")
    assert printed[0].endswith(". Falling back to HOME_DIR.")
    assert "Not a directory" in printed[0]
    assert result["path"] == os.path.join(str(home), "User_Materials.json")
    assert result["home"] == str(home)
    # The names bound before the failure stay; HOME_DIR and the path follow them.
    assert result["names"] == ["os", "json", "APP_NAME", "USER_MATERIALS_FILE_NAME", "APP_DATA_DIR",
                               "DORVIN_DATA_FOLDER", "HOME_DIR", "USER_MATERIALS_PATH"] + FUNCS_AND_TABLE
    assert not (home / "DorvinTools").exists()


def test_file_standing_where_the_folder_belongs(python_subprocess, tmp_path):
    (tmp_path / "DorvinTools").write_text("in the way")
    printed, result = probe(python_subprocess, str(tmp_path), tmp_path)

    assert printed == []
    assert result["path"] == os.path.join(str(tmp_path), "DorvinTools", "User_Materials.json")
    assert result["load"] == {}
    assert result["save"][0] is False
    assert result["save"][1].startswith("Could not write User_Materials.json.\nError: ")
    assert (tmp_path / "DorvinTools").read_text() == "in the way"
