"""STEP parts in the simulated host: bodies read by a real B-rep kernel, and setups on a
chosen side of the part.

    from sim import step_parts
    setups = step_parts.setups("part.stp", "-Z")     # a list of SetupSpec
    session.open_document("part", setups)

The kernel runs in its own interpreter (``sim.step_convert`` under ``/usr/bin/python3``)
and only when a file has no converted model yet: models are kept in a folder of the build
tree, named by the STEP file's SHA-256 and by the converter's version (a hash of the code
that writes them), so a changed converter never serves a stale model.  A kept model is
used only when it is a regular file that loads whole and names the hash of the file asked
for; any other is converted again and replaced.  At run time the simulated host reads the
model alone.

A side is the direction of the setup's +Z in model coordinates: "+Z", "-Z", "+X", "-X",
"+Y", "-Y".  The work coordinate system is right-handed, with its origin at the middle of
the part's bounding box face on that side; seen from a horizontal side, its Y is the
model's +Z.
"""

import errno
import hashlib
import itertools
import os
import stat
import subprocess
import tempfile
import warnings
from pathlib import Path

import adsk.fusion
from sim import parts, step_model

KERNEL_PYTHON = "/usr/bin/python3"
CONVERSION_TIMEOUT_S = 900     # a whole batch; the 53 parts of tests/realworld take seconds
STEP_SUFFIXES = (".stp", ".step")
SIM_DIR = Path(__file__).resolve().parent
SIMHOST_DIR = SIM_DIR.parent
DEFAULT_CACHE_DIR = SIMHOST_DIR.parent / "build" / "step-models"

# The side's (X, Z) of the work coordinate system; Y = Z x X.
SIDES = {
    "+Z": ((1.0, 0.0, 0.0), (0.0, 0.0, 1.0)),
    "-Z": ((1.0, 0.0, 0.0), (0.0, 0.0, -1.0)),
    "+X": ((0.0, 1.0, 0.0), (1.0, 0.0, 0.0)),
    "-X": ((0.0, -1.0, 0.0), (-1.0, 0.0, 0.0)),
    "+Y": ((-1.0, 0.0, 0.0), (0.0, 1.0, 0.0)),
    "-Y": ((1.0, 0.0, 0.0), (0.0, -1.0, 0.0)),
}

# The code whose output a model is: a change to any of it makes every model stale.
_CONVERTER_SOURCES = ("step_convert.py", "step_model.py", "brep.py")

_models = {}                   # model file -> (its identity, Model): parsed once per process
_loads = itertools.count(1)    # makes every load's bodies distinct entities
_scratch = None                # a TemporaryDirectory where the cache cannot be written


class ConversionFailed(RuntimeError):
    pass


class ModelsNotKept(UserWarning):
    """The cache folder cannot be written: models are made afresh and not kept."""


def is_step_file(path):
    return os.fspath(path).lower().endswith(STEP_SUFFIXES)


def converter_version():
    digest = hashlib.sha256()
    for name in _CONVERTER_SOURCES:
        digest.update((SIM_DIR / name).read_bytes())
    return digest.hexdigest()[:16]


def cache_dir():
    """Where models are kept: DORVIN_STEP_CACHE, else build/step-models in the repository."""
    return Path(os.path.abspath(os.environ.get("DORVIN_STEP_CACHE") or DEFAULT_CACHE_DIR))


def _sha256(step_path):
    return hashlib.sha256(Path(step_path).read_bytes()).hexdigest()


def _model_name(sha256, version):
    return f"{sha256[:32]}-{version}.json"


def model_file(step_path, version=None):
    """The path of the model of ``step_path`` (whether it exists yet or not)."""
    return cache_dir() / _model_name(_sha256(step_path), version or converter_version())


def convert_all(step_paths, jobs=None):
    """Make sure every file of ``step_paths`` has a model that can be trusted, converting
    the missing and damaged ones in one run of the kernel, ``jobs`` at a time (default: one
    per processor).  Returns the model files, in order."""
    return [path for path, _ in _models_of(step_paths, jobs)]


def _models_of(step_paths, jobs=None):
    """Per file of ``step_paths``, (model file, ``Model``).  A model already made is used
    only when it can be trusted (``_trusted``); every other one is converted again and
    replaces what was there.  Where the cache folder cannot be written, the models are made
    in a temporary folder of this process instead, with a ``ModelsNotKept`` warning."""
    version = converter_version()
    folder = cache_dir()
    shas = [_sha256(p) for p in step_paths]
    names = [_model_name(sha, version) for sha in shas]
    places = [folder] if _scratch is None else [folder, Path(_scratch.name)]
    found = {}
    for name, sha in zip(names, shas):
        for place in places:
            model = _trusted(place / name, sha)
            if model is not None:
                found[name] = (place / name, model)
                break
    missing = {name: (Path(source).resolve(), sha)
               for source, name, sha in zip(step_paths, names, shas) if name not in found}
    if missing:
        target = folder
        problem = _unwritable(folder)
        if problem is not None:
            warnings.warn(f"{folder}: the model cache folder {problem}; models are made in a "
                          "temporary folder and not kept", ModelsNotKept, stacklevel=3)
            target = _scratch_dir()
        _run_kernel({target / name: source for name, (source, _) in missing.items()},
                    jobs or os.cpu_count() or 1)
        for name, (source, sha) in missing.items():
            model = _trusted(target / name, sha)
            if model is None:
                raise ConversionFailed(f"{source}: the kernel's model of it does not load")
            found[name] = (target / name, model)
    return [found[name] for name in names]


