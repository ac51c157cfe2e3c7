"""FIFOs, devices and links to them in a zone directory: the zone list passes
over them, a key that names one is not found, and nothing waits on them.

Opening a FIFO that has no writer blocks for ever, so every call that could
block runs in a child process with a timeout: a regression fails the test
instead of hanging the suite.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

SOURCE_ZONE = Path("/usr/share/zoneinfo/Europe/Paris")
# Long enough for a loaded machine, short enough that a hang is soon noticed.
TIMEOUT = 20

pytestmark = [
    pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="the system has no FIFOs"),
    pytest.mark.skipif(not SOURCE_ZONE.is_file(), reason="no system zone to copy"),
]

REGULAR_KEYS = ["Test/Real", "Test/RealLink"]
# Keys of files that are not regular files, reached directly or by a link.
NON_REGULAR_KEYS = ["Test/Fifo", "Test/FifoLink", "Test/Null", "Test/Zero"]


@pytest.fixture
def zone_dir(tmp_path: Path) -> Path:
    """A zone directory holding a real zone, a FIFO beside it, and links to
    each and to two devices."""
    root = tmp_path / "zones"
    (root / "Test").mkdir(parents=True)
    shutil.copyfile(SOURCE_ZONE, root / "Test/Real")
    (root / "Test/RealLink").symlink_to("Real")
    os.mkfifo(root / "Test/Fifo")
    (root / "Test/FifoLink").symlink_to("Fifo")
    (root / "Test/Null").symlink_to(os.devnull)
    (root / "Test/Zero").symlink_to("/dev/zero")
    return root


def child_env(root: Path, **extra: str) -> dict[str, str]:
    env = {key: value for key, value in os.environ.items() if key != "TZ"}
    return {**env, "HORAVIK_TZPATH": str(root), **extra}


def run_child(
    argv: list[str], env: dict[str, str], timeout: float = TIMEOUT
) -> subprocess.CompletedProcess[str]:
    """Run ``python argv`` and fail, rather than wait, if it blocks."""
    try:
        return subprocess.run(
            [sys.executable, *argv],
            env=env,
            capture_output=True,
            text=True,
            timeout=timeout,
        )
    except subprocess.TimeoutExpired:
        command = textwrap.shorten(" ".join(argv), 100)
        pytest.fail(f"blocked for {timeout} s: python {command}")


def run_code(code: str, env: dict[str, str]) -> subprocess.CompletedProcess[str]:
    done = run_child(["-c", textwrap.dedent(code)], env)
    assert done.returncode == 0, done.stderr
    return done


def run_horavik(env: dict[str, str], *argv: str) -> subprocess.CompletedProcess[str]:
    return run_child(["-m", "vantrel.horavik", *argv], env)


# The core's search opens files beneath their root with openat2, or checks
# them by name where that is missing; a child takes the route it is told.
ROUTES = ["openat2", "by name"]
TAKE_ROUTE = """
import sys
from vantrel.horavik import _choravik
_choravik._search_without_openat2(sys.argv.pop(1) == "by name")
"""


# --- the zone list --------------------------------------------------------


LIST_BY_FUNCTION = """
import json
from vantrel.horavik import available_timezones
print(json.dumps(sorted(k for k in available_timezones() if k.startswith("Test/"))))
"""


def test_available_timezones_lists_only_regular_files(zone_dir: Path) -> None:
    listed = json.loads(run_code(LIST_BY_FUNCTION, child_env(zone_dir)).stdout)
    assert listed == REGULAR_KEYS


def test_horavik_list_lists_only_regular_files(zone_dir: Path) -> None:
    done = run_horavik(child_env(zone_dir), "list", "Test/", "--json")
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    assert json.loads(done.stdout)["keys"] == REGULAR_KEYS


# --- zones by key ---------------------------------------------------------


# What each way of making a zone gives for each key: the class of the zone
# or of the exception raised.
CONSTRUCT = (
    TAKE_ROUTE
    + """
import json, sys
from vantrel.horavik import Horavik

outcomes = {}
for key in sys.argv[1:]:
    for name, make in (("Horavik", Horavik), ("no_cache", Horavik.no_cache)):
        try:
            outcomes[f"{name}({key})"] = type(make(key)).__name__
        except Exception as error:
            outcomes[f"{name}({key})"] = type(error).__name__
print(json.dumps(outcomes))
"""
)


@pytest.mark.parametrize("route", ROUTES)
def test_a_key_that_names_no_regular_file_is_not_found(
    zone_dir: Path, route: str
) -> None:
    done = run_child(
        ["-c", CONSTRUCT, route, *REGULAR_KEYS, *NON_REGULAR_KEYS],
        child_env(zone_dir),
    )
    assert done.returncode == 0, done.stderr
    outcomes = json.loads(done.stdout)
    assert outcomes == {
        f"{way}({key})": "Horavik" if key in REGULAR_KEYS else "HoravikNotFoundError"
        for key in [*REGULAR_KEYS, *NON_REGULAR_KEYS]
        for way in ("Horavik", "no_cache")
    }


# One thread keeps putting a FIFO and a regular file in turn where the zone
# file lies, while the main thread makes the zone afresh: a FIFO can turn up
# after the file was found and before it is opened.  A core that opens what
# it found with a plain open blocks within the first fifty calls or so; 400
# calls catch that all but surely and otherwise take well under a second.
RACE = (
    TAKE_ROUTE
    + """
