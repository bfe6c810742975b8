"""``adsk.cam`` of the simulated host: the CAM product with its setups, operation folders and
operations, their parameters, toolpath generation, and the local tool libraries.

Parameters are typed.  An expression assigned to one is parsed and refused (RuntimeError)
when it does not fit the parameter's kind; ``value.value`` gives the parsed number in the
host's internal units (lengths cm, angles rad, times s, feeds cm/min, spindle speed rpm).
A bare number is read in those internal units.
"""

import json
import math
import os
import re

from . import core
from ._host import HostObject, field, host_class

__all__ = [
    "CAM", "Setup", "Setups", "Operations", "OperationInput", "Operation", "CAMFolder",
    "CAMFolders", "CAMParameters", "CAMParameter", "ParameterValue",
    "GenerateToolpathFuture", "CAMManager", "CAMLibraryManager", "ToolLibraries",
    "ToolLibrary", "Tool", "ToolQuery", "ToolQueryCriteria", "ToolQueryResult",
]


# --- parameter kinds and expressions -------------------------------------------------------

LENGTH, ANGLE, TIME, FEED, SPINDLE, NUMBER, BOOL, ENUM, TEXT, FACES = (
    "length", "angle", "time", "feed", "spindle", "number", "bool", "enum", "text", "faces")

# Each unit as (multiplier, divisor) to the internal unit.  Millimetres are divided by 10
# rather than multiplied by 0.1, which is not exact: 6 mm reads back as 0.6 cm, not one bit
# above it, so a tool exactly at a feed tier's diameter stays in that tier.
_UNITS = {
    LENGTH: {"mm": (1.0, 10.0), "cm": (1.0, 1.0), "m": (100.0, 1.0), "in": (2.54, 1.0)},
    ANGLE: {"deg": (math.pi, 180.0), "rad": (1.0, 1.0)},
    TIME: {"s": (1.0, 1.0), "ms": (1.0, 1000.0)},
    FEED: {"mm/min": (1.0, 10.0), "mmpm": (1.0, 10.0), "cm/min": (1.0, 1.0),
           "m/min": (100.0, 1.0), "in/min": (2.54, 1.0), "ipm": (2.54, 1.0)},
    SPINDLE: {"rpm": (1.0, 1.0)},
    NUMBER: {},
}

_NUMBER_WITH_UNIT = re.compile(
    r"^\s*([+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?)\s*([A-Za-z/]*)\s*$")
_QUOTED = re.compile(r"^\s*'([^']*)'\s*$")


def parse_expression(kind, text, choices=None):
    """The value of expression ``text`` for a parameter of ``kind``; RuntimeError when the
    text is malformed or does not fit the kind (a length in degrees, an unknown choice)."""
    if not isinstance(text, str):
        raise TypeError("expression must be text")
    if kind in _UNITS:
        match = _NUMBER_WITH_UNIT.match(text)
        if match:
            number, unit = float(match.group(1)), match.group(2)
            if not math.isfinite(number):
                raise RuntimeError(f"invalid expression for a {kind} parameter: {text!r}")
            if unit == "":
                return number
            factor = _UNITS[kind].get(unit)
            if factor is not None:
                return number * factor[0] / factor[1]
        raise RuntimeError(f"invalid expression for a {kind} parameter: {text!r}")
    if kind == BOOL:
        stripped = text.strip()
        if stripped in ("true", "false"):
            return stripped == "true"
        raise RuntimeError(f"invalid expression for a boolean parameter: {text!r}")
    if kind in (ENUM, TEXT):
        match = _QUOTED.match(text)
        if match and (choices is None or match.group(1) in choices):
            return match.group(1)
        raise RuntimeError(f"invalid expression for a {kind} parameter: {text!r}")
    raise RuntimeError(f"a {kind} parameter takes no expression")


def _expression_of(kind, value):
    """The expression text the host shows for a value set through ``value.value``."""
    if kind == BOOL:
        return "true" if value else "false"
    if kind in (ENUM, TEXT):
        return f"'{value}'"
    unit = {LENGTH: " cm", ANGLE: " rad", TIME: " s", FEED: " cm/min", SPINDLE: " rpm"}
    return f"{value!r}{unit.get(kind, '')}"


