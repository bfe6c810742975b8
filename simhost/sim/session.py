"""A session of the simulated host: one application with its user interface, documents with
CAM setups, scripted answers to question boxes, and a driver that works a command's dialog
the way a user does.

    session = Session(tmp_path)                    # APPDATA is tmp_path from now on
    session.open_document("Plate", [SetupSpec("Setup1", [body], Matrix3D.create())])
    dialog = session.open_command("SomeCommand_v1")
    dialog.check("createTappingOps", True)
    dialog.ok()
    session.message_texts()

Creating a session resets the host's use counters and injected faults (``adsk._host.sim``),
so inject faults after it exists.
"""

import dataclasses
import os

import adsk
from adsk import cam, core
from adsk._host import sim

__all__ = ["Session", "SetupSpec", "CommandDriver", "UI_LAYOUTS"]

UI_LAYOUTS = ("default", "no_tab", "no_workspace")

_UNSET = object()


@dataclasses.dataclass
class SetupSpec:
    """What a setup is made of: its models (``adsk.fusion.BRepBody`` or ``Occurrence``
    objects) and its work coordinate system (an ``adsk.core.Matrix3D``)."""
    name: str
    models: list
    wcs: object
    is_active: bool = True


def _build_layout(ui, layout):
    if layout not in UI_LAYOUTS:
        raise ValueError(f"unknown ui_layout {layout!r}; one of {UI_LAYOUTS}")
    workspaces = ui._workspaces
    design = workspaces._add(core.Workspace("FusionSolidEnvironment", "Design"))
    solid = design._tabs._add(core.ToolbarTab("SolidTab", "Solid"))
    solid._panels._add(core.ToolbarPanel(solid._panels, "SolidCreatePanel", "Create"))
    if layout == "no_workspace":
        return
    manufacture = workspaces._add(core.Workspace("CAMEnvironment", "Manufacture"))
    for panel_id, name in (("CAMManagePanel", "Manage"), ("CAMInspectPanel", "Inspect")):
        manufacture._panels._add(core.ToolbarPanel(manufacture._panels, panel_id, name))
    tabs = [("CAMTurningTab", "Turning", ("CAMTurningPanel",))]
    if layout == "default":
        tabs.insert(0, ("CAMMillingTab", "Milling",
                        ("CAMJobPanel", "CAM2DPanel", "CAMDrillingPanel")))
    for tab_id, tab_name, panel_ids in tabs:
        tab = manufacture._tabs._add(core.ToolbarTab(tab_id, tab_name))
        for panel_id in panel_ids:
            tab._panels._add(core.ToolbarPanel(tab._panels, panel_id, panel_id[3:]))


_ANSWERS = {True: core.DialogResults.DialogYes, False: core.DialogResults.DialogNo,
            "yes": core.DialogResults.DialogYes, "no": core.DialogResults.DialogNo}


