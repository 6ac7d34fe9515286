"""Run on standard input by scripts/test_install.sh, with the interpreter the
module was installed for, in isolated mode from a folder outside the source
tree: the module is imported from where `cmake --install` put it, and works.

usage: python -I - [PREFIX] < installed.py
Without PREFIX the module must come from the interpreter's own platlib; with
it, from the same place under PREFIX (an install with --prefix PREFIX)."""
import os
import sys
import sysconfig

platlib = sysconfig.get_path("platlib")
if len(sys.argv) > 1:
    platlib = os.path.join(sys.argv[1], os.path.relpath(platlib, sys.exec_prefix))
    sys.path.insert(0, platlib)

import _pyzel as pz  # noqa: E402

assert pz.__file__ == os.path.join(platlib, "_pyzel.abi3.so"), pz.__file__

before = pz.NumHandles()
ids = pz.Slice_int_CTor()
pz.IncRef(ids)  # kept until the release below
try:
    for value in (7, 8, 9):
        pz.Slice_int_append(ids, value)
    assert pz.Slice_int_len(ids) == 3
    assert [pz.Slice_int_elem(ids, i) for i in range(3)] == [7, 8, 9]
    assert pz.NumHandles() == before + 1
finally:
    pz.DecRef(ids)
assert pz.NumHandles() == before
print("imported and used %s with %s" % (pz.__file__, sys.version.split()[0]))