class ParameterSpec:
    """Name, kind, default expression and (for enumerations) the accepted values."""
    __slots__ = ("name", "kind", "default", "choices")

    def __init__(self, name, kind, default=None, choices=None):
        self.name, self.kind, self.default, self.choices = name, kind, default, choices

    def __repr__(self):
        return f"ParameterSpec({self.name!r}, {self.kind!r}, {self.default!r})"


_CYCLES = ("drilling", "counter-boring", "chip-breaking", "deep-drilling", "break-through",
           "guided-deep-drilling", "right-tapping", "left-tapping", "tapping",
           "tapping-with-chip-breaking", "reaming", "boring", "stop-boring", "fine-boring",
           "back-boring", "circular-pocket-milling", "bore-milling", "thread-milling")
_HOLE_MODES = ("selection-faces", "selection-points", "diameter")
_HEIGHT_MODES = ("from hole top", "from hole bottom", "to chamfer width", "from stock top",
                 "from stock bottom", "from model top", "from model bottom",
                 "from selection", "from setup origin", "from clearance height",
                 "from retract height", "from top height", "from bottom height")


def _heights():
    return [
        ParameterSpec("topHeight_mode", ENUM, "'from hole top'", _HEIGHT_MODES),
        ParameterSpec("topHeight_offset", LENGTH, "0 mm"),
        ParameterSpec("bottomHeight_mode", ENUM, "'from hole bottom'", _HEIGHT_MODES),
        ParameterSpec("bottomHeight_offset", LENGTH, "0 mm"),
    ]


def _tool_feeds():
    return [
        ParameterSpec("tool_spindleSpeed", SPINDLE, "5000 rpm"),
        ParameterSpec("tool_feedCutting", FEED, "1000 mm/min"),
        ParameterSpec("tool_feedPlunge", FEED, "300 mm/min"),
    ]


def default_parameter_sets():
    """The parameters of each operation strategy, in the host's order.  Each CAM product
    takes its own copy, so a test may remove parameters from one document's strategies."""
    drill = [
        ParameterSpec("cycleType", ENUM, "'drilling'", _CYCLES),
        ParameterSpec("holeMode", ENUM, "'selection-points'", _HOLE_MODES),
        ParameterSpec("holeFaces", FACES),
        ParameterSpec("autoMergeHoleSegments", BOOL, "false"),
        *_heights(),
        ParameterSpec("drillTipThroughBottom", BOOL, "false"),
        ParameterSpec("breakThroughDepth", LENGTH, "0.5 mm"),
        ParameterSpec("dwellingPeriod", TIME, "0 s"),
        ParameterSpec("toChamferWidth", LENGTH, "0.1 mm"),
        ParameterSpec("threadPitch", LENGTH, "1 mm"),
        *_tool_feeds(),
        ParameterSpec("tool_useFeedPerRevolution", BOOL, "false"),
        ParameterSpec("tool_feedPerRevolution", LENGTH, "0.1 mm"),
    ]
    thread = [
        ParameterSpec("holeMode", ENUM, "'selection-faces'", _HOLE_MODES),
        ParameterSpec("circularFaces", FACES),
        ParameterSpec("threadPitch", LENGTH, "1 mm"),
        ParameterSpec("pitchDiameterOffset", LENGTH, "0 mm"),
        ParameterSpec("threadingHand", ENUM, "'right'", ("right", "left")),
        *_heights(),
        ParameterSpec("doMultiplePasses", BOOL, "false"),
        ParameterSpec("stepover", LENGTH, "1 mm"),
        ParameterSpec("tolerance", LENGTH, "0.01 mm"),
        *_tool_feeds(),
    ]
    bore = [
        ParameterSpec("holeMode", ENUM, "'selection-faces'", _HOLE_MODES),
        ParameterSpec("circularFaces", FACES),
        *_heights(),
        ParameterSpec("tolerance", LENGTH, "0.01 mm"),
        ParameterSpec("useStockToLeave", BOOL, "false"),
        ParameterSpec("stockToLeave", LENGTH, "0 mm"),
        ParameterSpec("plungeAngle", ANGLE, "2 deg"),
        *_tool_feeds(),
    ]
    return {
        "drill": {spec.name: spec for spec in drill},
        "thread": {spec.name: spec for spec in thread},
        "bore": {spec.name: spec for spec in bore},
        "folder": {},
    }


