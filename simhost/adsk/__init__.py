"""Simulated host package: ``adsk.core``, ``adsk.fusion``, ``adsk.cam`` and ``doEvents``."""

from . import core, fusion, cam  # noqa: F401  (order matters: cam builds on core)
from ._host import sim

# Every doEvents call since the package was loaded; delayed toolpath generation measures
# its progress against this counter.
_do_events_total = 0

# Called (without arguments) at every doEvents; a session or a test may set it to let the
# "host" do something while the add-in waits.
_do_events_hook = None


def doEvents():
    """Let the host process its pending events."""
    global _do_events_total
    sim._use("adsk.doEvents")
    _do_events_total += 1
    if _do_events_hook is not None:
        _do_events_hook()
