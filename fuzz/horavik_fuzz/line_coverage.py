"""Which lines of a Python module an input reaches, the feedback that tells
the mutator which inputs to keep; the native code gives none."""

from __future__ import annotations

import sys
from collections.abc import Iterable, Iterator, Sequence
from types import CodeType, FunctionType, ModuleType


def _code_objects(module: ModuleType, skip: Sequence[str]) -> Iterator[CodeType]:
    def walk(code: CodeType) -> Iterator[CodeType]:
        yield code
        for const in code.co_consts:
            if isinstance(const, CodeType):
                yield from walk(const)

    filename = module.__file__
    for name, value in vars(module).items():
        if name in skip:
            continue
        candidates: Iterable[object] = [value]
        if isinstance(value, type):
            candidates = vars(value).values()
        for candidate in candidates:
            if (
                isinstance(candidate, FunctionType)
                and candidate.__code__.co_filename == filename
            ):
                yield from walk(candidate.__code__)


class LineCoverage:
    """Lines of the Python reader reached, through sys.monitoring: each line
    reports once and is then switched off, so the cost vanishes once the
    reader's lines have been seen."""

    def __init__(self, module: ModuleType, skip: Sequence[str] = ()) -> None:
        self.tool = sys.monitoring.COVERAGE_ID
        self.codes = list(_code_objects(module, skip))
        self.lines = {
            line
            for code in self.codes
            for _, _, line in code.co_lines()
            if line is not None and line != code.co_firstlineno
        }
        self.hit: set[int] = set()
        self.active = False
        try:
            sys.monitoring.use_tool_id(self.tool, "horavik-fuzz")
        except ValueError:  # another tool, coverage.py say, has it
            return
        self.active = True
        line_event = sys.monitoring.events.LINE
        sys.monitoring.register_callback(self.tool, line_event, self._line)
        for code in self.codes:
            sys.monitoring.set_local_events(self.tool, code, line_event)

    def _line(self, code: CodeType, line: int) -> object:
        self.hit.add(line)
        return sys.monitoring.DISABLE

    def summary(self) -> str:
        if not self.active:
            return "line coverage of _common.py: not measured (monitoring tool in use)"
        missed = sorted(self.lines - self.hit)
        reached = len(self.lines) - len(missed)
        return (
            f"line coverage of the TZif reader in _common.py: {reached}"
            f"/{len(self.lines)} lines; not reached: {missed}"
        )
