"""Fixtures shared by the cache, pickling, key, thread and leak tests."""

from __future__ import annotations

import os
import sys
from collections.abc import Iterator

import pytest

from vantrel.horavik import Horavik

# numpy's BLAS threads would spin beside the tests that use numpy, on CI
# machines with two cores; the tests need none of them.
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

# Nine keys that name distinct zones: one more than the strong list holds.
NINE_KEYS = tuple(f"Etc/GMT+{hours}" for hours in range(1, 10))


@pytest.fixture
def clean_caches() -> Iterator[None]:
    """Empty the base class's caches before and after the test, so that
    zones made by other tests neither satisfy nor evict this test's keys.

    Clearing is enough for that: a zone that other garbage keeps alive is in
    neither cache any more, and its weak entry's callback removes only a dead
    entry. A test that checks a zone died collects first itself; collecting
    here for every test cost most of the suite's setup time."""
    Horavik.clear_cache()
    yield
    Horavik.clear_cache()


@pytest.fixture
def fast_switching() -> Iterator[None]:
    """Switch threads far more often than usual, for more interleavings."""
    saved = sys.getswitchinterval()
    sys.setswitchinterval(1e-4)
    yield
    sys.setswitchinterval(saved)


@pytest.fixture
def nine_keys() -> tuple[str, ...]:
    """Nine distinct keys, built at run time so that none of them is the
    interned literal another test may have left in the strong list."""
    return tuple("".join(key) for key in NINE_KEYS)
