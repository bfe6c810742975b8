"""The material manager ("Manage Materials") driven as a user does: the list and the editor,
saving on "Save and Close", deleting and resetting."""
import json
import os

import adsk.core
import pytest
from adsk._host import sim

MATERIAL = "DorvinTools_Material_v1"
PLACEHOLDER = "--- Select Material to Edit ---"
SS400 = "SS400 (Low Carbon Steel)"
EXAMPLE_HINT = "\n\nExample: 2:0.03, 4:0.06, 10:0.14"

NEW_STATE = {
    "name": "", "name_read_only": False, "source": "Source: New Custom Material",
    "drill_vc": 0.0, "tiers": "2:0.03, 4:0.06, 10:0.14", "tap_vc": 0.0, "mill_vc": 0.0,
    "mill_fz": 0.0, "delete_enabled": False, "selected": PLACEHOLDER,
}
SS400_DEFAULT = {
    "name": SS400, "name_read_only": True, "source": "Source: Default (Read-Only)",
    "drill_vc": 20.0, "tiers": "2:0.03, 4:0.06, 6:0.09, 10:0.14, 15:0.22, 20:0.28, 25:0.34, 30:0.38",
    "tap_vc": 10.0, "mill_vc": 150.0, "mill_fz": 0.08, "delete_enabled": False, "selected": SS400,
}


def entry(drill_vc, tiers, tap_vc, mill_vc, fz):
    return {"Drilling": {"Vc": drill_vc, "fn_tiers": [list(t) for t in tiers]},
            "Tapping": {"Vc": tap_vc, "fn_is_pitch": True},
            "Milling": {"Vc": mill_vc, "fz": fz}}


class UserFile:
    def __init__(self, path):
        self.path = path

    def write(self, data):
        self.path.write_text(json.dumps(data, indent=4))

    def read(self):
        return json.loads(self.path.read_text())

    def exists(self):
        return self.path.exists()


@pytest.fixture
def user_file(orlet, tmp_path, monkeypatch):
    path = tmp_path / "User_Materials.json"
    monkeypatch.setattr(orlet.materials, "USER_MATERIALS_PATH", str(path))
    return UserFile(path)


@pytest.fixture
def started(orlet, session, user_file):
    orlet.start_addin(None)
    return session


def editor(dialog):
    field = dialog.input
    selected = field("materialList").selectedItem
    return {
        "name": field("matName").value, "name_read_only": field("matName").isReadOnly,
        "source": field("matSource").text, "drill_vc": field("matDrillVc").value,
        "tiers": field("matDrillFnTiers").value, "tap_vc": field("matTapVc").value,
        "mill_vc": field("matMillVc").value, "mill_fz": field("matMillFz").value,
        "delete_enabled": field("deleteBtn").isEnabled,
        "selected": selected.name if selected else None,
    }


def list_rows(dialog):
    return [item.name for item in dialog.input("materialList").listItems]


def boxes(session):
    return [(box.text, box.title) for box in session.message_boxes]


# --- the dialog and its editor --------------------------------------------------------------

def test_dialog_opens_on_a_new_material(orlet, started):
    dialog = started.open_command(MATERIAL)
    assert started.message_boxes == []
    layout = [(i.id, type(i).__name__, i.name) for i in dialog.inputs]
    assert layout == [
        ("materialLogoImage", "ImageCommandInput", ""),
        ("materialList", "DropDownCommandInput", "Select Material"),
        ("btnGroup", "GroupCommandInput", "Actions"),
        ("formGroup", "GroupCommandInput", "Material Editor"),
    ]
    assert dialog.input("materialLogoImage").imageFile == os.path.join(orlet.RESOURCES_DIR, "IconMat.png")
    buttons = list(dialog.input("btnGroup").children)
    assert [(b.id, b.name, b.isCheckBox, b.resourceFolder) for b in buttons] == [
        ("newBtn", "Clear for New Material", False, os.path.join(orlet.RESOURCES_DIR, "newBtn")),
        ("deleteBtn", "Delete/Reset Selected", False, os.path.join(orlet.RESOURCES_DIR, "deleteBtn")),
    ]
    form = list(dialog.input("formGroup").children)
    assert [(i.id, i.name) for i in form] == [
        ("matName", "Material Name"), ("matSource", ""), ("matDrillVc", "Drilling Vc (m/min)"),
        ("matDrillFnTiers", "Drilling Feed Tiers"), ("fnTiersHelp", ""),
        ("matTapVc", "Tapping Vc (m/min)"), ("matMillVc", "Milling Vc (m/min)"),
        ("matMillFz", "Milling Fz (mm/tooth)"),
    ]
    assert [i.unitType for i in form if i.id in ("matDrillVc", "matTapVc", "matMillVc", "matMillFz")] == \
        ["m/min", "m/min", "m/min", "mm"]
    help_box = dialog.input("fnTiersHelp")
    assert (len(help_box.formattedText), help_box.numRows, help_box.isReadOnly) == (523, 14, True)
    assert help_box.formattedText.startswith("<b>This is the most complex part: (Fn = Feed per Revolution)</b>")
    assert (dialog.input("matSource").numRows, dialog.input("matSource").isReadOnly) == (1, True)
    assert all(g.isExpanded for g in (dialog.input("btnGroup"), dialog.input("formGroup")))
    assert dialog.command.okButtonText == "Save and Close"
    assert dialog.command.cancelButtonText == "Cancel"

    rows = list_rows(dialog)
    assert len(rows) == 29 and rows[0] == PLACEHOLDER
    assert rows[1:] == sorted(orlet.materials._DEFAULT_MATERIAL_DB)
    assert (rows[1], rows[-1]) == ("17-4 PH", SS400)
    assert editor(dialog) == NEW_STATE

    assert [type(h).__name__ for h in orlet._handlers] == [
        "CommandCreatedEventHandler", "CommandExecuteHandler", "InputChangedHandler"]
    state = orlet._material_manager_state
    assert list(state) == ["merged_db", "default_db_keys", "user_db"]
    assert state["default_db_keys"] == set(orlet.materials._DEFAULT_MATERIAL_DB)
    assert state["user_db"] == {} and len(state["merged_db"]) == 28


