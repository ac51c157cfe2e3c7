"""Horavik.is_ambiguous, is_nonexistent and resolve against python-dateutil.

Around every change of UTC offset of a few zones with unusual clocks (a
half-hour DST, negative DST, a skipped day, a 12:45 offset) from 1900 to 2040,
wall times just before, at the start of, inside, at the end of and just past
the gap or repeated interval are classified by three oracles: the offsets the
two folds give (a repeated wall time reads a larger offset with fold 0, a
skipped one a smaller), dateutil's round trip through UTC
(``tz.datetime_exists``), and dateutil's own zone read from the same file,
where that zone is sound: inside the transitions the file lists, since it
ignores the footer rule, not in gaps, where it gives both folds the offset
after the jump, and not in Dublin (see DATEUTIL_UNSOUND).  Each resolve
option's answer must name the instant the option says, as the datetime
``astimezone`` gives for it; ``tz.resolve_imaginary`` checks the "later"
reading of gaps too.
"""

from __future__ import annotations

import re
from collections.abc import Callable, Iterator
from dataclasses import dataclass, field
from datetime import UTC, date, datetime, timedelta, tzinfo
from functools import partial

import pytest
from dateutil import tz
from oracle_support import SYSTEM_ZONEINFO, listed_times, system_zone, write_summary

from vantrel.horavik import AmbiguousTimeError, Horavik, NonExistentTimeError

KEYS = (
    "America/New_York",
    "Europe/Dublin",
    "Australia/Lord_Howe",
    "Pacific/Apia",
    "Pacific/Chatham",
)
START = datetime(1900, 1, 1, tzinfo=UTC)
END = datetime(2040, 1, 1, tzinfo=UTC)

SECOND = timedelta(seconds=1)
MICROSECOND = timedelta(microseconds=1)
DAY = timedelta(days=1)

# Zones whose dateutil reading of wall times is wrong, so that its zone is no
# oracle there.  dateutil puts the wall time of each change at the instant
# plus the new type's standard offset, as it guesses it from the DST flags;
# Dublin's negative DST (IST the standard time, GMT flagged as DST in winter)
# and its 1916 change from DMT to IST to GMT defeat the guess: from 1971 it
# finds each October's repeated hour an hour late, and the hour after missing.
DATEUTIL_UNSOUND = frozenset({"Europe/Dublin"})

AMBIGUOUS_OPTIONS = ("earlier", "later")
NONEXISTENT_OPTIONS = ("later", "earlier", "shift_forward", "shift_backward")


@dataclass(frozen=True)
class Shift:
    """An offset change: the wall times it skips or repeats, [start, end)."""

    instant: datetime
    start: datetime
    end: datetime
    gap: bool


def shifts(zone: Horavik) -> list[Shift]:
    found = []
    for t in zone.transitions(START, END):
        jump = t.after.utcoffset - t.before.utcoffset
        if jump:
            start, end = sorted((t.wall_before, t.wall_after))
            found.append(Shift(t.instant, start, end, jump > timedelta(0)))
    return found


def probes(shift: Shift) -> tuple[datetime, ...]:
    start, end = shift.start, shift.end
    return (
        start - SECOND,
        start - MICROSECOND,
        start,
        start + (end - start) // 2,
        end - SECOND,
        end - MICROSECOND,
        end,
    )


@dataclass(frozen=True)
class Mismatch:
    key: str
    wall: datetime
    check: str
    expected: object
    got: object

    def __str__(self) -> str:
        return (
            f"{self.key} {self.wall.isoformat()}: {self.check}: expected"
            f" {self.expected!r}, Horavik gives {self.got!r}"
        )


