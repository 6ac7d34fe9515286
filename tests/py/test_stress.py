"""Native and Python threads drive the exported functions at once (see
stress.py); afterwards every count must be right. Each run has a process of
its own, so that a crash fails its test and not the whole session."""
import json

import pytest

from conftest import SANITIZED, run_python

# threads and rounds of each: native, then Python; fewer under the sanitizers
PLAN = (4, 800, 4, 60) if SANITIZED else (4, 2000, 4, 150)


# Without refused calls too, so that a crash of a refused call cannot hide
# lost appends.
@pytest.mark.parametrize("refusals", [False, True], ids=["stores", "stores and refused calls"])
def test_counts_are_right_after_threads_drive_the_functions_at_once(refusals):
    # A run takes seconds; one that hangs has deadlocked.
    result = run_python("import stress\nstress.main(%d, %d, %d, %d, %r)" % (PLAN + (refusals,)), timeout=60)
    assert result.returncode == 0, result.stderr.decode()[-6000:]
    report = json.loads(result.stdout)
    assert {what: pair for what, pair in report.items() if pair[0] != pair[1]} == {}
