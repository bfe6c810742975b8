"""Part files: the sample part loads, builds and opens in a session; mistakes are named."""

import json
import os

import pytest

import adsk.core
import adsk.fusion
from sim import partfile
from sim.session import SetupSpec

from test_parts_builder import find_holes

SAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "simhost", "parts",
                      "sample_plate.json")


def xyz(p):
    return (p.x, p.y, p.z)


def test_sample_setups():
    setups = partfile.load(SAMPLE)
    assert [(s.name, s.is_active) for s in setups] == [
        ("Setup1 - Plate top", True), ("Setup2 - Bracket", False)]
    assert all(isinstance(s, SetupSpec) and isinstance(s.wcs, adsk.core.Matrix3D)
               for s in setups)
    first, second = setups
    assert [type(m) for m in first.models] == [adsk.fusion.BRepBody] * 2
    assert [m.name for m in first.models] == ["Plate", "Block"]
    origin, x, y, z = first.wcs.getAsCoordinateSystem()
    assert [xyz(v) for v in (origin, x, y, z)] == [
        (20, 0, 1.5), (0, 1, 0), (-1, 0, 0), (0, 0, 1)]
    assert isinstance(second.models[0], adsk.fusion.Occurrence)


def test_sample_holes_in_the_rotated_work_coordinates():
    first, second = partfile.load(SAMPLE)
    holes = find_holes(first.models, first.wcs)
    assert holes == [
        ((8.5, 3.0), [2.0]),                 # the boss
        ((2.0, 18.0), [0.66]),
        ((5.0, 18.0), [0.5]),
        ((8.0, 18.0), [0.9]),                # blind, flat bottom
        ((2.0, 15.0), [1.1, 0.66]),          # counterbore
        ((5.5, 15.0), [1.0, 0.5035]),        # counterbore over M6
        ((2.0, 12.0), [0.2529]),             # M3
        ((5.0, 12.0), [0.3332]),             # M4
        ((8.0, 12.0), [0.4234]),             # M5
        ((2.0, 9.0), [0.5035]),              # M6
        ((5.0, 9.0), [0.683]),               # M8
        ((8.0, 9.0), [0.8526]),              # M10, blind, drill point
        ((2.0, 6.0), [1.0224]),              # M12
        ((5.5, 6.0), [0.5035]),              # M6, blind, drill point
        # the hole drilled from below and the tilted one are not found
        ((2.5, -4.5), [0.8526]),             # second body, M10
    ]
    assert find_holes(second.models, second.wcs) == [((-2.0, 23.0), [0.9])]


def test_sample_opens_in_a_session(session):
    setups = partfile.load(SAMPLE)
    session.open_document("Sample", setups)
    setup = session.setup()
    assert setup.name == "Setup1 - Plate top"
    assert setup.models.count == 2
    origin = setup.workCoordinateSystem.getAsCoordinateSystem()[0]
    assert xyz(origin) == (20, 0, 1.5)


def write(tmp_path, doc):
    path = tmp_path / "part.json"
    path.write_text(json.dumps(doc))
    return path


PLATE = {"name": "P", "plate": [10, 10, 1], "holes": [{"at": [5, 5], "stack": [["M6", None]]}]}


def test_a_minimal_file_and_a_component_body_as_model(tmp_path):
    doc = {"bodies": [PLATE],
           "components": [{"name": "C", "bodies": [dict(PLATE, name="Q")]}],
           "occurrences": [{"name": "C:1", "component": "C", "context_available": False}],
           "setups": [{"name": "S", "models": ["P", "C/Q", "C:1"]}]}
    (setup,) = partfile.load(write(tmp_path, doc))
    assert setup.is_active and [getattr(m, "name") for m in setup.models] == ["P", "Q", "C:1"]
    assert setup.models[1].parentComponent.name == "C"
    assert find_holes(setup.models) == [((5.0, 5.0), [0.5035])]


@pytest.mark.parametrize("doc, message", [
    ({"bodies": [dict(PLATE, colour="red")]}, "unknown key.*colour"),
    ({"bodies": [PLATE], "setups": [{"name": "S", "models": ["Nope"]}]}, "unknown model"),
    ({"bodies": [PLATE, PLATE]}, "used twice"),
    ({"bodies": [dict(PLATE, holes=[{"at": [5, 5], "stack": [["M7", None]]}])]}, "M7"),
    ({"bodies": [{"name": "P"}]}, "size"),
    ({"occurrences": [{"name": "X:1", "component": "X"}]}, "unknown component"),
    ({"setups": [{"name": "S", "wcs": {"x": [1, 0, 0], "z": [1, 0, 1]}}]}, "perpendicular"),
    ({"bodies": [dict(PLATE, holes=[{"at": [5, 5]}])]}, "hole 1: needs"),
    ({"bodies": [dict(PLATE, holes=[{"at": [9.9, 5], "stack": [[1, None]]}])]},
     "'P'.*does not fit"),
    ({"setups": [{"models": []}]}, "needs a \"name\""),
])
def test_mistakes_are_named(tmp_path, doc, message):
    with pytest.raises(ValueError, match=message):
        partfile.load(write(tmp_path, doc))
