"""``adsk.core`` of the simulated host: application, documents, user interface, commands,
command inputs, events, progress dialog and the small value types.

Objects are made by the host itself (the session or another host object); their
constructors take private state and are not part of the host API.  Public members follow
the host's names and take positional arguments only; a look-up that finds nothing gives
None.  Everything a test wants to inspect afterwards is kept in underscore attributes or
offered by ``sim.session``.
"""

import collections
import os
import re

from ._host import HostObject, _require, cast_member, field, host_class, member
from ._geometry import *  # noqa: F401,F403  (Point3D, Matrix3D, SurfaceTypes, ...)
from ._geometry import __all__ as _geometry_names

__all__ = list(_geometry_names) + [
    "Application", "Document", "Documents", "Products", "Product",
    "UserInterface", "MessageBoxButtonTypes", "MessageBoxIconTypes", "DialogResults",
    "DropDownStyles", "ValueTypes", "ValueInput", "ObjectCollection", "URL",
    "CommandDefinitions", "CommandDefinition", "Workspaces", "Workspace",
    "ToolbarTabs", "ToolbarTab", "ToolbarPanels", "ToolbarPanel", "ToolbarControls",
    "CommandControl", "Event", "CommandCreatedEvent", "CommandEvent", "InputChangedEvent",
    "CommandCreatedEventHandler", "CommandEventHandler", "InputChangedEventHandler",
    "CommandCreatedEventArgs", "CommandEventArgs", "InputChangedEventArgs",
    "Command", "CommandInputs", "CommandInput", "ImageCommandInput",
    "TextBoxCommandInput", "DropDownCommandInput", "ListItems", "ListItem",
    "BoolValueCommandInput", "StringValueCommandInput", "ValueCommandInput",
    "GroupCommandInput", "ProgressDialog", "UnscriptedDialogError",
]


class UnscriptedDialogError(AssertionError):
    """A question box was shown that the test gave no answer for."""


def _drop(items, item):
    """Remove ``item`` itself (not an equal one) from the list ``items``: whether it was
    there."""
    for i, existing in enumerate(items):
        if existing is item:
            del items[i]
            return True
    return False


def _index(items, index, what):
    _require(index, int, f"{what}.item")
    if 0 <= index < len(items):
        return items[index]
    return None


class _Sequence:
    """Python protocol of a host collection (len, iteration, indexing) over ``_items``;
    these are not host members and are not counted."""

    def __len__(self):
        return len(self._items)

    def __iter__(self):
        return iter(list(self._items))

    def __getitem__(self, index):
        return self._items[index]


def _item(cls, key):
    what = cls.__name__

    def item(self, index):
        return _index(self._items, index, what)
    return item


def _item_by_id(cls, key):
    def itemById(self, id):
        _require(id, str, key)
        return self._by_id.get(id)
    return itemById


class _Listed(_Sequence):
    """A host collection's ``count`` and ``item(index)`` (None out of range)."""

    @property
    def count(self):
        return len(self._items)

    item = member(_item)


class _Keyed(_Listed):
    """A collection whose items are found by their ``_id`` too (``itemById``), kept in
    ``_by_id`` beside ``_items``."""

    def __init__(self):
        self._items = []
        self._by_id = {}

    itemById = member(_item_by_id)

    def _add(self, item):
        self._items.append(item)
        self._by_id[item._id] = item
        return item

    def _remove(self, item):
        self._items.remove(item)
        del self._by_id[item._id]


class _Deletable:
    """An object the add-in can delete, which its ``_owner`` then forgets: afterwards every
    member but ``isValid`` refuses with the text ``_deleted``."""

    _deleted = None

    def _check(self):
        if not self._valid:
            raise RuntimeError(self._deleted)

    isValid = field("_valid")

    def deleteMe(self):
        self._check()
        self._owner._remove(self)
        self._valid = False
        self._forget()
        return True

    def _forget(self):
        pass  # what else goes with the object


# --- enumerations --------------------------------------------------------------------------

class MessageBoxButtonTypes:
    OKButtonType = 0
    OKCancelButtonType = 1
    RetryCancelButtonType = 2
    YesNoButtonType = 3
    YesNoCancelButtonType = 4


