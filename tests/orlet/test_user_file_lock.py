"""Saves and deletions of presets from several host windows at once: each holds the user file
for its whole read-change-replace, so none loses another's materials, a window that was
killed while holding it blocks no one, and one that holds it too long makes the others fail
plainly instead of losing their work.  The windows are real processes (and, for the wait,
a thread of this one); figures are printed (run pytest with -s to see them)."""
import fcntl
import json
import os
import sys
import threading
import time
from pathlib import Path

import pytest

from testenv import start_python

WINDOW = (Path(__file__).with_name("user_file_windows.py")).read_text()
MATERIAL = "DorvinTools_Material_v1"
MINE = {"Mine": {"Milling": {"Vc": 90.0, "fz": 0.05}}}


def window(path, role, names=(), delete=()):
    """A host window in a process of its own, once it said it is ready."""
    process = start_python(WINDOW, env={
        "USER_FILE": str(path), "APPDATA": str(path.parent.parent / "appdata"), "ROLE": role,
        "NAMES": json.dumps(list(names)), "DELETE": json.dumps(list(delete))})
    assert process.stdout.readline() == "ready\n"
    return process


def go(*processes):
    for process in processes:
        process.stdin.write("go\n")
        process.stdin.flush()


@pytest.fixture
def path(tmp_path):
    (tmp_path / "presets").mkdir()
    (tmp_path / "appdata").mkdir()
    path = tmp_path / "presets" / "User_Materials.json"
    path.write_text(json.dumps(MINE, indent=4))
    return path


def reported(process, word):
    line = process.stdout.readline()
    assert line.startswith(word + " "), line + process.communicate(timeout=60)[0][-2000:]
    return json.loads(line[len(word) + 1:])


@pytest.mark.parametrize("windows, saves", [(2, 10), (4, 25)])
def test_windows_saving_and_deleting_at_once_keep_every_preset(path, windows, saves):
    names = [[f"Window {w} preset {n}" for n in range(saves)] for w in range(windows)]
    deletes = [own[::3] for own in names]
    started = time.perf_counter()
    processes = [window(path, "save", own, gone) for own, gone in zip(names, deletes)]
    go(*processes)
    saved = {name for process in processes for name in reported(process, "SAVED")}
    after_saves = json.loads(path.read_bytes())  # whole: it parses
    go(*processes)
    results = [reported(process, "RESULT") for process in processes]
    for process in processes:
        assert process.wait(timeout=60) == 0
    final = json.loads(path.read_bytes())
    deleted = {name for r in results for name in r["deleted"]}
    print(f"\n{windows} windows x {saves} saves in {time.perf_counter() - started:.1f} s: "
          f"{len(saved)} reported done, {len(saved & set(after_saves))} of them in the file; "
          f"then {len(deleted)} of {windows * len(deletes[0])} deletions reported done, "
          f"{len(deleted & set(final))} of them back in the file, "
          f"{len(saved - deleted - set(final))} kept presets lost")
    assert [r["other"] + r["errors"] for r in results] == [[]] * windows
    assert saved == {name for own in names for name in own}
    assert set(after_saves) == {"Mine"} | saved
    assert deleted == {name for gone in deletes for name in gone}
    assert set(final) == {"Mine"} | (saved - deleted)
    assert final["Mine"] == MINE["Mine"]


@pytest.fixture
def manager(orlet, session, path, monkeypatch):
    monkeypatch.setattr(orlet.materials, "USER_MATERIALS_PATH", str(path))
    orlet.start_addin(None)
    return session


def save_in(session, name):
    dialog = session.open_command(MATERIAL)
    dialog.type_text("matName", name)
    return dialog.ok()


def boxes(session):
    return [(box.text, box.title) for box in session.message_boxes]


def test_a_window_killed_inside_a_save_blocks_no_one(orlet, manager, path):
    before = path.read_bytes()
    holder = window(path, "hold")
    go(holder)
    try:
        assert holder.stdout.readline() == "holding\n"
        # Held past the wait: this window's save and deletion fail plainly and change nothing.
        args = save_in(manager, "Late")
        dialog = manager.open_command(MATERIAL)
        dialog.select("materialList", "Mine")
        manager.answer_yes_no([True])
        dialog.click("deleteBtn")
        refused = ("another save held User_Materials.json for more than 5 seconds; nothing "
                   "was changed")
        assert boxes(manager) == [
            (f"Failed to save material:\nCould not write User_Materials.json.\nError: {refused}",
             "Save Error"),
            ("Are you sure you want to delete 'Mine'?\n\n(This only deletes your custom "
             "version. If it's a Default, it will reset.)", "Confirm Deletion"),
            (f"Failed to save changes:\nCould not write User_Materials.json.\nError: {refused}",
             "Error")]
        assert args.isValidResult is False
        assert path.read_bytes() == before
        assert "Mine" in [item.name for item in dialog.input("materialList").listItems]
    finally:
        holder.kill()  # SIGKILL: the holder gets no chance to let go of anything itself
        holder.wait()
    manager.clear_message_boxes()
    save_in(manager, "After")
    assert manager.message_texts() == ["Material 'After' has been saved successfully."]
    assert list(json.loads(path.read_bytes())) == ["Mine", "After"]


def test_a_save_waits_for_another_thread_of_the_process(orlet, manager, path):
    """Another window of this process holds the file; while this one waits, the other must
    be able to run, finish its change and let go."""
    held = threading.Event()

    def other_window():
        with open(str(path) + ".lock", "a+b") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            held.set()
            time.sleep(0.5)
            data = json.loads(path.read_bytes())
            data["From the other window"] = MINE["Mine"]
            path.write_text(json.dumps(data, indent=4))

    thread = threading.Thread(target=other_window)
    thread.start()
    held.wait()
    args = save_in(manager, "Waited")
    thread.join()
    assert manager.message_texts() == ["Material 'Waited' has been saved successfully."]
    assert args.isValidResult
    assert list(json.loads(path.read_bytes())) == ["Mine", "From the other window", "Waited"]


class Form:
    """The material editor's inputs as the execute handler reads them."""

    class Value:
        def __init__(self, value):
            self.value = value

    def __init__(self, name):
        self._values = {"matName": name, "matDrillVc": 25.0, "matDrillFnTiers": "2:0.03",
                        "matTapVc": 10.0, "matMillVc": 120.0, "matMillFz": 0.05}
        self.children = self

    def itemById(self, input_id):
        return self if input_id == "formGroup" else self.Value(self._values[input_id])


class SaveArgs:
    def __init__(self, name):
        definition = type("Definition", (), {"id": MATERIAL})()
        self.command = type("Command", (), {"parentCommandDefinition": definition,
                                            "commandInputs": Form(name)})()
        self.isValidResult = True


def test_two_windows_on_two_threads_keep_every_preset(orlet, manager, path):
    """Two windows of this process press "Save and Close" at once, on two threads, switching
    as often as the interpreter can."""
    names = [[f"Thread {t} preset {n}" for n in range(10)] for t in range(2)]
    refused = []

    def window(own):
        for name in own:
            args = SaveArgs(name)
            orlet.CommandExecuteHandler().notify(args)
            if not args.isValidResult:
                refused.append(name)

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        threads = [threading.Thread(target=window, args=(own,)) for own in names]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert refused == []
    assert sorted(manager.message_texts()) == sorted(
        f"Material '{name}' has been saved successfully." for own in names for name in own)
    assert set(json.loads(path.read_bytes())) == {"Mine"} | {name for own in names for name in own}
