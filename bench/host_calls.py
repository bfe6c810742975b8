"""The benchmarks' floor: a run's host calls, recorded once, then replayed with nothing else.

A recording lists every use of the simulated host that code outside it makes, in order:
member reads, writes and calls, static functions, and the Python protocol of host objects
(iteration, len, truth, indexing, equality, hashing), each with its receiver, its arguments
and its result.  Uses the host makes inside its own members are part of the outer use and
not listed.

`Floor` turns a recording into straight-line Python code that makes exactly those uses in
that order: every receiver and argument that an earlier use gave is that use's result in the
replay, everything else is the value the recording saw, bound beforehand.  There is no loop,
no test and no look-up in it beyond what the uses themselves are (and the hand-over between
its pieces of a thousand uses), so its time is the least that making those host calls from
bytecode costs: the floor an add-in's time is measured against.

`CFloor` makes the same planned uses in the same order from C, through the interpreter's C
API with nothing else (the c_floor module, bench/c_floor, built into the build's bench/
folder, beside addin/):
the least that making those host calls from C costs, as the add-in makes them.

`compare` tells whether two recordings make the same uses with the same arguments (a result
of one recording standing for the result of the same use in the other).
"""
import collections
import glob
import os
import sys

import adsk
import adsk.cam
import adsk.core
import adsk.fusion
from adsk import _geometry, _host

# The kinds of use, and how the replay writes each: {r} the receiver, {a} the arguments,
# {n} the member's name.
FORMS = {
    "get": "{r}.{n}",
    "set": "{r}.{n} = {a}",
    "call": "{r}.{n}({a})",
    "static": "{r}({a})",
    "iter": "iter({r})",
    # One item drawn from an iterator, by the interpreter's own loop, as a for statement
    # draws it; "stop" is the draw that found it exhausted.
    "next": "for {d} in {r}: break",
    "stop": "for _ in {r}: pass",
    "len": "len({r})",
    "bool": "not {r}",
    "getitem": "{r}[{a}]",
    "eq": "{r} == {a}",
    "hash": "hash({r})",
}
PROTOCOL = {"__iter__": "iter", "__len__": "len", "__bool__": "bool", "__getitem__": "getitem",
            "__eq__": "eq", "__hash__": "hash"}
HOST_MODULES = (adsk.core, adsk.fusion, adsk.cam, _geometry)


# The code of the simulated host's counting wrappers, by which its members are known.
_METHOD_CODE = _host._wrap_method(lambda self: None, "").__code__
_GETTER_CODE = _host._wrap_property(property(lambda self: None), "").fget.__code__


def host_classes():
    """Every class of the simulated host, once."""
    seen = {}
    for module in HOST_MODULES:
        for value in vars(module).values():
            if isinstance(value, type) and value.__module__.startswith("adsk"):
                for cls in value.__mro__:
                    if cls.__module__.startswith("adsk") and cls is not object:
                        seen[id(cls)] = cls
    return list(seen.values())


class HostFunction:
    """A static function of the host, as its owner and name: the replay calls what the name
    gives when it is bound."""
    _known = {}

    def __init__(self, owner, name):
        self.owner, self.name = owner, name

    @classmethod
    def of(cls, owner, name):
        key = (id(owner), name)
        if key not in cls._known:
            cls._known[key] = cls(owner, name)
        return cls._known[key]

    def resolve(self):
        return getattr(self.owner, self.name)

    def __repr__(self):
        return f"{getattr(self.owner, '__name__', self.owner)}.{self.name}"


