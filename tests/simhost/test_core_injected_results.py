"""Injected results, exact unit conversion, and host objects that are there though empty."""
import adsk.cam as cam
import adsk.core as core
import pytest
from adsk._host import sim
from sim import toollibs


def test_injected_result_replaces_one_use(session):
    panels = session.ui.workspaces.itemById("CAMEnvironment").toolbarPanels
    sim.inject_result("ToolbarPanels.add", nth=2)
    first = panels.add("A", "A")
    assert first is not None
    assert panels.add("B", "B") is None and panels.itemById("B") is None
    assert panels.add("C", "C") is not None


@pytest.mark.parametrize("text, expected_cm", [("6 mm", 0.6), ("8.5 mm", 0.85), ("0.1 mm", 0.01),
                                               ("1 in", 2.54)])
def test_millimetres_convert_exactly(text, expected_cm):
    assert cam.parse_expression("length", text) == expected_cm


def test_non_finite_numbers_are_refused():
    with pytest.raises(RuntimeError):
        cam.parse_expression("length", "1e999 mm")


def test_library_tool_diameters_convert_exactly(session, appdata):
    # A tool exactly at a feed tier's diameter (6 or 10 mm) must read back at it, not above.
    toollibs.write_library(appdata, "Drills.json", [toollibs.drill(6.0), toollibs.drill(10.0)])
    url = core.URL.create("toollibraryroot://Local/Drills.json")
    library = cam.CAMManager.get().libraryManager.toolLibraries.toolLibraryAtURL(url)
    diameters = [tool.parameters.itemByName("tool_diameter").value.value for tool in library]
    assert diameters == [0.6, 1.0]
    assert [d * 10 for d in diameters] == [6.0, 10.0]


def test_empty_library_and_empty_panel_list_are_still_there(session, appdata):
    toollibs.write_library(appdata, "Empty.json", [])
    url = core.URL.create("toollibraryroot://Local/Empty.json")
    assert cam.CAMManager.get().libraryManager.toolLibraries.toolLibraryAtURL(url)
    assert core.ToolbarPanels(None)
