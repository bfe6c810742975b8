"""Geometry values of the simulated host: the matrix maths the hole analysis relies on."""

import math

import pytest

import adsk.core
from adsk._host import sim

P = adsk.core.Point3D.create
V = adsk.core.Vector3D.create


def coordinate_system(origin, x, y, z):
    m = adsk.core.Matrix3D.create()
    assert m.setWithCoordinateSystem(P(*origin), V(*x), V(*y), V(*z)) is True
    return m


def xyz(p):
    return (p.x, p.y, p.z)


def close(a, b):
    return all(math.isclose(u, v, abs_tol=1e-12) for u, v in zip(a, b))


# Origin at a plate corner, turned 90 degrees about Z: work X is model +Y, work Y model -X.
ROTATED = ((20.0, 0.0, 1.5), (0.0, 1.0, 0.0), (-1.0, 0.0, 0.0), (0.0, 0.0, 1.0))


@pytest.mark.parametrize("work, model", [
    ((0.0, 0.0, 0.0), (20.0, 0.0, 1.5)),
    ((2.0, 18.0, 0.0), (2.0, 2.0, 1.5)),
    ((1.0, 2.0, -1.5), (18.0, 1.0, 0.0)),
])
def test_coordinate_system_maps_work_to_model_and_inverse_back(work, model):
    wcs = coordinate_system(*ROTATED)
    p = P(*work)
    assert p.transformBy(wcs) is True
    assert close(xyz(p), model)
    to_work = wcs.copy()
    assert to_work.invert() is True
    q = P(*model)
    q.transformBy(to_work)
    assert close(xyz(q), work)
    # the copy was inverted, not the original
    r = P(*work)
    r.transformBy(wcs)
    assert close(xyz(r), model)


def test_get_as_coordinate_system_gives_the_four_values_set():
    wcs = coordinate_system(*ROTATED)
    values = wcs.getAsCoordinateSystem()
    assert isinstance(values, tuple) and len(values) == 4
    origin, x, y, z = values
    assert isinstance(origin, adsk.core.Point3D) and isinstance(z, adsk.core.Vector3D)
    assert [xyz(v) for v in values] == [tuple(t) for t in ROTATED]


def test_vectors_ignore_translation_points_do_not():
    m = adsk.core.Matrix3D.create()
    m.setToRotation(math.pi / 2, V(0, 0, 1), P(0, 0, 0))
    m.translation = V(5, 0, 0)
    v, p = V(1, 0, 0), P(1, 0, 0)
    v.transformBy(m)
    p.transformBy(m)
    assert close(xyz(v), (0, 1, 0))
    assert close(xyz(p), (5, 1, 0))


def test_transform_by_applies_this_matrix_first():
    rotate = adsk.core.Matrix3D.create()
    rotate.setToRotation(math.pi / 2, V(0, 0, 1), P(0, 0, 0))
    shift = adsk.core.Matrix3D.create()
    shift.translation = V(10, 0, 0)
    m = rotate.copy()
    m.transformBy(shift)          # rotate, then shift
    p = P(1, 0, 0)
    p.transformBy(m)
    assert close(xyz(p), (10, 1, 0))


def test_invert_of_a_singular_matrix_fails_and_keeps_it():
    m = coordinate_system((1, 2, 3), (1, 0, 0), (1, 0, 0), (0, 0, 1))
    before = m.asArray()
    assert m.invert() is False
    assert m.asArray() == before


def test_copies_are_independent():
    p = P(1, 2, 3)
    q = p.copy()
    q.x = 9
    assert p.x == 1
    circle = adsk.core.Circle3D.createByCenter(P(1, 2, 3), V(0, 0, 1), 0.5)
    centre = circle.center
    centre.transformBy(coordinate_system(*ROTATED))
    assert xyz(circle.center) == (1, 2, 3)


def test_vector_maths():
    v = V(3, 4, 0)
    assert v.length == 5
    assert v.dotProduct(V(1, 1, 1)) == 7
    assert v.normalize() is True and close(xyz(v), (0.6, 0.8, 0))
    assert xyz(V(1, 0, 0).crossProduct(V(0, 1, 0))) == (0, 0, 1)
    assert V(0, 0, 0).normalize() is False


def test_cast_gives_the_object_or_none():
    cyl = adsk.core.Cylinder.create(P(0, 0, 0), V(0, 0, 2), 0.25)
    circle = adsk.core.Circle3D.createByCenter(P(0, 0, 0), V(0, 0, 1), 0.25)
    assert adsk.core.Cylinder.cast(cyl) is cyl
    assert adsk.core.Cylinder.cast(circle) is None
    assert adsk.core.Cylinder.cast(None) is None
    assert adsk.core.Circle3D.cast(circle) is circle
    assert adsk.core.Circle3D.cast(cyl) is None
    assert cyl.surfaceType == adsk.core.SurfaceTypes.CylinderSurfaceType
    assert circle.curveType == adsk.core.Curve3DTypes.Circle3DCurveType
    assert xyz(cyl.axis) == (0, 0, 1)            # axes are unit vectors


def test_members_are_strict_counted_and_can_fault():
    sim.reset()
    m = adsk.core.Matrix3D.create()
    with pytest.raises(TypeError):
        adsk.core.Point3D.create(x=1.0)
    with pytest.raises(AttributeError):
        m.inverse                                  # noqa: B018 (no such member)
    with pytest.raises(AttributeError):
        P(1, 2, 3).w = 4
    sim.inject_fault("Matrix3D.invert", nth=2)
    assert m.invert() is True
    with pytest.raises(RuntimeError):
        m.invert()
    assert sim.count("Matrix3D.invert") == 2
    assert sim.count("Matrix3D.create") == 1
    sim.reset()