import collections, json, os, sys, threading, time
from vantrel.horavik import Horavik, HoravikNotFoundError

root, calls = sys.argv[1], int(sys.argv[2])
real = os.path.join(root, "Test", "Real")
target = os.path.join(root, "Test", "Race")
fifo, copy = target + ".fifo", target + ".copy"
os.link(real, target)
stop = threading.Event()
swaps = []

def swap():
    try:
        while not stop.is_set():
            os.mkfifo(fifo)
            os.replace(fifo, target)
            os.link(real, copy)
            os.replace(copy, target)
            swaps.append(None)
    except OSError as error:
        swaps.append(repr(error))

swapper = threading.Thread(target=swap, daemon=True)
swapper.start()
seen = collections.Counter()
# On two busy cores the swapper may not get between two calls within the
# first ones: go on (for ten seconds at most) until both kinds were met.
deadline = time.monotonic() + 10
while sum(seen.values()) < calls or (
    len(seen) < 2 and time.monotonic() < deadline
):
    try:
        Horavik.no_cache("Test/Race")
        seen["zone"] += 1
    except HoravikNotFoundError:
        seen["not found"] += 1
    except Exception as error:
        seen[f"{type(error).__name__}: {error}"] += 1
stop.set()
swapper.join()
print(json.dumps({"seen": seen, "swaps": swaps.count(None), "last": swaps[-1:]}))
"""
)


@pytest.mark.parametrize("route", ROUTES)
def test_a_fifo_renamed_over_the_zone_file_is_never_waited_on(
    zone_dir: Path, route: str
) -> None:
    calls = 400
    done = run_child(
        ["-c", RACE, route, str(zone_dir), str(calls)], child_env(zone_dir)
    )
    assert done.returncode == 0, done.stderr
    report = json.loads(done.stdout)
    seen: dict[str, int] = report["seen"]
    assert set(seen) <= {"zone", "not found"}, seen
    assert sum(seen.values()) >= calls
    # The file really changed under the calls, and each kind was met.
    assert report["last"] == [None], report["last"]
    assert report["swaps"] > 0 and set(seen) == {"zone", "not found"}, report


# --- the command ----------------------------------------------------------


@pytest.mark.parametrize("key", NON_REGULAR_KEYS)
@pytest.mark.parametrize("command", ["now", "info", "transitions"])
def test_the_command_finds_no_zone_in_a_non_regular_file(
    zone_dir: Path, command: str, key: str
) -> None:
    done = run_horavik(child_env(zone_dir), command, key)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == (
        f"horavik: error: no zone named {key!r} (see 'horavik list' for the known"
        " keys)\n"
    )


# TZ is set only once the interpreter is up and datetime imported: the C
# library itself, reading TZ, would otherwise wait on the FIFO first.  The
# command never asks the C library for local time after that.  The link to
# /dev/zero is left out: a regression would read it until memory ran out.
NOW_UNDER_TZ = """
import os, sys
from vantrel.horavik._cli import main
os.environ["TZ"] = sys.argv[1]
sys.exit(main(["now"]))
"""


@pytest.mark.parametrize("key", ["Test/Fifo", "Test/FifoLink", "Test/Null"])
@pytest.mark.parametrize("form", ["{path}", ":{path}"])
def test_tz_naming_a_non_regular_file_is_refused(
    zone_dir: Path, key: str, form: str
) -> None:
    path = str(zone_dir / key)
    done = run_child(["-c", NOW_UNDER_TZ, form.format(path=path)], child_env(zone_dir))
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.startswith(f"horavik: error: cannot read {path!r}: ")
    assert done.stderr.count("\n") == 1


def open_descriptors() -> int:
    return len(os.listdir("/proc/self/fd"))


def refuse(*args: object) -> None:
    raise MemoryError


# What reads a zone file by path, and what may fail once it is open.
READERS = ["open", "TZ file", "machine's copy", "command line"]
FAILURES = [("stat", "S_ISREG", reader) for reader in READERS] + [
    ("io", name, reader)
    for name in ("FileIO", "BufferedReader")
    for reader in READERS[1:]
]


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"), reason="no /proc/self/fd")
@pytest.mark.parametrize(("module", "name", "reader"), FAILURES)
def test_a_failure_after_the_open_closes_the_file(
    monkeypatch: pytest.MonkeyPatch,
    tmp_path: Path,
    module: str,
    name: str,
    reader: str,
) -> None:
    """Whatever fails once the descriptor is open, an allocation above all,
    the descriptor is closed before the error goes on."""
    from vantrel.horavik import _local_zone, _tzpath
    from vantrel.horavik._cli import zones

    path = str(tmp_path / "zone")  # outside the roots: read, not loaded by key
    shutil.copyfile(SOURCE_ZONE, path)
    read = {
        "open": lambda: os.close(_tzpath._open_regular(path)),
        "TZ file": lambda: _local_zone._from_path(path),
        "machine's copy": lambda: _local_zone._read(path),
        "command line": lambda: zones.open_zone_file(path).close(),
    }[reader]
    before = open_descriptors()
    monkeypatch.setattr(__import__(module), name, refuse)
    with pytest.raises(MemoryError):
        read()
    monkeypatch.undo()
    assert open_descriptors() == before
