// The benchmarks' C floor: a planned sequence of host uses made from C through the
// interpreter's C API, each the way C code makes it, with nothing else.  For measurement
// only; never part of the add-in folder.
//
// `Plan(program, names, constants, slots)` checks and unpacks a plan made in Python
// (host_calls.CFloor) once; calling the plan with the tuple of its constants replays it.
// Slots 0 .. constants-1 are the constants, the others hold the values the uses give, each
// from the use that gives it up to the use after which the plan drops it.  Per use the
// program holds:
//
//     kind, name, receiver, result, nargs, arg..., nitems, (position, slot)..., ndie, slot...
//
// kind indexes KINDS; name indexes `names` (-1 for none); result is the slot the use's
// value goes to (-1: dropped at once); the items are taken from that value right after it
// is given, as `value[position]`; the slots listed last are dropped after the use.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>
#include <vector>

namespace {

enum Kind { GET, SET, CALL, STATIC, ITER, NEXT, STOP, LEN, BOOL, GETITEM, EQ, HASH, KIND_COUNT };
const char *const KIND_NAMES[KIND_COUNT] = {"get", "set",  "call",    "static", "iter", "next",
                                            "stop", "len", "bool", "getitem", "eq",     "hash"};
// Host members take few arguments; a longer call is refused when the plan is made.
constexpr Py_ssize_t MAX_ARGS = 14;

struct Use {
    int kind;
    PyObject *name;  // borrowed from the plan's names tuple
    Py_ssize_t receiver, result;
    Py_ssize_t nargs, args;    // into Plan::ints
    Py_ssize_t nitems, items;  // (position, slot) pairs into Plan::ints
    Py_ssize_t ndie, die;      // into Plan::ints
};

struct Plan {
    PyObject_HEAD
    std::vector<Use> *uses;
    std::vector<Py_ssize_t> *ints;
    PyObject *names;
    Py_ssize_t constants, slots;
};

int fail(const char *message, Py_ssize_t use) {
    PyErr_Format(PyExc_ValueError, "the plan's use %zd %s", use, message);
    return -1;
}

// Reads the program into `plan`, checking that every slot a use reads holds a value by then,
// that draws are made from iterators the plan made, and that no value is overwritten
// unreleased: the replay then needs no test of its own.
int unpack(Plan *plan, PyObject *program) {
    Py_ssize_t size = PySequence_Size(program);
    if (size < 0)
        return -1;
    std::vector<Py_ssize_t> code(size);
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject *item = PySequence_GetItem(program, i);
        if (!item)
            return -1;
        code[i] = PyLong_AsSsize_t(item);
        Py_DECREF(item);
        if (code[i] == -1 && PyErr_Occurred())
            return -1;
    }
    Py_ssize_t name_count = PyTuple_Size(plan->names);  // interned str, each (plan_new)
    // Per slot: 0 empty, 1 a value, 2 an iterator the plan made.
    std::vector<char> state(plan->slots, 0);
    for (Py_ssize_t i = 0; i < plan->constants; ++i)
        state[i] = 1;
    Py_ssize_t at = 0;
    auto next = [&](Py_ssize_t &out) {
        if (at >= size) {
            PyErr_SetString(PyExc_ValueError, "the plan's program ends inside a use");
            return false;
        }
        out = code[at++];
        return true;
    };
    auto slot_ok = [&](Py_ssize_t slot) { return slot >= 0 && slot < plan->slots; };
    for (Py_ssize_t index = 0; at < size; ++index) {
        Use use{};
        Py_ssize_t kind, name;
        if (!next(kind) || !next(name) || !next(use.receiver) || !next(use.result) ||
            !next(use.nargs))
            return -1;
        if (kind < 0 || kind >= KIND_COUNT)
            return fail("has no kind", index);
        use.kind = static_cast<int>(kind);
        if (name >= name_count || (name < 0 && (kind == GET || kind == SET || kind == CALL)))
            return fail("names no member", index);
        if (name >= 0) {
            use.name = PyTuple_GetItem(plan->names, name);
        }
        if (!slot_ok(use.receiver) || !state[use.receiver])
            return fail("reads an empty slot", index);
        if ((kind == NEXT || kind == STOP) && state[use.receiver] != 2)
            return fail("draws from what is not an iterator it made", index);
        bool one_arg = kind == SET || kind == GETITEM || kind == EQ;
        bool any_args = kind == CALL || kind == STATIC;
        if (one_arg ? use.nargs != 1 : any_args ? (use.nargs < 0 || use.nargs > MAX_ARGS)
                                                 : use.nargs != 0)
            return fail("has the wrong number of arguments", index);
        use.args = static_cast<Py_ssize_t>(plan->ints->size());
        for (Py_ssize_t a = 0; a < use.nargs; ++a) {
            Py_ssize_t slot;
            if (!next(slot))
                return -1;
            if (!slot_ok(slot) || !state[slot])
                return fail("reads an empty slot", index);
            plan->ints->push_back(slot);
        }
        bool gives = !(kind == SET || kind == STOP || kind == LEN || kind == BOOL || kind == HASH);
        if (use.result != -1) {
            if (!gives || use.result < plan->constants || !slot_ok(use.result) ||
                state[use.result])
                return fail("keeps its result where it cannot", index);
            state[use.result] = kind == ITER ? 2 : 1;
        }
        if (!next(use.nitems))
            return -1;
        if (use.nitems < 0 || (use.nitems && use.result == -1))
            return fail("takes items of nothing", index);
        use.items = static_cast<Py_ssize_t>(plan->ints->size());
        for (Py_ssize_t n = 0; n < use.nitems; ++n) {
            Py_ssize_t position, slot;
            if (!next(position) || !next(slot))
                return -1;
            if (position < 0 || slot < plan->constants || !slot_ok(slot) || state[slot])
                return fail("keeps an item where it cannot", index);
            state[slot] = 1;
            plan->ints->push_back(position);
            plan->ints->push_back(slot);
        }
        if (!next(use.ndie))
            return -1;
        if (use.ndie < 0)
            return fail("drops a negative number of values", index);
        use.die = static_cast<Py_ssize_t>(plan->ints->size());
        for (Py_ssize_t n = 0; n < use.ndie; ++n) {
            Py_ssize_t slot;
            if (!next(slot))
                return -1;
            if (slot < plan->constants || !slot_ok(slot) || !state[slot])
                return fail("drops what it does not hold", index);
            state[slot] = 0;
            plan->ints->push_back(slot);
        }
        plan->uses->push_back(use);
    }
    return 0;
}

