"""The examples of the documentation, run: every ``>>>`` session of the site's
pages and of the README is a doctest, every ``$ horavik ...`` line of a
``console`` block is run and its output compared, and a page's script (a
``python`` block with a ``__main__`` guard) runs as written.

They run against the ``tzdata`` package's zone tree, through
``HORAVIK_TZPATH``, so that their output is the same on every machine. The
sessions of one page share their names, as a reader follows the page; a
block that imports numpy, pyarrow, dask, pytz or dateutil is skipped where
that cannot be imported (the sanitizer run uninstalls numpy, pyarrow and
dask), and the page's later blocks use none of its names. Output that
varies (the current time) is written with an ellipsis.
"""

from __future__ import annotations

import ast
import doctest
import importlib
import inspect
import os
import re
import shlex
import subprocess
import sys
import time
from collections.abc import Iterator
from dataclasses import dataclass, field
from pathlib import Path

import pytest
from optional_imports import import_or_skip

from vantrel import horavik
from vantrel.horavik import Horavik

ROOT = Path(__file__).resolve().parent.parent
PAGES = sorted([ROOT / "README.md", *(ROOT / "docs").rglob("*.md")])
# The modules a block may need that a test environment may lack.
OPTIONAL = ("numpy", "pyarrow", "dask", "distributed", "pytz", "dateutil")
FLAGS = doctest.ELLIPSIS
CHECKER = doctest.OutputChecker()
# Long enough for a local cluster's worker processes on a slow machine.
SCRIPT_TIMEOUT = 180

FENCE = re.compile(r"^```(\w*)[^\n]*\n(.*?)^```", re.MULTILINE | re.DOTALL)


@dataclass(frozen=True)
class Block:
    page: Path
    line: int  # of the block's first line, 1-based
    language: str
    text: str

    @property
    def name(self) -> str:
        return f"{self.page.relative_to(ROOT)}:{self.line}"


def blocks(page: Path) -> list[Block]:
    text = page.read_text(encoding="utf-8")
    return [
        Block(page, text.count("\n", 0, match.start(2)) + 1, *match.groups())
        for match in FENCE.finditer(text)
    ]


ALL_BLOCKS = [block for page in PAGES for block in blocks(page)]
SESSIONS = [
    block
    for block in ALL_BLOCKS
    if block.language in ("python", "pycon") and ">>> " in block.text
]
CONSOLES = [
    block
    for block in ALL_BLOCKS
    if block.language == "console" and "$ horavik" in block.text
]
SCRIPTS = [
    block
    for block in ALL_BLOCKS
    if block.language == "python" and 'if __name__ == "__main__":' in block.text
]


@pytest.fixture
def tzdata_tree(monkeypatch: pytest.MonkeyPatch) -> Iterator[str]:
    """The tzdata package's zone tree as the only root, with empty caches
    and the machine's zone found anew; everything restored afterwards."""
    tzdata = import_or_skip("tzdata")
    tree = str(Path(tzdata.__file__).parent / "zoneinfo")
    saved_environ = dict(os.environ)
    monkeypatch.setenv("HORAVIK_TZPATH", tree)
    horavik.reset_tzpath()
    Horavik.clear_cache()
    horavik.reset_local_zone()
    try:
        yield tree
    finally:
        os.environ.clear()
        os.environ.update(saved_environ)
        time.tzset()
        monkeypatch.undo()
        horavik.reset_tzpath()
        Horavik.clear_cache()
        horavik.reset_local_zone()


