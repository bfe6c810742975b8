"""Small helpers for building host scenes in the add-in tests."""
import adsk.core
from sim.session import SetupSpec


def open_setup(session, models, wcs=None, name="Setup1"):
    """Open a document whose one active setup holds `models`."""
    session.open_document("Part", [SetupSpec(name, list(models), wcs or adsk.core.Matrix3D.create())])
    return session.setup(name)
