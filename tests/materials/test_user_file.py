"""Loading, saving and merging the user materials file."""
import builtins
import json
import os

import pytest

import materials

EXAMPLE = {
    "SS400 (Low Carbon Steel)": {
        "Drilling": {"Vc": 22.0, "fn_tiers": [(2.0, 0.03), (10.0, 0.14)]},
        "Tapping": {"Vc": 10.0, "fn_is_pitch": True},
        "Milling": {"Vc": 90.0, "fz": 0.05},
    }
}

EXAMPLE_TEXT = """{
    "SS400 (Low Carbon Steel)": {
        "Drilling": {
            "Vc": 22.0,
            "fn_tiers": [
                [
                    2.0,
                    0.03
                ],
                [
                    10.0,
                    0.14
                ]
            ]
        },
        "Tapping": {
            "Vc": 10.0,
            "fn_is_pitch": true
        },
        "Milling": {
            "Vc": 90.0,
            "fz": 0.05
        }
    }
}"""

CORRUPTED = "Warning (materials): User_Materials.json is corrupted. Returning empty."
NOT_A_DICT = "Warning (materials): User_Materials.json does not contain a valid dictionary. Returning empty."


@pytest.fixture
def user_file(tmp_path, monkeypatch):
    path = tmp_path / "User_Materials.json"
    monkeypatch.setattr(materials, "USER_MATERIALS_PATH", str(path))
    return path


@pytest.mark.parametrize("content, printed", [
    (None, ""),
    (b"", CORRUPTED + "\n"),
    (b"\xef\xbb\xbf", CORRUPTED + "\n"),
    (b"{not json", CORRUPTED + "\n"),
    (b"[1, 2]", NOT_A_DICT + "\n"),
    (b"42", NOT_A_DICT + "\n"),
])
def test_unusable_file_loads_as_empty(user_file, capsys, content, printed):
    if content is not None:
        user_file.write_bytes(content)
    first = materials.load_user_material_db()
    assert first == {}
    assert capsys.readouterr().out == printed
    assert materials.load_user_material_db() is not first


def test_file_that_is_not_utf8(user_file, capsys):
    user_file.write_bytes(b'{"Stahl \xe4": {}}')
    assert materials.load_user_material_db() == {}
    out = capsys.readouterr().out
    assert out.startswith("Error reading User_Materials.json: 'utf-8' codec can't decode byte 0xe4")
    assert out.count("\n") == 1


def test_load_returns_the_object_as_read(user_file):
    user_file.write_text('{"B": 1, "A": {"Milling": {"Vc": NaN}}}', encoding="utf-8")
    data = materials.load_user_material_db()
    assert list(data) == ["B", "A"]
    assert data["A"]["Milling"]["Vc"] != data["A"]["Milling"]["Vc"]  # NaN


def test_save_writes_the_documented_form(user_file):
    assert materials.save_user_material_db(EXAMPLE) == (True, "Materials saved successfully.")
    assert user_file.read_bytes() == EXAMPLE_TEXT.replace("\n", os.linesep).encode("ascii")
    assert materials.load_user_material_db()["SS400 (Low Carbon Steel)"]["Drilling"]["fn_tiers"] == [
        [2.0, 0.03], [10.0, 0.14]]


def test_non_ascii_names_round_trip(user_file):
    name = "Messing Ä – 铜 \U0001F527"
    assert materials.save_user_material_db({name: {"Milling": {"Vc": 1}}})[0] is True
    text = user_file.read_text(encoding="ascii")
    assert "\\u00c4" in text and "\\u2013" in text and "\\ud83d\\udd27" in text
    assert list(materials.load_user_material_db()) == [name]


@pytest.mark.parametrize("refused", [None, [("A", {})], "text", 3])
def test_refused_argument_leaves_the_file_alone(user_file, refused):
    user_file.write_text('{"Keep": {}}')
    assert materials.save_user_material_db(refused) == (False, "Data to save must be a dictionary.")
    assert user_file.read_text() == '{"Keep": {}}'


def test_failed_save_keeps_the_old_content(user_file):
    assert materials.save_user_material_db(EXAMPLE)[0] is True
    before = user_file.read_bytes()
    ok, message = materials.save_user_material_db({"A": {"x": 1}, "B": {"bad": {1, 2}}})
    assert ok is False
    assert message == "Could not write User_Materials.json.\nError: Object of type set is not JSON serializable"
    assert user_file.read_bytes() == before
    assert os.listdir(user_file.parent) == [user_file.name]


def test_save_into_a_removed_folder(tmp_path, monkeypatch):
    path = tmp_path / "gone" / "User_Materials.json"
    monkeypatch.setattr(materials, "USER_MATERIALS_PATH", str(path))
    ok, message = materials.save_user_material_db({})
    assert ok is False
    assert message.startswith("Could not write User_Materials.json.\nError: [Errno 2] No such file")
    assert not path.parent.exists()


def test_merge_overrides_in_place_and_appends_new_names(user_file, capsys):
    user_file.write_text(json.dumps({"Zeta": {"Milling": {"Vc": 1}},
                                     "ABS": {"Tapping": {"Vc": 3}},
                                     "Alpha": 7}))
    merged = materials.get_merged_material_db()
    defaults = materials._DEFAULT_MATERIAL_DB
    names = list(merged)
    assert names[:28] == list(defaults)
    assert names[28:] == ["Zeta", "Alpha"]
    assert merged["ABS"] == {"Tapping": {"Vc": 3}}
    assert merged["Alpha"] == 7
    assert merged["Hardwood"] is defaults["Hardwood"]
    assert defaults["ABS"]["Tapping"]["Vc"] == 20
    assert materials.get_merged_material_db() is not merged
    assert capsys.readouterr().out == ""


def test_merge_without_a_user_file_is_the_table(user_file):
    merged = materials.get_merged_material_db()
    assert merged == materials._DEFAULT_MATERIAL_DB
    assert merged is not materials._DEFAULT_MATERIAL_DB


def test_merge_failure_falls_back_to_the_table(user_file, monkeypatch, capsys):
    def broken():
        raise OSError("disk on fire")

    monkeypatch.setattr(materials, "load_user_material_db", broken)
    assert list(materials.get_merged_material_db()) == list(materials._DEFAULT_MATERIAL_DB)
    assert capsys.readouterr().out == "Error during merge process: disk on fire. Using default DB only.\n"


@pytest.mark.parametrize("target, call", [
    ("json.loads", lambda: materials.load_user_material_db()),
    ("json.dumps", lambda: materials.save_user_material_db({})),
    ("materials.load_user_material_db", lambda: materials.get_merged_material_db()),
])
def test_interrupts_pass_through(user_file, monkeypatch, target, call):
    user_file.write_text("{}")

    def interrupt(*args, **kwargs):
        raise KeyboardInterrupt

    module_name, attr = target.split(".")
    monkeypatch.setattr({"json": json, "materials": materials}[module_name], attr, interrupt)
    with pytest.raises(KeyboardInterrupt):
        call()
    assert user_file.read_text() == "{}"
    assert os.listdir(user_file.parent) == [user_file.name]
