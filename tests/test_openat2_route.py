"""The search opens zone files through openat2 wherever the kernel has the
call: a build whose headers hid it would fall back to judging paths by name
without a word, so the system calls themselves are watched."""

from __future__ import annotations

import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from tzif_writer import TimeType, Zone

STRACE = shutil.which("strace")

pytestmark = pytest.mark.skipif(
    not sys.platform.startswith("linux") or STRACE is None,
    reason="needs strace on Linux",
)

LOAD = """
import sys
from vantrel.horavik import Horavik, _tzpath
_tzpath.reset_tzpath([sys.argv[1]])
print(Horavik.no_cache("Europe/Paris").tzname(None))
"""


def test_a_zone_file_opens_through_openat2_beneath_its_root(tmp_path: Path) -> None:
    root = tmp_path / "zoneinfo"
    (root / "Europe").mkdir(parents=True)
    zone = Zone([TimeType(3600, False, "CET")], (), "CET-1").to_bytes()
    (root / "Europe" / "Paris").write_bytes(zone)
    trace = tmp_path / "trace"
    assert STRACE is not None
    watch = [STRACE, "-f", "-qq", "-e", "trace=openat2", "-o", str(trace)]
    run = subprocess.run(
        [*watch, sys.executable, "-c", LOAD, str(root)],
        capture_output=True,
        text=True,
        timeout=120,
    )
    if run.returncode != 0 and "ptrace" in run.stderr:
        pytest.skip(f"strace cannot trace here: {run.stderr.strip()}")
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["CET"]
    calls = [line for line in trace.read_text().splitlines() if "openat2(" in line]
    of_key = [line for line in calls if '"Europe/Paris"' in line]
    assert of_key, f"the key was not opened through openat2; its calls: {calls}"
    if all(" = -1 " in line for line in of_key):
        pytest.skip(f"the kernel refuses openat2 here: {of_key[0]}")
    assert "RESOLVE_BENEATH" in of_key[0], of_key[0]
