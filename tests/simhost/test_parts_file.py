"""Part files: the sample part loads, builds and opens in a session; mistakes are named."""

import json
import math
import os

import pytest

import adsk.core
import adsk.fusion
from sim import partfile
from sim.session import SetupSpec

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


def bores(body):
    """(x, y, diameter) of the body's cylinder faces, in face order."""
    found = []
    for face in body.faces:
        geometry = face.geometry
        if geometry.surfaceType == adsk.core.SurfaceTypes.CylinderSurfaceType:
            origin = geometry.origin
            found.append((round(origin.x, 6), round(origin.y, 6), round(2 * geometry.radius, 6)))
    return found


def test_sample_bodies_hold_what_the_file_says():
    first, second = partfile.load(SAMPLE)
    plate, block = first.models
    assert bores(plate) == [
        (17, 8.5, 2.0),                                          # the boss
        (2, 2, 0.66), (2, 5, 0.5), (2, 8, 0.9), (5, 2, 1.1), (5, 2, 0.66), (5, 5.5, 1.0),
        (5, 5.5, 0.5035), (8, 2, 0.2529), (8, 5, 0.3332), (8, 8, 0.4234), (11, 2, 0.5035),
        (11, 5, 0.683), (11, 8, 0.8526), (14, 2, 1.0224), (14, 5.5, 0.5035), (17, 3, 0.8),
        (5, 9.5, 1.2), (5, round(9.5 + 0.3 * math.sin(math.radians(5)), 6), 0.8)]  # tilted
    assert bores(block) == [(24.5, 2.5, 0.8526)]
    [tab] = second.models[0].createForAssemblyContext(adsk.core.Matrix3D.create()).bRepBodies
    assert bores(tab) == [(-2, 23, 0.9)]                        # turned and moved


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
    assert bores(setup.models[0]) == [(5, 5, 0.5035)]


def test_grooves_pockets_and_split_holes(tmp_path):
    body = {"name": "P", "plate": [10, 10, 1],
            "grooves": [{"at": [3, 3], "outer_diameter": 2.4, "inner_diameter": 1.6, "depth": 0.3}],
            "pockets": [{"corners": [[6, 1], [9, 2]], "depth": None, "corner_radius": 0.5},
                        {"corners": [[5, 5], [9, 9]], "depth": 0.4, "from_bottom": True}],
            "holes": [{"at": [3, 3], "stack": [[0.66, None]], "halves": True},
                      {"at": [7, 7], "stack": [[0.5, None]], "split_ends": True}]}
    (setup,) = partfile.load(write(tmp_path, {"bodies": [body], "setups": [{"name": "S", "models": ["P"]}]}))
    assert bores(setup.models[0]) == [(3, 3, 2.4), (3, 3, 1.6), (8.5, 1.5, 1.0), (6.5, 1.5, 1.0),
                                      (3, 3, 0.66), (3, 3, 0.66), (7, 7, 0.5)]
    kinds = [e.geometry.curveType for e in setup.models[0].faces.item(21).edges]
    assert kinds == [adsk.core.Curve3DTypes.Arc3DCurveType] * 4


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
    ({"bodies": [dict(PLATE, grooves=[{"at": [5, 5], "depth": 0.2}])]}, "groove 1: needs"),
    ({"bodies": [dict(PLATE, pockets=[{"corners": [[1, 1]], "depth": 0.2}])]}, "pocket 1: needs"),
    ({"bodies": [dict(PLATE, pockets=[{"corners": [[1, 1], [3, 3]], "depth": 0.2, "radius": 1}])]},
     "unknown key.*radius"),
])
def test_mistakes_are_named(tmp_path, doc, message):
    with pytest.raises(ValueError, match=message):
        partfile.load(write(tmp_path, doc))
