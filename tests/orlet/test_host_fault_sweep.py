"""Whatever host member fails, the add-in reports it and the host keeps running.

One fresh interpreter runs the whole sample job (start, the hole report, the hole-making run
with every job, stop) once to learn every host member it uses, then again for each of them
with that member failing on its first use, and again on its last.  A crash or a hang of the interpreter fails the
test; so does an error that escapes a handler, except where the handlers cannot report it
(obtaining the application or its user interface, or showing the failure box itself).
"""
import json
import textwrap

from testenv import ADDIN_DIR, SIMHOST_DIR

SWEEP = textwrap.dedent(f"""
    import json, os, sys, tempfile
    sys.path.insert(0, {str(SIMHOST_DIR)!r})
    sys.path.insert(0, {str(ADDIN_DIR)!r})
    import run_sample
    from adsk._host import sim
    from sim import partfile, toollibs
    from sim.session import Session
    import orlet

    MAY_ESCAPE = {{"Application.get", "Application.userInterface", "UserInterface.messageBox"}}

    def job(fault, nth=1):
        with tempfile.TemporaryDirectory() as appdata, Session(appdata) as session:
            toollibs.write_library(appdata, "Shop.json", run_sample.shop_library())
            session.open_document("Sample", partfile.load(run_sample.os.path.join(
                run_sample.HERE, "parts", "sample_plate.json")))
            if fault:
                sim.inject_fault(fault, nth=nth, error=RuntimeError("injected"))
            escaped = []
            def step(action):
                # A dialog the add-in could not build makes the driver itself complain
                # (no such input); only errors out of the add-in's own calls count.
                try:
                    action()
                except Exception as error:
                    if error in session.handler_errors or action in direct:
                        escaped.append(type(error).__name__ + ": " + str(error))
            start = lambda: orlet.start_addin(None)
            stop = lambda: orlet.stop_addin(None)
            direct = (start, stop)
            step(start)
            def report():
                session.open_command(run_sample.SEARCH_COMMAND).ok()
            step(report)
            def make():
                dialog = session.open_command(run_sample.DRILL_COMMAND)
                for box in ("createNormalDrillingOps", "createTappingOps", "createThreadCuttingOps",
                            "createBoreMillingOps", "createChamferOps"):
                    dialog.check(box, force=True)
                dialog.type_text("roughingDiaInput", "6", force=True)
                dialog.type_text("chamferSpotDrillDia", "12", force=True)
                dialog.ok()
            step(make)
            step(stop)
            return {{member: n for member, n in sim.by_member.items() if n}}, escaped

    uses, escaped = job(None)
    assert not escaped, escaped
    members = sorted(uses)
    problems = {{}}
    for member in members:
        for nth in sorted({{1, uses[member]}}):
            _, escaped = job(member, nth)
            if escaped and member not in MAY_ESCAPE:
                problems[f"{{member}}#{{nth}}"] = escaped
    print("RESULT " + json.dumps({{"members": len(members), "problems": problems}}))
""")


def test_a_failing_host_member_never_takes_the_host_down(python_subprocess, tmp_path):
    done = python_subprocess(SWEEP, env={"APPDATA": str(tmp_path)}, paths=[])
    assert done.returncode == 0, done.stderr[-3000:]
    result = json.loads(done.stdout.splitlines()[-1][len("RESULT "):])
    assert result["members"] > 100
    assert result["problems"] == {}
