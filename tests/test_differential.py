"""Horavik against the C library's localtime, zone by zone.

Every zone of the system zone database, and of a tree compiled from its
``tzdata.zi`` source with ``zic -b slim`` (whose files leave all modern rules
to the footer), is compared with ``time.localtime`` run with TZ naming the
same file.  For each zone the instants checked are those at and around every
transition (the ones the file lists, and the ones the C library shows after
the last of them, found by scanning it) and a seeded random sample from 1900
to 2200.  At each instant the wall time, UTC offset, abbreviation and fold of
``astimezone`` must agree with the C library; around each offset change the
wall times at the edges and in the middle of the gap or repeated interval
must get, for fold 0 and fold 1, the offsets the C library implies.
"""

from __future__ import annotations

import bisect
import hashlib
import os
import random
import shutil
import struct
import subprocess
import time
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from datetime import UTC, datetime, timedelta, tzinfo
from pathlib import Path

import pytest
from oracle_support import write_summary

from vantrel.horavik import Horavik, _tzpath

SYSTEM_ZONEINFO = Path("/usr/share/zoneinfo")
TZDATA_SOURCE = SYSTEM_ZONEINFO / "tzdata.zi"
SKIPPED_DIRS = frozenset({"posix", "right"})

EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
NAIVE_EPOCH = datetime(1970, 1, 1)


def timestamp(year: int, month: int = 1, day: int = 1) -> int:
    return int((datetime(year, month, day, tzinfo=UTC) - EPOCH).total_seconds())


def utc(t: int) -> datetime:
    return EPOCH + timedelta(seconds=t)


def naive(wall: int) -> datetime:
    """The naive datetime of a wall time counted in seconds like an instant."""
    return NAIVE_EPOCH + timedelta(seconds=wall)


# The random sample, and the scan for transitions past the listed ones, span
# these instants, so that the footer rule is exercised for well over a century.
SAMPLE_START = timestamp(1900)
SAMPLE_STOP = timestamp(2200)
RANDOM_INSTANTS = 300
# Instants whose wall time stays inside datetime's range in any zone; the
# far-away sentinel transitions of some files fall outside and are left out.
FIRST_INSTANT = timestamp(1, 1, 3)
LAST_INSTANT = timestamp(9999, 12, 29)
# Transitions of a footer rule are months apart: a weekly scan sees each.
SCAN_STEP = 7 * 86400
# Instants checked around each transition T, as offsets from T; for a fall
# back of size d the end of the repeated interval, T + d - 1 and T + d, too.
AROUND_TRANSITION = (-86400, -3600, -1, 0, 1, 3600)

State = tuple[int, int, str]  # tm_gmtoff, tm_isdst, tm_zone


@dataclass(frozen=True)
class Mismatch:
    key: str
    kind: str  # "instant" (a UTC instant) or "local" (a wall time)
    when: int  # seconds since the epoch, on the UTC or the local clock
    fold: int | None  # the fold asked for, for a wall time
    expected: tuple[object, ...]
    actual: tuple[object, ...]

    def __str__(self) -> str:
        if self.kind == "instant":
            what = f"instant {self.when} ({utc(self.when).isoformat()})"
            fields = "(y, m, d, H, M, S, offset, abbr, fold)"
        else:
            what = f"local {naive(self.when).isoformat()} fold={self.fold}"
            fields = "(offset, abbr)"
        return (
            f"{self.key}: {what}: expected {fields} = {self.expected},"
            f" Horavik gives {self.actual}"
        )


@dataclass(frozen=True)
class Excuse:
    """Mismatches of one zone of one tree that are not counted as failures,
    with the reason."""

    tree: str
    key: str
    reason: str
    applies: Callable[[Mismatch], bool]


# America/Ojinaga left Mountain time for CST on 2022-10-30 at 08:00 UTC
# (02:00 local), and follows the US rules from 2022-11-30.  The zic found
# next to some C libraries writes the slim file with CST as the last listed
# transition and the US rule as footer, which puts that instant in CDT: the
# file contradicts itself.
OJINAGA_LAST = timestamp(2022, 10, 30) + 8 * 3600
OJINAGA_WALL = OJINAGA_LAST - 6 * 3600  # 02:00 local, the start of the hour
OJINAGA_CST = (-6 * 3600, "CST")


def in_ojinaga_hour(m: Mismatch) -> bool:
    """A wall time of 02:00 to 03:00:00 that Horavik reads as CST."""
    return (
        m.kind == "local"
        and OJINAGA_WALL <= m.when <= OJINAGA_WALL + 3600
        and m.actual == OJINAGA_CST
    )


