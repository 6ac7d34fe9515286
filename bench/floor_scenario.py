"""What floor_ratios.py measures: a state of live handles and objects, and the
cases: a row per function (more for refusals and long texts), each a call
with its arguments and the loop shape that it is measured in.

Every object called with is retained once and created after the filler
handles, so its handle is above 256 and IncRef/DecRef pairs never release
it; then twice as many handles as are live are made and released, which moves
the long-lived ones where long-lived handles stay. Texts are set and lists
filled, so that each call gives what its twin in the floor gives
(floor_protocol.py). A function that hands out a new handle is measured in a
cycle with IncRef and DecRef; appends go to a new list each run, which grows.
"""
from floor_protocol import (FUNCTIONS, LENGTH, LONG_TEXT, PLAIN_LISTS, REFUSALS, SEQ_NO, TEXT,
                            ELEMENTS, EMPTY_REFERENCES, STRING_FIELDS, hands_out_handle,
                            list_family)

CALL, CYCLE, REFUSED = "call", "cycle", "refused"
RECORD_LISTS = [list_family(name) for name, _ in FUNCTIONS
                if name.endswith("_CTor") and list_family(name) not in (None, *PLAIN_LISTS)]
LIST_FIELDS = {"Resources": "zel_ResourceDeclSpec", "Inputs": "identity_IdStitchingModelInput",
               "IdEdgeSignals": "identity_IdEdgeSignal",
               "Features": "features_FeatureIdentifierDeclaration"}
RECORD_FIELDS = {"IdStitcher": "identity_IdStitchingModel", "ModelRef": "base_ZelModelRef"}
# A FeatureIdentifierDeclaration's texts are those of the record it embeds first.
EMBEDDED_FIRST = {"features_FeatureIdentifierDeclaration": "features_TableVarDeclaration"}
PROJECT_FOLDER = "projects/orders"
SETTERS = [name[:-len("_Set")].rsplit("_", 1) for name, _ in FUNCTIONS if name.endswith("_Set")]


class Case:
    """One row: `function` called with `args` in a loop of the given shape.
    `fresh` makes the arguments of each run (and `drop` releases them), for
    both sides; `before` and `after` keep the module's state the same across
    runs of the real function: they run around them, given the run's calls."""

    def __init__(self, row, function, args=(), shape=CALL, twin=None, exception=None,
                 fresh=None, drop=None, before=None, after=None):
        self.row, self.function, self.args, self.shape = row, function, args, shape
        self.twin, self.exception = twin or function, exception
        self.fresh, self.drop, self.before, self.after = fresh, drop, before, after

    def arguments(self):
        return self.fresh() if self.fresh else self.args


def holds_a_record(record):
    return any(owner == record and field in RECORD_FIELDS for owner, field in SETTERS)


def kept(pz, handle):
    pz.IncRef(handle)
    return handle


class State:
    """The objects that the cases call with, among `live` live handles."""

    def __init__(self, pz, live):
        self.pz = pz
        while pz.NumHandles() < live:
            pz.base_ZelModel_CTor()  # holds no storage: a million cost little memory
        self.records = {name[:-len("_CTor")]: kept(pz, getattr(pz, name)()) for name, _ in FUNCTIONS
                        if name.endswith("_CTor") and not name.startswith("Slice_")}
        for record in sorted(self.records, key=holds_a_record):  # each after the records it copies
            self.fill(record)
        self.lists = {family: self.filled_list(family) for family in PLAIN_LISTS + RECORD_LISTS}
        for record, field in SETTERS:  # the list fields, now that the lists exist
            if field in LIST_FIELDS:
                self.set_field(record, record, field)
        self.gone = kept(pz, pz.base_ZelModel_CTor())
        pz.DecRef(self.gone)  # released: names nothing
        self.zero = pz.base_ZelModel_CTor()  # registered at count 0
        for _ in range(2 * live + 1000):
            handle = pz.base_ZelModel_CTor()
            pz.IncRef(handle)
            pz.DecRef(handle)

    def value(self, family):
        return ELEMENTS[family] if family in ELEMENTS else self.records[family]

    def filled_list(self, family):
        handle = kept(self.pz, getattr(self.pz, "Slice_%s_CTor" % family)())
        append = getattr(self.pz, "Slice_%s_append" % family)
        for _ in range(LENGTH):
            append(handle, self.value(family))
        return handle

    def field_value(self, field):
        if field in STRING_FIELDS:
            return TEXT
        if field in EMPTY_REFERENCES:
            return -1  # names nothing, as a Get of an empty reference gives
        if field == "SeqNo":
            return SEQ_NO
        if field in LIST_FIELDS:
            return self.lists[LIST_FIELDS[field]]
        return self.records[RECORD_FIELDS[field]]

    def set_field(self, record, setter_record, field):
        setter = getattr(self.pz, "%s_%s_Set" % (setter_record, field))
        setter(self.records[record], self.field_value(field))

    def fill(self, record):
        for setter_record in (record, EMBEDDED_FIRST.get(record)):
            for owner, field in SETTERS:
                if owner == setter_record and field not in LIST_FIELDS:
                    self.set_field(record, owner, field)

    def new_list(self, family):
        return kept(self.pz, getattr(self.pz, "Slice_%s_CTor" % family)())


