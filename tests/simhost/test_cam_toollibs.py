"""Local tool libraries: loading the host's file format and matching tool queries."""

import json
import os
import shutil

import adsk.cam as cam
import adsk.core as core
import pytest

from sim import toollibs

# The real export lies in the shared folder beside the repository.
SAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "shared",
                      "toollibs", "workshop-mill-library.json")


def _load(relative_path):
    libraries = cam.CAMManager.get().libraryManager.toolLibraries
    return libraries.toolLibraryAtURL(core.URL.create("toollibraryroot://Local/" + relative_path))


def _query(library, *criteria):
    q = library.createQuery()
    for name, value in criteria:
        make = (core.ValueInput.createByString if isinstance(value, str)
                else core.ValueInput.createByReal)
        q.criteria.add(name, make(value))
    return [result.tool.name for result in q.execute()]


@pytest.mark.skipif(not os.path.exists(SAMPLE), reason="sample library not on this machine")
def test_the_real_sample_library_loads(session, appdata):
    folder = os.path.join(toollibs.local_library_dir(appdata), "Workshop")
    os.makedirs(folder)
    shutil.copy(SAMPLE, os.path.join(folder, "Mill.json"))
    library = _load("Workshop/Mill.json")
    assert library.count == 18
    first = library.item(0)
    assert first.name == "6mm 90 chamfer mill"
    assert first.parameters.itemByName("tool_type").expression == "'chamfer mill'"
    assert first.parameters.itemByName("tool_diameter").value.value == pytest.approx(0.6)
    assert first.parameters.itemByName("tool_numberOfFlutes").value.value == 2
    assert _query(library, ("tool_type", "flat end mill"), ("tool_diameter", 1.0)) == [
        "10mm 2F end mill", "4F end mill", "4F end mill long",
        "10mm roughing mill MÅSTE SÄTTA HÖJD"]
    assert _query(library, ("tool_type", "drill")) == ["Drill chuck 1-6mm"]
    assert _query(library, ("tool_type", "tap right hand")) == []


@pytest.fixture
def libraries(session, appdata):
    toollibs.write_library(appdata, "Metric/Holes.json", [
        toollibs.spot_drill(10), toollibs.drill(6.8), toollibs.drill(8.5),
        toollibs.tap_right_hand(8, 1.25), toollibs.tap_right_hand(8, 1.0),
        toollibs.thread_mill(6, 1.25), toollibs.thread_mill(10, 1.25, omit=("DC",)),
        toollibs.flat_end_mill(10, 4)])
    toollibs.write_library(appdata, "Imperial.json", [
        toollibs.drill(0.25, unit=toollibs.INCHES),
        toollibs.tap_right_hand(0.3125, 0.05, unit=toollibs.INCHES)])
    return _load("Metric/Holes.json"), _load("Imperial.json")


@pytest.mark.parametrize("which, criteria, expected", [
    ("mm", [("tool_type", "drill"), ("tool_diameter", 0.68)], ["6.8mm drill"]),
    ("mm", [("tool_type", "drill"), ("tool_diameter", round(6.8 / 10.0, 6))], ["6.8mm drill"]),
    ("mm", [("tool_type", "drill"), ("tool_diameter", 0.6800001)], []),   # no shop tolerance
    ("mm", [("tool_type", "drill"), ("tool_diameter", 1.0)], []),
    ("mm", [("tool_type", "spot drill")], ["10mm spot drill"]),
    ("mm", [("tool_type", "Drill"), ("tool_diameter", 0.68)], []),       # type is exact
    ("mm", [("tool_type", "tap right hand"), ("tool_diameter", 0.8),
            ("tool_threadPitch", 0.125)], ["8mm tap right hand P1.25"]),
    ("mm", [("tool_type", "tap right hand"), ("tool_diameter", 0.8),
            ("tool_threadPitch", 0.1)], ["8mm tap right hand P1"]),
    # by pitch alone; the mill without a diameter has no tool_diameter but still matches
    ("mm", [("tool_type", "thread mill"), ("tool_threadPitch", 0.125)],
     ["6mm thread mill P1.25", "10mm thread mill P1.25"]),
    ("mm", [("tool_type", "thread mill"), ("tool_diameter", 1.0)], []),
    ("in", [("tool_type", "drill"), ("tool_diameter", 0.635)], ["0.25in drill"]),
    ("in", [("tool_type", "tap right hand"), ("tool_diameter", 0.79375),
            ("tool_threadPitch", 0.127)], ["0.3125in tap right hand P0.05"]),
])
def test_query_matching(libraries, which, criteria, expected):
    metric, imperial = libraries
    assert _query(metric if which == "mm" else imperial, *criteria) == expected


def test_tools_carry_parameters_in_cm(libraries):
    metric, imperial = libraries
    mill = metric.item(7)
    assert mill.parameters.itemByName("tool_diameter").value.value == pytest.approx(1.0)
    assert mill.parameters.itemByName("tool_numberOfFlutes").value.value == 4
    no_dia = metric.item(6)
    assert no_dia.parameters.itemByName("tool_diameter") is None
    assert no_dia.parameters.itemByName("tool_threadPitch").value.value == pytest.approx(0.125)
    assert imperial.item(0).parameters.itemByName("tool_diameter").value.value == \
        pytest.approx(0.635)


def test_libraries_are_found_only_under_this_sessions_appdata(session, appdata, tmp_path):
    toollibs.write_library(appdata, "Here.json", [toollibs.drill(5)])
    broken = os.path.join(toollibs.local_library_dir(appdata), "Broken.json")
    with open(broken, "w") as f:
        f.write("{ not json")
    with open(os.path.join(toollibs.local_library_dir(appdata), "NoData.json"), "w") as f:
        json.dump({"version": 36}, f)
    assert _load("Here.json").count == 1
    for missing in ("Elsewhere.json", "Broken.json", "NoData.json", "../Here.json", ""):
        assert _load(missing) is None
    libraries = cam.CAMManager.get().libraryManager.toolLibraries
    assert libraries.toolLibraryAtURL(core.URL.create("toollibraryroot://Cloud/Here.json")) is None
    os.environ["APPDATA"] = str(tmp_path / "other")   # the session restores it on close
    assert _load("Here.json") is None


def test_written_library_follows_the_host_format(appdata):
    path = toollibs.write_library(appdata, "A/B/c.json", [
        toollibs.drill(6.8, number=7), toollibs.spot_drill(10)])
    assert path == os.path.join(toollibs.local_library_dir(appdata), "A", "B", "c.json")
    with open(path) as f:
        doc = json.load(f)
    assert doc["version"] == toollibs.FORMAT_VERSION and len(doc["data"]) == 2
    drill, spot = doc["data"]
    assert (drill["type"], drill["unit"], drill["geometry"]["DC"]) == ("drill", "millimeters", 6.8)
    assert drill["expressions"]["tool_diameter"] == "6.8 mm"
    assert [drill["post-process"]["number"], spot["post-process"]["number"]] == [7, 1]
    assert drill["guid"] != spot["guid"]
