"""The stress run, in a process of its own: native threads (the test library
`stress_workload`) and Python threads (through ctypes.CDLL, which releases the
GIL for each call) drive the exported functions at once, with refused calls
mixed in if asked: on shared lists and on sub-lists that share their storage,
on shared lists of records and on list fields of a model, through the field
accessors of shared records and models, and through the model calls and the
compiles.

`main` prints a JSON object of named [got, want] pairs: the lengths against
the appends counted through each list, the values read back, the handles live
and issued, and the problems the threads met."""
import ctypes
import json
import os
import threading

import _pyzel as pz

import exported

FAMILIES = ["int", "string", "float32"]  # the order in which the native workload takes them
# The shared objects, in the order of `Shared` in the native workload: for each
# plain family and then each family of records, a list and a sub-list sharing
# its storage; a model whose lists only grow, with two handles of its Inputs
# field (one list) and one of its IdEdgeSignals; a model whose fields are
# replaced, with its IdStitcher field; records whose fields are stored; the
# compiles' project and context.
SHARED = ["ints", "ints sub", "strings", "strings sub", "floats", "floats sub",
          "inputs", "inputs sub", "signals", "signals sub",
          "stitcher", "stitcher inputs", "stitcher inputs again", "stitcher signals",
          "features", "features stitcher", "declaration", "signal", "material", "project", "context"]
INPUT, SIGNAL = "identity_IdStitchingModelInput", "identity_IdEdgeSignal"
TEXT_FIELDS = {INPUT: ["IdSql"], SIGNAL: ["IdSql1", "IdSql2"]}  # set in every record of the lists
DECLARATION_FIELDS = ["TableVar", "Description", "Filter", "Value"]  # of its TableVarDeclaration
# The family of each shared list.
LIST_FAMILIES = dict(zip(SHARED[:10], [f for f in FAMILIES + [INPUT, SIGNAL] for _ in range(2)]))
LIST_FAMILIES.update({"stitcher inputs": INPUT, "stitcher inputs again": INPUT,
                      "stitcher signals": SIGNAL})
# The handles of each list whose length the appends must make.
COUNTED = [[name] for name in SHARED[:10]] + [["stitcher inputs", "stitcher inputs again"],
                                              ["stitcher signals"]]
FILLED = 3  # elements in each shared list at the start
RECORDS_EVERY = 3  # rounds of the lists for each round of the records, on both sides
VALUES = 1000  # a value is a number below this, in its family's form
FAR = 2**40  # outside every list
UNREGISTERED = 2**62
WORKLOAD = os.environ.get("PYZEL_STRESS_WORKLOAD",
                          os.path.join(os.path.dirname(pz.__file__), "tests", "libstress_workload.so"))


def value(family, n, encoded=False):
    n %= VALUES
    if family == "string":
        # Long enough to be held on the heap, of lengths that differ so that a
        # store may move the text; a mix of two shows.
        text = ("%04d" % n) * (8 + n % 4)
        return text.encode() if encoded else text
    return float(n) if family == "float32" else n


def stored(family, got):
    """Whether an element read back is a value that some thread stored."""
    if family == "string":
        text = got.decode() if isinstance(got, bytes) else got
        return text[:4].isdigit() and text == value(family, int(text[:4]))
    return 0 <= got < VALUES and got == int(got)


def truth(n):
    return b"\x01" if n % 2 else b"\x00"


