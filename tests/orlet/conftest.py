"""A fresh simulated host per test, with the add-in module loaded from the staged folder."""
import pytest

import adsk  # noqa: F401  (the simulated host must be importable before the add-in)
import orlet as _orlet
from sim.session import Session

START_STATE = {"_commandInputs": dict, "_handlers": list, "_tool_lib_paths": dict}


@pytest.fixture
def orlet():
    """The add-in module with its state as a fresh load leaves it."""
    for name, make in START_STATE.items():
        setattr(_orlet, name, make())
    _orlet._material_manager_state = {"merged_db": None, "default_db_keys": None, "user_db": None}
    return _orlet


@pytest.fixture
def session(tmp_path):
    with Session(tmp_path / "appdata") as running:
        yield running


@pytest.fixture
def make_session(tmp_path):
    """A session with another user-interface layout ("no_tab", "no_workspace")."""
    made = []

    def make(ui_layout="default"):
        running = Session(tmp_path / "appdata", ui_layout=ui_layout)
        made.append(running)
        return running

    yield make
    for running in made:
        running.close()
