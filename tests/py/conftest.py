"""Shared fixtures: the module under test and fresh interpreters that import it."""
import os
import re
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("PYZEL_BUILD", os.path.join(HERE, "..", "..", "build"))
SANITIZED = bool(os.environ.get("PYZEL_SANITIZED"))
if BUILD not in sys.path:
    sys.path.insert(0, BUILD)

import _pyzel  # noqa: E402


@pytest.fixture
def pz():
    return _pyzel


def run_python(code, env=None, preload=None, timeout=120):
    """Runs `code` in a fresh interpreter that imports the module under test
    and the helpers beside this file."""
    environment = dict(os.environ)
    environment.pop("GOPY_HANDLE_TRACE", None)
    environment.update(env or {})
    if preload:
        environment["LD_PRELOAD"] = " ".join(filter(None, [environment.get("LD_PRELOAD"), preload]))
    program = "import sys; sys.path[:0] = [%r, %r]\n%s" % (BUILD, HERE, code)
    return subprocess.run([sys.executable, "-c", program], env=environment, capture_output=True,
                          timeout=timeout)


def held(pz, handle):
    """Retains `handle` so that a test can release it."""
    pz.IncRef(handle)
    return handle


def names(handle):
    """Matches the handle's number in a message, and not a longer one."""
    return r"(?<!\d)%s(?!\d)" % re.escape(str(handle))


@pytest.fixture(params=[0, -1, 2**62, "released"])
def unregistered(pz, request):
    """A handle that names nothing: 0, negative, never issued or released."""
    if request.param != "released":
        return request.param
    h = held(pz, pz.Slice_int_CTor())
    pz.DecRef(h)
    return h


def refused(pz, error, handle, *calls):
    """Each call raises `error` naming `handle` and registers nothing."""
    before = pz.NumHandles()
    for call in calls:
        with pytest.raises(error, match=names(handle)):
            call()
    assert pz.NumHandles() == before