def test_user_names_are_sorted_in_among_the_built_in_ones(orlet, started, user_file):
    user_file.write({"brass (mine)": entry(1, [], 1, 1, 0.1), "Aluminium X": entry(1, [], 1, 1, 0.1)})
    rows = list_rows(started.open_command(MATERIAL))
    assert len(rows) == 31
    assert rows.index("Aluminium X") == rows.index("AL7075 (High Strength)") + 1
    assert rows[-1] == "brass (mine)"


SAVED_SS400 = entry(22.0, [(2.0, 0.03), (10.0, 0.14)], 10.0, 90.0, 0.05)


@pytest.mark.parametrize("user_data, name, shown", [
    ({}, SS400, SS400_DEFAULT),
    ({SS400: SAVED_SS400}, SS400, {
        "name": SS400, "name_read_only": True, "source": "Source: User (Overriding Default)",
        "drill_vc": 22.0, "tiers": "2.0:0.03, 10.0:0.14", "tap_vc": 10.0, "mill_vc": 90.0,
        "mill_fz": 0.05, "delete_enabled": True, "selected": SS400}),
    ({"Mine": entry(30, [(3, 0.05)], 5, 60, 0.02)}, "Mine", {
        "name": "Mine", "name_read_only": False, "source": "Source: User (Custom)",
        "drill_vc": 30.0, "tiers": "3:0.05", "tap_vc": 5.0, "mill_vc": 60.0, "mill_fz": 0.02,
        "delete_enabled": True, "selected": "Mine"}),
    ({"Sparse": {"Milling": {"Vc": 70}}}, "Sparse", {
        "name": "Sparse", "name_read_only": False, "source": "Source: User (Custom)",
        "drill_vc": 0.0, "tiers": "", "tap_vc": 0.0, "mill_vc": 70.0, "mill_fz": 0.0,
        "delete_enabled": True, "selected": "Sparse"}),
    ({"Odd tiers": {"Drilling": {"Vc": 1, "fn_tiers": [[2, 0.1], [3]]}}}, "Odd tiers", {
        "name": "Odd tiers", "name_read_only": False, "source": "Source: User (Custom)",
        "drill_vc": 1.0, "tiers": "ERROR_FORMATTING", "tap_vc": 0.0, "mill_vc": 0.0,
        "mill_fz": 0.0, "delete_enabled": True, "selected": "Odd tiers"}),
    ({"Empty": {}}, "Empty", dict(NEW_STATE, selected="Empty")),
], ids=["built-in", "overridden", "custom", "missing-sections", "bad-tier", "empty-entry"])
def test_choosing_a_material_shows_it(orlet, started, user_file, user_data, name, shown):
    user_file.write(user_data)
    dialog = started.open_command(MATERIAL)
    dialog.select("materialList", name)
    assert editor(dialog) == shown
    assert started.message_boxes == []


def test_placeholder_row_and_new_button_clear_the_editor(orlet, started, user_file):
    user_file.write({"Mine": entry(30, [(3, 0.05)], 5, 60, 0.02)})
    dialog = started.open_command(MATERIAL)
    dialog.select("materialList", "Mine")
    dialog.select("materialList", PLACEHOLDER)
    assert editor(dialog) == NEW_STATE
    dialog.select("materialList", SS400)
    dialog.click("newBtn")
    assert editor(dialog) == NEW_STATE
    # Typing in the editor itself changes nothing else.
    dialog.type_text("matName", "Something")
    assert editor(dialog) == dict(NEW_STATE, name="Something")
    assert started.message_boxes == []


