"""Helpers of the oracle tests: the zones of the system tree, zdump's
changes, a TZif file's listed transitions, and summary lines written once a
module is done."""

from __future__ import annotations

import hashlib
import os
import re
import shutil
import struct
import subprocess
from collections import defaultdict
from dataclasses import dataclass
from datetime import MAXYEAR, MINYEAR, UTC, datetime, timedelta
from pathlib import Path

import pytest

from vantrel.horavik import Horavik, available_timezones

SYSTEM_ZONEINFO = Path("/usr/share/zoneinfo")
ZDUMP = shutil.which("zdump")

_SECOND = timedelta(seconds=1)
_MONTHS = {
    name: number
    for number, name in enumerate(
        "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split(), start=1
    )
}
# "KEY  Sun Mar 10 07:00:00 2024 UT = Sun Mar 10 03:00:00 2024 EDT isdst=1
# gmtoff=-14400". zdump -v adds lines at the limits of its time type, as
# "KEY  -9223... = NULL" or, in newer releases, with either side a number
# that "(gmtime failed)" or "(localtime failed)" to convert, or a year far
# outside datetime's.
_UT_SIDE = (
    r"(?:\w{3} (?P<mon>\w{3}) +(?P<day>\d+) (?P<H>\d\d):(?P<M>\d\d):(?P<S>\d\d)"
    r" (?P<year>-?\d+) UT|(?P<ut_failed>-?\d+(?: \(gmtime failed\))?))"
)
_LOCAL_SIDE = (
    r"(?:.+ (?P<abbr>\S+) isdst=(?P<isdst>\d+) gmtoff=(?P<gmtoff>-?\d+)"
    r"|(?P<local_failed>NULL|-?\d+ \(localtime failed\)))"
)
_LINE = re.compile(rf"^\S+\s+{_UT_SIDE} = {_LOCAL_SIDE}$")


@dataclass(frozen=True)
class State:
    """One side of a change as zdump shows it."""

    gmtoff: int
    abbr: str
    isdst: bool

    def __str__(self) -> str:
        return f"{self.gmtoff:+d} {self.abbr} isdst={int(self.isdst)}"


@dataclass(frozen=True)
class Change:
    instant: datetime
    before: State
    after: State


def parse_zdump(output: str) -> list[Change]:
    """The changes of ``zdump -v`` output for one zone, in order.

    zdump prints each change as the second before it and the second at it;
    any line that is neither such a line nor a boundary line is an error, so
    that a format this parser misreads cannot pass for "no changes".
    """
    shown: list[tuple[datetime, State]] = []
    for line in output.splitlines():
        found = _LINE.match(line)
        if found is None:
            raise ValueError(f"unexpected zdump line: {line!r}")
        if (
            found["ut_failed"] is not None
            or found["local_failed"] is not None
            or not MINYEAR <= int(found["year"]) <= MAXYEAR
        ):
            continue
        moment = datetime(
            int(found["year"]),
            _MONTHS[found["mon"]],
            int(found["day"]),
            int(found["H"]),
            int(found["M"]),
            int(found["S"]),
            tzinfo=UTC,
        )
        state = State(int(found["gmtoff"]), found["abbr"], found["isdst"] != "0")
        shown.append((moment, state))
    if len(shown) % 2:
        raise ValueError("zdump showed an odd number of lines")
    changes = []
    for (at_before, before), (at, after) in zip(shown[::2], shown[1::2], strict=True):
        if at - at_before != _SECOND:
            raise ValueError(f"zdump lines {at_before} and {at} do not pair up")
        changes.append(Change(at, before, after))
    return changes


def c_library_name_of_empty_tz(abbreviation: str) -> str:
    """The abbreviation glibc shows for an empty TZ, as the zone data means
    it: glibc reads the file "Universal", a link that newer zone data keeps
    among the legacy links only, and without the file its fallback (UTC
    still) takes the file's name as the abbreviation."""
    if abbreviation == "Universal" and not (SYSTEM_ZONEINFO / "Universal").exists():
        return "UTC"
    return abbreviation


def zdump(key: str, start_year: int, end_year: int) -> list[Change]:
    """What ``zdump -v -c START,END KEY`` reports, reading the system tree."""
    if ZDUMP is None:
        pytest.skip("zdump is not installed")
    done = subprocess.run(
        [ZDUMP, "-v", "-c", f"{start_year},{end_year}", key],
        capture_output=True,
        text=True,
        check=True,
        env={**os.environ, "LC_ALL": "C", "TZDIR": str(SYSTEM_ZONEINFO)},
        timeout=300,
    )
    return parse_zdump(done.stdout)


def listed_times(path: Path) -> list[int]:
    """The transition times a TZif file lists, from its 64-bit block when
    there is one."""
    data = path.read_bytes()
    header = struct.Struct(">4sc15x6l")
    _, version, isut, isstd, leaps, count, types, chars = header.unpack_from(data)
    if version == b"\0":
        return list(struct.unpack_from(f">{count}l", data, header.size))
    offset = header.size + count * 5 + types * 6 + chars + leaps * 8 + isstd + isut
    count = header.unpack_from(data, offset)[5]
    return list(struct.unpack_from(f">{count}q", data, offset + header.size))


def write_summary(config: pytest.Config, lines: list[str]) -> None:
    """Write ``lines`` to the terminal past output capturing."""
    plugins = config.pluginmanager
    reporter = plugins.get_plugin("terminalreporter")
    capture = plugins.get_plugin("capturemanager")
    if reporter is None or capture is None:
        print(*lines, sep="\n")
        return
    with capture.global_and_fixture_disabled():
        for line in lines:
            reporter.write_line(line)


def system_zone(key: str) -> Horavik:
    """The zone of the system tree's file for ``key``, whatever the path."""
    with (SYSTEM_ZONEINFO / key).open("rb") as f:
        return Horavik.from_file(f, key=key)


def system_zone_groups() -> dict[bytes, list[str]]:
    """The zone keys of the system tree, grouped by the digest of their file
    (the list of keys has no right/ or posix/ copies)."""
    groups: defaultdict[bytes, list[str]] = defaultdict(list)
    for key in sorted(available_timezones()):
        path = SYSTEM_ZONEINFO / key
        if path.is_file():  # keys only the tzdata package has are not files here
            groups[hashlib.sha256(path.read_bytes()).digest()].append(key)
    return groups
