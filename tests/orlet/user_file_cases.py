"""The user materials file in every state a user's disk can leave it, saved and deleted
through the material manager as a user does.  Run in a fresh interpreter by
test_user_file_sweep.py (not collected by pytest itself).

For each case: stage the folder, open "Manage Materials", save a new material with "Save and
Close", then delete it again; afterwards the user's earlier presets must still be somewhere:
in the file as it was, in the new file beside the new material, or, for content that could
not be used, in the ".unreadable" copy.  A handler that lets an error escape, a failure box,
a hang (the watchdog ends the interpreter) or lost presets count as problems.  Prints
figures and one RESULT line.

Environment: CASES = "plain" (every case that needs no privileges), "read-only" (cases
that need file modes to bind, so the process must not override them) or "inject" (a valid
file with a failure injected at each file call of the save and of the deletion, one at a
time, for three kinds of error).
"""
import contextlib
import errno
import faulthandler
import io
import json
import os
import shutil
import stat
import sys
import tempfile
import time

faulthandler.dump_traceback_later(90, exit=True)

import orlet  # noqa: E402
from sim.session import Session  # noqa: E402

MATERIAL = "DorvinTools_Material_v1"
ENTRY = {"Drilling": {"Vc": 22.0, "fn_tiers": [[2.0, 0.03]]},
         "Tapping": {"Vc": 10.0, "fn_is_pitch": True}, "Milling": {"Vc": 90.0, "fz": 0.05}}
VALID = json.dumps({"Mine": ENTRY, "Also mine": ENTRY}, indent=4).encode()
KNOWN_BOXES = ("Material 'New' has been saved successfully.", "'New' has been deleted/reset.",
               "Are you sure you want to delete 'New'?",
               "Failed to save material:\n", "Failed to save changes:\n",
               "Error: 'New' not found in user database")


def refuse_constant(word):
    raise ValueError(f"not standard JSON: {word}")


def usable(data):
    """The presets that the bytes hold, or None when they hold none that can be used."""
    if data is None:
        return None
    try:
        parsed = json.loads(data.decode("utf-8-sig"))
    except (ValueError, RecursionError):
        return None
    return parsed if isinstance(parsed, dict) else None


def regular_bytes(path):
    return open(path, "rb").read() if os.path.isfile(path) else None


def kind_of(path):
    try:
        return stat.S_IFMT(os.stat(path).st_mode)
    except OSError:
        return None


def stage(case, folder):
    """Make the case in `folder`; returns the path of the user file."""
    path = os.path.join(folder, "User_Materials.json")
    contents = {
        "empty": lambda: b"", "byte-order mark": lambda: b"\xef\xbb\xbf" + VALID,
        "invalid UTF-8": lambda: b'{"Stahl \xe4": {}}',
        "UTF-16": lambda: VALID.decode().encode("utf-16"),
        "array": lambda: b"[1, 2]", "number": lambda: b"42", "null": lambda: b"null",
        "nested 10^5 deep": lambda: b"[" * 100_000 + b"]" * 100_000,
        "50 MB": lambda: json.dumps({"Mine": ENTRY, "Notes": {"text": "x" * 50_000_000}}).encode(),
        "duplicate keys":
            lambda: b'{"Mine": {"Milling": {"Vc": 1}}, "Mine": {"Milling": {"Vc": 2}}}',
        "NaN and Infinity": lambda: b'{"Mine": {"Milling": {"Vc": NaN, "fz": Infinity}}, '
                                    b'"Cold": {"Milling": {"Vc": -Infinity}}}',
        "valid": lambda: VALID, "read-only file": lambda: VALID,
        "read-only folder": lambda: VALID,
    }
    if case in contents:
        with open(path, "wb") as f:
            f.write(contents[case]())
    elif case == "directory in its place":
        os.mkdir(path)
    elif case == "FIFO":
        os.mkfifo(path)
    elif case == "link to a device":
        os.symlink("/dev/zero", path)
    elif case == "symlink":
        os.mkdir(os.path.join(folder, "synced"))
        with open(os.path.join(folder, "synced", "presets.json"), "wb") as f:
            f.write(VALID)
        os.symlink(os.path.join(folder, "synced", "presets.json"), path)
    elif case == "symlinked temporary name":
        with open(path, "wb") as f:
            f.write(VALID)
        with open(os.path.join(folder, "victim"), "wb") as f:
            f.write(b"not yours")
        os.symlink(os.path.join(folder, "victim"), path + ".tmp")
    elif case.startswith("lock name "):
        # What may stand where the lock file beside the user file belongs.
        with open(path, "wb") as f:
            f.write(VALID)
        lock = path + ".lock"
        if case == "lock name a folder":
            os.mkdir(lock)
        elif case == "lock name a FIFO":
            os.mkfifo(lock)
        else:
            os.symlink(os.path.join(folder, "absent"), lock)
    elif case != "missing" and case != "read-only folder, no file":
        raise ValueError(case)
    if case == "read-only file":
        os.chmod(path, 0o444)
    if case.startswith("read-only folder"):
        os.chmod(folder, 0o555)
    return path