PyObject *plan_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    static const char *keywords[] = {"program", "names", "constants", "slots", nullptr};
    PyObject *program, *names;
    Py_ssize_t constants, slots;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO!nn", const_cast<char **>(keywords),
                                     &program, &PyTuple_Type, &names, &constants, &slots))
        return nullptr;
    if (constants < 0 || slots < constants) {
        PyErr_SetString(PyExc_ValueError, "a plan has at least as many slots as constants");
        return nullptr;
    }
    // Member names are looked up by identity first: intern them, as compiled code has them.
    Py_ssize_t name_count = PyTuple_Size(names);
    PyObject *interned = PyTuple_New(name_count);
    if (!interned)
        return nullptr;
    for (Py_ssize_t i = 0; i < name_count; ++i) {
        PyObject *name = PyTuple_GetItem(names, i);
        if (!PyUnicode_Check(name)) {
            Py_DECREF(interned);
            PyErr_SetString(PyExc_TypeError, "a member name is a str");
            return nullptr;
        }
        Py_INCREF(name);
        PyUnicode_InternInPlace(&name);
        PyTuple_SetItem(interned, i, name);
    }
    Plan *plan = reinterpret_cast<Plan *>(PyType_GenericAlloc(type, 0));
    if (!plan) {
        Py_DECREF(interned);
        return nullptr;
    }
    plan->names = interned;
    plan->constants = constants;
    plan->slots = slots;
    try {
        plan->uses = new std::vector<Use>();
        plan->ints = new std::vector<Py_ssize_t>();
        if (unpack(plan, program) < 0) {
            Py_DECREF(plan);
            return nullptr;
        }
    } catch (const std::bad_alloc &) {
        Py_DECREF(plan);
        return PyErr_NoMemory();
    }
    return reinterpret_cast<PyObject *>(plan);
}

void plan_dealloc(PyObject *self) {
    Plan *plan = reinterpret_cast<Plan *>(self);
    delete plan->uses;
    delete plan->ints;
    Py_XDECREF(plan->names);
    PyTypeObject *type = Py_TYPE(self);
    freefunc free = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free(self);
    Py_DECREF(type);
}