class PythonWorker:
    """The native workload's rounds, made from a Python thread through CDLL."""

    def __init__(self, c, shared, rounds, refusals, published):
        self.c, self.shared, self.rounds, self.refusals = c, shared, rounds, refusals
        # Shared by the workers: the record of each family and the project
        # that one of them made last, which it soon releases.
        self.published = published
        self.appends = [0] * len(shared)
        self.registered = 0
        self.problems = []

    def __call__(self):
        try:
            for n in range(self.rounds):
                for pair, family in enumerate(FAMILIES):
                    self.round(family, 2 * pair, n)
                if self.refusals:
                    self.refuse(n)
                if n % RECORDS_EVERY == 0:
                    self.record_round(n // RECORDS_EVERY)
        except Exception as error:  # reported with the counts, not lost in the thread
            self.problems.append(repr(error))

    def record_round(self, n):
        """The round of the records, the models and the compiles."""
        self.fields(n)
        stitcher_inputs = "stitcher inputs again" if n % 2 else "stitcher inputs"
        self.records(INPUT, ["inputs", "inputs sub", stitcher_inputs], n)
        self.records(SIGNAL, ["signals", "signals sub", "stitcher signals"], n)
        self.models(n)
        if self.refusals:
            self.refuse_records(n)

    def h(self, name):
        return self.shared[SHARED.index(name)]

    def take(self, handle):
        """Retains a handle this thread has just been given."""
        self.registered += 1
        self.c.IncRef(handle)
        return handle

    def text(self, field, handle):
        return exported.take_string(getattr(self.c, field + "_Get")(handle))

    def list_call(self, family, op, *args):
        result = getattr(self.c, "Slice_%s_%s" % (family, op))(*args)
        return exported.take_string(result) if family == "string" and op == "elem" else result

    def check(self, holds, problem):
        if not holds and problem not in self.problems:
            self.problems.append(problem)

    def round(self, family, pair, n):
        c, call, v = self.c, self.list_call, value(family, n, encoded=True)
        for k in (pair, pair + 1):  # the parent, then its shared sub-list
            call(family, "append", self.shared[k], v)
            self.appends[k] += 1
            call(family, "set", self.shared[k], n % FILLED, v)
            self.check(stored(family, call(family, "elem", self.shared[k], n % FILLED)),
                       "an element read back was never stored")
            self.check(call(family, "len", self.shared[k]) >= FILLED, "a shared list shrank")
        parent = self.shared[pair]
        inner = call(family, "subslice", parent, 1, 2)
        c.IncRef(inner)
        call(family, "append", inner, v)  # writes the parent's slot 2
        self.check(call(family, "len", inner) == 2, "an append to a sub-list was lost")
        c.DecRef(inner)
        own = call(family, "CTor")
        c.IncRef(own)
        call(family, "append", own, v)
        self.check(call(family, "len", own) == 1 and stored(family, call(family, "elem", own, 0)),
                   "an append to a new list was lost")
        c.DecRef(own)
        self.registered += 2
        c.IncRef(parent)
        c.DecRef(parent)

    def fields(self, n):
        """Text and integer fields of shared records, stored and read back."""
        c, h, v = self.c, self.h, value("string", n, encoded=True)
        c.identity_IdEdgeSignal_IdSql1_Set(h("signal"), v)
        self.check(stored("string", self.text("identity_IdEdgeSignal_IdSql1", h("signal"))),
                   "a text field read back was never stored")
        c.identity_IdEdgeSignal_IdSql2_Set(h("signal"), v)
        # The declaration's TableVarDeclaration, embedded first, serves its accessors.
        declaration = "features_TableVarDeclaration_"
        getattr(c, declaration + DECLARATION_FIELDS[n % 4] + "_Set")(h("declaration"), v)
        self.check(stored("string", self.text(declaration + DECLARATION_FIELDS[(n + 1) % 4],
                                              h("declaration"))),
                   "a text field read back was never stored")
        c.base_ZelMaterial_SeqNo_Set(h("material"), value("int", n))
        self.check(stored("int", c.base_ZelMaterial_SeqNo_Get(h("material"))),
                   "an integer field read back was never stored")
        c.base_ZelMaterial_Name_Set(h("material"), v)
        self.check(stored("string", self.text("base_ZelMaterial_Name", h("material"))),
                   "a text field read back was never stored")

    def records(self, record, lists, n):
        """On each of a family's three shared lists of records: appends of a
        new record and of an element of the list itself, stores of both, and
        the element's fields written and read through its handle; then an
        append to a sub-list, which writes a slot of the list it comes from.
        With refused calls, the new record is published until it is released."""
        c, v = self.c, value("string", n, encoded=True)

        def call(op, *args):
            return getattr(c, "Slice_%s_%s" % (record, op))(*args)
        own = self.take(getattr(c, record + "_CTor")())
        for field in TEXT_FIELDS[record]:
            getattr(c, "%s_%s_Set" % (record, field))(own, v)
        if self.refusals:
            other, self.published[record] = self.published[record], own
            self.adopt(record, other)
        for name in lists:
            k = SHARED.index(name)
            call("append", self.shared[k], own)
            slot = self.take(call("elem", self.shared[k], n % FILLED))
            for field in TEXT_FIELDS[record]:
                getattr(c, "%s_%s_Set" % (record, field))(slot, v)
                self.check(stored("string", self.text("%s_%s" % (record, field), slot)),
                           "a field read through an element was never stored")
            call("append", self.shared[k], slot)
            self.appends[k] += 2
            call("set", self.shared[k], (n + 1) % FILLED, slot)
            call("set", self.shared[k], n % FILLED, own)
            self.check(call("len", self.shared[k]) >= FILLED, "a shared list shrank")
            c.DecRef(slot)
        inner = self.take(call("subslice", self.h(lists[n % len(lists)]), 1, 2))
        call("append", inner, own)  # writes slot 2 of the list it comes from
        self.check(call("len", inner) == 2, "an append to a sub-list was lost")
        c.DecRef(inner)
        c.DecRef(own)

    def adopt(self, record, other):
        """Appends to a new list of this thread's own a record that another
        thread published and may be releasing meanwhile: it is copied whole,
        or the append is refused when it has been released."""
        c = self.c
        mine = self.take(getattr(c, "Slice_%s_CTor" % record)())
        raised = exported.library_error(lambda: getattr(c, "Slice_%s_append" % record)(mine, other))
        self.check(raised is None or isinstance(raised, ValueError),
                   "an append of a released record raised %r" % raised)
        length = getattr(c, "Slice_%s_len" % record)(mine)
        self.check(length == (raised is None), "an append of a published record made %d elements"
                   % length)
        if length == 1:
            slot = self.take(getattr(c, "Slice_%s_elem" % record)(mine, 0))
            self.check(all(stored("string", self.text("%s_%s" % (record, field), slot))
                           for field in TEXT_FIELDS[record]),
                       "a record copied while it was released was never stored")
            c.DecRef(slot)
        c.DecRef(mine)

    def models(self, n):
        """The features model's fields replaced by what the other model's Gets
        give and the other way round, both compiles, a loaded project, and the
        model calls and compiles whose receiver names nothing."""
        c, h, take = self.c, self.h, self.take
        stitched = take(c.identity_IdStitchingModel_Inputs_Get(h("stitcher")))
        c.features_EntityFeaturesModel_Inputs_Set(h("features"), stitched)
        c.DecRef(stitched)
        inputs = take(c.features_EntityFeaturesModel_Inputs_Get(h("features")))
        c.identity_IdStitchingModel_Inputs_Set(h("features stitcher"), inputs)
        first = take(c.Slice_identity_IdStitchingModelInput_elem(inputs, 0))  # it is never emptied
        self.check(stored("string", self.text("identity_IdStitchingModelInput_IdSql", first)),
                   "a field of a replaced list was never stored")
        c.Slice_identity_IdStitchingModelInput_append(inputs, first)
        c.DecRef(first)
        c.DecRef(inputs)
        # A copy of the whole model.
        c.features_EntityFeaturesModel_IdStitcher_Set(h("features"), h("stitcher"))
        copied = take(c.features_EntityFeaturesModel_IdStitcher_Get(h("features")))
        signals = take(c.identity_IdStitchingModel_IdEdgeSignals_Get(copied))
        self.check(c.Slice_identity_IdEdgeSignal_len(signals) >= FILLED, "a copied list lost elements")
        c.DecRef(signals)
        c.DecRef(copied)
        if n % 8 == 0:
            c.identity_IdStitchingModel_Inputs_Set(h("features stitcher"), 0)  # no list: empties it

        go, context = truth(n), h("context")
        c.zel_ZelProject_Compile(h("project"), go)
        c.features_EntityFeaturesModel_Compile(h("features"), context, go)
        loaded = take(c.zel_LoadProject(value("string", n, encoded=True)))
        # Another thread's project, which it may be releasing meanwhile.
        other, self.published["project"] = self.published["project"], loaded
        c.zel_ZelProject_Compile(other, go)
        c.zel_ZelProject_Compile(loaded, go)
        c.DecRef(loaded)
        nothing = [0, -1, UNREGISTERED, loaded][n // 2 % 4]
        self.check([exported.take_string(c.base_IZelModel_Compile(nothing, context)),
                    c.base_IZelModel_GetInputs(nothing),
                    exported.take_string(c.base_IZelModel_GetSql(nothing)),
                    c.base_IZelModel_Run(nothing, context, n)] == [b"", -1, b"", -1],
                   "a model call on nothing gave more than its silent result")
        c.zel_ZelProject_Compile(nothing, go)
        c.features_EntityFeaturesModel_Compile(nothing, context, go)

    def refuse(self, n):
        c = self.c
        ints, strings, floats = self.h("ints"), self.h("strings"), self.h("floats")
        text = value("string", n, encoded=True)
        fresh = c.Slice_int_CTor()
        self.registered += 1
        for error, refused in [
                (ValueError, lambda: c.DecRef(fresh)),  # a new handle's count is 0
                (IndexError, lambda: c.Slice_int_elem(ints, FAR)),
                (IndexError, lambda: c.Slice_string_elem(strings, FAR)),
                (IndexError, lambda: c.Slice_string_set(strings, -1, text)),
                (IndexError, lambda: c.Slice_float32_subslice(floats, 0, FAR)),
                (TypeError, lambda: c.Slice_string_append(ints, text)),
                (TypeError, lambda: c.Slice_int_len(strings)),
                (ValueError, lambda: c.Slice_float32_append(UNREGISTERED, value("float32", n)))]:
            self.refused(error, refused)
        c.Slice_int_append(fresh, value("int", n))
        self.check(c.Slice_int_len(fresh) == 1, "a refused release dropped the handle")
        c.IncRef(fresh)
        c.DecRef(fresh)

    def refuse_records(self, n):
        """No record of the system is a model; compiles and fields refuse
        records and values of another kind; none changes anything."""
        c, h, go, context = self.c, self.h, truth(n), self.h("context")
        text = value("string", n, encoded=True)
        for error, refused in [
                (TypeError, lambda: c.base_IZelModel_Compile(h("stitcher"), context)),
                (TypeError, lambda: c.base_IZelModel_GetInputs(h("features"))),
                (TypeError, lambda: c.base_IZelModel_GetSql(h("project"))),
                (TypeError, lambda: c.base_IZelModel_Run(h("material"), context, n)),
                (TypeError, lambda: c.zel_ZelProject_Compile(h("features"), go)),
                (TypeError, lambda: c.features_EntityFeaturesModel_Compile(h("stitcher"), context, go)),
                (TypeError, lambda: c.features_EntityFeaturesModel_Compile(h("project"), context, go)),
                (TypeError, lambda: c.identity_IdEdgeSignal_IdSql1_Set(h("stitcher"), text)),
                (TypeError, lambda: c.features_EntityFeaturesModel_Inputs_Set(h("features"), h("signals"))),
                (ValueError,
                 lambda: c.features_EntityFeaturesModel_IdStitcher_Set(h("features"), UNREGISTERED)),
                (TypeError,
                 lambda: c.Slice_identity_IdStitchingModelInput_append(h("inputs"), h("signal")))]:
            self.refused(error, refused)

    def refused(self, error, call):
        raised = exported.library_error(call)
        self.check(isinstance(raised, error),
                   "a refused call raised %r, not %s" % (raised, error.__name__))


def released(h):
    pz.IncRef(h)
    pz.DecRef(h)


def held(h):
    pz.IncRef(h)
    return h


def filled_with_records(lst, record):
    """`lst` with FILLED records appended, their text fields all set."""
    for n in range(FILLED):
        own = getattr(pz, record + "_CTor")()
        for field in TEXT_FIELDS[record]:
            getattr(pz, "%s_%s_Set" % (record, field))(own, value("string", n))
        getattr(pz, "Slice_%s_append" % record)(lst, own)
        released(own)
    return lst


def new_shared():
    """The shared objects of SHARED, each retained once, its lists filled and
    its text fields set."""
    s = {}
    for family, name in zip(FAMILIES, ["ints", "strings", "floats"]):
        s[name] = getattr(pz, "Slice_%s_CTor" % family)()
        for n in range(FILLED):
            getattr(pz, "Slice_%s_append" % family)(s[name], value(family, n))
        s[name + " sub"] = getattr(pz, "Slice_%s_subslice" % family)(s[name], 0, FILLED)
    for record, name in [(INPUT, "inputs"), (SIGNAL, "signals")]:
        s[name] = filled_with_records(getattr(pz, "Slice_%s_CTor" % record)(), record)
        s[name + " sub"] = getattr(pz, "Slice_%s_subslice" % record)(s[name], 0, FILLED)
    s["stitcher"] = pz.identity_IdStitchingModel_CTor()
    inputs, signals = (pz.identity_IdStitchingModel_Inputs_Get(s["stitcher"]),
                       pz.identity_IdStitchingModel_IdEdgeSignals_Get(s["stitcher"]))
    s["stitcher inputs"] = filled_with_records(inputs, INPUT)
    s["stitcher inputs again"] = pz.identity_IdStitchingModel_Inputs_Get(s["stitcher"])
    s["stitcher signals"] = filled_with_records(signals, SIGNAL)
    s["features"] = pz.features_EntityFeaturesModel_CTor()
    pz.features_EntityFeaturesModel_IdStitcher_Set(s["features"], s["stitcher"])
    pz.features_EntityFeaturesModel_Inputs_Set(s["features"], s["stitcher inputs"])
    s["features stitcher"] = pz.features_EntityFeaturesModel_IdStitcher_Get(s["features"])
    s["declaration"] = pz.features_FeatureIdentifierDeclaration_CTor()
    for field in DECLARATION_FIELDS:
        getattr(pz, "features_TableVarDeclaration_%s_Set" % field)(s["declaration"], value("string", 0))
    s["signal"] = pz.identity_IdEdgeSignal_CTor()
    for field in TEXT_FIELDS[SIGNAL]:
        getattr(pz, "identity_IdEdgeSignal_%s_Set" % field)(s["signal"], value("string", 0))
    s["material"] = pz.base_ZelMaterial_CTor()
    pz.base_ZelMaterial_Name_Set(s["material"], value("string", 0))
    s["project"], s["context"] = pz.zel_ZelProject_CTor(), pz.base_ZelContext_CTor()
    return [held(s[name]) for name in SHARED]


def unstored_records(name, lst, record):
    """(list, index, field) of each text field of the records in `lst` that
    holds no value a thread stored."""
    found = []
    for i in range(getattr(pz, "Slice_%s_len" % record)(lst)):
        slot = getattr(pz, "Slice_%s_elem" % record)(lst, i)
        found += [(name, i, field) for field in TEXT_FIELDS[record]
                  if not stored("string", getattr(pz, "%s_%s_Get" % (record, field))(slot))]
        released(slot)
    return found


def unstored(s):
    """Every value in the shared objects that no thread stored."""
    found = []
    for name, family in LIST_FAMILIES.items():
        if family in TEXT_FIELDS:
            found += unstored_records(name, s[name], family)
        else:
            found += [(name, i) for i in range(getattr(pz, "Slice_%s_len" % family)(s[name]))
                      if not stored(family, getattr(pz, "Slice_%s_elem" % family)(s[name], i))]
    # The replaced fields of the features model.
    for owner, field, record in [("features", "features_EntityFeaturesModel_Inputs", INPUT),
                                 ("features stitcher", "identity_IdStitchingModel_Inputs", INPUT),
                                 ("features stitcher", "identity_IdStitchingModel_IdEdgeSignals", SIGNAL)]:
        lst = getattr(pz, field + "_Get")(s[owner])
        found += unstored_records(field, lst, record)
        released(lst)
    texts = ([("signal", "identity_IdEdgeSignal_" + field) for field in TEXT_FIELDS[SIGNAL]]
             + [("declaration", "features_TableVarDeclaration_" + field) for field in DECLARATION_FIELDS]
             + [("material", "base_ZelMaterial_Name")])
    found += [(name, field) for name, field in texts
              if not stored("string", getattr(pz, field + "_Get")(s[name]))]
    if not stored("int", pz.base_ZelMaterial_SeqNo_Get(s["material"])):
        found.append(("material", "base_ZelMaterial_SeqNo"))
    return found


def load_workload():
    workload = ctypes.CDLL(WORKLOAD)
    workload.stress_start.restype = ctypes.c_void_p
    workload.stress_start.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_longlong), ctypes.c_int,
                                      ctypes.c_longlong, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                      ctypes.c_int]
    workload.stress_join.restype = ctypes.c_longlong
    workload.stress_join.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_longlong),
                                     ctypes.POINTER(ctypes.c_longlong)]
    return workload