def test_a_user_entry_of_the_wrong_shape_is_reported_not_fatal(orlet, started, user_file):
    user_file.write({"Number": 5, "Sections as words": {"Drilling": "fast"}})
    dialog = started.open_command(MATERIAL)
    dialog.select("materialList", "Number")
    dialog.select("materialList", "Sections as words")
    texts = started.message_texts()
    assert len(texts) == 2
    for text in texts:
        assert text.startswith("Failed in _mat_mgr_populate_fields:\nTraceback (most recent call last):\n")
    assert texts[0].endswith("AttributeError: 'int' object has no attribute 'get'\n")
    assert texts[1].endswith("AttributeError: 'str' object has no attribute 'get'\n")
    assert [box.title for box in started.message_boxes] == [None, None]
    # Writes made before the failure stay.
    assert (dialog.input("matName").value, dialog.input("matSource").text) == (
        "Sections as words", "Source: User (Custom)")


NO_AMOUNT = {"null": None, "NaN": None, "Infinity": None, "1e999": None, '"12"': "12",
             "true": True, "[20]": [20], "{}": {}}


@pytest.mark.parametrize("stored", list(NO_AMOUNT))
def test_a_stored_value_that_is_no_number_is_no_amount(orlet, started, user_file, stored):
    # The file as another program, an earlier version or a hand may leave it.
    user_file.path.write_text(
        '{"Drill only": {"Drilling": {"Vc": %s, "fn_tiers": [[10.0, 0.14]]}, '
        '"Tapping": {"Vc": %s, "fn_is_pitch": true}, "Milling": {"Vc": %s, "fz": %s}}}'
        % ((stored,) * 4))
    held = NO_AMOUNT[stored]  # as the file holds it once written again (not finite: null)
    dialog = started.open_command(MATERIAL)
    fill_editor(dialog, "Other")
    dialog.ok()
    assert user_file.read()["Drill only"] == entry(held, [(10.0, 0.14)], held, held, held)

    dialog = started.open_command(MATERIAL)
    dialog.select("materialList", "Drill only")
    shown = editor(dialog)
    assert (shown["drill_vc"], shown["tap_vc"], shown["mill_vc"], shown["mill_fz"]) == (0.0,) * 4
    assert shown["tiers"] == "10.0:0.14"
    dialog.set_value("matDrillVc", 35)
    dialog.ok()
    assert boxes(started)[-1] == ("Material 'Drill only' has been saved successfully.", "Save Complete")
    assert len(started.message_boxes) == 2
    assert user_file.read()["Drill only"] == entry(35.0, [(10.0, 0.14)], 0.0, 0.0, 0.0)


@pytest.mark.parametrize("tiers, text", [
    ([(2, 0.03), (4, 0.06)], "2:0.03, 4:0.06"),
    ([[2.0, 0.03], (1e-05, 1)], "2.0:0.03, 1e-05:1"),
    ([], ""),
    (None, ""),
    ([(1, 2, 3)], "ERROR_FORMATTING"),
    ([(2, 0.1), 5], "ERROR_FORMATTING"),
    (7, "ERROR_FORMATTING"),
])
def test_format_fn_tiers(orlet, tiers, text):
    assert orlet._mat_mgr_format_fn_tiers(tiers) == text


def test_populate_loads_the_databases_when_nothing_is_cached(orlet, started):
    dialog = started.open_command(MATERIAL)
    orlet._material_manager_state = {"merged_db": None, "default_db_keys": None, "user_db": None}
    orlet._mat_mgr_populate_fields(dialog.inputs, SS400)
    assert editor(dialog)["source"] == "Source: Default (Read-Only)"
    assert len(orlet._material_manager_state["merged_db"]) == 28
    orlet._mat_mgr_populate_fields(dialog.inputs, "No such material")
    assert editor(dialog)["name"] == SS400


def test_editor_helpers_without_the_groups_print_a_line(orlet, started, capsys):
    started.open_command(MATERIAL)
    bare = adsk.core.Command(started.command_definition(MATERIAL), started.ui).commandInputs
    cached = orlet._material_manager_state
    orlet._mat_mgr_populate_fields(bare, SS400)
    orlet._mat_mgr_clear_fields(bare)
    orlet._mat_mgr_refresh_ui(bare, None)
    assert orlet._material_manager_state is cached
    assert capsys.readouterr().out.splitlines() == [
        "Error: Could not find formGroup or btnGroup in _mat_mgr_populate_fields",
        "Error: Could not find formGroup or btnGroup in _mat_mgr_clear_fields",
    ]
    assert started.message_boxes == []


def test_a_host_failure_while_clearing_shows_its_own_box(orlet, started):
    dialog = started.open_command(MATERIAL)
    dialog.select("materialList", SS400)
    sim.inject_fault("ValueCommandInput.value", error=RuntimeError("value refused"))
    dialog.click("newBtn")
    (text,) = started.message_texts()
    assert text.startswith("Failed in _mat_mgr_clear_fields:\nTraceback (most recent call last):\n")
    assert text.endswith("RuntimeError: value refused\n")
    # The name was written before the failure and stays written.
    assert dialog.input("matName").value == ""


