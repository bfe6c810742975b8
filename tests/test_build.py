"""What the build ships: one folder whose modules export nothing but their entry point."""
import shutil
import subprocess

import pytest

from conftest import ADDIN_DIR

MODULES = ["materials"]


def module_file(name):
    found = sorted(ADDIN_DIR.glob(f"{name}.*so")) + sorted(ADDIN_DIR.glob(f"{name}.*pyd"))
    assert len(found) == 1, found
    return found[0]


@pytest.mark.skipif(shutil.which("nm") is None, reason="binutils not installed")
@pytest.mark.parametrize("name", MODULES)
def test_only_the_entry_point_is_exported(name):
    out = subprocess.run(["nm", "-D", "--defined-only", str(module_file(name))],
                         capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in out.splitlines()] == [f"PyInit_{name}"]


@pytest.mark.skipif(shutil.which("readelf") is None, reason="binutils not installed")
@pytest.mark.parametrize("name", MODULES)
def test_no_runtime_library_beside_the_interpreter(name):
    out = subprocess.run(["readelf", "-d", str(module_file(name))],
                         capture_output=True, text=True, check=True).stdout
    needed = sorted(line.split("[")[1].rstrip("]") for line in out.splitlines() if "(NEEDED)" in line)
    assert all(lib.startswith(("libc.so", "libm.so", "ld-linux", "libpthread.so", "libdl.so"))
               for lib in needed), needed


@pytest.mark.parametrize("name", MODULES)
def test_modules_load_from_the_addin_folder(name):
    module = __import__(name)
    assert module.__file__.startswith(str(ADDIN_DIR))
