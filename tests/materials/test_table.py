"""The built-in material table."""
import materials

TIER_DIAMETERS = [2, 4, 6, 10, 15, 20, 25, 30]


def test_table_names_and_order():
    names = list(materials._DEFAULT_MATERIAL_DB)
    assert len(names) == 28
    assert names[0] == "SS400 (Low Carbon Steel)"
    assert names[17] == "AL6061 (Al-Mg-Si)"
    assert names[-1] == "Hardwood"


def test_every_entry_has_the_shared_shape():
    for name, entry in materials._DEFAULT_MATERIAL_DB.items():
        assert list(entry) == ["Drilling", "Tapping", "Milling"], name
        assert list(entry["Drilling"]) == ["Vc", "fn_tiers"]
        assert list(entry["Tapping"]) == ["Vc", "fn_is_pitch"]
        assert list(entry["Milling"]) == ["Vc", "fz"]
        tiers = entry["Drilling"]["fn_tiers"]
        assert isinstance(tiers, list)
        assert [t[0] for t in tiers] == TIER_DIAMETERS
        assert all(type(t) is tuple and type(t[0]) is int and type(t[1]) is float for t in tiers)
        feeds = [t[1] for t in tiers]
        assert feeds == sorted(feeds), name
        assert entry["Tapping"]["fn_is_pitch"] is True
        for section in ("Drilling", "Tapping", "Milling"):
            assert type(entry[section]["Vc"]) is int
        assert type(entry["Milling"]["fz"]) is float


def test_one_row_in_full():
    assert materials._DEFAULT_MATERIAL_DB["POM (Delrin)"] == {
        "Drilling": {"Vc": 200, "fn_tiers": [(2, 0.08), (4, 0.18), (6, 0.27), (10, 0.36), (15, 0.45),
                                             (20, 0.54), (25, 0.63), (30, 0.75)]},
        "Tapping": {"Vc": 20, "fn_is_pitch": True},
        "Milling": {"Vc": 250, "fz": 0.15},
    }


def test_twin_materials_are_separate_objects():
    db = materials._DEFAULT_MATERIAL_DB
    a, b = db["SS316 (Marine)"], db["SS316L (Low Carbon)"]
    assert a == b
    assert a is not b
    assert a["Drilling"]["fn_tiers"] is not b["Drilling"]["fn_tiers"]


def test_table_is_built_afresh_at_every_load(python_subprocess, tmp_path):
    done = python_subprocess(
        "import sys, materials\n"
        "first = materials._DEFAULT_MATERIAL_DB\n"
        "first['ABS']['Drilling']['Vc'] = 1\n"
        "del sys.modules['materials']\n"
        "import materials\n"
        "print(materials._DEFAULT_MATERIAL_DB is first, materials._DEFAULT_MATERIAL_DB['ABS']['Drilling']['Vc'])\n",
        env={"APPDATA": str(tmp_path)})
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == ["False", "225"]