// The replay: one switch per use over the unpacked program, the values in a slot array.
PyObject *plan_call(PyObject *self, PyObject *args, PyObject *kwargs) {
    Plan *plan = reinterpret_cast<Plan *>(self);
    PyObject *constants;
    if (kwargs && PyDict_Size(kwargs)) {
        PyErr_SetString(PyExc_TypeError, "a plan takes its constants only");
        return nullptr;
    }
    if (!PyArg_ParseTuple(args, "O!", &PyTuple_Type, &constants))
        return nullptr;
    if (PyTuple_Size(constants) != plan->constants) {
        PyErr_Format(PyExc_ValueError, "the plan takes %zd constants", plan->constants);
        return nullptr;
    }
    PyObject **slot = static_cast<PyObject **>(PyMem_Calloc(plan->slots, sizeof(PyObject *)));
    if (!slot)
        return PyErr_NoMemory();
    PyObject *outcome = nullptr;  // none once every use is made
    // The constants are borrowed from the tuple, which the call holds.
    for (Py_ssize_t i = 0; i < plan->constants; ++i)
        slot[i] = PyTuple_GetItem(constants, i);
    const Py_ssize_t *ints = plan->ints->data();
    PyObject *stack[MAX_ARGS + 2];
    for (const Use &use : *plan->uses) {
        PyObject *receiver = slot[use.receiver];
        const Py_ssize_t *arg = ints + use.args;
        PyObject *result = nullptr;
        switch (use.kind) {
        case GET:
            result = PyObject_GetAttr(receiver, use.name);
            if (!result)
                goto error;
            break;
        case SET:
            if (PyObject_SetAttr(receiver, use.name, slot[arg[0]]) < 0)
                goto error;
            break;
        case CALL:
            // stack[0] is free for the callee (PY_VECTORCALL_ARGUMENTS_OFFSET).
            stack[1] = receiver;
            for (Py_ssize_t a = 0; a < use.nargs; ++a)
                stack[2 + a] = slot[arg[a]];
            result = PyObject_VectorcallMethod(
                use.name, stack + 1,
                static_cast<size_t>(use.nargs + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
            if (!result)
                goto error;
            break;
        case STATIC:
            for (Py_ssize_t a = 0; a < use.nargs; ++a)
                stack[1 + a] = slot[arg[a]];
            result = PyObject_Vectorcall(
                receiver, stack + 1, static_cast<size_t>(use.nargs) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                nullptr);
            if (!result)
                goto error;
            break;
        case ITER:
            result = PyObject_GetIter(receiver);
            if (!result)
                goto error;
            break;
        case NEXT:
            result = PyIter_Next(receiver);
            if (!result) {
                if (!PyErr_Occurred())
                    PyErr_SetString(PyExc_RuntimeError, "an iterator ended before a planned draw");
                goto error;
            }
            break;
        case STOP:
            // As a for statement over the rest: draw until the iterator is exhausted.
            while (PyObject *item = PyIter_Next(receiver))
                Py_DECREF(item);
            if (PyErr_Occurred())
                goto error;
            break;
        case LEN:
            if (PyObject_Length(receiver) < 0)
                goto error;
            break;
        case BOOL:
            if (PyObject_IsTrue(receiver) < 0)
                goto error;
            break;
        case GETITEM:
            result = PyObject_GetItem(receiver, slot[arg[0]]);
            if (!result)
                goto error;
            break;
        case EQ:
            result = PyObject_RichCompare(receiver, slot[arg[0]], Py_EQ);
            if (!result)
                goto error;
            break;
        case HASH:
            if (PyObject_Hash(receiver) == -1)
                goto error;
            break;
        }
        if (result) {
            if (use.result < 0) {
                Py_DECREF(result);
            } else {
                slot[use.result] = result;
                const Py_ssize_t *item = ints + use.items;
                for (Py_ssize_t n = 0; n < use.nitems; ++n, item += 2) {
                    slot[item[1]] = PySequence_GetItem(result, item[0]);
                    if (!slot[item[1]])
                        goto error;
                }
            }
        }
        const Py_ssize_t *die = ints + use.die;
        for (Py_ssize_t n = 0; n < use.ndie; ++n)
            Py_CLEAR(slot[die[n]]);
    }
    outcome = Py_NewRef(Py_None);
error:
    for (Py_ssize_t i = plan->constants; i < plan->slots; ++i)
        Py_XDECREF(slot[i]);
    PyMem_Free(slot);
    return outcome;
}

PyType_Slot plan_slots[] = {
    {Py_tp_new, reinterpret_cast<void *>(plan_new)},
    {Py_tp_dealloc, reinterpret_cast<void *>(plan_dealloc)},
    {Py_tp_call, reinterpret_cast<void *>(plan_call)},
    {Py_tp_doc, const_cast<char *>("Plan(program, names, constants, slots): host uses made from C; "
                                   "call it with the tuple of its constants to make them.")},
    {0, nullptr},
};

PyType_Spec plan_spec = {"c_floor.Plan", sizeof(Plan), 0, Py_TPFLAGS_DEFAULT, plan_slots};

int exec_module(PyObject *module) {
    PyObject *kinds = PyTuple_New(KIND_COUNT);
    if (!kinds)
        return -1;
    for (int i = 0; i < KIND_COUNT; ++i) {
        PyObject *name = PyUnicode_FromString(KIND_NAMES[i]);
        if (!name) {
            Py_DECREF(kinds);
            return -1;
        }
        PyTuple_SetItem(kinds, i, name);
    }
    int added = PyModule_AddObjectRef(module, "KINDS", kinds);
    Py_DECREF(kinds);
    if (added < 0)
        return -1;
    PyObject *type = PyType_FromModuleAndSpec(module, &plan_spec, nullptr);
    if (!type)
        return -1;
    added = PyModule_AddObjectRef(module, "Plan", type);
    Py_DECREF(type);
    return added;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void *>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "c_floor",
    "The benchmarks' C floor: planned host uses made from C through the C API.", 0, nullptr,
    module_slots, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_c_floor() {
    return PyModuleDef_Init(&module_def);
}
