"""The CAM context both hole commands start from, and the choice of the active setup."""
import math

import adsk.core
import pytest
from adsk._host import HostFault, sim
from sim import parts
from sim.session import SetupSpec

from hosting import open_setup

KEYS = ["app", "ui", "doc", "cam", "setup", "setup_z_axis", "modelToWcsTransform"]


def plate_body():
    return parts.plate(4, 4, 1).hole(2, 2, [(0.5, None)]).build()


def setup_of(name, models=None, active=True, wcs=None):
    return SetupSpec(name, [plate_body()] if models is None else models,
                     wcs or adsk.core.Matrix3D.create(), active)


# --- preconditions -------------------------------------------------------------------------

@pytest.mark.parametrize("setups, text", [
    (None, "CAM Product not accessible."),
    ([], "Please activate a CAM Setup."),
    ([setup_of("A", active=False), setup_of("B", active=False)], "Please activate a CAM Setup."),
    ([setup_of("A", models=[])], "No models found in the active setup."),
    ([setup_of("A", models=[], active=False), setup_of("B", models=[])], "No models found in the active setup."),
], ids=["no CAM product", "no setups", "none active", "no models", "no models in the active one"])
def test_a_missing_precondition_gives_one_box_and_none(orlet, session, setups, text):
    session.open_document("Part", setups)
    assert orlet._helper_get_cam_context(session.app) is None
    assert session.message_boxes == [(text, None, None, None)]


def test_without_a_document(orlet, session):
    assert orlet._helper_get_cam_context(session.app) is None
    assert session.message_boxes == [("Please open a model file.", None, None, None)]
    assert sim.count("Products.itemByProductType") == 0


def test_models_are_counted_only_after_the_coordinate_system_is_read(orlet, session):
    open_setup(session, [])
    assert orlet._helper_get_cam_context(session.app) is None
    assert session.message_texts() == ["No models found in the active setup."]
    assert sim.count("Matrix3D.getAsCoordinateSystem") == 1
    assert sim.count("Matrix3D.invert") == 1


@pytest.mark.parametrize("member", [
    "Setup.workCoordinateSystem", "Matrix3D.getAsCoordinateSystem", "Matrix3D.create",
    "Matrix3D.setWithCoordinateSystem", "Matrix3D.copy", "Matrix3D.invert",
])
def test_a_setup_without_models_whose_coordinate_system_fails_raises(orlet, session, member):
    open_setup(session, [])
    sim.inject_fault(member)
    with pytest.raises(HostFault, match=member):
        orlet._helper_get_cam_context(session.app)
    assert session.message_boxes == []


# --- the active setup ----------------------------------------------------------------------

@pytest.mark.parametrize("active, chosen", [
    ((True, True), "A"), ((False, True), "B"), ((False, False, True), "C"), ((True, False, True), "A"),
])
def test_the_first_active_setup_is_used(orlet, session, active, chosen):
    session.open_document("Part", [setup_of(n, active=a) for n, a in zip("ABC", active)])
    context = orlet._helper_get_cam_context(session.app)
    assert context["setup"] is session.setup(chosen)
    assert orlet.find_active_setup(session.cam) is session.setup(chosen)
    assert session.message_boxes == []


def test_find_active_setup_without_an_active_one(orlet, session):
    session.open_document("Part", [setup_of("A", active=False)])
    assert orlet.find_active_setup(session.cam) is None
    session.open_document("Empty", [])
    assert orlet.find_active_setup(session.cam) is None


def test_find_active_setup_lets_host_failures_through(orlet, session):
    session.open_document("Part", [setup_of("A", active=False), setup_of("B")])
    sim.inject_fault("Setup.isActive", nth=2)
    with pytest.raises(HostFault):
        orlet.find_active_setup(session.cam)


# --- a successful context ------------------------------------------------------------------

def test_context_holds_the_host_objects(orlet, session, monkeypatch):
    given = []
    original = adsk.core.Matrix3D.getAsCoordinateSystem

    def spy(matrix):
        values = original(matrix)
        given.append(values)
        return values

    monkeypatch.setattr(adsk.core.Matrix3D, "getAsCoordinateSystem", spy)
    # A Z axis that is not of unit length must come through as it is.
    wcs = adsk.core.Matrix3D.create()
    wcs.setWithCoordinateSystem(adsk.core.Point3D.create(1, 2, 3), adsk.core.Vector3D.create(1, 0, 0),
                                adsk.core.Vector3D.create(0, 1, 0), adsk.core.Vector3D.create(0, 0, 0.5))
    setup = open_setup(session, [plate_body()], wcs)

    context = orlet._helper_get_cam_context(session.app)
    assert type(context) is dict
    assert list(context) == KEYS
    assert context["app"] is session.app
    assert context["ui"] is session.ui
    assert context["doc"] is session.document
    assert context["cam"] is session.cam
    assert context["setup"] is setup
    [(_, _, _, z_axis)] = given
    assert context["setup_z_axis"] is z_axis
    assert z_axis.asArray() == [0.0, 0.0, 0.5]
    assert isinstance(context["modelToWcsTransform"], adsk.core.Matrix3D)
    assert session.message_boxes == []