@host_class
class ParameterValue(HostObject):
    def __init__(self, parameter):
        self._parameter = parameter

    @property
    def value(self):
        p = self._parameter
        return list(p._value) if p._spec.kind == FACES else p._value

    @value.setter
    def value(self, value):
        self._parameter._set_value(value)


@host_class
class CAMParameter(HostObject):
    def __init__(self, owner, spec):
        self._owner = owner  # CAMParameters, which logs every write
        self._spec = spec
        if spec.kind == FACES:
            self._expression, self._value = "", []
        else:
            self._expression = spec.default
            self._value = parse_expression(spec.kind, spec.default, spec.choices)
        self._value_object = ParameterValue(self)

    @property
    def name(self):
        return self._spec.name

    @property
    def expression(self):
        return self._expression

    @expression.setter
    def expression(self, text):
        kind = self._spec.kind
        if kind == FACES:
            raise RuntimeError(f"{self._spec.name}: set faces through value.value")
        value = parse_expression(kind, text, self._spec.choices)
        self._expression, self._value = text, value
        self._owner._log.append((self._spec.name, text))

    value = field("_value_object")

    def _set_value(self, value):
        spec = self._spec
        if spec.kind == FACES:
            from . import fusion
            face_type = getattr(fusion, "BRepFace", None)
            if not isinstance(value, (list, tuple)):
                raise TypeError(f"{spec.name}: faces are given as a list")
            for face in value:
                if face_type is not None and not isinstance(face, face_type):
                    raise TypeError(f"{spec.name}: not a face: {face!r}")
            self._value = list(value)
            self._owner._log.append((spec.name, list(value)))
            return
        if spec.kind == BOOL:
            core._require(value, bool, spec.name)
        elif spec.kind in (ENUM, TEXT):
            core._require(value, str, spec.name)
            if spec.choices is not None and value not in spec.choices:
                raise RuntimeError(f"{spec.name}: {value!r} is not one of its values")
        else:
            core._require(value, (int, float), spec.name)
            value = float(value)
        self._value = value
        self._expression = _expression_of(spec.kind, value)
        self._owner._log.append((spec.name, self._expression))


@host_class
class CAMParameters(core._Listed, HostObject):
    def __init__(self, specs):
        self._log = []  # (name, expression text or face list) per write, in order
        self._items = [CAMParameter(self, spec) for spec in specs]
        self._by_name = {p._spec.name: p for p in self._items}

    def itemByName(self, name):
        core._require(name, str, "CAMParameters.itemByName")
        return self._by_name.get(name)

    def _copy(self):
        twin = CAMParameters([p._spec for p in self._items])
        for mine, theirs in zip(self._items, twin._items):
            theirs._expression = mine._expression
            theirs._value = list(mine._value) if isinstance(mine._value, list) else mine._value
        twin._log = list(self._log)
        return twin

    def _expressions(self):
        """name -> expression (faces: the face list) of every parameter."""
        return {p._spec.name: (list(p._value) if p._spec.kind == FACES else p._expression)
                for p in self._items}


# --- setups, folders, operations -----------------------------------------------------------

@host_class
class OperationInput(HostObject):
    def __init__(self, setup, strategy, specs):
        self._setup = setup
        self._strategy = strategy
        self._display_name = ""
        self._tool = None
        self._parameters = CAMParameters(specs)

    strategy = field("_strategy")
    displayName = field("_display_name", str)

    @property
    def tool(self):
        return self._tool

    @tool.setter
    def tool(self, value):
        # Written out: the type it takes, Tool, is defined further down.
        self._tool = core._require(value, Tool, "OperationInput.tool")

    parameters = field("_parameters")