# Places where the C library is known to read a file differently, so a
# mismatch there says nothing about Horavik.
C_LIBRARY_DIFFERENCES = (
    Excuse(
        "slim",
        "America/Ojinaga",
        "glibc takes the footer's CDT from the last listed transition itself,"
        " where the footer holds only after it: Horavik's CST at that instant"
        " is right, and so is what follows from it: both folds of 02:00:00"
        " (shown once, as CST), and fold 0 of the gap up to 03:00:00 (CDT"
        " begins at 03:00:01) as CST, the offset before the jump",
        lambda m: (
            (
                m.kind == "instant"
                and m.when == OJINAGA_LAST
                and m.actual == (2022, 10, 30, 2, 0, 0, *OJINAGA_CST, 0)
            )
            or (in_ojinaga_hour(m) and (m.fold == 0 or m.when == OJINAGA_WALL))
        ),
    ),
)

# Faults of Horavik that the differential run shows, each to be pinned down on
# a made-up zone in test_roundtrip_property.py; kept out of the mismatch
# count so that the run still guards everything else. None are known.
KNOWN_FAULTS: tuple[Excuse, ...] = ()


@dataclass
class Tally:
    keys: int = 0
    files: int = 0
    instants: int = 0
    second_showings: int = 0
    local_times: int = 0
    in_gaps: int = 0
    repeated: int = 0
    unclassified: int = 0
    c_library_differences: int = 0
    known_faults: int = 0
    mismatches: list[Mismatch] = field(default_factory=list)

    def line(self, tree: str) -> str:
        return (
            f"differential [{tree}]: {self.keys} zones ({self.files} distinct"
            f" files), {self.instants} instants ({self.second_showings} of them"
            f" showing a wall time again) and {self.local_times} local times"
            f" ({self.in_gaps} in gaps, {self.repeated} repeated) checked,"
            f" {self.unclassified} local times left unclassified,"
            f" {self.c_library_differences} known C library differences,"
            f" {self.known_faults} known Horavik faults (xfail),"
            f" {len(self.mismatches)} mismatches"
        )

    def add(self, tree: str, mismatch: Mismatch) -> None:
        def excused(table: tuple[Excuse, ...]) -> bool:
            return any(
                e.tree == tree and e.key == mismatch.key and e.applies(mismatch)
                for e in table
            )

        if excused(C_LIBRARY_DIFFERENCES):
            self.c_library_differences += 1
        elif excused(KNOWN_FAULTS):
            self.known_faults += 1
        else:
            self.mismatches.append(mismatch)


def read_tzif(data: bytes) -> tuple[list[int], bytes]:
    """The transition times a TZif file lists (from its 64-bit block when
    there is one) and its footer."""
    header = struct.Struct(">4sc15x6l")
    _, version, isut, isstd, leaps, count, types, chars = header.unpack_from(data)
    if version == b"\0":
        return list(struct.unpack_from(f">{count}l", data, header.size)), b""
    second = header.size + 5 * count + 6 * types + chars + 8 * leaps + isstd + isut
    _, _, isut, isstd, leaps, count, types, chars = header.unpack_from(data, second)
    start = second + header.size
    end = start + 9 * count + 6 * types + chars + 12 * leaps + isstd + isut
    return list(struct.unpack_from(f">{count}q", data, start)), data[end:].strip()


def tzif_files(root: Path) -> dict[str, Path]:
    """Key -> path for every TZif file below ``root`` that stays inside it,
    leaving out the posix/ and right/ variants."""
    real_root = root.resolve()
    found: dict[str, Path] = {}
    for dirpath, dirnames, filenames in os.walk(root):
        if Path(dirpath) == root:
            dirnames[:] = [d for d in dirnames if d not in SKIPPED_DIRS]
        for name in filenames:
            path = Path(dirpath, name)
            if not path.resolve().is_relative_to(real_root):
                continue
            with path.open("rb") as f:
                if f.read(4) != b"TZif":
                    continue
            found[path.relative_to(root).as_posix()] = path
    return dict(sorted(found.items()))


