"""Records as the tests see them: the text fields that a record's accessors
reach, and the five lists of records with their element records."""
from catalog import FUNCTIONS

TEXT_FIELDS = {}
for _name, _params in FUNCTIONS:
    if _name.endswith("_Set") and _params[1][1] == "char *":
        _record, _field = _name[:-len("_Set")].rsplit("_", 1)
        TEXT_FIELDS.setdefault(_record, []).append(_field)

# A FeatureIdentifierDeclaration is read through the accessors of its first part.
READ_AS = {"features_FeatureIdentifierDeclaration": "features_TableVarDeclaration"}

RECORD_LISTS = ["zel_ResourceDeclSpec", "base_ZelModel", "features_FeatureIdentifierDeclaration",
                "identity_IdEdgeSignal", "identity_IdStitchingModelInput"]
# The lists whose elements have texts to tell them apart (a ZelModel has no fields).
LISTS_WITH_TEXTS = [e for e in RECORD_LISTS if e != "base_ZelModel"]


class Texts:
    """Writes and reads every text field of one record kind."""

    def __init__(self, pz, record):
        record = READ_AS.get(record, record)
        fields = TEXT_FIELDS.get(record, [])
        self.fields = fields
        self.getters = [getattr(pz, "%s_%s_Get" % (record, f)) for f in fields]
        self.setters = [getattr(pz, "%s_%s_Set" % (record, f)) for f in fields]
        self.empty = ("",) * len(fields)

    def marked(self, tag):
        """What the fields read after `mark(h, tag)`; distinct per field."""
        return tuple("%s %s é" % (tag, f) for f in self.fields)

    def mark(self, h, tag):
        for setter, text in zip(self.setters, self.marked(tag)):
            setter(h, text)

    def read(self, h):
        return tuple(get(h) for get in self.getters)


class RecordList:
    """The six functions of one list of records, and its element's texts."""

    def __init__(self, pz, element):
        self.pz, self.element = pz, element
        self.texts = Texts(pz, element)

    def __getattr__(self, op):
        return getattr(self.pz, "Slice_%s_%s" % (self.element, op))

    def record(self, tag=None):
        """A new element record, its texts marked with `tag`."""
        h = getattr(self.pz, self.element + "_CTor")()
        if tag is not None:
            self.texts.mark(h, tag)
        return h

    def new(self, *tags):
        h = self.CTor()
        for tag in tags:
            self.append(h, self.record(tag))
        return h

    def marked(self, *tags):
        return [self.texts.marked(tag) for tag in tags]

    def read(self, h):
        """Every element's texts (registers an element handle each)."""
        return [self.texts.read(self.elem(h, i)) for i in range(self.len(h))]
