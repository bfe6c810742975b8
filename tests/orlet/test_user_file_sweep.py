"""The user materials file in every state a disk can leave it, a failure at each file call,
a kill at any moment of a save, and two processes saving at once: nothing crashes, hangs or
escapes a handler, and the presets the user had are never lost.  Each sweep runs in fresh
interpreters and prints its figures (run pytest with -s to see them)."""
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import pytest

from testenv import ADDIN_DIR, run_python, without_file_privileges

CASES = (Path(__file__).with_name("user_file_cases.py")).read_text()
def run_cases(which, appdata, prefix=()):
    done = run_python(CASES, env={"CASES": which, "APPDATA": str(appdata)}, prefix=prefix,
                      timeout=300)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-3000:]
    lines = done.stdout.splitlines()
    print("\n" + "\n".join(lines[:-1]))
    return json.loads(lines[-1][len("RESULT "):])


@pytest.mark.parametrize("which", ["plain", "read-only", "inject"])
def test_the_presets_survive_every_state_of_the_file(which, tmp_path):
    prefix = ()
    if which == "read-only":
        prefix = without_file_privileges()
        if prefix is None:
            pytest.skip("running as root without setpriv: file modes cannot be made to bind")
    result = run_cases(which, tmp_path, prefix)
    assert result["problems"] == {}
    if which == "plain":
        assert result["outcomes"]["byte-order mark"] == "kept in the new file"
        assert result["outcomes"]["FIFO"] == "unchanged"
    elif which == "read-only":
        assert result["outcomes"] == {"read-only file": "unchanged",
                                      "read-only folder": "kept in the new file",
                                      "read-only folder, no file": "unchanged"}


SAVER = """
import json, os, sys, materials
materials.USER_MATERIALS_PATH = os.environ["USER_FILE"]
contents = json.loads(sys.stdin.read())
print("ready", flush=True)
results = []
for n in range(int(os.environ["SAVES"])):
    results.append(materials.save_user_material_db(contents[n % len(contents)]))
print(json.dumps([list(r) for r in results]), flush=True)
"""


def saver(path, contents, saves=10**9):
    """A fresh interpreter that saves `contents` in turn, `saves` times, once it said ready."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.update(PYTHONPATH=str(ADDIN_DIR), USER_FILE=str(path), SAVES=str(saves),
               APPDATA=str(path.parent.parent / "appdata"))
    process = subprocess.Popen([sys.executable, "-c", SAVER], env=env, stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, text=True, cwd=tempfile.gettempdir())
    process.stdin.write(json.dumps(contents))
    process.stdin.close()
    assert process.stdout.readline() == "ready\n"
    process.stdin = None
    return process


def file_bytes(data):
    return json.dumps(data, indent=4).replace("\n", os.linesep).encode()


def large(tag):
    # Most of the bytes in one string: the time goes to writing, not to encoding.
    return {"Mine": {"Milling": {"Vc": 90.0}}, tag: {"note": tag * 8_000_000}}


@pytest.fixture
def path(tmp_path):
    (tmp_path / "presets").mkdir()
    return tmp_path / "presets" / "User_Materials.json"


def test_a_kill_at_any_moment_of_a_save_leaves_old_or_new_content_whole(path):
    first, second = large("A"), large("B")
    path.write_bytes(file_bytes(first))
    whole = {file_bytes(first): "first", file_bytes(second): "second"}
    rng = random.Random(7)
    seen, kills, started = {}, 20, time.perf_counter()
    for _ in range(kills):
        process = saver(path, [second, first])
        time.sleep(rng.uniform(0.0, 0.25))
        process.send_signal(signal.SIGKILL)
        process.wait()
        state = whole.get(path.read_bytes(), "BROKEN")
        seen[state] = seen.get(state, 0) + 1
    leftovers = [p.name for p in path.parent.iterdir() if p.name != path.name]
    print(f"\n{kills} kills during saves of {len(file_bytes(first)) / 1e6:.0f} MB: {seen}; "
          f"temporary files left by the kills: {len(leftovers)}; "
          f"{time.perf_counter() - started:.1f} s")
    assert "BROKEN" not in seen
    assert all(name.startswith("User_Materials.json.") and name.endswith(".tmp")
               for name in leftovers)


def test_two_processes_saving_at_once_never_meet(path):
    ours = [{"Ours": {"Milling": {"Vc": float(n)}}, "note": {"x": "o" * 200_000}} for n in range(3)]
    theirs = [{"Theirs": {"Milling": {"Vc": float(n)}}} for n in range(3)]
    started = time.perf_counter()
    processes = [saver(path, ours, 40), saver(path, theirs, 40)]
    results = [json.loads(p.communicate()[0]) for p in processes]
    failed = [r for rs in results for r in rs if r != [True, "Materials saved successfully."]]
    print(f"\n2 processes, {sum(map(len, results))} saves in "
          f"{time.perf_counter() - started:.2f} s: {len(failed)} failed")
    assert failed == []
    assert path.read_bytes() in {file_bytes(d) for d in ours + theirs}
    assert os.listdir(path.parent) == [path.name]