def test_building_failures_reach_the_frame(orlet, started, monkeypatch):
    sim.inject_fault("CommandInputs.addValueInput", nth=2, error=ValueError("no room"))
    dialog = started.open_command(MATERIAL)
    (text,) = started.message_texts()
    assert text.startswith("Command Created Failed:\n") and text.endswith("ValueError: no room\n")
    assert [i.id for i in dialog.input("formGroup").children] == [
        "matName", "matSource", "matDrillVc", "matDrillFnTiers", "fnTiersHelp"]

    started.clear_message_boxes()
    monkeypatch.setattr(orlet, "materials", None)
    started.open_command(MATERIAL)
    (text,) = started.message_texts()
    assert text.startswith("Command Created Failed:\n") and "AttributeError" in text


def test_without_a_built_in_table_every_name_counts_as_user_or_unknown(orlet, started, monkeypatch):
    dialog = started.open_command(MATERIAL)
    monkeypatch.delattr(orlet.materials, "_DEFAULT_MATERIAL_DB")
    merged = {SS400: SAVED_SS400}
    monkeypatch.setattr(orlet.materials, "get_merged_material_db", lambda: dict(merged))
    state = orlet._mat_mgr_load_all_dbs()
    assert state is orlet._material_manager_state
    assert state == {"merged_db": merged, "default_db_keys": set(), "user_db": {}}
    orlet._mat_mgr_populate_fields(dialog.inputs, SS400)
    shown = editor(dialog)
    assert (shown["source"], shown["name_read_only"], shown["delete_enabled"]) == ("", False, False)


# --- saving ---------------------------------------------------------------------------------

def fill_editor(dialog, name, drill_vc=25, tiers="10:0.14, 2:0.03", tap_vc=8, mill_vc=120, fz=0.06):
    dialog.type_text("matName", name)
    dialog.set_value("matDrillVc", drill_vc)
    dialog.type_text("matDrillFnTiers", tiers)
    dialog.set_value("matTapVc", tap_vc)
    dialog.set_value("matMillVc", mill_vc)
    dialog.set_value("matMillFz", fz)


def test_saving_a_new_material(orlet, started, user_file):
    user_file.write({"Older": entry(1, [], 1, 1, 0.1)})
    dialog = started.open_command(MATERIAL)
    fill_editor(dialog, "  Tool Steel X  ")
    # Written by someone else while the dialog was open: it must survive the save.
    user_file.write({"Older": entry(1, [], 1, 1, 0.1), "Later": entry(2, [], 2, 2, 0.2)})
    args = dialog.ok()
    assert args.isValidResult and dialog.closed
    assert boxes(started) == [("Material 'Tool Steel X' has been saved successfully.", "Save Complete")]
    saved = user_file.read()
    assert list(saved) == ["Older", "Later", "Tool Steel X"]
    assert saved["Tool Steel X"] == entry(25.0, [(2.0, 0.03), (10.0, 0.14)], 8.0, 120.0, 0.06)
    text = user_file.path.read_text()
    assert '"Vc": 25.0,' in text and not text.endswith("\n")
    # The list is refilled only at the next opening.
    assert "Tool Steel X" not in list_rows(dialog)
    assert "Tool Steel X" in list_rows(started.open_command(MATERIAL))


def test_saving_a_built_in_material_overrides_it(orlet, started, user_file):
    dialog = started.open_command(MATERIAL)
    dialog.select("materialList", SS400)
    dialog.set_value("matDrillVc", 22)
    dialog.ok()
    assert user_file.read() == {SS400: entry(
        22.0, [(2.0, 0.03), (4.0, 0.06), (6.0, 0.09), (10.0, 0.14), (15.0, 0.22), (20.0, 0.28),
               (25.0, 0.34), (30.0, 0.38)], 10.0, 150.0, 0.08)}
    reopened = started.open_command(MATERIAL)
    reopened.select("materialList", SS400)
    shown = editor(reopened)
    assert shown["source"] == "Source: User (Overriding Default)"
    assert shown["tiers"].startswith("2.0:0.03, 4.0:0.06")
    assert (shown["drill_vc"], shown["name_read_only"], shown["delete_enabled"]) == (22.0, True, True)


def test_saving_an_existing_user_name_replaces_it_in_place(orlet, started, user_file):
    user_file.write({"A": entry(1, [], 1, 1, 0.1), "B": entry(2, [], 2, 2, 0.2), "C": entry(3, [], 3, 3, 0.3)})
    dialog = started.open_command(MATERIAL)
    dialog.select("materialList", "B")
    dialog.type_text("matDrillFnTiers", "")
    dialog.set_value("matMillFz", 0.25)
    dialog.ok()
    saved = user_file.read()
    assert list(saved) == ["A", "B", "C"]
    assert saved["B"] == entry(2.0, [], 2.0, 2.0, 0.25)
    assert started.message_texts() == ["Material 'B' has been saved successfully."]


