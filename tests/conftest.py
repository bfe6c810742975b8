"""Shared fixtures; the set-up itself is in testenv."""
import pytest

from testenv import run_python


@pytest.fixture
def python_subprocess():
    return run_python
