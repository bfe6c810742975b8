"""DORVIN TOOLS add-in entry point: hands the host's run/stop on to the orlet module."""

import os
import sys
import traceback

_HERE = os.path.dirname(os.path.abspath(__file__))
if _HERE not in sys.path:
    sys.path.insert(0, _HERE)

_orlet = None


def _report(text):
    try:
        import adsk.core
        ui = adsk.core.Application.get().userInterface
    except Exception:
        ui = None
    if ui:
        try:
            ui.messageBox(text)
            return
        except Exception:
            pass
    print(text)


def run(context):
    global _orlet
    try:
        import orlet
    except Exception:
        _report("DORVIN TOOLS could not be loaded:\n" + traceback.format_exc())
        return
    _orlet = orlet
    orlet.start_addin(context)


def stop(context):
    orlet = _orlet or sys.modules.get("orlet")
    if orlet is not None:
        orlet.stop_addin(context)