class MessageBoxIconTypes:
    NoIconIconType = 0
    QuestionIconType = 1
    InformationIconType = 2
    WarningIconType = 3
    CriticalIconType = 4


class DialogResults:
    # Values of their own, so that a result compared with a button type never matches.
    DialogError = -1
    DialogOK = 10
    DialogCancel = 11
    DialogYes = 12
    DialogNo = 13


class DropDownStyles:
    LabeledIconDropDownStyle = 0
    CheckBoxDropDownStyle = 1
    TextListDropDownStyle = 2


class ValueTypes:
    ObjectValueType = 0
    StringValueType = 1
    RealValueType = 2
    BooleanValueType = 3


_BUTTON_TYPES = set(vars(MessageBoxButtonTypes)[k] for k in vars(MessageBoxButtonTypes)
                    if k.endswith("Type"))
_ICON_TYPES = set(vars(MessageBoxIconTypes)[k] for k in vars(MessageBoxIconTypes)
                  if k.endswith("Type"))
_DROP_DOWN_STYLES = set(vars(DropDownStyles)[k] for k in vars(DropDownStyles)
                        if k.endswith("Style"))


# --- small value types ---------------------------------------------------------------------

@host_class
class ValueInput(HostObject):
    def __init__(self, value_type, value):
        self._type = value_type
        self._value = value

    @staticmethod
    def createByReal(realValue):
        _require(realValue, (int, float), "ValueInput.createByReal")
        return ValueInput(ValueTypes.RealValueType, float(realValue))

    @staticmethod
    def createByString(stringValue):
        _require(stringValue, str, "ValueInput.createByString")
        return ValueInput(ValueTypes.StringValueType, stringValue)

    @staticmethod
    def createByBoolean(booleanValue):
        _require(booleanValue, bool, "ValueInput.createByBoolean")
        return ValueInput(ValueTypes.BooleanValueType, booleanValue)

    @staticmethod
    def createByObject(objectValue):
        if objectValue is None:
            raise TypeError("ValueInput.createByObject: None")
        return ValueInput(ValueTypes.ObjectValueType, objectValue)

    valueType = field("_type")

    @property
    def realValue(self):
        return self._value if self._type == ValueTypes.RealValueType else 0.0

    @property
    def stringValue(self):
        return self._value if self._type == ValueTypes.StringValueType else ""

    @property
    def booleanValue(self):
        return self._value if self._type == ValueTypes.BooleanValueType else False

    @property
    def objectValue(self):
        return self._value if self._type == ValueTypes.ObjectValueType else None

    def __repr__(self):
        return f"<adsk ValueInput {self._value!r}>"


@host_class
class ObjectCollection(_Listed, HostObject):
    def __init__(self, items=()):
        self._items = list(items)

    @staticmethod
    def create():
        return ObjectCollection()

    def add(self, item):
        if item is None:
            raise TypeError("ObjectCollection.add: None")
        self._items.append(item)
        return True

    def clear(self):
        self._items.clear()
        return True

    def removeByIndex(self, index):
        _require(index, int, "ObjectCollection.removeByIndex")
        if 0 <= index < len(self._items):
            del self._items[index]
            return True
        return False

    def removeByItem(self, item):
        return _drop(self._items, item)

    def find(self, item, startIndex=0):
        for i in range(startIndex, len(self._items)):
            if self._items[i] is item:
                return i
        return -1

    def contains(self, item):
        return any(existing is item for existing in self._items)


@host_class
class URL(HostObject):
    def __init__(self, text):
        self._text = text

    @staticmethod
    def create(url):
        _require(url, str, "URL.create")
        return URL(url)

    def toString(self):
        return self._text

    @property
    def leafName(self):
        return self._text.rstrip("/").rsplit("/", 1)[-1]

    def __repr__(self):
        return f"<adsk URL {self._text!r}>"


# --- events --------------------------------------------------------------------------------

class _EventHandler:
    """Base of the handler classes that an add-in derives from; the host calls
    ``notify(args)``.  Not a strict host object: subclasses may keep their own state."""

    def __init__(self):
        pass

    def notify(self, args):
        pass


class CommandCreatedEventHandler(_EventHandler):
    pass


