"""Machinery every simulated host class shares.

The real host exposes its objects through a thin binding layer: members are looked up by
name, take positional arguments only, and unknown members raise.  We reproduce that here and
add two things a test needs: a count of every public member use (reads, writes and calls),
and fault injection, which makes a chosen member raise on its n-th use (or give a chosen
result instead of doing its work).

A host class is a subclass of ``HostObject`` decorated with ``@host_class``.  Public members
(names without a leading underscore) are properties and methods; the decorator wraps each of
them so that a use is counted and may fault.  Private state lives in attributes whose names
start with an underscore; setting any other attribute that is not a writable property raises.

Members many classes share are written once: in a plain base class (one that is not itself
a host class), or as a ``member`` declaration such as ``field``.  Either way each class that
takes them gets its own copy, counted and faulted under its own name, as if written in it.
"""

import collections
import functools

__all__ = ["HostObject", "host_class", "sim", "HostFault", "member", "field", "cast_member"]


class HostFault(RuntimeError):
    """The default error raised by an injected fault."""


class _Sim:
    """Counters and injected faults, one registry for the whole simulated host."""

    def __init__(self):
        self.reset()

    def reset(self):
        """Forget every count, fault and injected result (a fresh host)."""
        self.uses = 0
        self.by_member = collections.Counter()
        self._faults = {}
        self._results = {}

    def inject_fault(self, member, nth=1, error=None):
        """Make ``member`` ("Class.member", e.g. "BRepFace.entityToken") raise on its
        ``nth`` use from now on.  ``error`` is the exception instance to raise (a
        ``HostFault`` naming the member by default).  The fault fires once."""
        if nth < 1:
            raise ValueError("nth counts from 1")
        if error is None:
            error = HostFault(f"simulated host failure in {member}")
        self._faults.setdefault(member, []).append([self.by_member[member] + nth, error])

    def inject_result(self, member, nth=1, value=None):
        """Make the ``nth`` use of ``member`` from now on give ``value`` (None by default: a
        result that tests false, as a host look-up or ``add`` that found or made nothing)
        instead of doing its work.  Fires once."""
        if nth < 1:
            raise ValueError("nth counts from 1")
        self._results.setdefault(member, []).append([self.by_member[member] + nth, value])

    def clear_faults(self):
        self._faults = {}
        self._results = {}

    def count(self, member):
        """How often ``member`` ("Class.member") was used since the last reset."""
        return self.by_member[member]

    def _use(self, key):
        """Count one use; raise an injected fault, or give an injected result (else
        _NO_RESULT), due at this use."""
        self.uses += 1
        self.by_member[key] += 1
        faults = self._faults.get(key)
        if faults:
            n = self.by_member[key]
            for fault in faults:
                if fault[0] == n:
                    faults.remove(fault)
                    if not faults:
                        del self._faults[key]
                    raise fault[1]
        results = self._results.get(key)
        if results:
            n = self.by_member[key]
            for result in results:
                if result[0] == n:
                    results.remove(result)
                    if not results:
                        del self._results[key]
                    return result[1]
        return _NO_RESULT


_NO_RESULT = object()

sim = _Sim()


def _require(value, types, what):
    # The host's binding layer refuses arguments of the wrong type; bool is no number here.
    if isinstance(value, bool) and bool not in (types if isinstance(types, tuple) else (types,)):
        raise TypeError(f"{what}: expected {types}, got bool")
    if not isinstance(value, types):
        raise TypeError(f"{what}: wrong type {type(value).__name__}")
    return value


def _refuse_keywords(key, kwargs):
    if kwargs:
        raise TypeError(f"{key}() takes positional arguments only, got {sorted(kwargs)}")


def _wrap_method(func, key):
    @functools.wraps(func)
    def method(self, *args, **kwargs):
        _refuse_keywords(key, kwargs)
        injected = sim._use(key)
        if injected is not _NO_RESULT:
            return injected
        return func(self, *args)
    return method


def _wrap_static(func, key):
    @functools.wraps(func)
    def static(*args, **kwargs):
        _refuse_keywords(key, kwargs)
        injected = sim._use(key)
        if injected is not _NO_RESULT:
            return injected
        return func(*args)
    return staticmethod(static)