@pytest.mark.parametrize("name, tiers, text, title", [
    ("", "2:0.03", "Material Name cannot be empty.", "Save Error"),
    ("   ", "2:0.03", "Material Name cannot be empty.", "Save Error"),
    # Saved under the list's placeholder a material could be neither chosen nor deleted.
    (f" {PLACEHOLDER} ", "2:0.03", f"Material Name cannot be '{PLACEHOLDER}'.", "Save Error"),
    ("X", "2:0.03, 4:0.06,", "Invalid 'Drilling Feed Tiers' format.\nInvalid format in segment: ''. "
     "Must be 'Dia:Feed'." + EXAMPLE_HINT, None),
    ("X", "2,5:0.03", "Invalid 'Drilling Feed Tiers' format.\nInvalid format in segment: '2'. "
     "Must be 'Dia:Feed'." + EXAMPLE_HINT, None),
    ("X", "2:0,03", "Invalid 'Drilling Feed Tiers' format.\nValues must be positive: Dia=2.0, Feed=0.0."
     + EXAMPLE_HINT, None),
    ("X", "2:0.03:1", "Invalid 'Drilling Feed Tiers' format.\nInvalid format in segment: '2:0.03:1'. "
     "Must be 'Dia:Feed'." + EXAMPLE_HINT, None),
    ("X", "0:0.03", "Invalid 'Drilling Feed Tiers' format.\nValues must be positive: Dia=0.0, Feed=0.03."
     + EXAMPLE_HINT, None),
    ("X", "2:0.03, 4:-1", "Invalid 'Drilling Feed Tiers' format.\nValues must be positive: Dia=4.0, Feed=-1.0."
     + EXAMPLE_HINT, None),
    ("X", "2:abc", "Invalid 'Drilling Feed Tiers' format.\ncould not convert string to float: 'abc'"
     + EXAMPLE_HINT, None),
    ("X", "nan:0.1", "Invalid 'Drilling Feed Tiers' format.\nValues must be positive: Dia=nan, Feed=0.1."
     + EXAMPLE_HINT, None),
    ("X", "inf:0.1", "Invalid 'Drilling Feed Tiers' format.\nValues must be positive: Dia=inf, Feed=0.1."
     + EXAMPLE_HINT, None),
    ("X", "2:0.03, 4:Infinity", "Invalid 'Drilling Feed Tiers' format.\nValues must be positive: "
     "Dia=4.0, Feed=inf." + EXAMPLE_HINT, None),
    ("X", " ", "Invalid 'Drilling Feed Tiers' format.\nInvalid format in segment: ' '. "
     "Must be 'Dia:Feed'." + EXAMPLE_HINT, None),
])
def test_refused_saves_keep_the_dialog_open(orlet, started, user_file, name, tiers, text, title):
    dialog = started.open_command(MATERIAL)
    fill_editor(dialog, name or "x", tiers=tiers)
    if not name:
        dialog.type_text("matName", name)
    args = dialog.ok()
    assert args.isValidResult is False and not dialog.closed
    assert boxes(started) == [(text, title)]
    assert not user_file.exists()


@pytest.mark.parametrize("values, label, shown", [
    ({"drill_vc": -5}, "Drilling Vc (m/min)", "-5.0"),
    ({"tap_vc": float("nan")}, "Tapping Vc (m/min)", "nan"),
    ({"mill_vc": float("inf")}, "Milling Vc (m/min)", "inf"),
    ({"fz": -1e-300}, "Milling Fz (mm/tooth)", "-1e-300"),
    ({"fz": float("nan"), "drill_vc": -1}, "Drilling Vc (m/min)", "-1.0"),  # the first, in editor order
])
def test_speeds_and_feeds_must_be_zero_or_positive(orlet, started, user_file, values, label, shown):
    dialog = started.open_command(MATERIAL)
    fill_editor(dialog, "X", **values)
    args = dialog.ok()
    assert args.isValidResult is False and not dialog.closed
    assert boxes(started) == [(f"Invalid {label}: '{shown}'. Must be zero or a positive number.",
                               "Save Error")]
    assert not user_file.exists()


@pytest.mark.parametrize("values", [
    {"drill_vc": 0}, {"tap_vc": 0}, {"mill_vc": 0}, {"fz": -0.0},
    {"drill_vc": 0, "tap_vc": 0, "mill_vc": 0, "fz": 0},
])
def test_zero_is_saved_as_no_amount(orlet, started, user_file, values):
    dialog = started.open_command(MATERIAL)
    fill_editor(dialog, "X", **values)
    assert dialog.ok().isValidResult
    assert boxes(started) == [("Material 'X' has been saved successfully.", "Save Complete")]
    given = dict(dict(drill_vc=25, tap_vc=8, mill_vc=120, fz=0.06), **values)
    saved = user_file.read()["X"]
    numbers = [saved["Drilling"]["Vc"], saved["Tapping"]["Vc"], saved["Milling"]["Vc"],
               saved["Milling"]["fz"]]
    assert numbers == [float(given[k]) for k in ("drill_vc", "tap_vc", "mill_vc", "fz")]
    # Zero as a new material opens with: 0.0, never "-0.0" in the file.
    assert "-0.0" not in user_file.path.read_text()