class Recording:
    """The host uses made while it is active (`with Recording() as rec:`), in `rec.events`:
    (kind, member name, receiver, arguments, result)."""

    def __init__(self):
        self.events = []
        self._depth = 0
        self._patched = []

    def __enter__(self):
        for cls in host_classes():
            for name, value in list(vars(cls).items()):
                replacement = self._replacement(cls, name, value)
                if replacement is not None:
                    self._patched.append((cls, name, value))
                    setattr(cls, name, replacement)
        self._patched.append((adsk, "doEvents", adsk.doEvents))
        adsk.doEvents = self._static(adsk.doEvents, adsk, "doEvents")
        return self

    def __exit__(self, *exc):
        for owner, name, value in reversed(self._patched):
            setattr(owner, name, value)
        self._patched.clear()
        return False

    def _replacement(self, cls, name, value):
        if isinstance(value, property) and value.fget is not None \
                and value.fget.__code__ is _GETTER_CODE:
            return property(self._getter(value.fget, name),
                            None if value.fset is None else self._setter(value.fset, name))
        if isinstance(value, staticmethod):
            return staticmethod(self._static(value.__func__, cls, name))
        if callable(value) and getattr(value, "__code__", None) is _METHOD_CODE:
            return self._method(value, name)
        if name in PROTOCOL and callable(value):
            if name == "__hash__" and value is None:
                return None
            return self._protocol(value, PROTOCOL[name])
        return None

    def _use(self, kind, name, receiver, args, do):
        """Make the use; list it when it is not made from inside another one."""
        if self._depth:
            return do()
        self._depth = 1
        try:
            result = do()
        finally:
            self._depth = 0
        self.events.append((kind, name, receiver, args, result))
        return result

    def _getter(self, fget, name):
        return lambda obj: self._use("get", name, obj, (), lambda: fget(obj))

    def _setter(self, fset, name):
        return lambda obj, value: self._use("set", name, obj, (value,), lambda: fset(obj, value))

    def _method(self, func, name):
        return lambda obj, *args: self._use("call", name, obj, args, lambda: func(obj, *args))

    def _static(self, func, owner, name):
        function = HostFunction.of(owner, name)
        return lambda *args: self._use("static", name, function, args, lambda: func(*args))

    def _protocol(self, func, kind):
        if kind == "iter":
            def iterate(obj):
                if self._depth:
                    return func(obj)
                return self._use("iter", "", obj, (), lambda: _Drawn(self, func(obj)))
            return iterate
        if kind in ("getitem", "eq"):
            return lambda obj, arg: self._use(kind, "", obj, (arg,), lambda: func(obj, arg))
        return lambda obj: self._use(kind, "", obj, (), lambda: func(obj))

    def _draw(self, proxy):
        # A draw from an iterator already found exhausted runs nothing of the host's.
        if self._depth or proxy.exhausted:
            return next(proxy.iterator)
        self._depth = 1
        try:
            item = next(proxy.iterator)
        except StopIteration:
            self._depth = 0
            proxy.exhausted = True
            self.events.append(("stop", "", proxy, (), None))
            raise
        self._depth = 0
        self.events.append(("next", "", proxy, (), item))
        return item


class _Drawn:
    """An iterator over a host collection that lists each draw."""
    __slots__ = ("recording", "iterator", "exhausted")

    def __init__(self, recording, iterator):
        self.recording, self.iterator, self.exhausted = recording, iterator, False

    def __iter__(self):
        return self

    def __next__(self):
        return self.recording._draw(self)


class _Sources:
    """Which earlier use gave each value, by identity: ("use", index), or for an item of a
    tuple or list it gave, ("use", index, position)."""

    def __init__(self):
        self.by_id = {}
        self.keep = []

    def give(self, index, value):
        if isinstance(value, (tuple, list)):
            for position, item in enumerate(value):
                self._give(item, ("use", index, position))
        self._give(value, ("use", index))

    def _give(self, value, source):
        # Small numbers and texts are shared by the interpreter: equal is as good as the same.
        if value is not None and not isinstance(value, (bool, int, float, str)):
            self.by_id[id(value)] = source
            self.keep.append(value)

    def source(self, value):
        return self.by_id.get(id(value))


def describe(events):
    """Each event as (kind, name, receiver, arguments), every value an earlier use gave
    written as its source (see _Sources), host functions as themselves, other host objects
    by identity and other values as ("value", type, value)."""
    sources = _Sources()
    out = []

    def value_of(value):
        source = sources.source(value)
        if source is not None:
            return source
        if isinstance(value, (list, tuple)):
            return (type(value).__name__, tuple(value_of(v) for v in value))
        if isinstance(value, (bool, int, float, str, type(None), HostFunction)):
            return ("value", type(value).__name__, value)
        # A host object from before the recording: the same entity where its class says
        # what that is (faces, edges, bodies), else one of the same class.
        if type(value).__eq__ is not object.__eq__:
            return ("object", type(value).__name__, value)
        return ("object", type(value).__name__)

    for index, (kind, name, receiver, args, result) in enumerate(events):
        out.append((kind, name, value_of(receiver), tuple(value_of(a) for a in args)))
        sources.give(index, result)
    return out


def compare(recorded, other):
    """None when the two recordings make the same uses with the same arguments; else a text
    naming the first difference."""
    a, b = describe(recorded), describe(other)
    for index, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return f"use {index}: {x[:2]} on {x[2]} with {x[3]} against {y[:2]} on {y[2]} with {y[3]}"
    if len(a) != len(b):
        return f"{len(a)} uses against {len(b)}"
    return None