@dataclass
class Tally:
    points: int = 0
    in_gaps: int = 0
    repeated: int = 0
    dateutil_zone: int = 0
    imaginary: int = 0
    mismatches: list[Mismatch] = field(default_factory=list)

    def line(self) -> str:
        return (
            f"wall resolution vs dateutil: {self.points} wall times"
            f" ({self.in_gaps} in gaps, {self.repeated} repeated),"
            f" {self.dateutil_zone} also against dateutil's zone,"
            f" {self.imaginary} resolve_imaginary checks,"
            f" {len(self.mismatches)} mismatches"
        )


def outcome(call: Callable[[], object]) -> object:
    """What a call gives: its result, or the name of the error it raises."""
    try:
        return call()
    except Exception as e:
        return type(e).__name__


def wall_and_offset(dt: datetime) -> tuple[datetime, timedelta | None]:
    return dt.replace(tzinfo=None), dt.utcoffset()


def resolution(zone: Horavik, wall: datetime, **options: str) -> object:
    return reading(zone.resolve(wall, **options))  # type: ignore[arg-type]


def reading(dt: object) -> object:
    """A resolve result as (wall, fold, offset, on the zone?), or an error."""
    if not isinstance(dt, datetime):
        return dt
    return (dt.replace(tzinfo=None), dt.fold, dt.utcoffset(), dt.tzinfo)