class _OperationBase(HostObject):
    """What folders and operations share: a name, a place in a collection, a setup."""

    def _init_item(self, parent_ops, name):
        self._parent_ops = parent_ops
        self._setup = parent_ops._setup
        self._name = name

    def _get_name(self):
        return self._name

    def _set_name(self, value):
        core._require(value, str, f"{type(self).__name__}.name")
        self._parent_ops._rename(self, value)


@host_class
class Operation(_OperationBase):
    def __init__(self, parent_ops, op_input):
        self._init_item(parent_ops, op_input._display_name or op_input._strategy)
        self._strategy = op_input._strategy
        self._tool = op_input._tool
        self._parameters = op_input._parameters._copy()
        self._future = None  # the generation request that made its toolpath, if any

    @property
    def name(self):
        return self._get_name()

    @name.setter
    def name(self, value):
        self._set_name(value)

    strategy = field("_strategy")
    tool = field("_tool")
    parameters = field("_parameters")
    parentSetup = field("_setup")

    @property
    def parent(self):
        return self._parent_ops._owner

    @property
    def hasToolpath(self):
        return self._future is not None and self._future._completed()

    @property
    def isToolpathValid(self):
        return self.hasToolpath


@host_class
class CAMFolder(_OperationBase):
    def __init__(self, parent_ops, op_input):
        self._init_item(parent_ops, op_input._display_name or "Folder")
        self._operations = Operations(self, parent_ops._setup)

    @property
    def name(self):
        return self._get_name()

    @name.setter
    def name(self, value):
        self._set_name(value)

    @property
    def strategy(self):
        return "folder"

    operations = field("_operations")
    parentSetup = field("_setup")

    @property
    def parent(self):
        return self._parent_ops._owner


@host_class
class Operations(core._Listed, HostObject):
    """The operations and folders directly below a setup or a folder, in order."""

    def __init__(self, owner, setup):
        self._owner = owner
        self._setup = setup
        self._items = []
        self._by_name = {}  # name -> items of that name, in order

    def createInput(self, strategy):
        core._require(strategy, str, "Operations.createInput")
        specs = self._setup._cam._parameter_sets.get(strategy)
        if specs is None:
            raise RuntimeError(f"Operations.createInput: unknown strategy '{strategy}'")
        # Inputs belong to the setup, whichever of its collections made them.
        return OperationInput(self._setup, strategy, list(specs.values()))

    def add(self, input):
        core._require(input, OperationInput, "Operations.add")
        if input._setup is not self._setup:
            raise RuntimeError("Operations.add: the input belongs to another setup")
        cam = self._setup._cam
        cam._add_calls += 1
        if cam._add_calls in cam._refused_adds:
            cam._refused_adds.discard(cam._add_calls)
            return None
        if input._strategy == "folder":
            item = CAMFolder(self, input)
        else:
            item = Operation(self, input)
        self._items.append(item)
        self._by_name.setdefault(item._name, []).append(item)
        return item

    def itemByName(self, name):
        core._require(name, str, "Operations.itemByName")
        same = self._by_name.get(name)
        return same[0] if same else None

    def _rename(self, item, new_name):
        same = self._by_name[item._name]
        same.remove(item)
        if not same:
            del self._by_name[item._name]
        item._name = new_name
        # Keep the collection's order among items of the same name.
        bucket = self._by_name.setdefault(new_name, [])
        bucket.append(item)
        bucket.sort(key=self._items.index)

    def _walk(self):
        for item in self._items:
            yield item
            if isinstance(item, CAMFolder):
                yield from item._operations._walk()


@host_class
class CAMFolders(core._Listed, HostObject):
    def __init__(self, folders):
        self._items = folders

    def itemByName(self, name):
        core._require(name, str, "CAMFolders.itemByName")
        for folder in self._items:
            if folder._name == name:
                return folder
        return None