class Floor:
    """The recorded uses as straight-line code: `floor()` makes them.

    Each value a use gives lives exactly as long as a later use needs it (the code deletes it
    after its last use), as a caller that drops what it no longer needs keeps it.  The code
    is cut into functions of `CHUNK` uses each; a value one of them hands to a later one goes
    through a dict."""

    CHUNK = 1000

    def __init__(self, events):
        sources = _Sources()
        self._bound, bound_at = [], {}
        # Per event: kind, member, and the names of its receiver and arguments: "v12" for
        # what use 12 gave, "v12_1" for the second item of it, "k3" for a value bound
        # beforehand.
        plan = []

        def name(value):
            source = sources.source(value)
            if source is not None:
                return "v" + "_".join(map(str, source[1:]))
            if isinstance(value, (list, tuple)) and any(sources.source(v) is not None for v in value):
                raise ValueError("an argument built from host results cannot be planned")
            if id(value) not in bound_at:
                bound_at[id(value)] = len(self._bound)
                self._bound.append(value)
            return f"k{bound_at[id(value)]}"

        for index, (kind, member, receiver, args, result) in enumerate(events):
            plan.append((kind, member, name(receiver), [name(a) for a in args]))
            sources.give(index, result)
        self.constants = self.bind()

        # The uses of each value: its items are taken from it right after the use that gave
        # it, so the value itself is used there too.
        uses = {}
        for index, (_, _, receiver, args) in enumerate(plan):
            for n in (receiver, *args):
                if n[0] == "v":
                    uses.setdefault(n, []).append(index)
        items = {}
        for n in list(uses):
            if "_" in n:
                whole, position = n.split("_")
                items.setdefault(int(whole[1:]), []).append(int(position))
                uses.setdefault(whole, []).insert(0, int(whole[1:]))
        for positions in items.values():
            positions.sort()
        # The plan, for the C floor too: per use its kind, member, receiver and arguments; the
        # items taken from what each use gives; the last use of each value.
        self.plan, self.items = plan, items
        self.last = {n: max(indices) for n, indices in uses.items()}
        # Per chunk, the last use there of each value it uses; and the last chunk using each.
        last_in = [{} for _ in range(0, len(plan), self.CHUNK)]
        for n, indices in uses.items():
            for index in indices:
                last_in[index // self.CHUNK][n] = max(index, last_in[index // self.CHUNK].get(n, -1))
        self._last_chunk = {n: index // self.CHUNK for n, index in self.last.items()}
        self.chunks = [self._compile(plan, chunk * self.CHUNK, min((chunk + 1) * self.CHUNK, len(plan)),
                                     last_in[chunk], items)
                       for chunk in range(len(last_in))]
        self.handed = {}

    def bind(self):
        """The values the code is given, with each host function looked up as it is now."""
        return [v.resolve() if isinstance(v, HostFunction) else v for v in self._bound]

    def _compile(self, plan, start, stop, last_here, items):
        chunk = start // self.CHUNK
        head, body = [], []
        loaded = set()
        later = lambda n: self._last_chunk.get(n, -1) > chunk  # noqa: E731
        dying = {}
        for n, index in last_here.items():
            dying.setdefault(index, []).append(n)

        def load(n):
            if n in loaded:
                return n
            loaded.add(n)
            if n[0] == "k":
                head.append(f"{n} = K[{n[1:]}]")
            elif int(n[1:].split("_")[0]) < start:
                head.append(f"{n} = G[{n!r}]" if later(n) else f"{n} = G.pop({n!r})")
            return n

        def defined(n, line):
            """`line` gives `n` (a template with {t} for the target)."""
            if n in last_here:
                loaded.add(n)
                body.append(line.format(t=n))
                if later(n):
                    body.append(f"G[{n!r}] = {n}")
            elif later(n):
                body.append(line.format(t=f"G[{n!r}]"))
            else:
                body.append(line.format(t="_"))

        for index in range(start, stop):
            kind, member, receiver, args = plan[index]
            target = f"v{index}"
            text = FORMS[kind].format(r=load(receiver), a=", ".join(load(a) for a in args),
                                      n=member, d="{t}")
            if target in self._last_chunk:
                defined(target, text if kind == "next" else "{t} = " + text)
                for position in items.get(index, ()):
                    defined(f"{target}_{position}", "{t} = " + f"{target}[{position}]")
            else:
                body.append(text.format(t="_"))
            for n in dying.get(index, ()):
                body.append(f"del {n}")
        source = "def chunk(G, K):\n" + "".join(f"    {line}\n" for line in head + body + ["pass"])
        scope = {}
        exec(compile(source, f"<floor {chunk}>", "exec"), scope)
        return scope["chunk"]

    def __call__(self, constants=None):
        handed, constants = self.handed, constants or self.constants
        for chunk in self.chunks:
            chunk(handed, constants)


class CFloor:
    """A `Floor`'s plan made from C (bench/c_floor): `c_floor()` makes the same uses in the
    same order through the interpreter's C API, as C code makes them (get: PyObject_GetAttr,
    call: PyObject_VectorcallMethod, a draw: PyIter_Next, ...), each value held from the use
    that gives it to its last use, as in the Floor.  `module` is the built c_floor module."""

    def __init__(self, module, floor):
        self.constants = tuple(floor.constants)
        names, name_at = [], {}
        slot_of, free = {}, []
        slots = len(self.constants)

        def read(n):
            return int(n[1:]) if n[0] == "k" else slot_of[n]

        def take(n):
            # A slot freed by a value that died is reused: as many as are alive at once.
            nonlocal slots
            if free:
                slot_of[n] = free.pop()
            else:
                slot_of[n], slots = slots, slots + 1
            return slot_of[n]

        dying = {}
        for n, index in floor.last.items():
            dying.setdefault(index, []).append(n)
        program = []
        for index, (kind, member, receiver, args) in enumerate(floor.plan):
            name = -1
            if member:
                if member not in name_at:
                    name_at[member] = len(names)
                    names.append(member)
                name = name_at[member]
            target = f"v{index}"
            program += [module.KINDS.index(kind), name, read(receiver)]
            arg_slots = [read(a) for a in args]
            program.append(take(target) if target in floor.last else -1)
            program += [len(arg_slots), *arg_slots]
            positions = floor.items.get(index, ())
            program.append(len(positions))
            for position in positions:
                program += [position, take(f"{target}_{position}")]
            died = [slot_of.pop(n) for n in dying.get(index, ())]
            free += died
            program += [len(died), *died]
        self.plan = module.Plan(program, tuple(names), len(self.constants), slots)

    def __call__(self, constants=None):
        self.plan(self.constants if constants is None else tuple(constants))


def load_c_floor(addin_folder):
    """The c_floor module of the build that staged `addin_folder` (build/<kind>/addin/<name>:
    it is in build/<kind>/bench), or None where that build has not made it."""
    folder = os.path.normpath(os.path.join(os.path.abspath(addin_folder), os.pardir, os.pardir, "bench"))
    if not glob.glob(os.path.join(glob.escape(folder), "c_floor.*")):
        return None
    if folder not in sys.path:
        sys.path.insert(0, folder)
    import c_floor
    return c_floor


def recorded(run):
    """The host uses that `run()` makes, and its result."""
    with Recording() as recording:
        result = run()
    return recording.events, result


def host_uses(run):
    """How many host uses (as the simulated host counts them) `run()` makes."""
    before = _host.sim.uses
    run()
    return _host.sim.uses - before


class Planned:
    """The floor of a run: `plan()` is run once and recorded, and its uses made into a
    `Floor`, and with the c_floor module `c_floor` given, into a `CFloor` too (else
    `self.c_floor` is None); `difference` is None when they are the same uses, with the same
    arguments, as the run's own recorded `events`.  Each floor is checked to make the
    planned uses (AssertionError).  `reset()`, where given, puts the host back as the run
    found it before the plan and before each check of a floor."""

    def __init__(self, events, plan, reset=lambda: None, c_floor=None):
        reset()
        planned, _ = recorded(plan)
        self.difference = compare(events, planned)
        self.floor = Floor(planned)
        self.c_floor = None if c_floor is None else CFloor(c_floor, self.floor)
        for floor, what in ((self.floor, "floor"), (self.c_floor, "C floor")):
            if floor is None:
                continue
            reset()
            replayed, _ = recorded(lambda: floor(self.floor.bind()))
            replay_difference = compare(planned, replayed)
            if replay_difference:
                raise AssertionError(f"the {what} does not make the planned uses: {replay_difference}")
        reset()
        self.calls = host_uses(self.floor)


def kinds(events):
    """How many uses of each kind the events make."""
    return dict(sorted(collections.Counter(kind for kind, *_ in events).items()))