class CommandEventHandler(_EventHandler):
    pass


class InputChangedEventHandler(_EventHandler):
    pass


@host_class
class Event(HostObject):
    _handler_base = _EventHandler

    def __init__(self, name, sender):
        self._name = name
        self._sender = sender
        self._handlers = []

    name = field("_name")
    sender = field("_sender")

    def add(self, handler):
        if not isinstance(handler, self._handler_base):
            raise TypeError(f"{self._name}.add: handler must derive from "
                            f"adsk.core.{self._handler_base.__name__}")
        self._handlers.append(handler)
        return True

    def remove(self, handler):
        return _drop(self._handlers, handler)


@host_class
class CommandCreatedEvent(Event):
    _handler_base = CommandCreatedEventHandler


@host_class
class CommandEvent(Event):
    _handler_base = CommandEventHandler


@host_class
class InputChangedEvent(Event):
    _handler_base = InputChangedEventHandler


class _CommandArgs:
    """What the arguments of a command's events hold: the event fired and the command."""

    def __init__(self, event, command):
        self._event = event
        self._command = command

    command = field("_command")
    firingEvent = field("_event")


@host_class
class CommandCreatedEventArgs(_CommandArgs, HostObject):
    pass


@host_class
class CommandEventArgs(_CommandArgs, HostObject):
    def __init__(self, event, command):
        super().__init__(event, command)
        self._is_valid_result = True
        self._execute_failed = False
        self._execute_failed_message = ""

    isValidResult = field("_is_valid_result", bool)
    executeFailed = field("_execute_failed", bool)
    executeFailedMessage = field("_execute_failed_message", str, what="executeFailedMessage")


@host_class
class InputChangedEventArgs(HostObject):
    def __init__(self, event, changed_input, inputs):
        self._event = event
        self._input = changed_input
        self._inputs = inputs

    cast = cast_member
    input = field("_input")
    inputs = field("_inputs")
    firingEvent = field("_event")


# --- application and documents -------------------------------------------------------------

_current_application = None


@host_class
class Product(HostObject):
    _product_type = ""

    productType = field("_product_type")


@host_class
class Products(_Listed, HostObject):
    def __init__(self, products):
        self._items = list(products)

    def itemByProductType(self, productType):
        _require(productType, str, "Products.itemByProductType")
        for product in self._items:
            if product._product_type == productType:
                return product
        return None


@host_class
class Document(HostObject):
    def __init__(self, app, name, products):
        self._app = app
        self._name = name
        self._products = Products(products)
        self._is_open = True
        for product in products:
            product._document = self

    name = field("_name")
    products = field("_products")

    @property
    def isActive(self):
        return self._app._active_document is self

    isValid = field("_is_open")

    def activate(self):
        if not self._is_open:
            raise RuntimeError("Document.activate: the document is closed")
        self._app._active_document = self
        return True

    def close(self, saveChanges=False):
        _require(saveChanges, bool, "Document.close")
        self._app._close_document(self)
        return True


@host_class
class Documents(_Listed, HostObject):
    def __init__(self, items):
        self._items = items  # shared with the application


@host_class
class Application(HostObject):
    def __init__(self, ui):
        self._ui = ui
        self._documents = []
        self._active_document = None
        self._cam_manager = None  # made by adsk.cam on first use

    @staticmethod
    def get():
        return _current_application

    userInterface = field("_ui")
    activeDocument = field("_active_document")

    @property
    def documents(self):
        return Documents(self._documents)

    def _open_document(self, name, products):
        doc = Document(self, name, products)
        self._documents.append(doc)
        self._active_document = doc
        return doc

    def _close_document(self, doc):
        if not doc._is_open:
            raise RuntimeError("Document.close: the document is already closed")
        doc._is_open = False
        self._documents.remove(doc)
        if self._active_document is doc:
            self._active_document = None


def _make_current(app):
    """Make ``app`` the one application of the process (None: no host running)."""
    global _current_application
    _current_application = app


# --- user interface ------------------------------------------------------------------------

MessageBoxRecord = collections.namedtuple("MessageBoxRecord", "text title buttons icon")