def run_python_threads(shared, count, rounds, refusals):
    c = exported.load()
    published = {INPUT: 0, SIGNAL: 0, "project": 0}
    workers = [PythonWorker(c, shared, rounds, refusals, published) for _ in range(count)]
    threads = [threading.Thread(target=worker) for worker in workers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return workers


def main(native_threads, native_rounds, python_threads, python_rounds, refusals):
    workload = load_workload()
    baseline = pz.NumHandles()
    shared = new_shared()
    last_issued = pz.Slice_int_CTor()
    released(last_issued)
    run = workload.stress_start(pz.__file__.encode(), (ctypes.c_longlong * len(shared))(*shared),
                                len(shared), FILLED, native_threads, native_rounds, RECORDS_EVERY,
                                refusals)
    assert run is not None, "the native workload takes another number of shared objects"
    workers = run_python_threads(shared, python_threads, python_rounds, refusals)
    appends, registered = (ctypes.c_longlong * len(shared))(), ctypes.c_longlong()
    native_problems = workload.stress_join(run, appends, ctypes.byref(registered))
    for worker in workers:
        for k, count in enumerate(worker.appends):
            appends[k] += count
        registered.value += worker.registered

    live = pz.NumHandles()
    next_issued = held(pz.Slice_int_CTor())
    s = dict(zip(SHARED, shared))
    lengths = [[getattr(pz, "Slice_%s_len" % LIST_FAMILIES[name])(s[name]) for name in names]
               for names in COUNTED]
    wanted = [[FILLED + sum(appends[SHARED.index(name)] for name in names)] * len(names)
              for names in COUNTED]
    never_stored = unstored(s)
    for h in shared + [next_issued]:
        pz.DecRef(h)
    print(json.dumps({
        "lengths": [lengths, wanted],
        "values never stored": [never_stored, []],
        "handles live after the threads": [live, baseline + len(shared)],
        "next handle issued": [next_issued, last_issued + registered.value + 1],
        "handles live once the shared objects are released": [pz.NumHandles(), baseline],
        "problems of native threads": [native_problems, 0],
        "problems of Python threads": [[p for w in workers for p in w.problems], []],
    }))
