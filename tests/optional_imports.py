"""Optional test dependencies: a stack that is missing, or installed but
broken, skips the tests that need it with the reason, rather than stopping
the collection of the whole suite.

``pytest.importorskip`` skips only a missing module. A stack whose releases
have drifted apart (a dask that a distributed release cannot import, say)
raises ImportError or worse at import, and then every test of the suite goes
unrun.
"""

from __future__ import annotations

import importlib
from types import ModuleType

import pytest


def import_or_skip(name: str) -> ModuleType:
    """The module ``name``, or a skip that says why it could not be had."""
    try:
        return importlib.import_module(name)
    except ModuleNotFoundError as missing:
        absent = missing.name
        if absent is not None and absent != name and not name.startswith(absent + "."):
            # Installed, but something it imports is missing: broken.
            raise pytest.skip.Exception(
                f"{name} is installed but cannot be imported: {missing}",
                allow_module_level=True,
            ) from missing
        raise pytest.skip.Exception(
            f"could not import {name!r}: {missing}", allow_module_level=True
        ) from missing
    except Exception as broken:
        raise pytest.skip.Exception(
            f"{name} is installed but cannot be imported: "
            f"{type(broken).__name__}: {broken}",
            allow_module_level=True,
        ) from broken
