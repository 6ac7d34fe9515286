"""Handles: issue, retain, release and count; the trace of every change."""
import pytest

from conftest import run_python


def test_handles_are_issued_from_1_in_a_fresh_process():
    result = run_python(
        "import _pyzel as pz\n"
        "print(pz.NumHandles(), pz.zel_ZelProject_CTor(), pz.base_ZelContext_CTor(),"
        " pz.features_TableVarDeclaration_CTor(), pz.NumHandles())")
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == [b"0", b"1", b"2", b"3", b"3"]


def test_state_table_of_a_handle(pz):
    before = pz.NumHandles()
    h = pz.zel_ResourceFileSpec_CTor()
    assert pz.NumHandles() == before + 1  # live with count 0 is counted
    with pytest.raises(ValueError, match="handle %d" % h):
        pz.DecRef(h)  # count 0: refused, nothing changes
    assert pz.NumHandles() == before + 1
    pz.IncRef(h)
    pz.IncRef(h)
    pz.DecRef(h)
    assert pz.NumHandles() == before + 1
    pz.DecRef(h)
    assert pz.NumHandles() == before  # released
    pz.IncRef(h)  # a released handle is ignored from now on
    pz.DecRef(h)
    assert pz.NumHandles() == before


@pytest.mark.parametrize("handle", [0, -1, -2**63, 2**62])
def test_handles_never_issued_are_ignored(pz, handle):
    before = pz.NumHandles()
    assert pz.IncRef(handle) is None
    assert pz.DecRef(handle=handle) is None
    assert pz.NumHandles() == before


def test_refused_release_leaves_the_entry_at_count_0(pz):
    h = pz.base_ZelMaterial_CTor()
    for _ in range(3):
        with pytest.raises(ValueError, match=r"handle %d\b" % h):
            pz.DecRef(h)
    before = pz.NumHandles()
    pz.IncRef(h)  # still live at count 0, so one retain and one release drop it
    pz.DecRef(h)
    assert pz.NumHandles() == before - 1


@pytest.mark.parametrize("handle", [2**63, -2**63 - 1, 1.0, "1", None])
def test_handles_outside_int64_are_refused_by_the_parser(pz, handle):
    with pytest.raises((OverflowError, TypeError)):
        pz.IncRef(handle)


TRACED = ("import _pyzel as pz\n"
          "h = pz.features_FeatureIdentifierDeclaration_CTor()\n"
          "pz.IncRef(h); pz.IncRef(h); pz.DecRef(h); pz.DecRef(h)\n"
          "pz.IncRef(h); pz.DecRef(h); pz.IncRef(0); pz.DecRef(-1); pz.IncRef(99)\n"
          "try:\n    pz.DecRef(pz.zel_ZelProject_CTor())\nexcept ValueError:\n    pass\n")


def test_trace_lines_in_order_when_tracing_is_on():
    result = run_python(TRACED, env={"GOPY_HANDLE_TRACE": "0"})
    assert result.returncode == 0, result.stderr
    lines = result.stdout.decode().splitlines()
    assert lines[0].startswith("gopy Registered: features.FeatureIdentifierDeclaration ")
    assert lines[0].endswith(" 1")
    assert lines[1:5] == ["gopy IncRef: 1: 1", "gopy IncRef: 1: 2", "gopy DecRef: 1: 1", "gopy DecRef: 1"]
    assert lines[5].startswith("gopy Registered: zel.ZelProject ") and lines[5].endswith(" 2")
    assert len(lines) == 6  # ignored and refused calls leave no trace


@pytest.mark.parametrize("value", ["", None])
def test_no_trace_when_the_switch_is_empty_or_unset(value):
    env = {} if value is None else {"GOPY_HANDLE_TRACE": value}
    result = run_python(TRACED, env=env)
    assert result.returncode == 0, result.stderr
    assert result.stdout == b""


def test_trace_bypasses_python_stdout():
    result = run_python("import sys, io\nsys.stdout = io.StringIO()\n"
                        "import _pyzel as pz\npz.zel_ZelProject_CTor()\n",
                        env={"GOPY_HANDLE_TRACE": "yes"})
    assert result.stdout.startswith(b"gopy Registered: zel.ZelProject ")


def test_switch_is_read_once_at_start_up():
    result = run_python("import os, _pyzel as pz\npz.GoPyInit()\n"
                        "os.environ['GOPY_HANDLE_TRACE'] = '1'\npz.zel_ZelProject_CTor()\n")
    assert result.stdout == b""