@host_class
class UserInterface(HostObject):
    def __init__(self, check_resources=True):
        self._check_resources = check_resources
        self._message_boxes = []
        self._answers = collections.deque()
        self._problems = []
        self._progress_dialogs = []
        self._cancel_on_read = None
        self._command_definitions = CommandDefinitions(self)
        self._workspaces = Workspaces()

    def messageBox(self, text, title=None, buttons=None, icon=None):
        # Arguments left out are recorded as None, so a test can tell "no title" from "".
        _require(text, str, "UserInterface.messageBox text")
        if title is not None:
            _require(title, str, "UserInterface.messageBox title")
        if buttons is not None:
            _require(buttons, int, "UserInterface.messageBox buttons")
            if buttons not in _BUTTON_TYPES:
                raise ValueError("UserInterface.messageBox: unknown button type")
        if icon is not None:
            _require(icon, int, "UserInterface.messageBox icon")
            if icon not in _ICON_TYPES:
                raise ValueError("UserInterface.messageBox: unknown icon type")
        self._message_boxes.append(MessageBoxRecord(text, title, buttons, icon))
        if buttons in (MessageBoxButtonTypes.YesNoButtonType,
                       MessageBoxButtonTypes.YesNoCancelButtonType):
            if not self._answers:
                problem = UnscriptedDialogError(
                    f"question box without a scripted answer: {title!r}: {text!r}")
                self._problems.append(problem)
                raise problem
            return self._answers.popleft()
        # Plain boxes, and the OK/Cancel kinds nobody scripts: the user presses OK.
        return DialogResults.DialogOK

    commandDefinitions = field("_command_definitions")
    workspaces = field("_workspaces")

    def createProgressDialog(self):
        dialog = ProgressDialog(self._cancel_on_read)
        self._progress_dialogs.append(dialog)
        return dialog

    def _resource_problem(self, path, want_dir):
        # The host loads icons and images when the input is made; a wrong path fails there.
        if not self._check_resources or path == "":
            return None
        ok = os.path.isdir(path) if want_dir else os.path.isfile(path)
        return None if ok else f"resource not found: {path}"


@host_class
class ProgressDialog(HostObject):
    def __init__(self, cancel_on_read):
        self._cancel_on_read = cancel_on_read  # n: wasCancelled turns true at its n-th read
        self._cancel_reads = 0
        self._cancelled = False
        self._showing = False
        self._shows = []      # (title, message, minimum, maximum, delay) per show
        self._values = []     # every progressValue assigned, in order
        self._hides = 0
        self._title = ""
        self._message = ""
        self._minimum = 0
        self._maximum = 100
        self._value = 0
        self._cancel_button_text = "Cancel"
        self._is_background_translucent = False
        self._is_cancel_button_shown = True

    def show(self, title, message, minimumValue, maximumValue, delay=0):
        _require(title, str, "ProgressDialog.show title")
        _require(message, str, "ProgressDialog.show message")
        _require(minimumValue, int, "ProgressDialog.show minimumValue")
        _require(maximumValue, int, "ProgressDialog.show maximumValue")
        _require(delay, int, "ProgressDialog.show delay")
        if minimumValue > maximumValue:
            raise ValueError("ProgressDialog.show: minimum above maximum")
        self._title, self._message = title, message
        self._minimum, self._maximum = minimumValue, maximumValue
        self._value = minimumValue
        self._showing = True
        self._shows.append((title, message, minimumValue, maximumValue, delay))
        return True

    def hide(self):
        self._showing = False
        self._hides += 1
        return True

    isShowing = field("_showing")

    @property
    def wasCancelled(self):
        self._cancel_reads += 1
        if self._cancel_on_read is not None and self._cancel_reads >= self._cancel_on_read:
            self._cancelled = True
        return self._cancelled

    @property
    def progressValue(self):
        return self._value

    @progressValue.setter
    def progressValue(self, value):
        self._value = _require(value, int, "ProgressDialog.progressValue")
        self._values.append(value)

    title = field("_title", str)
    message = field("_message", str)
    minimumValue = field("_minimum")
    maximumValue = field("_maximum")
    cancelButtonText = field("_cancel_button_text", str)
    isBackgroundTranslucent = field("_is_background_translucent", bool,
                                    what="isBackgroundTranslucent")
    isCancelButtonShown = field("_is_cancel_button_shown", bool, what="isCancelButtonShown")