@pytest.mark.parametrize("text, tiers", [
    ("", []),
    (" 10 : 0.14 ,2:0.03", [(2.0, 0.03), (10.0, 0.14)]),
    ("4:0.2, 4:0.1, 1e1:0.5, 3:1", [(3.0, 1.0), (4.0, 0.2), (4.0, 0.1), (10.0, 0.5)]),
    ("999:0.1", [(999.0, 0.1)]),
])
def test_parse_fn_tiers(orlet, session, text, tiers):
    parsed, error = orlet._mat_mgr_parse_fn_tiers(text, session.ui)
    assert (parsed, error) == (tiers, None)
    assert all(type(d) is float and type(f) is float for d, f in parsed)
    assert session.message_boxes == []


def test_parse_errors_show_a_box_only_with_a_user_interface(orlet, session):
    assert orlet._mat_mgr_parse_fn_tiers(5, session.ui) == (
        None, "Failed to parse 'Drilling Feed Tiers':\n'int' object has no attribute 'split'")
    parsed, error = orlet._mat_mgr_parse_fn_tiers("2", None)
    assert parsed is None and error.startswith("Invalid 'Drilling Feed Tiers' format.\n")
    assert boxes(session) == [
        ("Failed to parse 'Drilling Feed Tiers':\n'int' object has no attribute 'split'", None)]


def test_a_failed_write_is_reported(orlet, started, monkeypatch, tmp_path):
    missing = tmp_path / "gone" / "User_Materials.json"
    monkeypatch.setattr(orlet.materials, "USER_MATERIALS_PATH", str(missing))
    dialog = started.open_command(MATERIAL)
    fill_editor(dialog, "X")
    args = dialog.ok()
    assert args.isValidResult is False
    (text, title), = boxes(started)
    assert title == "Save Error"
    assert text.startswith("Failed to save material:\nCould not write User_Materials.json.\nError: ")
    assert not missing.exists()


def test_save_failures_of_the_host_reach_the_frame(orlet, started, user_file):
    dialog = started.open_command(MATERIAL)
    fill_editor(dialog, "X")
    sim.inject_result("CommandInputs.itemById", nth=1, value=None)
    args = dialog.ok()
    assert boxes(started) == [("CRITICAL: Could not find 'formGroup' on Execute.", "Save Error")]
    assert args.isValidResult is True and dialog.closed
    started.clear_message_boxes()
    dialog = started.open_command(MATERIAL)
    fill_editor(dialog, "X")
    sim.inject_result("CommandInputs.itemById", nth=5, value=None)  # matTapVc
    dialog.ok()
    (text,) = started.message_texts()
    assert text.startswith("Command Execution Failed:\n") and "AttributeError" in text
    assert not user_file.exists()


def save_new(started, name):
    dialog = started.open_command(MATERIAL)
    fill_editor(dialog, name)
    return dialog.ok()


def copies_aside(user_file):
    return sorted(p.name for p in user_file.path.parent.iterdir() if ".unreadable" in p.name)


def test_an_unreadable_user_file_is_kept_before_it_is_replaced(orlet, started, user_file):
    user_file.path.write_bytes(b'{"Mine": {"Drilling": ')
    save_new(started, "New")
    assert started.message_texts() == ["Material 'New' has been saved successfully."]
    assert list(user_file.read()) == ["New"]
    kept = user_file.path.with_name("User_Materials.json.unreadable")
    assert kept.read_bytes() == b'{"Mine": {"Drilling": '
    # A second unreadable file does not overwrite the first copy.
    user_file.path.write_bytes(b"[1, 2]")
    save_new(started, "Newer")
    assert user_file.path.with_name("User_Materials.json.unreadable.2").read_bytes() == b"[1, 2]"
    assert kept.read_bytes() == b'{"Mine": {"Drilling": '


@pytest.mark.parametrize("standing", ["dangling link", "link to a file", "folder", "file"])
def test_the_copy_never_goes_through_what_stands_at_its_name(orlet, started, user_file, tmp_path,
                                                             standing):
    outside = tmp_path / "outside"
    outside.mkdir()
    taken = user_file.path.with_name("User_Materials.json.unreadable")
    target = outside / "target"
    if standing == "dangling link":
        taken.symlink_to(target)
    elif standing == "link to a file":
        target.write_bytes(b"not yours")
        taken.symlink_to(target)
    elif standing == "folder":
        taken.mkdir()
    else:
        taken.write_bytes(b"an earlier copy")
    user_file.path.write_bytes(b"garbage")
    save_new(started, "New")
    assert started.message_texts() == ["Material 'New' has been saved successfully."]
    assert user_file.path.with_name("User_Materials.json.unreadable.2").read_bytes() == b"garbage"
    assert os.listdir(outside) == (["target"] if standing == "link to a file" else [])
    if standing == "link to a file":
        assert target.read_bytes() == b"not yours"
    if standing == "file":
        assert taken.read_bytes() == b"an earlier copy"


