"""Projects and models as the system has them: loading a project, the two
compiles at once and in the background, and model calls, which no record of
the system answers."""
import pytest

from conftest import SANITIZED, run_python


class Raises:
    """An object whose truth test raises."""

    def __bool__(self):
        raise ArithmeticError("no truth")


@pytest.mark.parametrize("folder", ["", "/no/such/folder", "/tmp", "caf\u00e9"])
def test_load_project_gives_a_new_empty_project(pz, folder):
    before = pz.NumHandles()
    first, second = pz.zel_LoadProject(folder), pz.zel_LoadProject(projectFolder=folder)
    assert first != second and pz.NumHandles() == before + 2
    for project in (first, second):
        assert pz.zel_ZelProject_Compile(project, False) is None


def test_load_project_reads_no_file():
    result = run_python("import _pyzel as pz, os\n"
                        "fds = len(os.listdir('/proc/self/fd'))\n"
                        "pz.zel_LoadProject('/etc')\n"
                        "print(len(os.listdir('/proc/self/fd')) == fds)\n",
                        env={"GOPY_HANDLE_TRACE": "1"})
    assert result.returncode == 0, result.stderr
    lines = result.stdout.decode().splitlines()
    assert lines[0].startswith("gopy Registered: zel.ZelProject ") and lines[0].endswith(" 1")
    assert lines[1:] == ["True"]


@pytest.fixture
def records(pz):
    return {
        "project": pz.zel_ZelProject_CTor(),
        "model": pz.features_EntityFeaturesModel_CTor(),
        "context": pz.base_ZelContext_CTor(),
        "material": pz.base_ZelMaterial_CTor(),
        "stitcher": pz.identity_IdStitchingModel_CTor(),
        "list": pz.Slice_int_CTor(),
        "released": released(pz, pz.zel_ZelProject_CTor()),
    }


def released(pz, handle):
    pz.IncRef(handle)
    pz.DecRef(handle)
    return handle


UNREGISTERED = [0, -1, 2 ** 62, "released"]


@pytest.mark.parametrize("go_run", [True, False])
@pytest.mark.parametrize("receiver", UNREGISTERED)
def test_compiles_of_nothing_return_silently(pz, records, receiver, go_run):
    handle = records.get(receiver, receiver)
    assert pz.zel_ZelProject_Compile(handle, go_run) is None
    # The context is not looked at: not even one of another kind is refused.
    assert pz.features_EntityFeaturesModel_Compile(handle, records["list"], go_run) is None
    assert pz.features_EntityFeaturesModel_Compile(_handle=handle, zelContext=-1, goRun=go_run) is None


@pytest.mark.parametrize("go_run", [True, False, [], [0], "", "x"])
def test_compiles_run_in_both_modes_and_change_nothing(pz, records, go_run):
    inputs = pz.features_EntityFeaturesModel_Inputs_Get(records["model"])
    pz.Slice_identity_IdStitchingModelInput_append(inputs, pz.identity_IdStitchingModelInput_CTor())
    before = pz.NumHandles()
    assert pz.zel_ZelProject_Compile(records["project"], go_run) is None
    assert pz.features_EntityFeaturesModel_Compile(records["model"], records["context"], go_run) is None
    assert pz.NumHandles() == before
    assert pz.Slice_identity_IdStitchingModelInput_len(inputs) == 1


REFUSED_COMPILES = [
    ("project", "material", TypeError), ("project", "list", TypeError),
    ("project", "model", TypeError),
    ("model", "stitcher", TypeError), ("model", "project", TypeError),
]


@pytest.mark.parametrize("go_run", [True, False])
@pytest.mark.parametrize("compile_, receiver, error", REFUSED_COMPILES)
def test_compiles_refuse_a_receiver_of_another_kind(pz, records, compile_, receiver, error, go_run):
    with pytest.raises(error, match=r"handle %d\b" % records[receiver]):
        if compile_ == "project":
            pz.zel_ZelProject_Compile(records[receiver], go_run)
        else:
            pz.features_EntityFeaturesModel_Compile(records[receiver], records["context"], go_run)


@pytest.mark.parametrize("go_run", [True, False])
@pytest.mark.parametrize("context, error", [(0, ValueError), (-1, ValueError), ("released", ValueError),
                                            ("material", TypeError), ("list", TypeError),
                                            ("project", TypeError)])
def test_features_compile_refuses_a_context_that_is_none(pz, records, context, error, go_run):
    with pytest.raises(error):
        pz.features_EntityFeaturesModel_Compile(records["model"], records.get(context, context), go_run)


