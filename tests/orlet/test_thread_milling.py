"""The thread-milling operations of the thread-cutting job."""

import adsk.cam
import adsk.core
import pytest
from adsk._host import sim
from sim import parts, toollibs

from hosting import load_library, open_setup

MATERIAL = {"Drilling": {"Vc": 20, "fn_tiers": [(10, 0.14)]}, "Milling": {"Vc": 150, "fz": 0.08}}

# Modelled diameters (cm) inside each thread's window.
M2, M10, M20 = 0.1623, 0.8526, 1.7519

TABLE_WRITES = ["holeMode", "circularFaces", "threadPitch", "pitchDiameterOffset",
                "threadingHand", "bottomHeight_mode", "bottomHeight_offset", "topHeight_mode",
                "topHeight_offset", "doMultiplePasses", "stepover"]


def mill(dia, pitch, name=None):
    return toollibs.thread_mill(dia, pitch, description=name)


def analysed(orlet, session, diameters):
    """A plate with one plain hole per diameter, in that order, and its analysis."""
    plate = parts.plate(40, 10, 2)
    for i, dia in enumerate(diameters):
        plate.hole(4 + 4 * i, 5, [(dia, None)])
    setup = open_setup(session, [plate.build()])
    context = orlet._helper_get_cam_context(session.app)
    holes = orlet._helper_analyze_all_holes(setup, setup.models, context["setup_z_axis"],
                                            context["modelToWcsTransform"], context["ui"])
    assert len(holes) == len(diameters)
    return setup, holes


def run(orlet, session, setup, holes, library):
    folder = orlet._get_folder_ops_list(setup, "Thread Cutting")
    return orlet._helper_create_thread_milling_ops(holes, setup, library, MATERIAL, session.ui,
                                                   folder)


def operations(session):
    [folder] = session.setup_tree()
    return folder["operations"]


def test_the_worked_example(orlet, session):
    setup, holes = analysed(orlet, session, [M20])
    library = load_library([
        mill(16, 2.5), mill(20, 2.5), mill(12, 2.5),
        mill(18, 1.5),                                # wider and fitting, but of another pitch
        toollibs.flat_end_mill(18),                   # not a thread mill
    ])
    ops = run(orlet, session, setup, holes, library)
    [op] = operations(session)
    assert [o.name for o in ops] == ["Thread (Mill) M20x2.5"]
    assert (op["strategy"], op["tool"]) == ("thread", library.item(0).name)
    params = op["parameters"]
    assert params["circularFaces"] == [holes[0]["tap_face"]]
    assert [name for name, _ in op["writes"][:11]] == TABLE_WRITES
    assert [params[name] for name in TABLE_WRITES if name != "circularFaces"] == [
        "'selection-faces'", "0.25 cm", "0.125 cm", "'right'", "'from hole bottom'", "0 mm",
        "'from hole top'", "0 mm", "true", "0.5 mm"]
    # Speeds come from the milling section: 150000 / (pi * 16) for the 16 mm mill.
    assert params["tool_spindleSpeed"] == "2984.0"
    assert session.message_boxes == []


def test_groups_follow_the_designation_text_and_keep_hole_order(orlet, session):
    setup, holes = analysed(orlet, session, [M10, M2, M10])
    library = load_library([mill(1.2, 0.4), mill(8, 1.5)])
    ops = run(orlet, session, setup, holes, library)
    assert [o.name for o in ops] == ["Thread (Mill) M10x1.5", "Thread (Mill) M2x0.4"]
    m10, m2 = operations(session)
    assert m10["parameters"]["circularFaces"] == [holes[0]["tap_face"], holes[2]["tap_face"]]
    assert m2["parameters"]["circularFaces"] == [holes[1]["tap_face"]]
    # The computed lengths are written unrounded.
    assert (m10["parameters"]["threadPitch"], m10["parameters"]["pitchDiameterOffset"]) == (
        "0.15 cm", "0.07500000000000001 cm")
    assert m2["parameters"]["pitchDiameterOffset"] == "0.020000000000000004 cm"
    assert session.message_boxes == []


@pytest.mark.parametrize("unfit_m20", [
    mill(20, 2.5),                                    # exactly as wide as the thread
    toollibs.thread_mill(16, 2.5, omit=("DC",)),      # no tool_diameter parameter
], ids=["as-wide", "no-diameter"])
def test_missing_and_unfit_mills_warn_and_the_rest_go_on(orlet, session, unfit_m20):
    setup, holes = analysed(orlet, session, [M2, M20, M10])
    library = load_library([unfit_m20, mill(1.2, 0.4)])
    ops = run(orlet, session, setup, holes, library)
    assert [o.name for o in ops] == ["Thread (Mill) M2x0.4"]
    assert session.message_texts() == [
        "Warning: No 'thread mill' tool found for Pitch 1.50 mm in selected library. "
        "Skipping M10x1.5.",
        "Warning: Found tools for Pitch 2.50 mm, but NONE are small enough to fit inside "
        "M20x2.5 (\u00f817.50 mm)."]


