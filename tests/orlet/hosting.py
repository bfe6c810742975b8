"""Small helpers for building host scenes in the add-in tests."""
import os

import adsk.cam
import adsk.core
from sim import toollibs
from sim.session import SetupSpec


def open_setup(session, models, wcs=None, name="Setup1"):
    """Open a document whose one active setup holds `models`."""
    session.open_document("Part", [SetupSpec(name, list(models), wcs or adsk.core.Matrix3D.create())])
    return session.setup(name)


def analysed(orlet, session, plate):
    """Open a setup of the built plate and analyse it as the commands do: (setup, holes)."""
    setup = open_setup(session, [plate.build()])
    context = orlet._helper_get_cam_context(session.app)
    holes = orlet._helper_analyze_all_holes(setup, setup.models, context["setup_z_axis"],
                                            context["modelToWcsTransform"], context["ui"])
    return setup, holes


def load_library(tools, name="Shop.json"):
    """Write a tool library under the session's APPDATA and load it as the run does."""
    toollibs.write_library(os.environ["APPDATA"], name, tools)
    url = adsk.core.URL.create("toollibraryroot://Local/" + name)
    return adsk.cam.CAMManager.get().libraryManager.toolLibraries.toolLibraryAtURL(url)