class CLibrary:
    """time.localtime with TZ naming one zone file, remembered per instant."""

    def __init__(self, path: Path) -> None:
        os.environ["TZ"] = f":{path}"
        time.tzset()
        self._seen: dict[int, time.struct_time] = {}

    def __call__(self, t: int) -> time.struct_time:
        s = self._seen.get(t)
        if s is None:
            s = self._seen[t] = time.localtime(t)
        return s

    def state(self, t: int) -> State:
        s = self(t)
        return s.tm_gmtoff, s.tm_isdst, s.tm_zone

    def offset(self, t: int) -> int:
        return self(t).tm_gmtoff

    def changes(self, start: int, stop: int) -> list[int]:
        """The instants in (start, stop] where the local time type changes,
        found by a weekly scan and bisection."""
        found = []
        t, state = start, self.state(start)
        while t < stop:
            step = min(t + SCAN_STEP, stop)
            if self.state(step) == state:
                t = step
                continue
            lo, hi = t, step
            while hi - lo > 1:
                mid = (lo + hi) // 2
                if self.state(mid) == state:
                    lo = mid
                else:
                    hi = mid
            found.append(hi)
            t, state = hi, self.state(hi)
        return found


def seconds(offset: timedelta | None) -> int | None:
    return None if offset is None else int(offset.total_seconds())


