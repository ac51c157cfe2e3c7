"""The installed package's annotations and stubs, as mypy --strict sees them
from outside the source tree."""

from __future__ import annotations

import importlib.util
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

pytestmark = pytest.mark.skipif(
    importlib.util.find_spec("mypy") is None, reason="mypy is not installed"
)

EXAMPLE = Path(__file__).with_name("typing_example.py")


def mypy(workdir: Path, *args: str) -> subprocess.CompletedProcess[str]:
    # Run from an empty directory, so that mypy finds the installed package
    # and its stubs rather than the source tree.
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", os.devnull, *args],
        cwd=workdir,
        capture_output=True,
        text=True,
        timeout=600,
    )


def test_the_example_passes_strict_checking(tmp_path: Path) -> None:
    result = mypy(tmp_path, str(EXAMPLE))
    assert result.returncode == 0, result.stdout + result.stderr


# Each line misuses the API; mypy must report an error on every one of them,
# which it does only if it really sees the package's types.
MISUSES = """\
from vantrel.horavik import Horavik, available_timezones, country_zones, local_zone
zone = Horavik("UTC")
Horavik(3)
Horavik.from_file("/usr/share/zoneinfo/UTC")
zone.key.upper()
zone.key = "Europe/Paris"
Horavik.clear_cache(["UTC"])
zone.utcoffset(None).total_seconds()
zone.fromutc(None)
available_timezones().append("Mars/Base")
Horavik.from_tz_string(b"UTC0")
country_zones(49)
local_zone("Europe/Paris")
"""


def test_misuse_is_reported(tmp_path: Path) -> None:
    source = tmp_path / "misuse.py"
    source.write_text(textwrap.dedent(MISUSES))
    result = mypy(tmp_path, str(source))
    flagged = {
        int(line)
        for line in re.findall(r"^misuse\.py:(\d+): error", result.stdout, re.M)
    }
    assert flagged == set(range(3, MISUSES.count("\n") + 1)), result.stdout


def test_tzpath_is_typed_as_a_tuple_of_str(tmp_path: Path) -> None:
    result = mypy(
        tmp_path,
        "-c",
        "from typing import assert_type\n"
        "import vantrel.horavik\n"
        "assert_type(vantrel.horavik.TZPATH, tuple[str, ...])\n",
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_revealed_types_name_the_public_module(tmp_path: Path) -> None:
    result = mypy(
        tmp_path,
        "-c",
        "from datetime import UTC, datetime\n"
        "import vantrel.horavik\n"
        "zone = vantrel.horavik.Horavik('UTC')\n"
        "change = zone.next_transition(datetime(2024, 1, 1, tzinfo=UTC))\n"
        "assert change is not None and zone.rule is not None\n"
        "reveal_type(zone)\n"
        "reveal_type(change)\n"
        "reveal_type(change.before)\n"
        "reveal_type(zone.rule.start)\n"
        "reveal_type(vantrel.horavik.AmbiguousTimeError())\n",
    )
    revealed = re.findall(r'Revealed type is "([^"]*)"', result.stdout)
    assert revealed == [
        "vantrel.horavik.Horavik",
        "vantrel.horavik.Transition",
        "vantrel.horavik.ZoneState",
        "tuple[str, int | None, int | None, int | None, int | None, int,"
        " fallback=vantrel.horavik.RuleDate] | None",
        "vantrel.horavik.AmbiguousTimeError",
    ], result.stdout


def test_the_extension_stub_matches_the_runtime(tmp_path: Path) -> None:
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "vantrel.horavik._choravik"],
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=600,
    )
    assert result.returncode == 0, result.stdout + result.stderr
