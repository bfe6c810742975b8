"""Fixtures of the simulated host's own tests: a fresh session with its own APPDATA."""

import os
import sys

import pytest

SIMHOST = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", "simhost"))
if SIMHOST not in sys.path:
    sys.path.insert(0, SIMHOST)

from sim.session import Session  # noqa: E402


@pytest.fixture
def appdata(tmp_path):
    path = tmp_path / "AppData"
    path.mkdir()
    return path


@pytest.fixture
def session(appdata):
    with Session(appdata) as s:
        yield s
        s.raise_problems()  # a question box nobody answered fails the test
