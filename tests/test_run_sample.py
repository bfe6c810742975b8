"""`scripts/run-sample` on a STEP part, started as a user starts it, from the part's own
folder: paths it cannot read, a model cache it may not write or must not trust, a name that
is not UTF-8, and several commands started together."""
import fcntl
import hashlib
import os
import shutil
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

from realparts import CORPUS, convert_corpus
from sim import step_model, step_parts
from testenv import REPO, without_file_privileges

COMMAND = REPO / "scripts" / "run-sample"
BOLT = CORPUS / "turned/GRM-05_depth_lock_bolt.step"     # small: converted again in a moment
OTHER = CORPUS / "nist/nist_ctc_01_asme1_rd.stp"         # a part with holes
REPORT = ["Perfoscope Results (Setup: bolt +Z)", "No accessible holes found..."]
DONE = "--- the active setup now holds ---"
NOT_UTF8 = os.fsdecode(b"bolt-\xff.stp")


def command_env(cache=None):
    """The environment a user's shell gives the command, with the model cache ``cache``
    (by default its own)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("PYTHONPATH", "APPDATA", "DORVIN_ADDIN_DIR", "DORVIN_STEP_CACHE")}
    if cache is not None:
        env["DORVIN_STEP_CACHE"] = str(cache)
    return env


def run(args, cwd, cache=None, prefix=()):
    """The command started in ``cwd`` through a path relative to it, as a user's shell
    would: (exit status, what it printed on either stream)."""
    done = subprocess.run([*prefix, os.path.relpath(COMMAND, cwd), *args], cwd=cwd,
                          env=command_env(cache),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    return done.returncode, done.stdout.decode("utf-8")


@dataclass
class Place:
    parts: Path        # the folder the command is started in, holding bolt.stp
    models: Path       # the model cache
    bolt: Path         # where the bolt's model goes in it
    converted: Path    # the bolt's model, converted before (in the build tree's cache)
    other: Path        # the model of another part, likewise


@pytest.fixture
def place(tmp_path):
    convert_corpus()
    bolt_model, other_model = step_parts.convert_all([BOLT, OTHER])
    parts, models = tmp_path / "parts", tmp_path / "models"
    parts.mkdir()
    models.mkdir()
    shutil.copy(BOLT, parts / "bolt.stp")
    return Place(parts, models, models / bolt_model.name, bolt_model, other_model)


# What is done to the part's folder and the cache before the command runs.

def kept_model(place):
    shutil.copy(place.converted, place.bolt)


def nothing(place):
    pass


def directory(place):
    (place.parts / "folder.stp").mkdir()


def unreadable(place):
    os.chmod(place.parts / "bolt.stp", 0)


def read_only_cache(place):
    os.chmod(place.models, 0o555)


def truncated(place):
    kept_model(place)
    place.bolt.write_bytes(place.bolt.read_bytes()[:1000])


def empty(place):
    place.bolt.write_bytes(b"")


def another_shape(place):
    # The right format and hash, and a body whose faces are no list.
    sha = hashlib.sha256(BOLT.read_bytes()).hexdigest()
    place.bolt.write_text(f'{{"format": "{step_model.FORMAT}", "source": {{"sha256": "{sha}"}}, '
                          '"bounds": [[0, 0, 0], [1, 1, 1]], '
                          '"bodies": [{"name": "Body1", "faces": 5, "edges": []}]}')


def link_to_another_parts(place):
    place.bolt.symlink_to(place.other)


def another_parts_model(place):
    shutil.copy(place.other, place.bolt)


def link_to_its_own(place):
    place.bolt.symlink_to(place.converted)


def not_utf8_name(place):
    os.rename(place.parts / "bolt.stp", place.parts / NOT_UTF8)


# Per case: its set-up, the argument, whether file modes must bind, the exit status, the
# first lines printed, and what the cache holds of the bolt afterwards: "kept" (the model
# that was there, untouched), "made" (a model made now: a regular file that loads whole and
# names the bolt's hash) or None (nothing).
CASES = {
    "a part in the folder it starts in": (kept_model, "bolt.stp", False, 0, REPORT, "kept"),
    "the same through a path upwards": (kept_model, "../parts/bolt.stp", False, 0, REPORT, "kept"),
    "no such file": (nothing, "nothing.stp", False, 1, ["nothing.stp: no such file"], None),
    "a directory": (directory, "folder.stp", False, 1,
                    ["folder.stp: is a directory, not a part file"], None),
    "a file it may not read": (unreadable, "bolt.stp", True, 1,
                               ["bolt.stp: may not be read (permission denied)"], None),
    "a read-only cache folder": (read_only_cache, "bolt.stp", True, 1,
                                 ["{models}: the model cache folder is read-only; models are "
                                  "made in a temporary folder and not kept"] + REPORT, None),
    "a truncated model": (truncated, "bolt.stp", False, 0, REPORT, "made"),
    "an empty model": (empty, "bolt.stp", False, 0, REPORT, "made"),
    "a model of another shape": (another_shape, "bolt.stp", False, 0, REPORT, "made"),
    "another part's model": (another_parts_model, "bolt.stp", False, 0, REPORT, "made"),
    "a link to another part's model": (link_to_another_parts, "bolt.stp", False, 0, REPORT,
                                       "made"),
    "a link to its own model": (link_to_its_own, "bolt.stp", False, 0, REPORT, "made"),
    "a name that is not UTF-8": (not_utf8_name, NOT_UTF8, False, 0,
                                 ["Perfoscope Results (Setup: bolt-\\udcff +Z)", REPORT[1]],
                                 "made"),
}


@pytest.mark.parametrize("case", CASES)
def test_the_command_on_a_step_part(place, case):
    prepare, argument, modes_bind, status, first_lines, cache_after = CASES[case]
    prefix = ()
    if modes_bind:
        prefix = without_file_privileges()
        if prefix is None:
            pytest.skip("file modes cannot be made to bind here (root without setpriv)")
    prepare(place)
    before = os.lstat(place.bolt).st_ino if os.path.lexists(place.bolt) else None
    linked_before = place.other.read_bytes(), place.converted.read_bytes()

    code, out = run([argument], place.parts, place.models, prefix)
    lines = out.splitlines()
    assert (code, lines[:len(first_lines)]) == \
        (status, [line.format(models=place.models) for line in first_lines]), out
    assert "Traceback" not in out
    assert (DONE in out) == (first_lines[-1] == REPORT[-1]), out      # the part ran

    if cache_after is None:
        assert not os.path.lexists(place.bolt)
        assert list(place.models.iterdir()) == []
    else:
        assert place.bolt.is_file() and not place.bolt.is_symlink()
        assert (os.lstat(place.bolt).st_ino == before) == (cache_after == "kept")
        sha = hashlib.sha256(BOLT.read_bytes()).hexdigest()
        assert step_model.load(place.bolt).sha256 == sha
        assert [p.name for p in place.models.iterdir()] == [place.bolt.name]  # nothing half-made
    # A link is replaced, not written through.
    assert (place.other.read_bytes(), place.converted.read_bytes()) == linked_before


def lock_waiters(lock):
    """How many wait for the lock on the file ``lock`` (from the kernel's table of locks)."""
    inode = f":{os.stat(lock).st_ino} "
    with open("/proc/locks") as table:
        return sum(1 for line in table if " -> " in line and inode in line)


def test_commands_started_together_wait_for_one_build_and_then_run(tmp_path):
    lock = REPO / "build" / "build.lock"
    env = command_env()
    with open(lock, "a") as held:
        fcntl.flock(held, fcntl.LOCK_EX)        # a build under way
        runs = [subprocess.Popen([str(COMMAND)], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT) for _ in range(3)]
        try:
            deadline = time.monotonic() + 120
            while lock_waiters(lock) < len(runs):
                assert all(r.poll() is None for r in runs), "a command went on past the build"
                assert time.monotonic() < deadline, "the commands never came to the lock"
                time.sleep(0.05)
        except BaseException:
            for r in runs:
                r.kill()
            raise
    outputs = [r.communicate(timeout=600)[0].decode("utf-8") for r in runs]
    for r, out in zip(runs, outputs):
        assert r.returncode == 0, out
        assert out.startswith("Perfoscope Results (Setup: Setup1 - Plate top)\n"), out
