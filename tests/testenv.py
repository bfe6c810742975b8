"""Where the staged add-in folder and the simulated host are, and a way to run Python in a
subprocess.

The modules are imported from the staged add-in folder only (DORVIN_ADDIN_DIR, set by the
test runner), exactly as a user installs them.
"""
import os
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


def run_python(code, env=None, cwd=None, paths=None, prefix=(), timeout=120):
    """Run `code` in a fresh interpreter (the one running the tests) with `paths` importable
    (by default the add-in folder and the simulated host), started through `prefix` (a
    command that runs the rest, e.g. setpriv).  Returns the completed process."""
    base = {k: v for k, v in os.environ.items() if k not in ("APPDATA", "PYTHONPATH")}
    if paths is None:
        paths = [ADDIN_DIR, SIMHOST_DIR]
    base["PYTHONPATH"] = os.pathsep.join(str(p) for p in paths)
    base["PYTHONIOENCODING"] = "utf-8"
    if env:
        for key, value in env.items():
            if value is None:
                base.pop(key, None)
            else:
                base[key] = value
    # Run outside the repository, whose source folders would import as namespace packages.
    return subprocess.run([*prefix, sys.executable, "-c", code], env=base,
                          cwd=cwd or tempfile.gettempdir(), capture_output=True, text=True,
                          encoding="utf-8", timeout=timeout)


