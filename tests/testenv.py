"""Where the staged add-in folder and the simulated host are, and a way to run Python in a
subprocess.

The modules are imported from the staged add-in folder only (DORVIN_ADDIN_DIR, set by the
test runner), exactly as a user installs them.
"""
import functools
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
ADDIN_DIR = Path(os.environ.get("DORVIN_ADDIN_DIR", REPO / "build" / "abi3" / "addin" / "DorvinTools")).resolve()
SIMHOST_DIR = REPO / "simhost"

if not ADDIN_DIR.is_dir():
    raise RuntimeError(f"staged add-in folder not found: {ADDIN_DIR} (build first)")

# The in-process tests need a private APPDATA before `materials` is first imported, since
# it fixes its file path at import.
_session_appdata = tempfile.mkdtemp(prefix="dorvin-appdata-")
os.environ["APPDATA"] = _session_appdata

for path in (str(ADDIN_DIR), str(SIMHOST_DIR)):
    if path not in sys.path:
        sys.path.insert(0, path)


def python_env(env=None, paths=None):
    """The environment of a fresh interpreter: `paths` importable (by default the add-in
    folder and the simulated host), APPDATA unset unless `env` sets it, `env` laid over it
    (None removes a name)."""
    base = {k: v for k, v in os.environ.items() if k not in ("APPDATA", "PYTHONPATH")}
    if paths is None:
        paths = [ADDIN_DIR, SIMHOST_DIR]
    base["PYTHONPATH"] = os.pathsep.join(str(p) for p in paths)
    base["PYTHONIOENCODING"] = "utf-8"
    for key, value in (env or {}).items():
        if value is None:
            base.pop(key, None)
        else:
            base[key] = value
    return base


def run_python(code, env=None, cwd=None, paths=None, prefix=(), timeout=120):
    """Run `code` in a fresh interpreter (the one running the tests) in `python_env(env,
    paths)`, started through `prefix` (a command that runs the rest, e.g. setpriv).  Returns
    the completed process."""
    # Run outside the repository, whose source folders would import as namespace packages.
    return subprocess.run([*prefix, sys.executable, "-c", code], env=python_env(env, paths),
                          cwd=cwd or tempfile.gettempdir(), capture_output=True, text=True,
                          encoding="utf-8", timeout=timeout)


def start_python(code, env=None, paths=None):
    """`code` started in a fresh interpreter as run_python runs it, with pipes for its
    standard input and output (text); returns the running process."""
    return subprocess.Popen([sys.executable, "-c", code], env=python_env(env, paths),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            encoding="utf-8", cwd=tempfile.gettempdir())


# Without the capabilities that let root read and write whatever it likes, file modes bind as
# they do for the user.
DROP_FILE_CAPS = ("setpriv", "--inh-caps=-dac_override,-dac_read_search,-fowner",
                  "--bounding-set=-dac_override,-dac_read_search,-fowner")


@functools.cache
def without_file_privileges():
    """A command prefix under which file modes bind: () when not root, DROP_FILE_CAPS as root
    where it keeps a mode-0 file from being read, else None (no such prefix here)."""
    if os.geteuid() != 0:
        return ()
    if shutil.which("setpriv") is None:
        return None
    with tempfile.NamedTemporaryFile() as probe:
        os.chmod(probe.name, 0)
        tried = subprocess.run([*DROP_FILE_CAPS, "cat", probe.name], capture_output=True)
    return DROP_FILE_CAPS if tried.returncode != 0 else None