def work_coordinates(point, origin, x_axis, z_axis):
    norm = lambda v: [c / math.sqrt(sum(a * a for a in v)) for c in v]
    x, z = norm(x_axis), norm(z_axis)
    y = [z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]]
    rel = [p - o for p, o in zip(point, origin)]
    return [sum(r * a for r, a in zip(rel, axis)) for axis in (x, y, z)]


@pytest.mark.parametrize("origin, x_axis, z_axis", [
    ((0, 0, 0), (1, 0, 0), (0, 0, 1)),
    ((3, -2, 1.5), (0, 1, 0), (0, 0, 1)),
    ((3, -2, 1.5), (1, 0, 0), (0, 0, -1)),
    ((-4, 7, 2), (1, 1, 0), (1, -1, 1)),
], ids=["identity", "moved, turned about Z", "upside down", "oblique"])
def test_model_to_wcs_transform_maps_model_points_into_work_coordinates(orlet, session, origin, x_axis, z_axis):
    open_setup(session, [plate_body()], parts.work_coordinate_system(origin, x_axis, z_axis))
    context = orlet._helper_get_cam_context(session.app)
    matrix = context["modelToWcsTransform"]
    for model_point in [(0, 0, 0), (1, 2, 3), (-5.5, 0.25, 10), origin]:
        point = adsk.core.Point3D.create(*model_point)
        point.transformBy(matrix)
        want = work_coordinates(model_point, origin, x_axis, z_axis)
        assert point.asArray() == pytest.approx(want, abs=1e-12)

    # Each call builds its own matrix: changing one leaves the next call's intact.
    matrix.setToIdentity()
    again = orlet._helper_get_cam_context(session.app)["modelToWcsTransform"]
    assert again is not matrix
    point = adsk.core.Point3D.create(1, 2, 3)
    point.transformBy(again)
    assert point.asArray() == pytest.approx(work_coordinates((1, 2, 3), origin, x_axis, z_axis), abs=1e-12)


def test_a_change_of_active_setup_is_seen_by_the_next_call(orlet, session):
    session.open_document("Part", [setup_of("A"), setup_of("B", active=False)])
    assert orlet._helper_get_cam_context(session.app)["setup"] is session.setup("A")
    session.setup("B").activate()
    assert orlet._helper_get_cam_context(session.app)["setup"] is session.setup("B")


# --- host failures reach the caller --------------------------------------------------------

@pytest.mark.parametrize("member", [
    "Application.userInterface", "Application.activeDocument", "Document.products",
    "Products.itemByProductType", "CAM.setups", "Setup.isActive", "Setup.workCoordinateSystem",
    "Matrix3D.getAsCoordinateSystem", "Matrix3D.create", "Matrix3D.setWithCoordinateSystem",
    "Matrix3D.copy", "Matrix3D.invert", "Setup.models", "ObjectCollection.count",
])
def test_host_failures_reach_the_caller(orlet, session, member):
    open_setup(session, [plate_body()])
    sim.inject_fault(member)
    with pytest.raises(HostFault, match=member):
        orlet._helper_get_cam_context(session.app)
    assert session.message_boxes == []


@pytest.mark.parametrize("values", [3, 5], ids=["three values", "five values"])
def test_a_coordinate_system_of_other_than_four_values_raises(orlet, session, monkeypatch, values):
    open_setup(session, [plate_body()])
    original = adsk.core.Matrix3D.getAsCoordinateSystem

    def other_count(matrix):
        got = list(original(matrix))
        return tuple((got * 2)[:values])

    monkeypatch.setattr(adsk.core.Matrix3D, "getAsCoordinateSystem", other_count)
    with pytest.raises(ValueError, match="unpack"):
        orlet._helper_get_cam_context(session.app)
    assert session.message_boxes == []


def test_a_failing_message_box_reaches_the_caller(orlet, session):
    sim.inject_fault("UserInterface.messageBox", error=RuntimeError("no screen"))
    with pytest.raises(RuntimeError, match="no screen"):
        orlet._helper_get_cam_context(session.app)