def list_cases(state, name):
    family, operation = list_family(name), name.rsplit("_", 1)[1]
    listed, value = state.lists[family], state.value(family)
    shape = CYCLE if hands_out_handle(name) else CALL
    if operation == "append":
        return [appends(state, name, family, value)] + (
            [appends(state, name, family, LONG_TEXT, " (100 B)")] if family == "string" else [])
    args = {"CTor": (), "len": (listed,), "elem": (listed, LENGTH - 1),
            "subslice": (listed, 0, LENGTH), "set": (listed, LENGTH - 1, value)}[operation]
    return [Case(name, name, args, shape)]


def appends(state, name, family, value, note=""):
    """Appends to a new list each run, which grows from empty."""
    return Case(name + note, name, fresh=lambda: (state.new_list(family), value),
                drop=lambda args: state.pz.DecRef(args[0]))


def record_args(state, name):
    if name.endswith("_Get"):
        return (state.records[name[:-len("_Get")].rsplit("_", 1)[0]],)
    record, field = name[:-len("_Set")].rsplit("_", 1)
    return state.records[record], state.field_value(field)


def function_cases(state, name):
    pz, records = state.pz, state.records
    if name.startswith("Slice_"):
        return list_cases(state, name)
    if name == "IncRef":
        held = records["base_ZelMaterial"]
        return [Case(name, name, (held,), after=lambda calls: [pz.DecRef(held) for _ in range(calls)])]
    if name == "DecRef":
        held = records["base_ZelMaterial"]
        return [Case(name, name, (held,), before=lambda calls: [pz.IncRef(held) for _ in range(calls)])]
    context, project = records["base_ZelContext"], records["zel_ZelProject"]
    args = {"GoPyInit": (), "NumHandles": (), "zel_LoadProject": (PROJECT_FOLDER,),
            "zel_ZelProject_Compile": (project, False),
            "features_EntityFeaturesModel_Compile": (records["features_EntityFeaturesModel"], context, False),
            # A model call whose receiver names nothing: no record of the system is a model.
            "base_IZelModel_Compile": (state.gone, context), "base_IZelModel_GetInputs": (state.gone,),
            "base_IZelModel_GetSql": (state.gone,), "base_IZelModel_Run": (state.gone, context, SEQ_NO),
            }.get(name)
    if args is None:
        args = () if name.endswith("_CTor") else record_args(state, name)
    return [Case(name, name, args, CYCLE if hands_out_handle(name) else CALL)]


def refusal_args(state, function):
    """Arguments that `function` refuses, as REFUSALS says."""
    project, context = state.records["zel_ZelProject"], state.records["base_ZelContext"]
    return {"Slice_int_elem": (state.lists["int"], LENGTH), "Slice_int_len": (project,),
            "base_ZelMaterial_Name_Get": (state.gone,), "DecRef": (state.zero,),
            "base_IZelModel_Compile": (project, context), "base_IZelModel_GetInputs": (project,),
            "base_IZelModel_GetSql": (project,), "base_IZelModel_Run": (project, context, SEQ_NO)}[function]


def cases(state, functions=None):
    """The rows of `functions` (all when None), in the module's order."""
    rows = []
    for name, _ in FUNCTIONS:
        if functions is None or name in functions:
            rows += function_cases(state, name)
            rows += [Case(name + " refused", name, refusal_args(state, name), REFUSED, refusal.twin,
                          refusal.exception) for refusal in REFUSALS if refusal.function == name]
    return rows
