"""Members that many host classes share are still each class's own: a use counts under the
class's name, a fault injected there fires there only, and a refusal names that member."""

import math

import adsk.core as core
import pytest
from adsk._host import HostFault, sim

P = core.Point3D.create
V = core.Vector3D.create


def _turn():
    m = core.Matrix3D.create()
    m.setToRotation(math.pi / 2, V(0, 0, 1), P(1, 0, 0))
    return m


def _panel(ui):
    return ui.workspaces.itemById("CAMEnvironment").toolbarPanels.add("Shared", "Shared")


def _control(ui):
    definition = ui.commandDefinitions.addButtonDefinition("Shared_v1", "S", "t", "")
    return _panel(ui).controls.addCommand(definition)


CONE = lambda ui: core.Cone.create(P(0, 0, 0), V(0, 0, 2), 0.5, 0.3)
SPHERE = lambda ui: core.Sphere.create(P(1, 2, 3), 0.5)
TORUS = lambda ui: core.Torus.create(P(0, 0, 0), V(0, 1, 0), 2.0, 0.25)
# (the host makes elliptical arcs only as the edges of a body)
ARC = lambda ui: core.EllipticalArc3D((0, 0, 0), (0, 0, 1), (1, 0, 0), 2.0, 1.0, 0.0, math.pi)

# (object, member, a use of it, what that use gives)
CASES = [
    (CONE, "Cone.halfAngle", lambda o: o.halfAngle, 0.3),
    (CONE, "Cone.axis", lambda o: o.axis.asArray(), [0.0, 0.0, 1.0]),
    (SPHERE, "Sphere.origin", lambda o: o.origin.asArray(), [1.0, 2.0, 3.0]),
    (SPHERE, "Sphere.cast", lambda o: core.Sphere.cast(o) is o, True),
    (TORUS, "Torus.minorRadius", lambda o: o.minorRadius, 0.25),
    (TORUS, "Torus.copy", lambda o: o.copy().majorRadius, 2.0),
    (ARC, "EllipticalArc3D.majorAxis", lambda o: o.majorAxis.asArray(), [1.0, 0.0, 0.0]),
    (ARC, "EllipticalArc3D.transformBy",
     lambda o: (o.transformBy(_turn()), [round(v, 12) for v in o.center.asArray()]),
     (True, [1.0, -1.0, 0.0])),
    (lambda ui: P(1, 2, 3), "Point3D.x", lambda o: o.x, 1.0),
    (lambda ui: V(1, 2, 3), "Vector3D.isEqualTo", lambda o: o.isEqualTo(V(1, 2, 3)), True),
    (lambda ui: ui, "UserInterface.workspaces", lambda o: o.workspaces.count > 0, True),
    (lambda ui: ui.workspaces, "Workspaces.itemById",
     lambda o: o.itemById("CAMEnvironment").id, "CAMEnvironment"),
    (lambda ui: ui.commandDefinitions, "CommandDefinitions.count", lambda o: o.count, 0),
    (lambda ui: core.ObjectCollection.create(), "ObjectCollection.item", lambda o: o.item(0),
     None),
    (_panel, "ToolbarPanel.isValid", lambda o: o.isValid, True),
    (_control, "CommandControl.isPromoted", lambda o: o.isPromoted, False),
    (_control, "CommandControl.deleteMe", lambda o: o.deleteMe(), True),
]


@pytest.mark.parametrize("make, member, use, gives", CASES, ids=[c[1] for c in CASES])
def test_a_shared_member_counts_and_faults_as_the_class_own(session, make, member, use, gives):
    obj = make(session.ui)
    sim.reset()
    sim.inject_fault(member, nth=2)
    assert use(obj) == gives
    with pytest.raises(HostFault, match=member):
        use(obj)
    assert sim.count(member) == 2
    sim.reset()


def test_the_same_member_of_two_classes_is_two_members():
    sim.reset()
    sim.inject_fault("Sphere.origin")
    cone, sphere = CONE(None), SPHERE(None)
    assert cone.origin.asArray() == [0.0, 0.0, 0.0]
    with pytest.raises(HostFault):
        sphere.origin
    assert (sim.count("Cone.origin"), sim.count("Sphere.origin")) == (1, 1)
    assert sim.count("Surface.origin") == 0
    sim.reset()


@pytest.mark.parametrize("write, refusal", [
    (lambda ui: setattr(_control(ui), "isVisible", 1), "CommandControl.isVisible: wrong type int"),
    (lambda ui: setattr(ui.createProgressDialog(), "isBackgroundTranslucent", "yes"),
     "isBackgroundTranslucent: wrong type str"),
    (lambda ui: setattr(ui.createProgressDialog(), "title", True),
     "ProgressDialog.title: expected <class 'str'>, got bool"),
    (lambda ui: ui.workspaces.itemById(7), "Workspaces.itemById: wrong type int"),
    (lambda ui: ui.commandDefinitions.item("0"), "CommandDefinitions.item: wrong type str"),
])
def test_a_refused_write_or_argument_names_its_member(session, write, refusal):
    with pytest.raises(TypeError) as refused:
        write(session.ui)
    assert str(refused.value) == refusal


def test_a_deleted_object_refuses_all_but_is_valid(session):
    control = _control(session.ui)
    panel = session.ui.workspaces.itemById("CAMEnvironment").toolbarPanels.itemById("Shared")
    assert panel.deleteMe() is True
    assert (panel.isValid, control.isValid) == (False, False)
    for use, text in [(lambda: panel.name, "ToolbarPanel: the panel was deleted"),
                      (lambda: control.id, "CommandControl: the control was deleted"),
                      (lambda: setattr(control, "isVisible", False),
                       "CommandControl: the control was deleted"),
                      (control.deleteMe, "CommandControl: the control was deleted")]:
        with pytest.raises(RuntimeError) as refused:
            use()
        assert str(refused.value) == text