# --- command definitions, workspaces, toolbars ---------------------------------------------

@host_class
class CommandDefinitions(_Keyed, HostObject):
    def __init__(self, ui):
        super().__init__()
        self._ui = ui

    def addButtonDefinition(self, id, name, tooltip, resourceFolder=""):
        _require(id, str, "addButtonDefinition id")
        _require(name, str, "addButtonDefinition name")
        _require(tooltip, str, "addButtonDefinition tooltip")
        _require(resourceFolder, str, "addButtonDefinition resourceFolder")
        if not id:
            raise RuntimeError("addButtonDefinition: empty id")
        if id in self._by_id:
            raise RuntimeError(f"addButtonDefinition: a definition '{id}' already exists")
        problem = self._ui._resource_problem(resourceFolder, want_dir=True)
        if problem:
            raise RuntimeError(f"addButtonDefinition: {problem}")
        return self._add(CommandDefinition(self, id, name, tooltip, resourceFolder))


@host_class
class CommandDefinition(_Deletable, HostObject):
    _deleted = "CommandDefinition: the definition was deleted"

    def __init__(self, owner, id, name, tooltip, resource_folder):
        self._owner = owner
        self._id = id
        self._name = name
        self._tooltip = tooltip
        self._resource_folder = resource_folder
        self._valid = True
        self._command_created = CommandCreatedEvent("commandCreated", self)

    id = field("_id", guarded=True)
    name = field("_name", guarded=True)
    tooltip = field("_tooltip", guarded=True)
    resourceFolder = field("_resource_folder", guarded=True)
    commandCreated = field("_command_created", guarded=True)


@host_class
class Workspaces(_Keyed, HostObject):
    """The user interface's workspaces."""


@host_class
class Workspace(HostObject):
    def __init__(self, id, name):
        self._id = id
        self._name = name
        self._tabs = ToolbarTabs()
        self._panels = ToolbarPanels(self)

    id = field("_id")
    name = field("_name")
    toolbarTabs = field("_tabs")
    toolbarPanels = field("_panels")


@host_class
class ToolbarTabs(_Keyed, HostObject):
    """A workspace's toolbar tabs."""


@host_class
class ToolbarTab(HostObject):
    def __init__(self, id, name):
        self._id = id
        self._name = name
        self._panels = ToolbarPanels(self)

    id = field("_id")
    name = field("_name")
    toolbarPanels = field("_panels")


@host_class
class ToolbarPanels(_Keyed, HostObject):
    def __init__(self, owner):
        super().__init__()
        self._owner = owner

    def __bool__(self):
        # The add-in tests the list for truth to see that it exists, empty or not.
        return True

    def add(self, id, name, positionID="", isBefore=True):
        _require(id, str, "ToolbarPanels.add id")
        _require(name, str, "ToolbarPanels.add name")
        _require(positionID, str, "ToolbarPanels.add positionID")
        _require(isBefore, bool, "ToolbarPanels.add isBefore")
        if not id:
            raise RuntimeError("ToolbarPanels.add: empty id")
        if id in self._by_id:
            raise RuntimeError(f"ToolbarPanels.add: a panel '{id}' already exists")
        return self._add(ToolbarPanel(self, id, name))


@host_class
class ToolbarPanel(_Deletable, HostObject):
    _deleted = "ToolbarPanel: the panel was deleted"

    def __init__(self, owner, id, name):
        self._owner = owner
        self._id = id
        self._name = name
        self._controls = ToolbarControls(self)
        self._valid = True

    id = field("_id", guarded=True)
    name = field("_name", guarded=True)
    controls = field("_controls", guarded=True)

    def _forget(self):
        # Its controls go with it.
        for control in list(self._controls._items):
            control._valid = False
        self._controls._items.clear()
        self._controls._by_id.clear()


