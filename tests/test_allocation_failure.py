"""Allocation failure anywhere in a call gives MemoryError or the right answer,
never another error, a crash or state left half-built: every constructor and
query, the records' pickling, numpy and Arrow conversions, the machine's zone
and the catalogue swept under _testcapi.set_nomemory (see
allocation_sweep.py), in a child process."""

from __future__ import annotations

import importlib.resources
import importlib.util
import json
import os
import subprocess
import sys
from pathlib import Path

import pytest
from oracle_support import write_summary

SWEEP = Path(__file__).with_name("allocation_sweep.py")

pytestmark = pytest.mark.skipif(
    importlib.util.find_spec("_testcapi") is None,
    reason="this interpreter has no _testcapi",
)


@pytest.fixture(scope="module")
def zone_directory(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The sweep's zones, from the tzdata package, so that the child finds
    each by key in the directory and never falls back on Python code."""
    from allocation_sweep import KEYS

    package = importlib.resources.files("tzdata.zoneinfo")
    directory = tmp_path_factory.mktemp("zoneinfo")
    for key in KEYS:
        (directory / key).parent.mkdir(parents=True, exist_ok=True)
        (directory / key).write_bytes(package.joinpath(key).read_bytes())
    return directory


# Allocations that the largest call of each group makes at least, so that
# the hook is known to have failed some.
GROUPS = {"constructors": 20, "queries": 5, "records": 20, "arrays": 20, "machine": 20}


@pytest.mark.parametrize("group", GROUPS)
def test_allocation_failure_sweep(
    group: str, zone_directory: Path, request: pytest.FixtureRequest
) -> None:
    if group == "arrays" and not any(
        importlib.util.find_spec(name) for name in ("numpy", "pyarrow")
    ):
        pytest.skip("neither numpy nor pyarrow is installed")
    env = {**os.environ, "HORAVIK_TZPATH": str(zone_directory)}
    if group == "machine" and "ASAN_OPTIONS" in env:
        # The machine's zone fails allocations inside importlib.resources,
        # pathlib and the traceback machinery, which do not free everything
        # on those paths (a 48-byte object from _PyObject_GC_NewVar, its
        # stack too short to suppress). This sweep asks for right answers
        # and errors; the leak tests own the question of leaks.
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    done = subprocess.run(
        [sys.executable, "-X", "faulthandler", str(SWEEP), group],
        capture_output=True,
        text=True,
        timeout=600,
        env=env,
    )
    assert done.returncode == 0, done.stderr[-4000:]
    reports = [json.loads(line) for line in done.stdout.splitlines()]
    attempts = sum(report["attempts"] for report in reports)
    findings = [
        f"{report['entry']}: {finding}"
        for report in reports
        for finding in report["findings"]
    ]
    excused: dict[str, int] = {}
    for report in reports:
        for fault, count in report["excused"].items():
            excused[fault] = excused.get(fault, 0) + count
    write_summary(
        request.config,
        [
            f"allocation failure, {group}: {len(reports)} entry points,"
            f" {attempts} attempts, {len(findings)} findings;"
            f" the interpreter's own failures: {excused or 'none'}"
        ],
    )
    assert not findings, "\n".join(findings[:10])
    # The hook really failed allocations: a constructor allocates dozens.
    allocations = [report["allocations"] for report in reports]
    assert max(allocations) >= GROUPS[group], reports