def fill_speeds_and_feeds(dialog):
    """Speeds, feeds and tiers of the new material."""
    for field, value in (("matDrillVc", 80.0), ("matTapVc", 10.0), ("matMillVc", 120.0),
                         ("matMillFz", 0.05)):
        dialog.set_value(field, value)
    dialog.type_text("matDrillFnTiers", "2:0.03")


def run_dialogs(session, after_save):
    """Save "New" in the material manager, then delete it; the boxes shown."""
    dialog = session.open_command(MATERIAL)
    dialog.type_text("matName", "New")
    fill_speeds_and_feeds(dialog)
    dialog.ok()
    after_save()
    dialog = session.open_command(MATERIAL)
    if any(item.name == "New" for item in dialog.input("materialList").listItems):
        dialog.select("materialList", "New")
        if dialog.input("deleteBtn").isEnabled:  # not when the file could not be read
            session.answer_yes_no([True])
            dialog.click("deleteBtn")
    return session.message_texts()


def outcome(path, folder, before):
    """What became of the presets the file held before: a word, "LOST" when they are gone."""
    after = regular_bytes(path)
    if after == before:
        return "unchanged"
    old = usable(before)
    try:
        new = json.loads(after, parse_constant=refuse_constant) if after is not None else None
    except ValueError:
        new = None
    if old is not None:
        # Presets that could be read must stay in the file, not only in a copy of it.
        kept = isinstance(new, dict) and all(name in new for name in old)
        return "kept in the new file" if kept else "LOST"
    copies = [os.path.join(folder, name) for name in os.listdir(folder) if ".unreadable" in name]
    if before and any(regular_bytes(copy) == before for copy in copies):
        return "kept aside"
    if not before and isinstance(new, dict):
        return "new file"
    return "LOST"


def one_case(case, appdata, fault=None):
    folder = tempfile.mkdtemp(dir=appdata)
    path = stage(case, folder)
    orlet.materials.USER_MATERIALS_PATH = path
    before, kind = regular_bytes(path), kind_of(path)
    victim = regular_bytes(os.path.join(folder, "victim"))
    problems = []
    saved = []

    def after_save():
        if fault:
            fault.armed = False
        saved.append(outcome(path, folder, before))
        if fault:
            fault.armed = True

    with Session(appdata) as session:
        orlet.start_addin(None)
        if fault:
            fault.arm()
        try:
            with contextlib.redirect_stdout(io.StringIO()):  # the module's diagnostic lines
                texts = run_dialogs(session, after_save)
        except Exception as error:  # the driver itself: a dialog the add-in could not build
            texts = session.message_texts() + [f"driver: {type(error).__name__}: {error}"]
        finally:
            if fault:
                fault.disarm()
        problems += [f"escaped: {type(e).__name__}: {e}" for e in session.handler_errors]
        problems += [f"box: {t[:300]}" for t in texts if not t.startswith(KNOWN_BOXES)]
    os.chmod(folder, 0o755)
    result = saved[0] if saved else "no save"
    if "LOST" in (saved + [outcome(path, folder, before)]):
        problems.append("the presets the file held are lost")
    if before is None and kind is not None and kind_of(path) != kind:
        problems.append("what stood in place of the file was replaced")
    if victim is not None and regular_bytes(os.path.join(folder, "victim")) != victim:
        problems.append("a file the temporary name pointed at was written")
    if os.path.lexists(os.path.join(folder, "absent")):
        problems.append("a file was made through a dangling link")
    if os.path.islink(path) != (case in ("symlink", "link to a device")):
        problems.append("the user file's link was replaced")
    return result, problems