class Session:
    """One running simulated host.  ``appdata_dir`` becomes APPDATA for the process until
    ``close()`` (None leaves the environment alone).  ``ui_layout``: "default" (workspace
    "CAMEnvironment" with its "CAMMillingTab" tab), "no_tab" (the workspace without that
    tab) or "no_workspace"."""

    def __init__(self, appdata_dir, ui_layout="default", check_resources=True):
        sim.reset()
        self.ui = core.UserInterface(check_resources)
        _build_layout(self.ui, ui_layout)
        self.app = core.Application(self.ui)
        core._make_current(self.app)
        self._old_appdata = os.environ.get("APPDATA", _UNSET)
        self._set_appdata = appdata_dir is not None
        if self._set_appdata:
            os.environ["APPDATA"] = os.fspath(appdata_dir)
        self._toolpath_delay = ("polls", 0)
        self._do_events_start = adsk._do_events_total
        adsk._do_events_hook = None
        self.handler_errors = []   # every exception that escaped a handler's notify
        self._closed = False

    # --- lifetime -----------------------------------------------------------------------

    def close(self):
        """End the session: no application any more, APPDATA as it was."""
        if self._closed:
            return
        self._closed = True
        if core._current_application is self.app:
            core._make_current(None)
        adsk._do_events_hook = None
        if self._set_appdata:
            if self._old_appdata is _UNSET:
                os.environ.pop("APPDATA", None)
            else:
                os.environ["APPDATA"] = self._old_appdata

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # --- documents ----------------------------------------------------------------------

    def open_document(self, name, setups):
        """Open a document and make it active.  ``setups``: a list of ``SetupSpec`` for a
        document with a CAM product (an empty list: CAM without setups), or None for a
        document without a CAM product."""
        products = []
        if setups is not None:
            cam_product = cam.CAM()
            cam_product._toolpath_delay = self._toolpath_delay
            for spec in setups:
                if not isinstance(spec, SetupSpec):
                    raise TypeError(f"not a SetupSpec: {spec!r}")
                if not isinstance(spec.wcs, core.Matrix3D):
                    raise TypeError("SetupSpec.wcs must be an adsk.core.Matrix3D")
                cam_product._add_setup(spec.name, list(spec.models), spec.wcs,
                                       bool(spec.is_active))
            products.append(cam_product)
        return self.app._open_document(name, products)

    def close_document(self):
        doc = self.app._active_document
        if doc is None:
            raise RuntimeError("no active document to close")
        self.app._close_document(doc)

    @property
    def document(self):
        return self.app._active_document

    @property
    def cam(self):
        """The CAM product of the active document (None when there is none)."""
        doc = self.app._active_document
        if doc is None:
            return None
        for product in doc._products._items:
            if isinstance(product, cam.CAM):
                return product
        return None

    def _require_cam(self):
        product = self.cam
        if product is None:
            raise RuntimeError("the active document has no CAM product")
        return product

    def setup(self, name=None):
        """A setup of the active document by name (default: the first active one)."""
        for setup in self._require_cam()._setups._items:
            if (name is None and setup._is_active) or setup._name == name:
                return setup
        raise LookupError(f"no setup {name!r}")

    def setup_tree(self, name=None):
        """What is in a setup, as plain data: per item its name and strategy; folders
        with their "operations", operations with "tool" (its name), "parameters" (name ->
        expression, faces as lists) and "writes" (every write in order)."""
        return self.setup(name)._tree()

    # --- fault and timing controls ------------------------------------------------------

    def remove_parameter(self, strategy, name):
        """Operation inputs of ``strategy`` made from now on lack parameter ``name``."""
        del self._require_cam()._parameter_sets[strategy][name]

    def refuse_operation_add(self, nth=1):
        """The ``nth`` ``Operations.add`` call from now on (any collection of the active
        document) adds nothing and gives None."""
        if nth < 1:
            raise ValueError("nth counts from 1")
        product = self._require_cam()
        product._refused_adds.add(product._add_calls + nth)

    def delay_toolpaths(self, polls=None, do_events=None, never=False):
        """How generation requests made from now on complete: after ``polls`` reads of
        ``isGenerationCompleted`` that said false, after ``do_events`` calls of
        ``adsk.doEvents()``, or ``never``.  Default: complete at once."""
        if never:
            delay = ("never", 0)
        elif do_events is not None:
            delay = ("do_events", do_events)
        else:
            delay = ("polls", polls or 0)
        self._toolpath_delay = delay
        for doc in self.app._documents:
            for product in doc._products._items:
                if isinstance(product, cam.CAM):
                    product._toolpath_delay = delay

    @property
    def toolpath_requests(self):
        """The operations of every generation request, per request, in order."""
        out = []
        for doc in self.app._documents:
            for product in doc._products._items:
                if isinstance(product, cam.CAM):
                    out.extend(list(f._operations) for f in product._toolpath_requests)
        return out

    def cancel_progress_on_read(self, nth):
        """Progress dialogs made from now on report ``wasCancelled`` true from its ``nth``
        read on (None: never)."""
        self.ui._cancel_on_read = nth

    @property
    def progress_dialogs(self):
        return list(self.ui._progress_dialogs)

    def progress_log(self):
        """Per progress dialog: its shows (title, message, minimum, maximum, delay), every
        value assigned, how often it was hidden, whether it still shows."""
        return [{"shows": list(d._shows), "values": list(d._values), "hides": d._hides,
                 "showing": d._showing, "cancel_reads": d._cancel_reads}
                for d in self.ui._progress_dialogs]

    @property
    def do_events_count(self):
        return adsk._do_events_total - self._do_events_start

    def on_do_events(self, callback):
        """Call ``callback()`` at every ``adsk.doEvents()`` (None: stop)."""
        adsk._do_events_hook = callback

    # --- message boxes ------------------------------------------------------------------

    @property
    def message_boxes(self):
        """Every box shown, in order: records with text, title, buttons, icon (None for an
        argument that was not passed)."""
        return list(self.ui._message_boxes)

    def message_texts(self):
        return [box.text for box in self.ui._message_boxes]

    def clear_message_boxes(self):
        self.ui._message_boxes.clear()

    def answer_yes_no(self, answers):
        """Queue answers for the next Yes/No boxes: True/"yes" or False/"no" (or
        ``DialogResults`` values)."""
        for answer in answers:
            key = answer.lower() if isinstance(answer, str) else answer
            result = _ANSWERS.get(key) if isinstance(key, (bool, str)) else answer
            if result is None:
                raise ValueError(f"not an answer: {answer!r}")
            self.ui._answers.append(result)

    @property
    def pending_answers(self):
        return list(self.ui._answers)

    def raise_problems(self):
        """Raise the first host-side problem seen (a question box nobody scripted an
        answer for), even when the add-in caught it."""
        problems = self.ui._problems
        if problems:
            first = problems[0]
            problems.clear()
            raise first

    # --- commands -----------------------------------------------------------------------

    def command_definition(self, command_id):
        return self.ui._command_definitions._by_id.get(command_id)

    def panels(self, panel_id):
        """Every panel of that id in the CAM workspace: among the milling tab's panels and
        among the workspace's own."""
        found = []
        workspace = self.ui._workspaces._by_id.get("CAMEnvironment")
        if workspace is None:
            return found
        tab = workspace._tabs._by_id.get("CAMMillingTab")
        for panels in ([tab._panels] if tab else []) + [workspace._panels]:
            panel = panels._by_id.get(panel_id)
            if panel is not None:
                found.append(panel)
        return found

    def open_command(self, command_id):
        """Open a command as a click on its button does: fire its definition's
        commandCreated with a new command, and return a driver for the dialog."""
        definition = self.command_definition(command_id)
        if definition is None:
            raise LookupError(f"no command definition {command_id!r}")
        return CommandDriver(self, definition)

    def fire(self, event, args):
        """Call every handler of ``event`` with ``args`` as the host does.  An exception
        that escapes a handler is recorded in ``handler_errors`` and re-raised."""
        for handler in list(event._handlers):
            try:
                handler.notify(args)
            except BaseException as error:
                self.handler_errors.append(error)
                self.ui._problems.clear()
                raise
            self.raise_problems()