def _wrap_property(prop, key):
    fget = prop.fget
    fset = prop.fset

    def getter(self):
        injected = sim._use(key)
        if injected is not _NO_RESULT:
            return injected
        return fget(self)

    setter = None
    if fset is not None:
        def setter(self, value):
            sim._use(key)
            fset(self, value)

    return property(getter, setter, None, prop.__doc__)


class member:
    """A member written once for many host classes: ``build(cls, key)`` gives the property
    or function for the class ``cls``, whose uses count as ``key`` ("Class.member")."""

    __slots__ = ("build",)

    def __init__(self, build):
        self.build = build


def _compiled(source, name, env):
    namespace = dict(env)
    exec(source, namespace)
    return namespace[name]


def field(attr, write=None, what=None, guarded=False, give=None):
    """A property over the private attribute ``attr``.  ``give`` makes the value handed out
    from the one stored (a new point, say).  ``write``: the type (or types) a write must
    have, refused as the binding layer refuses it, naming the member (or ``what``); without
    it the property is read-only.  ``guarded``: the object's ``_check()`` runs first, on
    reads and writes, as on objects that can be deleted."""
    if not (attr.startswith("_") and attr.isidentifier()):
        raise ValueError(f"field: {attr!r} is no private attribute name")

    def build(cls, key):
        # Compiled from source, as dataclasses does: each accessor is the function one would
        # write by hand, costs what it costs (the benchmarks time host calls) and bears the
        # member's name in a traceback.
        name = key.rpartition(".")[2]
        check = "self._check()\n    " if guarded else ""
        value = f"give(self.{attr})" if give is not None else f"self.{attr}"
        env = {"give": give, "types": write, "label": what or key, "_require": _require}
        get = _compiled(f"def {name}(self):\n    {check}return {value}\n", name, env)
        if write is None:
            return property(get)
        put = _compiled(f"def {name}(self, value):\n"
                        f"    {check}self.{attr} = _require(value, types, label)\n", name, env)
        return property(get, put)
    return member(build)


def _cast(cls, key):
    def cast(obj):
        return obj if isinstance(obj, cls) else None
    return staticmethod(cast)


# ``cast(obj)``, which the host offers on its classes: the object when it is one of this
# class, else None.
cast_member = member(_cast)


def _declared_members(cls):
    """(name, value) of each public member ``cls`` defines itself or takes from a plain
    base, where it is found first along the method resolution order."""
    seen = set()
    for base in cls.__mro__:
        for attr, value in vars(base).items():
            if attr.startswith("_") or attr in seen:
                continue
            seen.add(attr)
            if base is cls or not vars(base).get("_host_class_done", False):
                yield attr, value


def host_class(cls):
    """Wrap the public members that ``cls`` defines itself, or takes from a plain base, so
    that each use is counted and can fault.  Members inherited from another host class keep
    that class's name in their key ("Base.member")."""
    name = cls.__name__
    for attr, value in list(_declared_members(cls)):
        key = f"{name}.{attr}"
        if isinstance(value, member):
            value = value.build(cls, key)
        if isinstance(value, property):
            setattr(cls, attr, _wrap_property(value, key))
        elif isinstance(value, staticmethod):
            setattr(cls, attr, _wrap_static(value.__func__, key))
        elif isinstance(value, classmethod):
            raise TypeError(f"{key}: use staticmethod for host class functions")
        elif callable(value) and not isinstance(value, type):
            setattr(cls, attr, _wrap_method(value, key))
    # From here on its members are its own: a subclass inherits them under this name.
    cls._host_class_done = True
    return cls


class HostObject:
    """Base of every simulated host object: strict attribute writes."""

    def __setattr__(self, name, value):
        if not name.startswith("_"):
            descriptor = getattr(type(self), name, None)
            if not (isinstance(descriptor, property) and descriptor.fset is not None):
                raise AttributeError(
                    f"'{type(self).__name__}' object has no writable attribute '{name}'")
        object.__setattr__(self, name, value)

    def __repr__(self):
        return f"<adsk {type(self).__name__}>"