def fail_once_after_the_load(orlet, monkeypatch, name, error):
    """os.<name> raises `error` at its first use once the save has read the user file."""
    armed = []
    original, load = getattr(os, name), orlet.materials.load_user_material_db

    def failing(*args, **kwargs):
        if armed:
            armed.clear()
            raise error
        return original(*args, **kwargs)

    def loaded():
        user_db = load()
        armed.append(True)
        return user_db

    monkeypatch.setattr(os, name, failing)
    monkeypatch.setattr(orlet.materials, "load_user_material_db", loaded)


@pytest.mark.parametrize("failing, error", [
    ("stat", PermissionError(13, "Permission denied")),
    ("open", OSError(5, "Input/output error")),
    ("fsync", OSError(28, "No space left on device")),
])
def test_no_copy_no_replace(orlet, started, user_file, monkeypatch, failing, error):
    user_file.path.write_bytes(b"garbage")
    dialog = started.open_command(MATERIAL)
    fill_editor(dialog, "New")
    fail_once_after_the_load(orlet, monkeypatch, failing, error)
    assert dialog.ok().isValidResult is False
    assert boxes(started) == [("Failed to save material:\nCould not keep a copy of the unreadable "
                               f"User_Materials.json.\nError: {error}", "Save Error")]
    assert user_file.path.read_bytes() == b"garbage"
    assert copies_aside(user_file) == []


def test_a_fifo_put_in_the_unreadable_file_s_place_is_refused_not_waited_on(
        orlet, started, user_file, monkeypatch):
    # Between the look at the file and the read of it for the copy, another program puts a
    # FIFO there: the copy's read must refuse it, not wait for a writer that never comes.
    user_file.path.write_bytes(b"garbage")
    path, looked = str(user_file.path), os.stat(user_file.path)
    original_stat, load = os.stat, orlet.materials.load_user_material_db

    def loaded():
        user_db = load()
        os.remove(path)
        os.mkfifo(path)
        monkeypatch.setattr(os, "stat", lambda p, *args, **kwargs: looked
                            if os.fspath(p) == path else original_stat(p, *args, **kwargs))
        return user_db

    dialog = started.open_command(MATERIAL)
    fill_editor(dialog, "New")
    monkeypatch.setattr(orlet.materials, "load_user_material_db", loaded)
    assert dialog.ok().isValidResult is False
    assert boxes(started) == [("Failed to save material:\nCould not keep a copy of the unreadable "
                               f"User_Materials.json.\nError: not a regular file: {path!r}",
                               "Save Error")]
    assert copies_aside(user_file) == []


def test_a_file_too_large_to_parse_is_kept_and_the_save_refused(orlet, started, user_file,
                                                                monkeypatch):
    user_file.write({"Mine": entry(30, [(3, 0.05)], 5, 60, 0.02)})
    before = user_file.path.read_bytes()

    def out_of_memory(*args, **kwargs):
        raise MemoryError

    with monkeypatch.context() as patched:
        patched.setattr(json, "loads", out_of_memory)
        assert save_new(started, "New").isValidResult is False
    assert boxes(started) == [("Failed to save material:\nCould not write User_Materials.json.\n"
                               "Error: the file could not be read and is kept as it is: "
                               "MemoryError", "Save Error")]
    assert user_file.path.read_bytes() == before
    assert copies_aside(user_file) == []


@pytest.mark.parametrize("content", [None, b"", b"{}"])
def test_no_copy_of_a_file_that_held_nothing(orlet, started, user_file, content):
    if content is not None:
        user_file.path.write_bytes(content)
    save_new(started, "New")
    assert list(user_file.read()) == ["New"]
    assert copies_aside(user_file) == []


# --- deleting and resetting -----------------------------------------------------------------

CONFIRM = ("Are you sure you want to delete '{}'?\n\n(This only deletes your custom version. "
           "If it's a Default, it will reset.)", "Confirm Deletion")


def confirm(name):
    return (CONFIRM[0].format(name), CONFIRM[1])