def missing_modules(source: str) -> list[str]:
    """Why each optional module that ``source`` imports cannot be had here:
    missing, or installed but broken."""
    names: set[str] = set()
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Import):
            names.update(alias.name.partition(".")[0] for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.module:
            names.add(node.module.partition(".")[0])
    missing = []
    for name in sorted(names.intersection(OPTIONAL)):
        try:
            import_or_skip(name)
        except pytest.skip.Exception as skipped:
            missing.append(str(skipped))
    return missing


@dataclass
class PageSession:
    """What the sessions of one page have defined, and how far they ran."""

    globs: dict[str, object] = field(default_factory=lambda: {"__name__": "docs"})
    ran: set[int] = field(default_factory=set)
    failed: set[int] = field(default_factory=set)


SESSION_STATE: dict[Path, PageSession] = {}


def run_session(block: Block, state: PageSession) -> str | None:
    """Run one block in the page's names: its failure report, or None."""
    parser = doctest.DocTestParser()
    test = parser.get_doctest(block.text, {}, block.name, str(block.page), 0)
    test.globs = state.globs  # the page's own, not the copy doctest takes
    for example in test.examples:
        example.lineno += block.line - 1
    output: list[str] = []
    runner = doctest.DocTestRunner(checker=CHECKER, optionflags=FLAGS)
    runner.run(test, out=output.append, clear_globs=False)
    return "".join(output) if runner.failures else None


def sources(block: Block) -> str:
    examples = doctest.DocTestParser().get_examples(block.text)
    return "".join(example.source for example in examples)


@pytest.mark.parametrize("block", SESSIONS, ids=lambda block: block.name)
def test_session(block: Block, tzdata_tree: str) -> None:
    state = SESSION_STATE.setdefault(block.page, PageSession())
    page_sessions = [other for other in SESSIONS if other.page == block.page]
    index = page_sessions.index(block)
    # A block run alone (pytest -k) first runs the page's earlier blocks,
    # whose names it may use.
    for earlier, other in enumerate(page_sessions[:index]):
        if earlier not in state.ran and not missing_modules(sources(other)):
            state.ran.add(earlier)
            if run_session(other, state) is not None:
                state.failed.add(earlier)
    if state.failed.intersection(range(index)):
        pytest.fail("an earlier example of the page failed; see its own test")
    missing = missing_modules(sources(block))
    if missing:
        pytest.skip("; ".join(missing))
    state.ran.add(index)
    report = run_session(block, state)
    if report is not None:
        state.failed.add(index)
        pytest.fail(report, pytrace=False)


@dataclass(frozen=True)
class ShellExample:
    block: Block
    line: int
    command: str
    expected: str


def shell_examples() -> list[ShellExample]:
    found = []
    for block in CONSOLES:
        lines = block.text.splitlines(keepends=True)
        starts = [index for index, line in enumerate(lines) if line.startswith("$ ")]
        for start, end in zip(starts, [*starts[1:], len(lines)], strict=True):
            command = lines[start][2:].strip()
            if command.startswith("horavik"):
                expected = "".join(lines[start + 1 : end]).rstrip("\n") + "\n"
                found.append(ShellExample(block, block.line + start, command, expected))
    return found


SHELL_EXAMPLES = shell_examples()


@pytest.mark.parametrize(
    "example",
    SHELL_EXAMPLES,
    ids=lambda example: f"{example.block.page.relative_to(ROOT)}:{example.line}",
)
def test_shell_example(example: ShellExample, tzdata_tree: str) -> None:
    command = shlex.split(example.command)
    launcher = Path(sys.executable).parent / command[0]
    if not launcher.exists():
        pytest.skip(f"no {command[0]} beside {sys.executable}")
    env = {
        **os.environ,
        "HORAVIK_TZPATH": tzdata_tree,
        "TZ": "UTC",
        "COLUMNS": "80",
    }
    result = subprocess.run(
        [str(launcher), *command[1:]],
        capture_output=True,
        text=True,
        env=env,
        timeout=60,
        check=False,
    )
    # stderr first: it is unbuffered, and a console shows its line first.
    got = result.stderr + result.stdout
    assert CHECKER.check_output(example.expected, got, FLAGS), (
        f"{example.command}\n--- expected\n{example.expected}--- got\n{got}"
    )


@pytest.mark.parametrize("block", SCRIPTS, ids=lambda block: block.name)
def test_script(block: Block, tmp_path: Path, tzdata_tree: str) -> None:
    missing = missing_modules(block.text)
    if missing:
        pytest.skip("; ".join(missing))
    script = tmp_path / "recipe.py"
    script.write_text(block.text, encoding="utf-8")
    result = subprocess.run(
        [sys.executable, str(script)],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=SCRIPT_TIMEOUT,
        check=False,
    )
    assert result.returncode == 0, result.stderr
    expected = script_output(block)
    if expected is not None:
        assert CHECKER.check_output(expected, result.stdout, FLAGS), result.stdout


def script_output(block: Block) -> str | None:
    """The ``text`` block that follows a script on its page, when the page
    shows what the script prints."""
    page_blocks = blocks(block.page)
    following = page_blocks[page_blocks.index(block) + 1 :]
    if following and following[0].language == "text":
        return following[0].text
    return None


def test_the_pages_have_examples() -> None:
    # A fence the patterns above no longer see would leave its page untested.
    assert SESSIONS and CONSOLES and SCRIPTS
    for block in ALL_BLOCKS:
        if block.language in ("python", "pycon"):
            assert ">>> " in block.text or block in SCRIPTS, (
                f"{block.name}: a python block that is neither a session nor a script"
            )


def test_the_benchmark_charts_are_drawn_from_their_figures() -> None:
    sys.path.insert(0, str(ROOT / "bench"))
    try:
        plot_ratios = importlib.import_module("plot_ratios")
    finally:
        sys.path.remove(str(ROOT / "bench"))
    figures = sorted((ROOT / "docs" / "benchmarks").glob("*.json"))
    assert figures
    for path in figures:
        drawn = plot_ratios.chart(path)
        assert drawn == path.with_suffix(".svg").read_text(encoding="utf-8"), (
            f"{path.name} has changed since its chart was drawn"
        )


def test_the_reference_shows_the_array_methods_as_inspect_does() -> None:
    # The stubs' overloads leave these out of the generated reference, so
    # the page writes them out; they must not drift from the module's.
    page = (ROOT / "docs" / "reference" / "api.md").read_text(encoding="utf-8")
    for name in ("utcoffsets", "to_local", "to_utc"):
        method = getattr(Horavik, name)
        assert f"Horavik.{name}{inspect.signature(method)}" in page