@host_class
class ToolbarControls(_Keyed, HostObject):
    def __init__(self, panel):
        super().__init__()
        self._panel = panel

    def addCommand(self, commandDefinition, positionID="", isBefore=True):
        _require(commandDefinition, CommandDefinition, "ToolbarControls.addCommand")
        _require(positionID, str, "ToolbarControls.addCommand positionID")
        _require(isBefore, bool, "ToolbarControls.addCommand isBefore")
        if not commandDefinition._valid:
            raise RuntimeError("ToolbarControls.addCommand: the definition was deleted")
        if commandDefinition._id in self._by_id:
            raise RuntimeError(f"addCommand: a control '{commandDefinition._id}' exists")
        return self._add(CommandControl(self, commandDefinition))


@host_class
class CommandControl(_Deletable, HostObject):
    _deleted = "CommandControl: the control was deleted"

    def __init__(self, owner, definition):
        self._owner = owner
        self._id = definition._id
        self._definition = definition
        self._visible = True
        self._promoted = False
        self._valid = True

    id = field("_id", guarded=True)
    commandDefinition = field("_definition", guarded=True)
    isVisible = field("_visible", bool, guarded=True)
    isPromoted = field("_promoted", bool, guarded=True)


# --- commands and their inputs -------------------------------------------------------------

@host_class
class Command(HostObject):
    def __init__(self, definition, ui):
        self._definition = definition
        self._ui = ui
        self._all_inputs = {}  # id -> input, over every level of the dialog
        self._inputs = CommandInputs(self, None)
        self._execute = CommandEvent("execute", self)
        self._destroy = CommandEvent("destroy", self)
        self._input_changed = InputChangedEvent("inputChanged", self)
        self._ok_button_text = "OK"
        self._cancel_button_text = "Cancel"
        self._is_cancel_button_displayed = True
        self._is_ok_button_visible = True
        self._terminated = False

    commandInputs = field("_inputs")
    parentCommandDefinition = field("_definition")
    execute = field("_execute")
    destroy = field("_destroy")
    inputChanged = field("_input_changed")
    okButtonText = field("_ok_button_text", str)
    cancelButtonText = field("_cancel_button_text", str)
    isCancelButtonDisplayed = field("_is_cancel_button_displayed", bool,
                                    what="isCancelButtonDisplayed")
    isOKButtonVisible = field("_is_ok_button_visible", bool)


@host_class
class CommandInputs(_Keyed, HostObject):
    """The inputs of one level of a dialog: the command's own, or a group's children.
    ``itemById`` looks at this level only; ids are unique over the whole command."""

    def __init__(self, command, parent_input):
        super().__init__()
        self._command = command
        self._parent_input = parent_input

    def _add(self, new_input):
        command = self._command
        if new_input._id in command._all_inputs:
            raise RuntimeError(f"CommandInputs: an input '{new_input._id}' already exists")
        command._all_inputs[new_input._id] = new_input
        self._items.append(new_input)
        self._by_id[new_input._id] = new_input
        return new_input

    def _check_resource(self, path, want_dir, what):
        problem = self._command._ui._resource_problem(path, want_dir)
        if problem:
            raise RuntimeError(f"{what}: {problem}")

    @staticmethod
    def _ids(id, name, what):
        _require(id, str, f"{what} id")
        _require(name, str, f"{what} name")
        if not id:
            raise RuntimeError(f"{what}: empty id")

    def addImageCommandInput(self, id, name, imageFile):
        self._ids(id, name, "addImageCommandInput")
        _require(imageFile, str, "addImageCommandInput imageFile")
        self._check_resource(imageFile, False, "addImageCommandInput")
        return self._add(ImageCommandInput(self, id, name, imageFile))

    def addTextBoxCommandInput(self, id, name, formattedText, numRows, isReadOnly):
        self._ids(id, name, "addTextBoxCommandInput")
        _require(formattedText, str, "addTextBoxCommandInput formattedText")
        _require(numRows, int, "addTextBoxCommandInput numRows")
        _require(isReadOnly, bool, "addTextBoxCommandInput isReadOnly")
        if numRows < 1:
            raise RuntimeError("addTextBoxCommandInput: numRows must be at least 1")
        return self._add(TextBoxCommandInput(self, id, name, formattedText, numRows,
                                             isReadOnly))

    def addDropDownCommandInput(self, id, name, dropDownStyle):
        self._ids(id, name, "addDropDownCommandInput")
        _require(dropDownStyle, int, "addDropDownCommandInput dropDownStyle")
        if dropDownStyle not in _DROP_DOWN_STYLES:
            raise ValueError("addDropDownCommandInput: unknown style")
        return self._add(DropDownCommandInput(self, id, name, dropDownStyle))

    def addBoolValueInput(self, id, name, isCheckBox, resourceFolder="", initialValue=False):
        self._ids(id, name, "addBoolValueInput")
        _require(isCheckBox, bool, "addBoolValueInput isCheckBox")
        _require(resourceFolder, str, "addBoolValueInput resourceFolder")
        _require(initialValue, bool, "addBoolValueInput initialValue")
        self._check_resource(resourceFolder, True, "addBoolValueInput")
        return self._add(BoolValueCommandInput(self, id, name, isCheckBox, resourceFolder,
                                               initialValue))

    def addStringValueInput(self, id, name, initialValue=""):
        self._ids(id, name, "addStringValueInput")
        _require(initialValue, str, "addStringValueInput initialValue")
        return self._add(StringValueCommandInput(self, id, name, initialValue))

    def addValueInput(self, id, name, unitType, initialValue):
        self._ids(id, name, "addValueInput")
        _require(unitType, str, "addValueInput unitType")
        _require(initialValue, ValueInput, "addValueInput initialValue")
        if initialValue._type == ValueTypes.RealValueType:
            value, expression = initialValue._value, None
        elif initialValue._type == ValueTypes.StringValueType:
            value, expression = _leading_number(initialValue._value), initialValue._value
        else:
            raise RuntimeError("addValueInput: initial value must be a real or a string")
        return self._add(ValueCommandInput(self, id, name, unitType, value, expression))

    def addGroupCommandInput(self, id, name):
        self._ids(id, name, "addGroupCommandInput")
        return self._add(GroupCommandInput(self, id, name))

    command = field("_command")