def _trusted(path, sha256):
    """The ``Model`` in the model file at ``path`` when it may be used: a regular file, not
    a link, that loads whole and names the hash of the STEP file it was made from.  None
    otherwise: a damaged model, or a link to another part's, is made again."""
    try:
        # Not through a link; and a FIFO in its place must not hold the run up.
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK)
    except OSError:
        return None
    with open(fd, "rb") as f:
        st = os.fstat(fd)
        if not stat.S_ISREG(st.st_mode):
            return None
        identity = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)
        held = _models.get(path)
        if held is not None and held[0] == identity:
            model = held[1]
        else:
            try:
                model = step_model.read(f)
            except (OSError, ValueError):
                return None
    if model.sha256 != sha256:
        return None
    _models[path] = (identity, model)
    return model


def _unwritable(folder):
    """None when models can be written into ``folder`` (made if need be), else what stops
    it."""
    try:
        folder.mkdir(parents=True, exist_ok=True)
        tempfile.TemporaryFile(dir=folder).close()
    except OSError as error:
        if error.errno in (errno.EACCES, errno.EPERM, errno.EROFS):
            return "is read-only"
        return f"cannot be written ({error.strerror})"
    return None


def _scratch_dir():
    """This process's folder for models that cannot be kept; removed when it ends."""
    global _scratch
    if _scratch is None:
        _scratch = tempfile.TemporaryDirectory(prefix="dorvin-step-models-")
    return Path(_scratch.name)


def _run_kernel(missing, jobs):
    if not os.access(KERNEL_PYTHON, os.X_OK):
        raise ConversionFailed(f"the B-rep kernel's interpreter {KERNEL_PYTHON} is missing "
                               "(.ci/setup-kernel installs it)")
    pairs = [str(p) for target, source in missing.items() for p in (source, target)]
    env = {k: v for k, v in os.environ.items() if not k.startswith("PYTHON")}
    env["PYTHONPATH"] = str(SIMHOST_DIR)
    command = [KERNEL_PYTHON, "-m", "sim.step_convert", "--jobs", str(jobs)] + pairs
    try:
        done = subprocess.run(command, env=env, cwd=str(SIMHOST_DIR), capture_output=True,
                              text=True, timeout=CONVERSION_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        raise ConversionFailed(f"the kernel took more than {CONVERSION_TIMEOUT_S} s") from None
    if done.returncode != 0:
        raise ConversionFailed(f"the kernel could not convert every file:\n"
                               f"{done.stderr.strip()}")


def load_model(step_path):
    """The ``step_model.Model`` of a STEP file, converted first when it has none."""
    [(_, model)] = _models_of([step_path])
    return model


def bodies(step_path):
    """New ``adsk.fusion.BRepBody`` objects for the solids of a STEP file, with entity
    tokens of their own."""
    return _bodies(load_model(step_path))


def _bodies(model):
    prefix = f"{model.sha256[:12]}.{next(_loads)}"
    return [adsk.fusion.BRepBody(step_model.StepBody(data, name, f"{prefix}/B{n}"))
            for n, (name, data) in enumerate(model.bodies, 1)]


def work_coordinate_system(bounds, side):
    """The Matrix3D of a setup whose +Z is ``side``, origin at the middle of that face of
    the box ``bounds`` ((min x, y, z), (max x, y, z))."""
    if side not in SIDES:
        raise ValueError(f"unknown side {side!r}; one of {', '.join(SIDES)}")
    x_axis, z_axis = SIDES[side]
    lo, hi = bounds
    centre = [0.5 * (a + b) for a, b in zip(lo, hi)]
    axis = next(i for i in range(3) if z_axis[i])
    centre[axis] = hi[axis] if z_axis[axis] > 0 else lo[axis]
    return parts.work_coordinate_system(centre, x_axis, z_axis)


def setups(step_path, side="+Z"):
    """One active setup of every solid of the STEP file, its +Z on ``side``."""
    from sim.session import SetupSpec  # the session builds on the host; keep this light

    model = load_model(step_path)
    matrix = work_coordinate_system(model.bounds, side)
    return [SetupSpec(f"{Path(step_path).stem} {side}", _bodies(model), matrix, True)]