def test_a_context_of_another_kind_is_refused_before_a_receiver_of_another_kind(pz, records):
    with pytest.raises(TypeError, match=r"handle %d\b" % records["material"]):
        pz.features_EntityFeaturesModel_Compile(records["project"], records["material"], False)


def test_a_truth_test_that_raises_fails_the_call_before_it_runs(pz, records):
    for call in (lambda: pz.zel_ZelProject_Compile(records["material"], Raises()),
                 lambda: pz.features_EntityFeaturesModel_Compile(records["model"], 0, Raises())):
        with pytest.raises(ArithmeticError, match="no truth"):  # not the refusal the call would meet
            call()


BACKGROUND = """
import os, _pyzel as pz

def threads():
    return len(os.listdir("/proc/self/task"))

def resident_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4

model, context, project = (pz.features_EntityFeaturesModel_CTor(), pz.base_ZelContext_CTor(),
                           pz.zel_ZelProject_CTor())
inputs = pz.features_EntityFeaturesModel_Inputs_Get(model)
for _ in range(50):
    pz.Slice_identity_IdStitchingModelInput_append(inputs, pz.identity_IdStitchingModelInput_CTor())
before = threads()
for _ in range(20000):
    pz.features_EntityFeaturesModel_Compile(model, context, True)
    pz.zel_ZelProject_Compile(project, True)
start = resident_kib()
for _ in range(%d):
    pz.features_EntityFeaturesModel_Compile(model, context, True)
    pz.zel_ZelProject_Compile(project, True)
print(threads() - before, resident_kib() - start)
"""


@pytest.mark.skipif(SANITIZED, reason="resident memory is not meaningful under ASan")
def test_background_compiles_share_a_few_threads_and_bounded_memory():
    result = run_python(BACKGROUND % 100000)
    assert result.returncode == 0, result.stderr
    threads, grown_kib = map(int, result.stdout.split())
    assert 1 <= threads <= 4
    assert grown_kib < 4 * 1024


def test_a_process_may_exit_while_compiles_are_queued():
    result = run_python(BACKGROUND % 1000 + "import sys; sys.exit(0)\n")
    assert result.returncode == 0, result.stderr
    assert result.stderr == b""


def test_compiles_trace_nothing():
    result = run_python("import _pyzel as pz, os, time\n"
                        "p, m, c = pz.zel_ZelProject_CTor(), pz.features_EntityFeaturesModel_CTor(), pz.base_ZelContext_CTor()\n"
                        "os.write(1, b'compiles:')\n"
                        "for go_run in (False, True):\n"
                        "    pz.zel_ZelProject_Compile(p, go_run)\n"
                        "    pz.features_EntityFeaturesModel_Compile(m, c, go_run)\n"
                        "time.sleep(0.2)\n",  # time for the background compiles to run
                        env={"GOPY_HANDLE_TRACE": "1"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.count(b"gopy Registered: ") == 3
    assert result.stdout.endswith(b"compiles:")


MODEL_CALLS = [
    ("base_IZelModel_Compile", ("c",), ""),
    ("base_IZelModel_GetInputs", (), -1),
    ("base_IZelModel_GetSql", (), ""),
    ("base_IZelModel_Run", ("c", 7), -1),
]


@pytest.mark.parametrize("name, extra, silent", MODEL_CALLS)
@pytest.mark.parametrize("receiver", UNREGISTERED)
def test_model_calls_on_nothing_give_their_silent_result(pz, records, name, extra, silent, receiver):
    before = pz.NumHandles()
    # Other arguments are not looked at: a list where a context belongs passes.
    arguments = [records["list"] if a == "c" else a for a in extra]
    assert getattr(pz, name)(records.get(receiver, receiver), *arguments) == silent
    assert pz.NumHandles() == before


@pytest.mark.parametrize("name, extra, silent", MODEL_CALLS)
@pytest.mark.parametrize("receiver", ["project", "material", "list", "context"])
def test_no_record_of_the_system_is_a_model(pz, records, name, extra, silent, receiver):
    arguments = [records["context"] if a == "c" else a for a in extra]
    with pytest.raises(TypeError, match=r"handle %d\b" % records[receiver]):
        getattr(pz, name)(records[receiver], *arguments)


def test_no_element_of_a_model_list_is_a_model(pz):
    models = pz.Slice_base_ZelModel_CTor()
    pz.Slice_base_ZelModel_append(models, pz.base_ZelModel_CTor())
    with pytest.raises(TypeError):
        pz.base_IZelModel_GetSql(pz.Slice_base_ZelModel_elem(models, 0))
