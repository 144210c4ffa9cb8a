"""How a forked child that ran one call short of memory reports what the call
did, as its exit status; shared by the tests that fork such children."""

SUCCEEDED = 0  # True, with what the run with nothing short gives
FAILED_CLEANLY = 1  # False or MemoryError, with the texture as it was
WRONG_RESULT = 2  # True, but not what the run with nothing short gives
CHANGED_ON_FAILURE = 3  # a failure that left the texture changed
OTHER_EXCEPTION = 4  # an exception other than MemoryError