_NUMBER_PREFIX = re.compile(r"\s*([+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?)")


def _leading_number(text):
    match = _NUMBER_PREFIX.match(text)
    if not match:
        raise RuntimeError(f"invalid value expression: {text!r}")
    return float(match.group(1))


@host_class
class CommandInput(HostObject):
    def __init__(self, owner, id, name):
        self._command = owner._command
        self._parent_input = owner._parent_input
        self._id = id
        self._name = name
        self._visible = True
        self._enabled = True

    id = field("_id")
    name = field("_name")
    isVisible = field("_visible", bool)
    isEnabled = field("_enabled", bool)
    parentCommand = field("_command")
    parentCommandInput = field("_parent_input")

    def _reachable(self):
        """Whether a user can see and operate the input: it and every group above it are
        visible and enabled."""
        node = self
        while node is not None:
            if not (node._visible and node._enabled):
                return False
            node = node._parent_input
        return True


@host_class
class ImageCommandInput(CommandInput):
    def __init__(self, owner, id, name, image_file):
        super().__init__(owner, id, name)
        self._image_file = image_file

    imageFile = field("_image_file")


_TAG = re.compile(r"<[^>]*>")
_BREAK = re.compile(r"<br\s*/?>", re.IGNORECASE)


def _plain_text(formatted):
    return _TAG.sub("", _BREAK.sub("\n", formatted))


@host_class
class TextBoxCommandInput(CommandInput):
    def __init__(self, owner, id, name, formatted_text, num_rows, read_only):
        super().__init__(owner, id, name)
        self._formatted = formatted_text
        self._plain = None  # set when the text was given as plain text
        self._num_rows = num_rows
        self._read_only = read_only

    @property
    def formattedText(self):
        return self._formatted

    @formattedText.setter
    def formattedText(self, value):
        self._formatted = _require(value, str, "TextBoxCommandInput.formattedText")
        self._plain = None

    @property
    def text(self):
        return self._plain if self._plain is not None else _plain_text(self._formatted)

    @text.setter
    def text(self, value):
        self._plain = self._formatted = _require(value, str, "TextBoxCommandInput.text")

    numRows = field("_num_rows", int)
    isReadOnly = field("_read_only", bool)


