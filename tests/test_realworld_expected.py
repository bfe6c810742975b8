"""The hand-worked hole tables of the real parts hold together: each names a part of the
corpus and every side, and each hole's type and thread size follow from its diameters."""
import json
from pathlib import Path

import pytest

import adsk  # noqa: F401  (the simulated host must be importable before the add-in)
import orlet
from testenv import REPO

TABLE = json.loads(Path(__file__).with_name("realworld_expected.json").read_text(encoding="utf-8"))
CORPUS_FOLDERS = (REPO / "tests" / "realworld", REPO.parent / "shared" / "realworld")
SIDES = ["+Z", "-Z", "+X", "-X", "+Y", "-Y"]


def thread_of(diameter_mm):
    for designation, row in orlet.THREAD_RANGES.items():
        if row[0] - 1e-5 <= diameter_mm <= row[1] + 1e-5:
            return designation
    return None


@pytest.mark.parametrize("name", sorted(TABLE["files"]))
def test_hand_table_holds_together(name):
    entry = TABLE["files"][name]
    assert any((folder / name).is_file() for folder in CORPUS_FOLDERS), name
    assert entry["how"].strip()
    assert list(entry["sides"]) == SIDES
    for side, holes in entry["sides"].items():
        positions = [tuple(hole["position_mm"]) for hole in holes]
        assert len(set(positions)) == len(positions), side
        for hole in holes:
            diameters = hole["diameters_mm"]
            assert diameters and all(wide > narrow for wide, narrow in zip(diameters, diameters[1:])), hole
            assert hole["type"] == ("Simple Hole" if len(diameters) == 1 else "Counterbore"), hole
            assert hole["thread"] == thread_of(diameters[-1]), hole
            assert isinstance(hole["through"], bool) and len(hole["position_mm"]) == 3, hole