@host_class
class Setup(HostObject):
    def __init__(self, cam, name, models, wcs, is_active):
        self._cam = cam
        self._name = name
        self._models = core.ObjectCollection(models)
        self._wcs = wcs
        self._is_active = is_active
        self._operations = Operations(self, self)

    name = field("_name")
    isActive = field("_is_active")
    models = field("_models")

    @property
    def workCoordinateSystem(self):
        # A new matrix at every read, as the host gives: changing it changes no setup.
        import copy
        return copy.deepcopy(self._wcs)

    operations = field("_operations")

    @property
    def folders(self):
        return CAMFolders([item for item in self._operations._items
                           if isinstance(item, CAMFolder)])

    @property
    def allOperations(self):
        return core.ObjectCollection(
            item for item in self._operations._walk() if isinstance(item, Operation))

    parent = field("_cam")

    def activate(self):
        for setup in self._cam._setups._items:
            setup._is_active = setup is self
        return True

    def _tree(self):
        return _describe(self._operations)


def _describe(operations):
    """Plain nested description of a collection, for tests."""
    out = []
    for item in operations._items:
        if isinstance(item, CAMFolder):
            out.append({"name": item._name, "strategy": "folder",
                        "operations": _describe(item._operations)})
        else:
            out.append({"name": item._name, "strategy": item._strategy,
                        "tool": item._tool._name if item._tool is not None else None,
                        "parameters": item._parameters._expressions(),
                        "writes": list(item._parameters._log)})
    return out


@host_class
class Setups(core._Listed, HostObject):
    def __init__(self):
        self._items = []

    def itemByName(self, name):
        core._require(name, str, "Setups.itemByName")
        for setup in self._items:
            if setup._name == name:
                return setup
        return None


@host_class
class GenerateToolpathFuture(HostObject):
    """Completion is decided by the CAM product's delay at the request: after ``polls``
    reads of ``isGenerationCompleted`` that said false, after ``do_events`` calls of
    ``adsk.doEvents``, or never."""

    def __init__(self, operations, delay):
        import adsk
        self._operations = operations
        self._mode, self._amount = delay
        self._polls = 0
        self._do_events_at_start = adsk._do_events_total

    def _completed(self):
        import adsk
        if self._mode == "never":
            return False
        if self._mode == "polls":
            return self._polls >= self._amount
        return adsk._do_events_total - self._do_events_at_start >= self._amount

    @property
    def isGenerationCompleted(self):
        done = self._completed()
        if not done:
            self._polls += 1
            if self._mode == "never" and self._polls > _NEVER_COMPLETES_POLL_LIMIT:
                raise RuntimeError("simulated host: toolpath generation never completes and "
                                   "nothing cancelled the wait")
        return done

    @property
    def numberOfOperations(self):
        return len(self._operations)

    @property
    def numberOfCompleted(self):
        return len(self._operations) if self._completed() else 0


@host_class
class CAM(core.Product):
    _product_type = "CAMProductType"

    def __init__(self):
        self._document = None
        self._setups = Setups()
        self._parameter_sets = default_parameter_sets()
        self._add_calls = 0
        self._refused_adds = set()     # ordinals of Operations.add calls that give None
        self._toolpath_delay = ("polls", 0)
        self._toolpath_requests = []   # GenerateToolpathFuture per request, in order

    def _add_setup(self, name, models, wcs, is_active):
        setup = Setup(self, name, models, wcs, is_active)
        self._setups._items.append(setup)
        return setup

    setups = field("_setups")

    @property
    def allOperations(self):
        return core.ObjectCollection(
            item for setup in self._setups._items for item in setup._operations._walk()
            if isinstance(item, Operation))

    parentDocument = field("_document")

    def generateToolpath(self, operations):
        if isinstance(operations, core.ObjectCollection):
            ops = list(operations._items)
        elif isinstance(operations, Operation):
            ops = [operations]
        elif isinstance(operations, (CAMFolder, Setup)):
            ops = [item for item in operations._operations._walk()
                   if isinstance(item, Operation)]
        else:
            raise TypeError("CAM.generateToolpath: operations, a folder or a setup expected")
        for op in ops:
            if not isinstance(op, Operation):
                raise TypeError(f"CAM.generateToolpath: not an operation: {op!r}")
            if op._setup._cam is not self:
                raise RuntimeError("CAM.generateToolpath: operation of another document")
        if not ops:
            raise RuntimeError("CAM.generateToolpath: nothing to generate")
        future = GenerateToolpathFuture(ops, self._toolpath_delay)
        for op in ops:
            op._future = future
        self._toolpath_requests.append(future)
        return future