@pytest.mark.parametrize("mills, chosen", [
    ([6, 9.5], 0),          # the 9.5 mm mill is narrower than M10 but would plunge into the part
    ([8.5, 8.49], 1),       # exactly as wide as the 8.5 mm tap drill is too wide
    ([9.5, 8.5], None),
])
def test_the_mill_fits_the_tap_drill_of_its_thread(orlet, session, mills, chosen):
    setup, holes = analysed(orlet, session, [M10])
    library = load_library([mill(d, 1.5) for d in mills])
    ops = run(orlet, session, setup, holes, library)
    if chosen is None:
        assert ops.count == 0 and operations(session) == []
        assert session.message_texts() == [
            "Warning: Found tools for Pitch 1.50 mm, but NONE are small enough to fit inside "
            "M10x1.5 (\u00f88.50 mm)."]
    else:
        assert [op["tool"] for op in operations(session)] == [library.item(chosen).name]
        assert session.message_boxes == []


def test_the_widest_fitting_mill_wins_and_ties_keep_library_order(orlet, session):
    setup, holes = analysed(orlet, session, [M20])
    library = load_library([mill(12, 2.5, "small"), mill(16, 2.5, "first"),
                                      toollibs.thread_mill(19, 2.5, omit=("DC",)),
                                      mill(16, 2.5, "second")])
    run(orlet, session, setup, holes, library)
    assert [op["tool"] for op in operations(session)] == ["first"]


@pytest.mark.parametrize("missing", ["threadPitch", "pitchDiameterOffset"])
def test_an_input_without_a_thread_parameter_drops_every_group(orlet, session, missing):
    setup, holes = analysed(orlet, session, [M10, M2])
    library = load_library([mill(1.2, 0.4), mill(8, 1.5)])
    session.remove_parameter("thread", missing)
    ops = run(orlet, session, setup, holes, library)
    assert ops.count == 0 and operations(session) == []
    assert session.message_texts() == [f"Could not find API parameter '{missing}' for M10x1.5",
                                       f"Could not find API parameter '{missing}' for M2x0.4"]


def thread_hole(hole, designation, tap_drill_mm, nominal_mm, pitch_mm):
    return dict(hole, thread_designation=designation,
                thread_data=(0.0, 0.0, tap_drill_mm, nominal_mm, pitch_mm))


def test_only_a_negative_offset_is_refused(orlet, session):
    setup, [hole] = analysed(orlet, session, [M10])
    holes = [thread_hole(hole, "Mneg", 10.5, 10.0, 1.5),
             thread_hole(hole, "Mzero", 10.0, 10.0, 1.5)]
    library = load_library([mill(8, 1.5)])
    ops = run(orlet, session, setup, holes, library)
    assert [o.name for o in ops] == ["Thread (Mill) Mzero"]
    assert operations(session)[0]["parameters"]["pitchDiameterOffset"] == "0.0 cm"
    assert session.message_texts() == [
        "Error calculating offset for Mneg: Nominal Dia is smaller than Drill Dia."]


def test_a_refused_add_is_reported_and_the_next_group_made(orlet, session):
    setup, holes = analysed(orlet, session, [M10, M2])
    library = load_library([mill(1.2, 0.4), mill(8, 1.5)])
    folder = orlet._get_folder_ops_list(setup, "Thread Cutting")
    session.refuse_operation_add()
    ops = orlet._helper_create_thread_milling_ops(holes, setup, library, MATERIAL, session.ui,
                                                  folder)
    assert [o.name for o in ops] == ["Thread (Mill) M2x0.4"]
    assert session.message_texts() == ["Failed to create Thread Milling op for M10x1.5"]


@pytest.mark.parametrize("keep", [
    lambda holes: [],
    lambda holes: [dict(holes[0], thread_data=None), dict(holes[1], tap_face=None)],
], ids=["empty", "nothing-tapped"])
def test_nothing_to_mill_gives_an_empty_collection_without_a_query(orlet, session, keep):
    setup, holes = analysed(orlet, session, [M10, M2])
    library = load_library([mill(8, 1.5)])
    before = sim.count("ToolLibrary.createQuery")
    ops = run(orlet, session, setup, keep(holes), library)
    assert isinstance(ops, adsk.core.ObjectCollection) and ops.count == 0
    assert sim.count("ToolLibrary.createQuery") == before
    assert session.message_boxes == []


def test_failures_reach_the_caller_and_earlier_operations_stay(orlet, session):
    setup, holes = analysed(orlet, session, [M10, M2])
    library = load_library([mill(1.2, 0.4), mill(8, 1.5)])
    sim.inject_fault("ToolLibrary.createQuery", nth=2, error=RuntimeError("library offline"))
    with pytest.raises(RuntimeError, match="library offline"):
        run(orlet, session, setup, holes, library)
    assert [op["name"] for op in operations(session)] == ["Thread (Mill) M10x1.5"]
    assert session.message_boxes == []


@pytest.mark.parametrize("breakage, error", [
    ("stepover", AttributeError),                     # a parameter written without a test
    ("record", KeyError),                             # a hole record without its designation
])
def test_unreported_problems_raise(orlet, session, breakage, error):
    setup, holes = analysed(orlet, session, [M10])
    library = load_library([mill(8, 1.5)])
    if breakage == "record":
        holes = [{k: v for k, v in holes[0].items() if k != "thread_designation"}]
    else:
        session.remove_parameter("thread", breakage)
    with pytest.raises(error):
        run(orlet, session, setup, holes, library)
    assert operations(session) == [] and session.message_boxes == []
