"""The benchmarks' C floor (bench/c_floor, through bench/host_calls.py): it replays a recorded
run's host uses from C making exactly those uses, passes a host error on as that error, and
refuses a plan it could not replay safely."""
import sys

import pytest

import adsk.core
from adsk._host import HostFault, sim
from hosting import analysed, load_library
from sim import parts, toollibs
from testenv import ADDIN_DIR, REPO

sys.path.insert(0, str(REPO / "bench"))
import host_calls  # noqa: E402

c_floor = host_calls.load_c_floor(ADDIN_DIR)
if c_floor is None:
    raise RuntimeError(f"the build made no c_floor module beside {ADDIN_DIR}")


def replayed_from_c(events):
    """The uses the C floor of the recorded `events` makes, recorded."""
    floor = host_calls.Floor(events)
    from_c = host_calls.CFloor(c_floor, floor)
    return host_calls.recorded(lambda: from_c(floor.bind()))[0]


@pytest.fixture
def small_plate(orlet, session):
    """A setup of a plate with three holes of different kinds, and a run of its analysis."""
    plate = parts.plate(6.0, 3.0, 1.5)
    plate.hole(1.5, 1.5, [(0.66, None)])
    plate.hole(3.0, 1.5, [(1.1, 0.5), (0.66, None)])
    plate.hole(4.5, 1.5, [(parts.TAPPED_DIAMETERS["M6"], None)])
    setup, holes = analysed(orlet, session, plate)
    assert len(holes) == 3
    context = orlet._helper_get_cam_context(session.app)
    return setup, lambda: orlet._helper_analyze_all_holes(
        setup, setup.models, context["setup_z_axis"], context["modelToWcsTransform"],
        context["ui"])


def test_the_analysis_replayed_from_c_makes_its_uses(small_plate):
    events, _ = host_calls.recorded(small_plate[1])
    assert {"get", "call", "static", "iter", "next", "stop"} <= set(host_calls.kinds(events))
    assert host_calls.compare(events, replayed_from_c(events)) is None


def test_the_protocol_of_host_objects_replayed_from_c_makes_its_uses(small_plate):
    setup, _ = small_plate
    library = load_library([toollibs.drill(6.6)])

    def run():
        faces = setup.models.item(0).faces
        len(faces)
        not library  # noqa: B015
        first = faces[1]
        first == faces[0]  # noqa: B015
        hash(first)
        for _ in faces:
            break

    events, _ = host_calls.recorded(run)
    assert {"len", "bool", "getitem", "eq", "hash", "next"} <= set(host_calls.kinds(events))
    assert host_calls.compare(events, replayed_from_c(events)) is None


def test_the_job_phase_replayed_from_c_makes_its_uses(orlet):
    from bench_hole_making import STACKS, job_phase
    with job_phase(orlet, len(STACKS)) as run:
        run.addin()
        made = run.session.setup_tree()
        events = run.recorded_addin()
        assert {"set", "len"} <= set(host_calls.kinds(events))
        run.clear_setup()
        assert host_calls.compare(events, replayed_from_c(events)) is None
        assert run.session.setup_tree() == made


@pytest.mark.parametrize("member", ["BRepFace.geometry", "Point3D.transformBy"])
def test_a_host_error_during_the_replay_comes_out_as_itself(small_plate, member):
    events, _ = host_calls.recorded(small_plate[1])
    from_c = host_calls.CFloor(c_floor, host_calls.Floor(events))
    error = HostFault(f"failed in {member}")
    sim.inject_fault(member, nth=2, error=error)
    with pytest.raises(HostFault) as raised:
        from_c()
    assert raised.value is error
    sim.clear_faults()
    from_c()  # the plan itself is unharmed


# One use each: kind, name, receiver, result, nargs, args, nitems, items, ndie, dying.
GET, NEXT = c_floor.KINDS.index("get"), c_floor.KINDS.index("next")


@pytest.mark.parametrize("program, slots", [
    ([GET, 0, 1, -1, 0, 0, 0], 2),           # reads a slot nothing has filled
    ([NEXT, -1, 0, 1, 0, 0, 0], 2),          # draws from a constant, not an iterator it made
    ([GET, 0, 0, 1, 0, 0, 0, GET, 0, 0, 1, 0, 0, 0], 2),  # overwrites a value it holds
    ([GET, 0, 0, 1, 0, 0, 1, 5], 2),         # drops a slot past the end
    ([GET, 0, 0], 2),                        # ends inside a use
], ids=["empty slot", "not an iterator", "overwrite", "bad slot", "truncated"])
def test_a_plan_it_could_not_replay_is_refused(program, slots):
    with pytest.raises(ValueError):
        c_floor.Plan(program, ("x",), 1, slots)


def test_a_wrong_number_of_constants_is_refused():
    plan = c_floor.Plan([GET, 0, 0, -1, 0, 0, 0], ("x",), 1, 1)
    with pytest.raises(ValueError):
        plan(())
    assert plan((adsk.core.Point3D.create(1.0, 2.0, 3.0),)) is None