class ZoneCheck:
    """All the comparisons for one zone file."""

    def __init__(self, key: str, zone: tzinfo, path: Path, tally: Tally) -> None:
        self.key = key
        self.zone = zone
        self.tally = tally
        self.clib = CLibrary(path)
        self.mismatches: list[Mismatch] = []
        listed, footer = read_tzif(path.read_bytes())
        changes = [t for t in listed if FIRST_INSTANT <= t <= LAST_INSTANT]
        if b"," in footer:
            changes += self.clib.changes(max([SAMPLE_START, *listed]), SAMPLE_STOP)
        self.transitions = sorted(set(changes))
        rng = random.Random(key)
        self.sample = [
            rng.randrange(SAMPLE_START, SAMPLE_STOP) for _ in range(RANDOM_INSTANTS)
        ]

    def run(self) -> list[Mismatch]:
        clib = self.clib
        instants = set(self.sample)
        for t in self.transitions:
            instants.update(t + d for d in AROUND_TRANSITION)
            fall_back = clib.offset(t - 1) - clib.offset(t)
            if fall_back > 0:
                instants.update((t + fall_back - 1, t + fall_back))
        instants = {t for t in instants if FIRST_INSTANT <= t <= LAST_INSTANT}
        self.offsets = sorted({clib.offset(t) for t in instants})
        for t in sorted(instants):
            self.check_instant(t)
        for wall, origin in self.local_times().items():
            self.check_local(wall, origin)
        return self.mismatches

    def fold_at(self, t: int) -> int:
        """1 when the wall time of ``t`` was already shown at an earlier
        instant, which can only be one an offset change ago."""
        off = self.clib.offset(t)
        return int(
            any(k > off and self.clib.offset(t - (k - off)) == k for k in self.offsets)
        )

    def check_instant(self, t: int) -> None:
        self.tally.instants += 1
        s = self.clib(t)
        fold = self.fold_at(t)
        self.tally.second_showings += fold
        expected = (*s[:6], s.tm_gmtoff, s.tm_zone, fold)
        got = utc(t).astimezone(self.zone)
        actual = (
            *got.timetuple()[:6],
            seconds(got.utcoffset()),
            got.tzname(),
            got.fold,
        )
        if actual != expected:
            self.mismatches.append(
                Mismatch(self.key, "instant", t, None, expected, actual)
            )

    def local_times(self) -> dict[int, int | None]:
        """Wall times (seconds on the local clock) to check, with the
        transition each was taken from: the edges and middle of every gap
        and repeated interval, and the wall times of the random sample."""
        walls: dict[int, int | None] = {}
        for t in self.transitions:
            before, after = self.clib.offset(t - 1), self.clib.offset(t)
            if before == after:
                continue
            lo, hi = t + min(before, after), t + max(before, after)
            for w in (lo - 1, lo, (lo + hi) // 2, hi - 1, hi):
                walls.setdefault(w, t)
        for t in self.sample:
            walls.setdefault(t + self.clib.offset(t), None)
        return walls

    def expected_local(self, wall: int, origin: int | None) -> list[State] | None:
        """The states fold 0 and fold 1 of ``wall`` must take, or None when
        the C library's answers do not settle it."""
        clib = self.clib
        shown_at = [
            wall - k for k in reversed(self.offsets) if clib.offset(wall - k) == k
        ]
        if len(shown_at) == 1:
            return [clib.state(shown_at[0])] * 2
        if len(shown_at) == 2:
            self.tally.repeated += 2
            return [clib.state(t) for t in shown_at]
        if shown_at or origin is None:
            return None
        # A gap: the one transition between the instants the wall time would
        # have under the offsets before and after it decides both folds.
        before, after = clib.offset(origin - 1), clib.offset(origin)
        lo = bisect.bisect_left(self.transitions, wall - after)
        hi = bisect.bisect_right(self.transitions, wall - before)
        if before < after and self.transitions[lo:hi] == [origin]:
            self.tally.in_gaps += 2
            return [clib.state(origin - 1), clib.state(origin)]
        return None

    def check_local(self, wall: int, origin: int | None) -> None:
        expected = self.expected_local(wall, origin)
        if expected is None:
            self.tally.unclassified += 1
            return
        clock = naive(wall)
        for fold, (offset, _, abbr) in enumerate(expected):
            self.tally.local_times += 1
            local = clock.replace(tzinfo=self.zone, fold=fold)
            actual = (seconds(local.utcoffset()), local.tzname())
            if actual != (offset, abbr):
                self.mismatches.append(
                    Mismatch(self.key, "local", wall, fold, (offset, abbr), actual)
                )


def compare_tree(tree: str, root: Path, load: Callable[[str, Path], tzinfo]) -> Tally:
    tally = Tally()
    checked: set[bytes] = set()
    for key, path in tzif_files(root).items():
        tally.keys += 1
        digest = hashlib.sha256(path.read_bytes()).digest()
        if digest in checked:
            continue
        checked.add(digest)
        tally.files += 1
        for mismatch in ZoneCheck(key, load(key, path), path, tally).run():
            tally.add(tree, mismatch)
    return tally


@pytest.fixture(scope="module")
def summary(request: pytest.FixtureRequest) -> Iterator[list[str]]:
    """Lines written to the terminal once the module is done, past output
    capturing (so with or without -s)."""
    lines: list[str] = []
    yield lines
    write_summary(request.config, lines)


@pytest.fixture
def c_library_tz() -> Iterator[None]:
    """TZ back as it was after the test, and the C library told so."""
    with pytest.MonkeyPatch.context() as patch:
        patch.setenv("TZ", "UTC0")
        yield
    time.tzset()


@pytest.fixture
def system_tzpath() -> Iterator[None]:
    saved = _tzpath.TZPATH
    _tzpath.reset_tzpath([SYSTEM_ZONEINFO])
    yield
    _tzpath.reset_tzpath(saved)


@pytest.fixture(scope="module")
def slim_tree(tmp_path_factory: pytest.TempPathFactory) -> Path:
    zic = shutil.which("zic")
    if zic is None or not TZDATA_SOURCE.is_file():
        pytest.skip("needs zic and /usr/share/zoneinfo/tzdata.zi")
    out = tmp_path_factory.mktemp("slim-zoneinfo")
    done = subprocess.run(
        [zic, "-b", "slim", "-d", str(out), str(TZDATA_SOURCE)],
        capture_output=True,
        text=True,
        check=False,
    )
    if done.returncode != 0:
        pytest.fail(f"zic could not compile {TZDATA_SOURCE}: {done.stderr}")
    return out


def assert_agrees(tally: Tally, tree: str, summary: list[str]) -> None:
    summary.append(tally.line(tree))
    assert tally.files > 0, f"no TZif files found for the {tree} tree"
    shown = "\n".join(map(str, tally.mismatches[:40]))
    assert not tally.mismatches, f"{tally.line(tree)}; the first of them:\n{shown}"


@pytest.mark.slow
@pytest.mark.skipif(not SYSTEM_ZONEINFO.is_dir(), reason="no system zone database")
@pytest.mark.usefixtures("c_library_tz", "system_tzpath")
def test_system_database_matches_c_library(summary: list[str]) -> None:
    tally = compare_tree(
        "system", SYSTEM_ZONEINFO, lambda key, _: Horavik.no_cache(key)
    )
    assert_agrees(tally, "system", summary)


@pytest.mark.slow
@pytest.mark.usefixtures("c_library_tz")
def test_slim_tree_matches_c_library(slim_tree: Path, summary: list[str]) -> None:
    def load(key: str, path: Path) -> tzinfo:
        with path.open("rb") as f:
            return Horavik.from_file(f, key=key)

    tally = compare_tree("slim", slim_tree, load)
    assert_agrees(tally, "slim", summary)