@dataclass
class ZoneCheck:
    key: str
    zone: Horavik
    theirs: tzinfo  # dateutil's own zone of the same file
    listed: tuple[datetime, datetime] | None  # where dateutil's zone is sound
    shifts: list[Shift]
    tally: Tally

    def fail(self, wall: datetime, check: str, expected: object, got: object) -> None:
        if expected != got:
            self.tally.mismatches.append(Mismatch(self.key, wall, check, expected, got))

    def offset(
        self, wall: datetime, fold: int, zone: tzinfo | None = None
    ) -> timedelta:
        offset = wall.replace(tzinfo=zone or self.zone, fold=fold).utcoffset()
        assert offset is not None
        return offset

    def run(self) -> None:
        seen = set()
        for shift in self.shifts:
            for wall in probes(shift):
                if wall not in seen:
                    seen.add(wall)
                    self.check(wall)

    def check(self, wall: datetime) -> None:
        zone, theirs = self.zone, self.theirs
        self.tally.points += 1
        off0, off1 = self.offset(wall, 0), self.offset(wall, 1)
        ambiguous, nonexistent = off0 > off1, off0 < off1
        self.tally.in_gaps += nonexistent
        self.tally.repeated += ambiguous

        is_ambiguous = outcome(lambda: zone.is_ambiguous(wall))
        is_nonexistent = outcome(lambda: zone.is_nonexistent(wall))
        self.fail(wall, "is_ambiguous, by the folds", ambiguous, is_ambiguous)
        self.fail(wall, "is_nonexistent, by the folds", nonexistent, is_nonexistent)
        # Fold is ignored, and so is the zone a wall time carries.
        for variant in (
            wall.replace(fold=1),
            wall.replace(tzinfo=zone),
            wall.replace(tzinfo=zone, fold=1),
        ):
            label = f"fold={variant.fold}{' on the zone' if variant.tzinfo else ''}"
            for name, answer in (
                ("is_ambiguous", is_ambiguous),
                ("is_nonexistent", is_nonexistent),
            ):
                got = outcome(partial(getattr(zone, name), variant))
                self.fail(wall, f"{name} {label}, as fold=0 naive", answer, got)
        self.fail(
            wall,
            "is_nonexistent, by dateutil's datetime_exists",
            not tz.datetime_exists(wall, zone),
            is_nonexistent,
        )
        # dateutil asks the zone's own is_ambiguous; only if that raises does
        # it compare the folds, and then it would call a gap ambiguous too.
        self.fail(
            wall,
            "is_ambiguous, by dateutil's datetime_ambiguous",
            tz.datetime_ambiguous(wall, zone),
            is_ambiguous,
        )

        sound = self.listed is not None and self.listed[0] < wall < self.listed[1]
        if sound:
            self.tally.dateutil_zone += 1
            self.fail(
                wall,
                "is_ambiguous, by dateutil's zone",
                tz.datetime_ambiguous(wall, theirs),
                is_ambiguous,
            )
            self.fail(
                wall,
                "is_nonexistent, by dateutil's zone",
                not tz.datetime_exists(wall, theirs),
                is_nonexistent,
            )
            if not nonexistent:
                for fold, ours in ((0, off0), (1, off1)):
                    self.fail(
                        wall,
                        f"utcoffset fold={fold}, by dateutil's zone",
                        self.offset(wall, fold, theirs),
                        ours,
                    )

        default = outcome(lambda: reading(zone.resolve(wall)))
        if ambiguous:
            self.fail(wall, "resolve()", "AmbiguousTimeError", default)
        elif nonexistent:
            self.fail(wall, "resolve()", "NonExistentTimeError", default)
        else:
            self.fail(wall, "resolve()", reading(wall.replace(tzinfo=zone)), default)

        for when_ambiguous in AMBIGUOUS_OPTIONS:
            for when_nonexistent in NONEXISTENT_OPTIONS:
                instant = self.expected_instant(
                    wall,
                    off0,
                    off1,
                    ambiguous,
                    nonexistent,
                    when_ambiguous,
                    when_nonexistent,
                )
                expected = (
                    reading(instant.astimezone(zone))
                    if isinstance(instant, datetime)
                    else instant
                )
                got = outcome(
                    partial(
                        resolution,
                        zone,
                        wall,
                        ambiguous=when_ambiguous,
                        nonexistent=when_nonexistent,
                    )
                )
                self.fail(
                    wall,
                    f"resolve(ambiguous={when_ambiguous!r},"
                    f" nonexistent={when_nonexistent!r})",
                    expected,
                    got,
                )

        if self.clean(wall):
            self.tally.imaginary += 1
            resolved = outcome(
                lambda: wall_and_offset(
                    zone.resolve(wall, ambiguous="earlier", nonexistent="later")
                )
            )
            oracles = [("zone", zone)] + [("dateutil's zone", theirs)] * sound
            for name, on in oracles:
                imagined = tz.resolve_imaginary(wall.replace(tzinfo=on))
                self.fail(
                    wall,
                    f"resolve(nonexistent='later'), by resolve_imaginary on {name}",
                    wall_and_offset(imagined),
                    resolved,
                )

    def expected_instant(
        self,
        wall: datetime,
        off0: timedelta,
        off1: timedelta,
        ambiguous: bool,
        nonexistent: bool,
        when_ambiguous: str,
        when_nonexistent: str,
    ) -> datetime | str:
        """The instant an option names: a wall time read with the offset of
        fold 0 or fold 1, or the edges of the gap."""
        utc = wall.replace(tzinfo=UTC)
        if nonexistent:
            if when_nonexistent in ("later", "earlier"):
                return utc - (off0 if when_nonexistent == "later" else off1)
            containing = [s for s in self.shifts if s.gap and s.start <= wall < s.end]
            if len(containing) != 1:
                return f"{len(containing)} gaps hold this wall time"
            at = containing[0].instant
            return at if when_nonexistent == "shift_forward" else at - MICROSECOND
        if ambiguous and when_ambiguous == "later":
            return utc - off1
        return utc - off0

    def clean(self, wall: datetime) -> bool:
        """resolve_imaginary moves a skipped wall time by the difference of
        the offsets a day either side: right only with no other change that
        near."""
        near = [s for s in self.shifts if s.start - 2 * DAY <= wall < s.end + 2 * DAY]
        return len(near) == 1


@pytest.fixture(scope="module")
def summary(request: pytest.FixtureRequest) -> Iterator[list[str]]:
    lines: list[str] = []
    yield lines
    write_summary(request.config, lines)