@host_class
class DropDownCommandInput(CommandInput):
    def __init__(self, owner, id, name, style):
        super().__init__(owner, id, name)
        self._style = style
        self._list_items = ListItems(self)

    dropDownStyle = field("_style")
    listItems = field("_list_items")

    @property
    def selectedItem(self):
        for item in self._list_items._items:
            if item._selected:
                return item
        return None

    def _single_select(self):
        return self._style != DropDownStyles.CheckBoxDropDownStyle


@host_class
class ListItems(_Listed, HostObject):
    def __init__(self, drop_down):
        self._drop_down = drop_down
        self._items = []

    def add(self, name, isSelected, icon="", beforeIndex=-1):
        _require(name, str, "ListItems.add name")
        _require(isSelected, bool, "ListItems.add isSelected")
        _require(icon, str, "ListItems.add icon")
        _require(beforeIndex, int, "ListItems.add beforeIndex")
        item = ListItem(self, name, icon)
        if 0 <= beforeIndex < len(self._items):
            self._items.insert(beforeIndex, item)
        else:
            self._items.append(item)
        if isSelected:
            item._select()
        return item

    def clear(self):
        for item in self._items:
            item._valid = False
        self._items.clear()
        return True


@host_class
class ListItem(HostObject):
    def __init__(self, owner, name, icon):
        self._owner = owner
        self._name = name
        self._icon = icon
        self._selected = False
        self._valid = True

    def _check(self):
        if not self._valid:
            raise RuntimeError("ListItem: the item was removed")

    def _select(self):
        drop_down = self._owner._drop_down
        if drop_down._single_select():
            for other in self._owner._items:
                other._selected = False
        self._selected = True

    name = field("_name", str, guarded=True)

    @property
    def isSelected(self):
        self._check()
        return self._selected

    @isSelected.setter
    def isSelected(self, value):
        self._check()
        _require(value, bool, "ListItem.isSelected")
        if value:
            self._select()
        else:
            self._selected = False

    @property
    def index(self):
        self._check()
        return self._owner._items.index(self)

    icon = field("_icon", guarded=True)

    def deleteMe(self):
        self._check()
        self._owner._items.remove(self)
        self._valid = False
        return True


@host_class
class BoolValueCommandInput(CommandInput):
    def __init__(self, owner, id, name, is_check_box, resource_folder, initial_value):
        super().__init__(owner, id, name)
        self._is_check_box = is_check_box
        self._resource_folder = resource_folder
        self._value = initial_value

    value = field("_value", bool)
    isCheckBox = field("_is_check_box")
    resourceFolder = field("_resource_folder")


@host_class
class StringValueCommandInput(CommandInput):
    def __init__(self, owner, id, name, initial_value):
        super().__init__(owner, id, name)
        self._value = initial_value
        self._read_only = False

    value = field("_value", str)
    isReadOnly = field("_read_only", bool)


@host_class
class ValueCommandInput(CommandInput):
    """A number input.  ``value`` is the number as written (the host's internal units are
    not applied to it); ``expression`` is what the input shows."""

    def __init__(self, owner, id, name, unit_type, value, expression):
        super().__init__(owner, id, name)
        self._unit_type = unit_type
        self._value = value
        self._expression = expression

    @property
    def value(self):
        return self._value

    @value.setter
    def value(self, value):
        _require(value, (int, float), "ValueCommandInput.value")
        self._value = float(value)
        self._expression = None

    @property
    def expression(self):
        if self._expression is not None:
            return self._expression
        return f"{self._value!r} {self._unit_type}".strip()

    @expression.setter
    def expression(self, value):
        _require(value, str, "ValueCommandInput.expression")
        self._value = _leading_number(value)
        self._expression = value

    unitType = field("_unit_type")


@host_class
class GroupCommandInput(CommandInput):
    def __init__(self, owner, id, name):
        super().__init__(owner, id, name)
        self._children = CommandInputs(owner._command, self)
        self._expanded = True

    children = field("_children")

    @property
    def isExpanded(self):
        return self._expanded

    @isExpanded.setter
    def isExpanded(self, value):
        self._expanded = _require(value, bool, "GroupCommandInput.isExpanded")