def test_deleting_a_user_material(orlet, started, user_file):
    user_file.write({"Mine": entry(30, [(3, 0.05)], 5, 60, 0.02), "Other": entry(1, [], 1, 1, 0.1)})
    dialog = started.open_command(MATERIAL)
    dialog.select("materialList", "Mine")
    user_file.write({"Mine": entry(30, [(3, 0.05)], 5, 60, 0.02), "Other": entry(1, [], 1, 1, 0.1),
                     "Written later": entry(2, [], 2, 2, 0.2)})
    started.answer_yes_no([True])
    dialog.click("deleteBtn")
    assert boxes(started) == [confirm("Mine"), ("'Mine' has been deleted/reset.", "Success")]
    assert started.message_boxes[0].buttons == adsk.core.MessageBoxButtonTypes.YesNoButtonType
    assert list(user_file.read()) == ["Other", "Written later"]
    rows = list_rows(dialog)
    assert "Mine" not in rows and rows[0] == PLACEHOLDER and len(rows) == 31
    assert editor(dialog) == NEW_STATE
    assert set(orlet._material_manager_state["user_db"]) == {"Other", "Written later"}


def test_resetting_a_built_in_material(orlet, started, user_file):
    user_file.write({SS400: SAVED_SS400})
    dialog = started.open_command(MATERIAL)
    dialog.select("materialList", SS400)
    started.answer_yes_no(["yes"])
    dialog.click("deleteBtn")
    assert boxes(started)[-1] == (f"'{SS400}' has been deleted/reset.", "Success")
    assert user_file.read() == {}
    assert SS400 in list_rows(dialog)
    dialog.select("materialList", SS400)
    assert editor(dialog) == SS400_DEFAULT


def test_answering_no_changes_nothing(orlet, started, user_file):
    user_file.write({"Mine": entry(30, [(3, 0.05)], 5, 60, 0.02)})
    dialog = started.open_command(MATERIAL)
    dialog.select("materialList", "Mine")
    before = (editor(dialog), list_rows(dialog), user_file.path.read_bytes())
    cached = orlet._material_manager_state
    started.answer_yes_no([False])
    dialog.click("deleteBtn")
    assert boxes(started) == [confirm("Mine")]
    assert (editor(dialog), list_rows(dialog), user_file.path.read_bytes()) == before
    assert orlet._material_manager_state is cached


def test_delete_with_the_placeholder_or_nothing_selected(orlet, started):
    dialog = started.open_command(MATERIAL)
    dialog.click("deleteBtn", force=True)  # the button is disabled: only a forced press
    assert started.message_boxes == []
    dialog.input("materialList").listItems.item(0).isSelected = False
    dialog.click("deleteBtn", force=True)
    assert boxes(started) == [("Cannot delete. Nothing is selected in the dropdown.", "Delete Error")]
    started.clear_message_boxes()
    sim.inject_result("CommandInputs.itemById", nth=1, value=None)
    dialog.click("deleteBtn", force=True)
    assert boxes(started) == [("CRITICAL: listInput is None in deleteBtn handler.", "Debug Error")]


def test_deleting_a_name_the_file_no_longer_holds(orlet, started, user_file):
    user_file.write({"Mine": entry(30, [(3, 0.05)], 5, 60, 0.02)})
    dialog = started.open_command(MATERIAL)
    dialog.select("materialList", "Mine")
    user_file.write({"Other": entry(1, [], 1, 1, 0.1)})
    started.answer_yes_no([True])
    dialog.click("deleteBtn")
    assert boxes(started)[-1] == ("Error: 'Mine' not found in user database (cannot delete).", "Error")
    assert list(user_file.read()) == ["Other"]
    assert "Mine" in list_rows(dialog)


def test_a_failed_delete_leaves_the_material_deletable(orlet, started, user_file, monkeypatch):
    user_file.write({"Mine": entry(30, [(3, 0.05)], 5, 60, 0.02)})
    dialog = started.open_command(MATERIAL)
    dialog.select("materialList", "Mine")
    monkeypatch.setattr(orlet.materials, "save_user_material_db", lambda data: (False, "disk full"))
    started.answer_yes_no([True])
    dialog.click("deleteBtn")
    assert boxes(started)[-1] == ("Failed to save changes:\ndisk full", "Error")
    assert list(user_file.read()) == ["Mine"] and "Mine" in list_rows(dialog)
    dialog.click("newBtn")
    dialog.select("materialList", "Mine")
    shown = editor(dialog)
    assert (shown["source"], shown["delete_enabled"]) == ("Source: User (Custom)", True)


def test_a_failure_while_refreshing_reaches_the_frame(orlet, started, user_file):
    user_file.write({"Mine": entry(30, [(3, 0.05)], 5, 60, 0.02)})
    dialog = started.open_command(MATERIAL)
    dialog.select("materialList", "Mine")
    sim.inject_fault("ListItems.add", error=RuntimeError("list refused"))
    started.answer_yes_no([True])
    dialog.click("deleteBtn")
    texts = started.message_texts()
    assert texts[-2] == "'Mine' has been deleted/reset."
    assert texts[-1].startswith("Input Changed Failed:\n") and texts[-1].endswith("RuntimeError: list refused\n")
    assert list_rows(dialog) == [] and user_file.read() == {}