def host_call():
    """Whether the simulated host's own code makes the file call (reading icons, say): its
    failures are the host's, which the add-in reports as such."""
    frame = sys._getframe(2)
    while frame is not None:
        if f"{os.sep}adsk{os.sep}" in frame.f_code.co_filename:
            return True
        frame = frame.f_back
    return False


class Fault:
    """Makes the n-th of the file calls made while armed raise `error`."""
    NAMES = ("stat", "lstat", "open", "fstat", "fdopen", "read", "write", "fsync", "replace",
             "remove", "close", "urandom", "fchmod", "truncate", "flush")

    def __init__(self, nth=None, error=None):
        self.nth, self.error, self.calls, self.armed = nth, error, 0, False
        self.originals = {name: getattr(os, name) for name in self.NAMES if hasattr(os, name)}
        for name, original in self.originals.items():
            setattr(os, name, self.wrap(name, original))

    def wrap(self, name, original):
        def call(*args, **kwargs):
            self.count()
            result = original(*args, **kwargs)
            return FileProxy(self, result) if name == "fdopen" else result
        return call

    def count(self):
        if self.armed and not host_call():
            self.calls += 1
            if self.calls == self.nth:
                raise self.error

    def arm(self):
        self.armed = True

    def disarm(self):
        self.armed = False
        for name, original in self.originals.items():
            setattr(os, name, original)


class FileProxy:
    """A file object from os.fdopen whose reads, writes and syncs count as file calls."""
    def __init__(self, fault, file):
        self._fault, self._file = fault, file

    def __getattr__(self, name):
        member = getattr(self._file, name)
        if name not in Fault.NAMES or not callable(member):
            return member

        def call(*args, **kwargs):
            self._fault.count()
            return member(*args, **kwargs)
        return call


PLAIN = ["missing", "empty", "byte-order mark", "invalid UTF-8", "UTF-16", "array", "number",
         "null", "nested 10^5 deep", "50 MB", "duplicate keys", "NaN and Infinity",
         "directory in its place", "FIFO", "link to a device", "symlink",
         "symlinked temporary name", "lock name a folder", "lock name a FIFO",
         "lock name a dangling link"]
READ_ONLY = ["read-only file", "read-only folder", "read-only folder, no file"]
ERRORS = {"I/O error": lambda: OSError(errno.EIO, "Input/output error"),
          "access denied": lambda: PermissionError(errno.EACCES, "Permission denied"),
          "out of memory": MemoryError}


def main():
    started = time.perf_counter()
    appdata = tempfile.mkdtemp()
    try:
        sweep(appdata, started)
    finally:
        for folder, _, _ in os.walk(appdata):
            os.chmod(folder, 0o755)
        shutil.rmtree(appdata)


def sweep(appdata, started):
    outcomes, problems = {}, {}
    which = os.environ["CASES"]
    if which == "inject":
        counting = Fault()
        one_case("valid", appdata, counting)
        calls = counting.calls
        for label, make in ERRORS.items():
            for nth in range(1, calls + 1):
                result, found = one_case("valid", appdata, Fault(nth, make()))
                outcomes[result] = outcomes.get(result, 0) + 1
                if found:
                    problems[f"{label} at file call {nth}"] = found
        print(f"file calls of one save and one deletion: {calls}; "
              f"failures injected: {calls * len(ERRORS)}")
    else:
        for case in PLAIN if which == "plain" else READ_ONLY:
            case_started = time.perf_counter()
            result, found = one_case(case, appdata)
            outcomes[case] = result
            if found:
                problems[case] = found
            print(f"{case:28} {result:22} {time.perf_counter() - case_started:6.2f} s")
    if which == "inject":
        print(f"outcomes: {json.dumps(outcomes)}; {time.perf_counter() - started:.2f} s")
    else:
        print(f"cases: {len(outcomes)}; {time.perf_counter() - started:.2f} s")
    print("RESULT " + json.dumps({"outcomes": outcomes, "problems": problems}))


main()
