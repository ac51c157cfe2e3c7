"""An optional stack that is installed but broken skips its tests with the
import error's text; only a working module is handed back."""

from __future__ import annotations

import sys
from collections.abc import Iterator
from pathlib import Path

import pytest
from optional_imports import import_or_skip

BROKEN = {
    # What a dask that its distributed release cannot import does.
    "drifted_stack": (
        "raise ImportError("
        "\"cannot import name 'collections_to_dsk' from 'dask.base'\")",
        "drifted_stack is installed but cannot be imported: "
        "ImportError: cannot import name 'collections_to_dsk' from 'dask.base'",
    ),
    "needs_absent": (
        "import absent_dependency_of_a_stack",
        "needs_absent is installed but cannot be imported: "
        "No module named 'absent_dependency_of_a_stack'",
    ),
    "fails_oddly": (
        "raise AttributeError('module has no attribute bool8')",
        "fails_oddly is installed but cannot be imported: "
        "AttributeError: module has no attribute bool8",
    ),
}


@pytest.fixture
def stacks(tmp_path: Path) -> Iterator[Path]:
    for name, (body, _) in BROKEN.items():
        (tmp_path / f"{name}.py").write_text(body + "\n")
    (tmp_path / "working_stack.py").write_text("VALUE = 7\n")
    sys.path.insert(0, str(tmp_path))
    yield tmp_path
    sys.path.remove(str(tmp_path))
    for name in [*BROKEN, "working_stack"]:
        sys.modules.pop(name, None)


@pytest.mark.parametrize("name", sorted(BROKEN))
def test_a_broken_stack_skips_with_its_error(stacks: Path, name: str) -> None:
    with pytest.raises(pytest.skip.Exception) as skipped:
        import_or_skip(name)
    assert str(skipped.value) == BROKEN[name][1]


def test_a_missing_module_skips_and_a_working_one_is_returned(stacks: Path) -> None:
    with pytest.raises(pytest.skip.Exception, match="could not import 'not_here'"):
        import_or_skip("not_here")
    assert import_or_skip("working_stack").VALUE == 7