@pytest.mark.skipif(not SYSTEM_ZONEINFO.is_dir(), reason="no system zone database")
def test_gaps_and_repeats_agree_with_dateutil(summary: list[str]) -> None:
    tally = Tally()
    for key in KEYS:
        path = SYSTEM_ZONEINFO / key
        times = listed_times(path)
        # Inside the listed transitions that dateutil reads (it reads the
        # 32-bit block of the file), with a margin for the offsets.
        first, last = max(times[0], -(2**31)), min(times[-1], 2**31 - 1)
        listed = (
            None
            if key in DATEUTIL_UNSOUND
            else (
                datetime.fromtimestamp(first, UTC).replace(tzinfo=None) + 2 * DAY,
                datetime.fromtimestamp(last, UTC).replace(tzinfo=None) - 2 * DAY,
            )
        )
        zone = system_zone(key)
        found = shifts(zone)
        assert any(s.gap for s in found) and any(not s.gap for s in found), key
        ZoneCheck(key, zone, tz.tzfile(str(path)), listed, found, tally).run()
    summary.append(tally.line())
    assert tally.in_gaps and tally.repeated and tally.dateutil_zone, tally.line()
    shown = "\n".join(map(str, tally.mismatches[:40]))
    more = len(tally.mismatches) - 40
    assert not tally.mismatches, f"{tally.line()}:\n{shown}" + (
        f"\n... {more} more" if more > 0 else ""
    )


NEW_YORK = "America/New_York"
EST = timedelta(hours=-5)
EDT = timedelta(hours=-4)
GAP = datetime(2024, 3, 10, 2, 30, 0, 123456)
REPEAT = datetime(2024, 11, 3, 1, 30, 0, 123456)
UNIQUE = datetime(2024, 7, 1, 12, 0, 0, 123456)

# (wall time, options, expected (wall, fold, offset)).
OPTIONS = [
    (GAP, {"nonexistent": "later"}, (datetime(2024, 3, 10, 3, 30, 0, 123456), 0, EDT)),
    (
        GAP,
        {"nonexistent": "earlier"},
        (datetime(2024, 3, 10, 1, 30, 0, 123456), 0, EST),
    ),
    (GAP, {"nonexistent": "shift_forward"}, (datetime(2024, 3, 10, 3), 0, EDT)),
    (
        GAP,
        {"nonexistent": "shift_backward"},
        (datetime(2024, 3, 10, 1, 59, 59, 999999), 0, EST),
    ),
    (REPEAT, {"ambiguous": "earlier"}, (REPEAT, 0, EDT)),
    (REPEAT, {"ambiguous": "later"}, (REPEAT, 1, EST)),
    (
        REPEAT,
        {"ambiguous": "earlier", "nonexistent": "shift_forward"},
        (REPEAT, 0, EDT),
    ),
    (UNIQUE, {}, (UNIQUE, 0, EDT)),
    (UNIQUE, {"ambiguous": "later", "nonexistent": "earlier"}, (UNIQUE, 0, EDT)),
]


@pytest.mark.parametrize(("wall", "options", "expected"), OPTIONS)
def test_resolve_options(
    wall: datetime, options: dict[str, str], expected: tuple[datetime, int, timedelta]
) -> None:
    zone = Horavik(NEW_YORK)
    # fold=1 on the zone names the later instant (see the test below).
    for given in (wall, wall.replace(fold=1), wall.replace(tzinfo=zone)):
        got = zone.resolve(given, **options)  # type: ignore[arg-type]
        assert got.tzinfo is zone
        assert (got.replace(tzinfo=None), got.fold, got.utcoffset()) == expected, given
    if wall is not REPEAT:
        got = zone.resolve(wall.replace(tzinfo=zone, fold=1), **options)  # type: ignore[arg-type]
        assert (got.replace(tzinfo=None), got.fold, got.utcoffset()) == expected