# A wait on generation that never completes ends in an error after this many polls, so
# that a test which forgot to script a cancel fails instead of hanging.
_NEVER_COMPLETES_POLL_LIMIT = 2000


# --- tool libraries ------------------------------------------------------------------------

_LOCAL_ROOT = "toollibraryroot://Local/"
_UNIT_TO_CM = {"millimeters": (1.0, 10.0), "inches": (2.54, 1.0)}

# Tool parameters made from a library entry: (parameter, geometry key, kind).
_GEOMETRY_PARAMETERS = (
    ("tool_diameter", "DC", LENGTH),
    ("tool_numberOfFlutes", "NOF", NUMBER),
    ("tool_threadPitch", "thread-pitch", LENGTH),
    ("tool_fluteLength", "LCF", LENGTH),
    ("tool_bodyLength", "LB", LENGTH),
    ("tool_overallLength", "OAL", LENGTH),
    ("tool_shaftDiameter", "SFDM", LENGTH),
    ("tool_shoulderLength", "shoulder-length", LENGTH),
    ("tool_tipDiameter", "tip-diameter", LENGTH),
    ("tool_cornerRadius", "RE", LENGTH),
    ("tool_tipAngle", "SIG", ANGLE),
    ("tool_taperAngle", "TA", ANGLE),
)


def local_library_folder():
    """The host's local tool library folder under APPDATA, or None without APPDATA."""
    appdata = os.environ.get("APPDATA")
    if not appdata:
        return None
    return os.path.join(appdata, "Autodesk", "CAM360", "libraries", "Local")


def _tool_parameters(entry, to_cm):
    """(spec, value) pairs of a tool's parameters; a geometry key that is missing gives no
    parameter (so a library can hold a tool without, say, a diameter)."""
    out = [(ParameterSpec("tool_type", TEXT), entry["type"])]
    if isinstance(entry.get("description"), str):
        out.append((ParameterSpec("tool_description", TEXT), entry["description"]))
    geometry = entry.get("geometry") or {}
    for name, key, kind in _GEOMETRY_PARAMETERS:
        raw = geometry.get(key)
        if isinstance(raw, bool) or not isinstance(raw, (int, float)):
            continue
        if kind == LENGTH:
            value = raw * to_cm[0] / to_cm[1]
        elif kind == ANGLE:
            value = math.radians(raw)
        else:
            value = float(raw)
        out.append((ParameterSpec(name, kind), value))
    number = (entry.get("post-process") or {}).get("number")
    if isinstance(number, int) and not isinstance(number, bool):
        out.append((ParameterSpec("tool_number", NUMBER), float(number)))
    return out


@host_class
class Tool(HostObject):
    def __init__(self, entry, to_cm):
        self._entry = entry
        self._type = entry["type"]
        self._description = entry.get("description") if isinstance(
            entry.get("description"), str) else ""
        self._name = self._description or self._type
        pairs = _tool_parameters(entry, to_cm)
        self._parameters = CAMParameters([])
        for spec, value in pairs:
            parameter = CAMParameter.__new__(CAMParameter)
            parameter._owner = self._parameters
            parameter._spec = spec
            parameter._value = value
            parameter._expression = _expression_of(spec.kind, value)
            parameter._value_object = ParameterValue(parameter)
            self._parameters._items.append(parameter)
            self._parameters._by_name[spec.name] = parameter

    name = field("_name")
    description = field("_description")
    parameters = field("_parameters")

    def _matches(self, criteria):
        """Our matching rule: every criterion names a parameter the tool has; text values
        must be equal; numbers must be equal after unit conversion (both in internal units,
        lengths in cm), with a margin of 1e-9 (absolute) / 1e-12 (relative) that only
        absorbs the rounding of converting millimetre or inch sizes to cm; booleans equal."""
        by_name = self._parameters._by_name
        for name, value_input in criteria:
            parameter = by_name.get(name)
            if parameter is None:
                return False
            kind, want = value_input._type, value_input._value
            have = parameter._value
            if kind == core.ValueTypes.StringValueType:
                if not isinstance(have, str) or have != want:
                    return False
            elif kind == core.ValueTypes.RealValueType:
                if isinstance(have, (str, bool, list)) or not math.isclose(
                        have, want, rel_tol=1e-12, abs_tol=1e-9):
                    return False
            elif kind == core.ValueTypes.BooleanValueType:
                if have is not want:
                    return False
            else:
                return False
        return True


