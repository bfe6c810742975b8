"""Loading, saving and merging the user materials file."""
import errno
import json
import os
import stat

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


def test_a_byte_order_mark_is_not_content(user_file, capsys):
    user_file.write_bytes(b"\xef\xbb\xbf" + EXAMPLE_TEXT.encode("ascii"))
    assert materials.load_user_material_db() == json.loads(EXAMPLE_TEXT)
    assert capsys.readouterr().out == ""


def test_numbers_that_are_not_finite_are_saved_as_null(user_file):
    user_file.write_text('{"Old": {"Milling": {"Vc": NaN, "fz": -Infinity}}, '
                         '"NaN \\"Infinity\\"": {"Vc": Infinity}}')
    data = materials.load_user_material_db()
    data["New"] = {"Drilling": {"fn_tiers": [[2.0, float("nan")]]}}
    assert materials.save_user_material_db(data) == (True, "Materials saved successfully.")
    expected = {"Old": {"Milling": {"Vc": None, "fz": None}}, 'NaN "Infinity"': {"Vc": None},
                "New": {"Drilling": {"fn_tiers": [[2.0, None]]}}}

    def refuse(word):
        raise ValueError(f"not standard JSON: {word}")
    text = user_file.read_bytes().decode("ascii")
    assert json.loads(text, parse_constant=refuse) == expected
    assert text == json.dumps(expected, indent=4).replace("\n", os.linesep)


@pytest.mark.parametrize("leftover", ["directory", "file", "link"])
def test_a_left_over_temporary_name_is_never_used(user_file, tmp_path, leftover):
    stale = user_file.with_name("User_Materials.json.tmp")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    victim = elsewhere / "victim.txt"
    victim.write_text("not yours")
    {"directory": stale.mkdir, "file": lambda: stale.write_text("old"),
     "link": lambda: stale.symlink_to(victim)}[leftover]()
    assert materials.save_user_material_db(EXAMPLE) == (True, "Materials saved successfully.")
    assert user_file.read_bytes() == EXAMPLE_TEXT.replace("\n", os.linesep).encode("ascii")
    assert not user_file.is_symlink()
    assert victim.read_text() == "not yours"
    assert sorted(os.listdir(tmp_path)) == sorted(["User_Materials.json", stale.name, "elsewhere"])


def test_a_linked_user_file_is_written_through_to_its_target(user_file, tmp_path):
    target = tmp_path / "synced" / "presets.json"
    target.parent.mkdir()
    user_file.symlink_to(target)  # dangling at first: the save makes the target
    for content in ({"A": {}}, EXAMPLE):
        assert materials.save_user_material_db(content)[0] is True
        assert user_file.is_symlink()
        assert json.loads(target.read_text()) == json.loads(json.dumps(content))
    assert materials.load_user_material_db() == json.loads(EXAMPLE_TEXT)
    assert sorted(os.listdir(tmp_path)) == ["User_Materials.json", "synced"]
    assert os.listdir(target.parent) == ["presets.json"]


def test_the_file_keeps_its_permission_bits(user_file):
    for mode in (0o600, 0o640, 0o664):
        user_file.write_text("{}")
        user_file.chmod(mode)
        assert materials.save_user_material_db(EXAMPLE)[0] is True
        assert stat.S_IMODE(user_file.stat().st_mode) == mode
        user_file.unlink()
    umask = os.umask(0o022)
    os.umask(umask)
    assert materials.save_user_material_db(EXAMPLE)[0] is True
    assert stat.S_IMODE(user_file.stat().st_mode) == 0o666 & ~umask


def test_a_folder_in_place_of_the_file_is_neither_read_nor_replaced(user_file, capsys):
    user_file.mkdir()
    (user_file / "inside").write_text("{}")
    assert materials.load_user_material_db() == {}
    assert capsys.readouterr().out == (
        f"Error reading User_Materials.json: not a regular file: {str(user_file)!r}\n")
    assert materials.save_user_material_db(EXAMPLE) == (
        False, f"Could not write User_Materials.json.\nError: not a regular file: {str(user_file)!r}")
    assert os.listdir(user_file) == ["inside"]
    assert sorted(os.listdir(user_file.parent)) == ["User_Materials.json"]


def failing_open(user_file, real_open):
    def open_(path, flags, *args, **kwargs):
        if os.fspath(path) == str(user_file):
            raise OSError(errno.EIO, "Input/output error", path)
        return real_open(path, flags, *args, **kwargs)
    return open_


def out_of_memory(*args, **kwargs):
    raise MemoryError


@pytest.mark.parametrize("failing, error", [
    ("open", "[Errno 5] Input/output error: {path!r}"),
    # Parsing a valid file that does not fit in memory says nothing about its content.
    ("parse", "MemoryError"),
])
def test_a_file_that_could_not_be_read_is_never_replaced(user_file, monkeypatch, capsys, failing,
                                                         error):
    user_file.write_bytes(EXAMPLE_TEXT.encode("ascii"))
    error = error.format(path=str(user_file))
    with monkeypatch.context() as patched:
        if failing == "open":
            patched.setattr(os, "open", failing_open(user_file, os.open))
        else:
            patched.setattr(json, "loads", out_of_memory)
        user_db = materials.load_user_material_db()
    assert user_db == {}
    printed = error if failing == "open" else ""
    assert capsys.readouterr().out == f"Error reading User_Materials.json: {printed}\n"
    user_db["New"] = {}
    ok, message = materials.save_user_material_db(user_db)
    assert ok is False
    assert message == ("Could not write User_Materials.json.\nError: the file could not be read "
                       f"and is kept as it is: {error}")
    assert user_file.read_bytes() == EXAMPLE_TEXT.encode("ascii")
    assert materials.load_user_material_db() == json.loads(EXAMPLE_TEXT)


@pytest.mark.parametrize("failing, error, expected", [
    # The new file beside the user file cannot be made: the message names the user file.
    ("create", PermissionError(errno.EACCES, "Permission denied"),
     "Permission denied writing to:\n{path}\nError: [Errno 13] Permission denied: '{path}'"),
    ("create", OSError(errno.ENOSPC, "No space left on device"),
     "Could not write User_Materials.json.\nError: [Errno 28] No space left on device: '{path}'"),
    ("replace", OSError(errno.EBUSY, "Device or resource busy"),
     "Could not write User_Materials.json.\nError: [Errno 16] Device or resource busy: '{path}'"),
])
def test_save_errors_speak_of_the_user_file(user_file, monkeypatch, failing, error, expected):
    real_open, real_replace = os.open, os.replace

    def failing_open(path, flags, *args, **kwargs):
        if flags & os.O_CREAT:
            error.filename = path
            raise error
        return real_open(path, flags, *args, **kwargs)

    def failing_replace(source, target):
        error.filename, error.filename2 = source, target
        raise error

    if failing == "create":
        monkeypatch.setattr(os, "open", failing_open)
    else:
        monkeypatch.setattr(os, "replace", failing_replace)
    assert materials.save_user_material_db(EXAMPLE) == (False, expected.format(path=user_file))
    assert not user_file.exists()
    assert os.listdir(user_file.parent) == []
