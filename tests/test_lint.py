"""The Python sources stay formatted, linted and strictly typed."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
SOURCES = [
    str(ROOT / name) for name in ("src", "tests", "bench") if (ROOT / name).exists()
]


def run(*command: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        command, cwd=ROOT, capture_output=True, text=True, timeout=300
    )


# The test extra installs ruff next to the interpreter.
RUFF = Path(sys.executable).parent / "ruff"


@pytest.mark.skipif(not RUFF.exists(), reason="ruff is not installed")
@pytest.mark.parametrize(
    "check", [("check",), ("format", "--check")], ids=["lint", "format"]
)
def test_ruff(check: tuple[str, ...]) -> None:
    result = run(str(RUFF), *check, *SOURCES)
    assert result.returncode == 0, result.stdout + result.stderr


def test_mypy_strict_on_the_package() -> None:
    pytest.importorskip("mypy")
    result = run(
        sys.executable,
        "-m",
        "mypy",
        "--strict",
        str(ROOT / "src" / "vantrel" / "horavik"),
    )
    assert result.returncode == 0, result.stdout + result.stderr