@host_class
class ToolQueryResult(HostObject):
    def __init__(self, tool, library):
        self._tool = tool
        self._library = library

    tool = field("_tool")
    toolLibrary = field("_library")


@host_class
class ToolQueryCriteria(core._Sequence, HostObject):
    def __init__(self):
        self._items = []  # (name, ValueInput) in order

    def add(self, name, value):
        core._require(name, str, "criteria.add name")
        core._require(value, core.ValueInput, "criteria.add value")
        if value._type == core.ValueTypes.ObjectValueType:
            raise RuntimeError("criteria.add: a criterion is a text, number or boolean")
        self._items.append((name, value))
        return True

    @property
    def count(self):
        return len(self._items)


@host_class
class ToolQuery(HostObject):
    def __init__(self, library):
        self._library = library
        self._criteria = ToolQueryCriteria()

    criteria = field("_criteria")

    def execute(self):
        """Matching tools in library order (a plain list: empty when nothing matches)."""
        criteria = list(self._criteria._items)
        return [ToolQueryResult(tool, self._library)
                for tool in self._library._items if tool._matches(criteria)]


@host_class
class ToolLibrary(core._Listed, HostObject):
    def __init__(self, url_text, tools):
        self._url = url_text
        self._items = tools

    def __bool__(self):
        # A loaded library is there even when it holds no tool.
        return True

    def createQuery(self):
        return ToolQuery(self)

    @property
    def url(self):
        return core.URL(self._url)


def load_tool_library(path, url_text=""):
    """A ToolLibrary from a file in the host's local library format, or None when the file
    is missing or is not such a library."""
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except (OSError, ValueError):
        return None
    if not isinstance(doc, dict) or not isinstance(doc.get("data"), list):
        return None
    tools = []
    for entry in doc["data"]:
        if not isinstance(entry, dict) or not isinstance(entry.get("type"), str):
            continue
        if entry["type"] in ("holder", "shaft"):
            continue
        to_cm = _UNIT_TO_CM.get(entry.get("unit"))
        if to_cm is None:
            return None
        tools.append(Tool(entry, to_cm))
    return ToolLibrary(url_text, tools)


@host_class
class ToolLibraries(HostObject):
    def toolLibraryAtURL(self, url):
        core._require(url, core.URL, "ToolLibraries.toolLibraryAtURL")
        text = url._text
        if not text.startswith(_LOCAL_ROOT):
            return None
        folder = local_library_folder()
        parts = text[len(_LOCAL_ROOT):].split("/")
        if folder is None or any(part in ("", ".", "..") for part in parts):
            return None
        path = os.path.join(folder, *parts)
        if not os.path.isfile(path):
            return None
        return load_tool_library(path, text)


@host_class
class CAMLibraryManager(HostObject):
    def __init__(self):
        self._tool_libraries = ToolLibraries()

    toolLibraries = field("_tool_libraries")


@host_class
class CAMManager(HostObject):
    def __init__(self):
        self._library_manager = CAMLibraryManager()

    @staticmethod
    def get():
        app = core._current_application
        if app is None:
            return None
        if app._cam_manager is None:
            app._cam_manager = CAMManager()
        return app._cam_manager

    libraryManager = field("_library_manager")
