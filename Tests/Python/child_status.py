"""How a forked child that ran one call short of memory reports what the call
did, as its exit status, and how the parent waits for it; shared by the tests
that fork such children."""
import os
import signal
import time

SUCCEEDED = 0  # True, with what the run with nothing short gives
FAILED_CLEANLY = 1  # False or MemoryError, with the texture as it was
WRONG_RESULT = 2  # True, but not what the run with nothing short gives
CHANGED_ON_FAILURE = 3  # a failure that left the texture changed
OTHER_EXCEPTION = 4  # an exception other than MemoryError


def wait_or_kill(pid, seconds, poll=0.002):
    """Waits up to `seconds` for the forked child `pid` to end. Returns its
    wait status, or None when it had not ended by then and was killed: a
    child that inherited a lock held by a thread it does not have waits for
    ever."""
    deadline = time.monotonic() + seconds
    while (waited := os.waitpid(pid, os.WNOHANG))[0] == 0:
        if time.monotonic() >= deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return None
        time.sleep(poll)
    return waited[1]