@pytest.mark.parametrize(
    "options", [{}, {"ambiguous": "earlier"}, {"ambiguous": "later"}]
)
def test_an_aware_datetime_with_fold_1_names_the_later_instant(
    options: dict[str, str],
) -> None:
    """A repeated wall time on the zone with fold=1 is one instant, the one
    astimezone() gives such a datetime, whatever ``ambiguous`` says; fold=0
    is every datetime's default, so it leaves the choice to ``ambiguous``."""
    zone = Horavik(NEW_YORK)
    aware = REPEAT.replace(tzinfo=zone, fold=1)
    got = zone.resolve(aware, **options)  # type: ignore[arg-type]
    assert got == aware and got.fold == 1 and got.utcoffset() == EST
    assert got.astimezone(UTC) == aware.astimezone(UTC)
    # A naive datetime's fold has no zone to name an instant on.
    if not options:
        for unchosen in (REPEAT.replace(fold=1), REPEAT.replace(tzinfo=zone)):
            with pytest.raises(AmbiguousTimeError):
                zone.resolve(unchosen)


@pytest.mark.parametrize(
    ("wall", "options", "error", "other"),
    [
        (GAP, {}, NonExistentTimeError, AmbiguousTimeError),
        (GAP, {"ambiguous": "later"}, NonExistentTimeError, AmbiguousTimeError),
        (REPEAT, {}, AmbiguousTimeError, NonExistentTimeError),
        (
            REPEAT,
            {"nonexistent": "shift_forward"},
            AmbiguousTimeError,
            NonExistentTimeError,
        ),
    ],
)
def test_resolve_raises(
    wall: datetime,
    options: dict[str, str],
    error: type[ValueError],
    other: type[ValueError],
) -> None:
    zone = Horavik(NEW_YORK)
    assert issubclass(error, ValueError)
    whole = wall.replace(microsecond=0)
    with pytest.raises(error) as caught:
        zone.resolve(whole, **options)  # type: ignore[arg-type]
    assert not isinstance(caught.value, other)
    assert isinstance(caught.value, (AmbiguousTimeError, NonExistentTimeError))
    assert caught.value.dt is whole and caught.value.zone is zone
    assert caught.value.index is None
    message = str(caught.value)
    assert str(whole) in message or whole.isoformat() in message, message
    assert NEW_YORK in message, message
    for hours in (5, 4):
        assert re.search(rf"-0?{hours}:?00", message), message


@pytest.mark.parametrize(
    ("wall", "options", "named"),
    [
        (GAP, {"nonexistent": "forward"}, "forward"),
        (GAP, {"nonexistent": "Later"}, "Later"),
        (REPEAT, {"ambiguous": "first"}, "first"),
        (REPEAT, {"ambiguous": "shift_forward"}, "shift_forward"),
    ],
)
def test_resolve_rejects_unknown_options(
    wall: datetime, options: dict[str, str], named: str
) -> None:
    with pytest.raises(
        ValueError, match=re.escape(repr(named)) + "|" + re.escape(named)
    ):
        Horavik(NEW_YORK).resolve(wall, **options)  # type: ignore[arg-type]


@pytest.mark.parametrize("method", ["is_ambiguous", "is_nonexistent", "resolve"])
@pytest.mark.parametrize(
    ("argument", "error"),
    [
        (REPEAT.replace(tzinfo=UTC), ValueError),
        (REPEAT.replace(tzinfo=tz.gettz("Europe/Paris")), ValueError),
        (REPEAT.replace(tzinfo=Horavik("Europe/Paris")), ValueError),
        (date(2024, 11, 3), TypeError),
        ("2024-11-03T01:30", TypeError),
        (None, TypeError),
    ],
    ids=["utc", "dateutil zone", "another zone", "date", "str", "None"],
)
def test_wall_time_arguments(
    method: str, argument: object, error: type[Exception]
) -> None:
    zone = Horavik(NEW_YORK)
    with pytest.raises(error):
        getattr(zone, method)(argument)