class CommandDriver:
    """The dialog of one opened command, worked like a user: each change fires the
    command's inputChanged (only when the input really changes, except ``click``).  Inputs
    are found by id at any level of the dialog; hidden or disabled inputs (or inputs in a
    hidden or disabled group) cannot be worked unless ``force=True``."""

    def __init__(self, session, definition):
        self.session = session
        self.command = core.Command(definition, session.ui)
        self.closed = False
        args = core.CommandCreatedEventArgs(definition._command_created, self.command)
        session.fire(definition._command_created, args)

    @property
    def inputs(self):
        return self.command._inputs

    def input(self, input_id):
        found = self.command._all_inputs.get(input_id)
        if found is None:
            raise LookupError(f"the dialog has no input {input_id!r}")
        return found

    def _usable(self, input_id, kind, force):
        if self.closed:
            raise RuntimeError("the dialog is closed")
        found = self.input(input_id)
        if not isinstance(found, kind):
            raise TypeError(f"{input_id!r} is a {type(found).__name__}, not {kind.__name__}")
        if not force and not found._reachable():
            raise RuntimeError(f"{input_id!r} is hidden or disabled")
        return found

    def _changed(self, changed):
        event = self.command._input_changed
        args = core.InputChangedEventArgs(event, changed, self.command._inputs)
        self.session.fire(event, args)

    def check(self, input_id, value=True, force=False):
        box = self._usable(input_id, core.BoolValueCommandInput, force)
        if not box._is_check_box:
            raise TypeError(f"{input_id!r} is a button; use click()")
        if box._value == bool(value):
            return False
        box._value = bool(value)
        self._changed(box)
        return True

    def select(self, input_id, item_name, force=False):
        drop_down = self._usable(input_id, core.DropDownCommandInput, force)
        for item in drop_down._list_items._items:
            if item._name == item_name:
                break
        else:
            raise LookupError(f"{input_id!r} has no item {item_name!r}")
        if drop_down._single_select():
            if item._selected:
                return False
            item._select()
        else:
            item._selected = not item._selected
        self._changed(drop_down)
        return True

    def type_text(self, input_id, text, force=False):
        field = self._usable(input_id, core.StringValueCommandInput, force)
        if field._read_only and not force:
            raise RuntimeError(f"{input_id!r} is read-only")
        if field._value == text:
            return False
        field._value = text
        self._changed(field)
        return True

    def set_value(self, input_id, number, force=False):
        field = self._usable(input_id, core.ValueCommandInput, force)
        if field._value == number:
            return False
        field._value, field._expression = float(number), None
        self._changed(field)
        return True

    def click(self, input_id, force=False):
        button = self._usable(input_id, core.BoolValueCommandInput, force)
        if button._is_check_box:
            button._value = not button._value
        self._changed(button)
        return True

    def ok(self):
        """Press OK: fire execute.  When the handlers leave ``isValidResult`` true the
        dialog closes (destroy fires); otherwise it stays open.  Returns the execute
        event's arguments."""
        if self.closed:
            raise RuntimeError("the dialog is closed")
        args = core.CommandEventArgs(self.command._execute, self.command)
        self.session.fire(self.command._execute, args)
        if args._is_valid_result:
            self._close()
        return args

    def cancel(self):
        if self.closed:
            raise RuntimeError("the dialog is closed")
        self._close()

    def _close(self):
        self.closed = True
        self.command._terminated = True
        args = core.CommandEventArgs(self.command._destroy, self.command)
        self.session.fire(self.command._destroy, args)
