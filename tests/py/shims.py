"""The preload shims of tests/shim, which the plain build makes beside the
test helpers (see scripts/test.sh)."""
import os

import pytest

from conftest import BUILD

PTHREAD_CREATE_SHIM = os.environ.get("PYZEL_SHIM",
                                     os.path.join(BUILD, "tests", "libpthread_create_shim.so"))
GETENV_SHIM = os.path.join(os.path.dirname(PTHREAD_CREATE_SHIM), "libgetenv_shim.so")


def needs(shim):
    return pytest.mark.skipif(not os.path.exists(shim), reason="%s is not built" % os.path.basename(shim))
