"""What the build ships: one folder whose modules export nothing but their entry point."""
import shutil
import subprocess

import pytest

from testenv import ADDIN_DIR

MODULES = ["materials", "orlet"]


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


def test_materials_loads_from_the_addin_folder():
    import materials
    assert materials.__file__.startswith(str(ADDIN_DIR))


def test_the_folder_holds_what_a_user_installs():
    names = {p.name for p in ADDIN_DIR.iterdir()}
    assert {"DorvinTools.py", "DorvinTools.manifest", "resources"} <= names
    resources = ADDIN_DIR / "resources"
    for folder in ["DorvinTools_Drill_v1", "DorvinTools_Search_v1", "DorvinTools_Material_v1",
                   "newBtn", "deleteBtn"]:
        for size in ["16x16.png", "32x32.png", "64x64.png"]:
            assert (resources / folder / size).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    for image in ["icon.png", "iconSearch.png", "IconMat.png"]:
        assert (resources / image).read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
