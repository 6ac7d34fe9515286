"""The texts of refused calls: each says what is wrong, in the same words for
the same fault."""
import pytest


def three_ints(pz):
    """[1, 2, 3] with capacity 4 (appends grow it 1, 2, 4)."""
    h = pz.Slice_int_CTor()
    for value in (1, 2, 3):
        pz.Slice_int_append(h, value)
    return h


def released(make):
    """What `make` makes, kept and released again: its handle names nothing."""
    def make_and_release(pz):
        h = make(pz)
        pz.IncRef(h)
        pz.DecRef(h)
        return h
    return make_and_release


def material(pz):
    return pz.base_ZelMaterial_CTor()


NOTHING = "handle {h} names no registered object (expected []int)"

# name: (what the call is made on, the call, its exception, its text), where
# {h} stands for the handle.
CASES = {
    "index past the length":
        (three_ints, lambda pz, h: pz.Slice_int_elem(h, 3), IndexError,
         "index 3 is outside the []int of length 3 (handle {h})"),
    "end past the capacity":
        (three_ints, lambda pz, h: pz.Slice_int_subslice(h, 0, 5), IndexError,
         "bounds [0:5] are outside the []int of capacity 4 (handle {h})"),
    "negative start":
        (three_ints, lambda pz, h: pz.Slice_int_subslice(h, -1, 2), IndexError,
         "bounds [-1:2] are outside the []int of capacity 4 (handle {h})"),
    "start after the end":
        (three_ints, lambda pz, h: pz.Slice_int_subslice(h, 3, 2), IndexError,
         "bounds [3:2]: the start is after the end (handle {h})"),
    "element of a released list":
        (released(three_ints), lambda pz, h: pz.Slice_int_elem(h, 0), IndexError,
         NOTHING + ", so index 0 is outside it"),
    "store into a released list":
        (released(three_ints), lambda pz, h: pz.Slice_int_set(h, 0, 7), IndexError,
         NOTHING + ", so index 0 is outside it"),
    "sub-list of a released list":
        (released(three_ints), lambda pz, h: pz.Slice_int_subslice(h, 0, 1), IndexError,
         NOTHING + ", so bounds [0:1] are outside it"),
    "field of a released record":
        (released(material), lambda pz, h: pz.base_ZelMaterial_Name_Get(h), ValueError,
         "handle {h} names no registered object (expected base.ZelMaterial)"),
    "a record where another belongs":
        (material, lambda pz, h: pz.identity_IdEdgeSignal_IdSql1_Get(h), TypeError,
         "handle {h} is a base.ZelMaterial, not an identity.IdEdgeSignal"),
    "a record where a list belongs":
        (lambda pz: pz.identity_IdEdgeSignal_CTor(), lambda pz, h: pz.Slice_int_len(h), TypeError,
         "handle {h} is an identity.IdEdgeSignal, not a []int"),
    "a list where a record belongs":
        (three_ints, lambda pz, h: pz.base_ZelMaterial_Name_Get(h), TypeError,
         "handle {h} is a []int, not a base.ZelMaterial"),
}


@pytest.mark.parametrize("case", CASES)
def test_refusal_text(pz, case):
    make, call, error, text = CASES[case]
    h = make(pz)
    with pytest.raises(error) as raised:
        call(pz, h)
    assert str(raised.value) == text.format(h=h)
