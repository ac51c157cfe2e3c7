"""UTC -> local -> UTC round trips through Horavik, for real and made-up zones.

For an instant u, ``l = u.astimezone(zone)`` must come back to u exactly, and
so must the naive wall time of l read with l's fold.  Around each wall time
met, both folds must fit how often the zone shows that wall time: shown once,
both folds give its offset; shown twice, fold 0 names the earlier instant and
fold 1 the later; never shown (a gap), fold 0 takes the offset before the
jump and fold 1 the one after, so that fold 0 lands past the gap and fold 1
before it.  How often a wall time is shown is read off the zone's own
``fromutc``, for each offset the zone has.
"""

from __future__ import annotations

import io
import struct
from collections.abc import Sequence
from dataclasses import dataclass
from datetime import UTC, datetime, timedelta
from functools import cache
from pathlib import Path

import pytest
from seeded import Draw, cases
from tzif_writer import zone_bytes

from vantrel.horavik import Horavik

SYSTEM_ZONEINFO = Path("/usr/share/zoneinfo")
EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
NAIVE_EPOCH = datetime(1970, 1, 1)
SECOND = timedelta(seconds=1)
HOUR = 3600
DAY = 86400
YEAR = 365 * DAY
MAX_OFFSET = 15 * HOUR


def timestamp(year: int) -> int:
    return (datetime(year, 1, 1, tzinfo=UTC) - EPOCH) // SECOND


# Instants from year 2 to year 9998, far enough inside datetime's range that
# the wall times checked around them, and the instants that could show
# those, stay inside it too.
FIRST = timestamp(2) + 2 * DAY
LAST = timestamp(9999) - 2 * DAY
# Transitions further apart than the widest possible change of offset, so
# that no wall time is shown more than twice.
SPACING = 2 * MAX_OFFSET + HOUR

EXAMPLES = 300

Type = tuple[int, bool, str]  # utoff, isdst, abbreviation


def utc(t: int) -> datetime:
    return EPOCH + timedelta(seconds=t)


def naive(wall: int) -> datetime:
    """The naive datetime of a wall time counted in seconds like an instant."""
    return NAIVE_EPOCH + timedelta(seconds=wall)


def wall_seconds(local: datetime) -> int:
    return (local.replace(tzinfo=None) - NAIVE_EPOCH) // SECOND


def shown_at(zone: Horavik, offsets: frozenset[int], wall: int) -> list[int]:
    """The instants, earliest first, whose local time in ``zone`` is ``wall``:
    for each offset k the zone has, the instant wall - k, if it shows wall."""
    candidates = (wall - k for k in sorted(offsets, reverse=True))
    return [t for t in candidates if wall_seconds(utc(t).astimezone(zone)) == wall]


def check_wall(zone: Horavik, offsets: frozenset[int], wall: int) -> None:
    """Both folds of one wall time, against how often the zone shows it."""
    at = shown_at(zone, offsets, wall)
    clock = naive(wall)
    folds = [clock.replace(tzinfo=zone, fold=fold) for fold in (0, 1)]
    assert len(at) <= 2, f"{clock} shown at {at}"
    if at:
        # Once: both folds name the one instant; twice: fold 0 the earlier.
        for fold, local in enumerate(folds):
            assert local.astimezone(UTC) == utc(at[min(fold, len(at) - 1)]), (
                f"{clock} fold={fold} is shown at {at}"
            )
        return
    before, after = (local.utcoffset() for local in folds)
    assert before is not None and after is not None
    assert before < after, f"{clock} lies in a gap"
    past, earlier = (
        local.astimezone(UTC).astimezone(zone).replace(tzinfo=None) for local in folds
    )
    assert earlier < clock < past, f"{clock} lies in a gap"


def check_round_trips(
    zone: Horavik, offsets: frozenset[int], instants: Sequence[int]
) -> None:
    for t in instants:
        u = utc(t)
        local = u.astimezone(zone)
        assert local.astimezone(UTC) == u
        clock = local.replace(tzinfo=None)
        assert clock.replace(tzinfo=zone, fold=local.fold).astimezone(UTC) == u
        wall = wall_seconds(local)
        at = shown_at(zone, offsets, wall)
        assert t in at and local.fold == at.index(t), (
            f"{u} -> {local}, fold {local.fold}"
        )
        # Every offset turns this instant into a wall time worth a look: those
        # near a transition fall in its gap or repeated interval.
        for k in offsets:
            check_wall(zone, offsets, t + k)


def state(zone: Horavik, t: int) -> tuple[timedelta | None, str | None]:
    local = utc(t).astimezone(zone)
    return local.utcoffset(), local.tzname()


def next_change(zone: Horavik, start: int, within: int = 2 * YEAR) -> int | None:
    """The first instant in (start, start + within] where the zone's offset or
    abbreviation changes, found by a daily scan and bisection of the zone's
    own answers."""
    t, before, stop = start, state(zone, start), start + within
    while t < stop:
        step = min(t + DAY, stop)
        if state(zone, step) == before:
            t = step
            continue
        lo, hi = t, step
        while hi - lo > 1:
            mid = (lo + hi) // 2
            if state(zone, mid) == before:
                lo = mid
            else:
                hi = mid
        return hi
    return None


NEAR = (-HOUR - 1, -HOUR, -1, 0, 1, HOUR - 1, HOUR, HOUR + 1)


def near(draw: Draw) -> int:
    """A distance from a transition: one of NEAR, or within hours or days."""
    how = draw.choice(["edge", "hours", "days"])
    if how == "edge":
        return draw.choice(NEAR)
    if how == "hours":
        return draw.integer(-3 * HOUR, 3 * HOUR)
    return draw.integer(-2 * DAY, 2 * DAY)


def instants(draw: Draw, zone: Horavik, listed: Sequence[int] = ()) -> list[int]:
    """A few instants: uniform ones, and ones near the listed transitions or
    near changes the zone shows after a random start."""
    out = []
    for _ in range(draw.integer(1, 4)):
        how = draw.choice(["uniform", "listed", "change"])
        base = None
        if how == "listed" and listed:
            base = draw.choice(listed)
        elif how == "change":
            start = draw.integer(timestamp(1800), timestamp(2250))
            base = next_change(zone, start)
        if base is None:
            out.append(draw.integer(FIRST, LAST))
        else:
            out.append(min(max(base + near(draw), FIRST), LAST))
    return draw.label("instants", out)


# Real zones of the system database.


def type_offsets(data: bytes) -> frozenset[int]:
    """The UTC offsets of all local time types of a TZif file."""
    header = struct.Struct(">4sc15x6l")
    _, version, isut, isstd, leaps, count, types, chars = header.unpack_from(data)
    start, time_size = header.size, 4
    if version != b"\0":
        start += 5 * count + 6 * types + chars + 8 * leaps + isstd + isut
        _, _, _, _, _, count, types, _ = header.unpack_from(data, start)
        start, time_size = start + header.size, 8
    table = start + (time_size + 1) * count
    return frozenset(
        struct.unpack_from(">l", data, table + 6 * i)[0] for i in range(types)
    )


def system_keys() -> list[str]:
    if not SYSTEM_ZONEINFO.is_dir():
        return []
    keys = []
    for path in SYSTEM_ZONEINFO.rglob("*"):
        key = path.relative_to(SYSTEM_ZONEINFO).as_posix()
        if key.startswith(("posix/", "right/")) or not path.is_file():
            continue
        with path.open("rb") as f:
            if f.read(4) == b"TZif":
                keys.append(key)
    return sorted(keys)


SYSTEM_KEYS = system_keys()


@cache
def real_zone(key: str) -> tuple[Horavik, frozenset[int]]:
    data = (SYSTEM_ZONEINFO / key).read_bytes()
    return Horavik.from_file(io.BytesIO(data), key=key), type_offsets(data)


@pytest.mark.skipif(not SYSTEM_KEYS, reason="no system zone database")
def test_real_zones_round_trip() -> None:
    for draw in cases(1, EXAMPLES):
        with draw:
            zone, offsets = real_zone(draw.label("key", draw.choice(SYSTEM_KEYS)))
            check_round_trips(zone, offsets, instants(draw, zone))


# Zones made up with the TZif writer.


def utc_offset(draw: Draw) -> int:
    """A UTC offset of whole minutes, or of any seconds."""
    if draw.boolean():
        return 60 * draw.integer(-MAX_OFFSET // 60, MAX_OFFSET // 60)
    return draw.integer(-MAX_OFFSET, MAX_OFFSET)


def posix_time(seconds: int) -> str:
    """hh[:mm[:ss]], signed when negative."""
    sign = "-" if seconds < 0 else ""
    hours, rest = divmod(abs(seconds), HOUR)
    minutes, secs = divmod(rest, 60)
    text = f"{sign}{hours}"
    if minutes or secs:
        text += f":{minutes:02}"
    if secs:
        text += f":{secs:02}"
    return text


@dataclass(frozen=True)
class Footer:
    text: str
    std: int | None = None
    dst: int | None = None

    @property
    def offsets(self) -> frozenset[int]:
        return frozenset(k for k in (self.std, self.dst) if k is not None)


# Footers of the kinds real zones have: half-hour DST, negative DST (IST is
# the standard time, GMT the DST), rule times before midnight, Julian days.
TYPICAL_FOOTERS = (
    Footer("<+05>-5<+06>,M3.2.0,M11.1.0/3", 5 * HOUR, 6 * HOUR),
    Footer("IST-1GMT0,M10.5.0,M3.5.0/1", HOUR, 0),
    Footer("EST5EDT,M3.2.0,M11.1.0", -5 * HOUR, -4 * HOUR),
    Footer("<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 10 * HOUR + 1800, 11 * HOUR),
    Footer("<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", -3 * HOUR, -2 * HOUR),
    Footer("WET0WEST,J60/1,J300/2", 0, HOUR),
)


def random_footer(draw: Draw, empty: bool) -> Footer:
    """An empty footer (only if ``empty``), a fixed offset, or a rule with
    DST (which may be negative: a DST offset below the standard one)."""
    kinds = ["empty", "typical", "fixed", "rule"]
    kind = draw.choice(kinds if empty else kinds[1:])
    if kind == "empty":
        return Footer("")
    if kind == "typical":
        return draw.choice(TYPICAL_FOOTERS)
    std = utc_offset(draw)
    # POSIX offsets count west of Greenwich as positive.
    std_part = draw.choice(["STD", "<+05>", "<-0330>"]) + posix_time(-std)
    if kind == "fixed":
        return Footer(std_part, std)
    dst = std
    while dst == std or abs(dst) > MAX_OFFSET or abs(dst - std) >= DAY:
        if draw.boolean():
            dst = std + draw.choice([HOUR, -HOUR, HOUR // 2, 2 * HOUR])
        else:
            dst = utc_offset(draw)
    dst_part = draw.choice(["DST", "<+06>", "<Z9Z>"])
    if dst != std + HOUR or draw.boolean():
        dst_part += posix_time(-dst)
    months = [draw.integer(1, 12)]
    while len(months) < 2:
        month = draw.integer(1, 12)
        if month != months[0]:
            months.append(month)
    dates = [
        f"M{month}.{draw.integer(1, 5)}.{draw.integer(0, 6)}"
        f"/{posix_time(draw.integer(0, DAY - 1))}"
        for month in months
    ]
    return Footer(f"{std_part}{dst_part},{dates[0]},{dates[1]}", std, dst)


@dataclass(frozen=True)
class Synthetic:
    """The arguments of tzif_writer.zone_bytes (with version=3, for footers
    with rule times past 24 hours or negative), which is all it takes to
    rebuild the zone of a failing example."""

    types: tuple[Type, ...]
    transitions: tuple[tuple[int, int], ...]
    footer: str

    def zone(self) -> Horavik:
        return Horavik.from_file(
            io.BytesIO(zone_bytes(self.types, self.transitions, self.footer, 3))
        )


def draft_zone(draw: Draw, consistent: bool) -> tuple[Synthetic, frozenset[int]] | None:
    """A made-up zone and all its offsets, or None for a draw to throw away.

    Transitions are random and at least SPACING apart.  With a footer, the
    last listed transition is placed either anywhere at least SPACING away
    from the footer's own changes or right on one of them; when
    ``consistent``, its type is the one the footer gives at that instant, so
    that nothing changes when the footer takes over; otherwise its type is
    any of the zone's, and there must be a footer to differ from it."""
    type_count = draw.integer(1, 4)
    types: list[Type] = [
        (utc_offset(draw), draw.boolean(), f"T{i}") for i in range(type_count)
    ]
    footer = draw.label("footer", random_footer(draw, empty=consistent))
    times = [draw.integer(timestamp(1850), timestamp(2100))]
    for _ in range(draw.integer(0, 5)):
        times.append(times[-1] + draw.integer(SPACING, 3 * YEAR))
    if not footer.text:
        indices = [draw.integer(0, type_count - 1) for _ in times]
    else:
        # The footer alone, in force from just after the transitions before
        # the last, tells what it gives around the last one.
        last = times.pop()
        indices = [draw.integer(0, type_count - 1) for _ in times]
        ahead = Synthetic(
            tuple(types), tuple(zip(times, indices, strict=True)), footer.text
        ).zone()
        last += SPACING + draw.integer(0, YEAR)
        change = next_change(ahead, last - SPACING, 2 * SPACING)
        if change is None and draw.boolean():
            change = next_change(ahead, last)
        last = change if change is not None else last
        local = utc(last).astimezone(ahead)
        if consistent:
            offset = local.utcoffset()
            assert offset is not None
            seconds = offset // SECOND
            types.append((seconds, seconds != footer.std, local.tzname() or ""))
            indices.append(len(types) - 1)
        else:
            indices.append(draw.integer(0, type_count - 1))
            # Were the last type in force for that one instant only, between
            # a higher offset before it and a lower one of the footer after
            # it, its wall time would be shown three times: no fold can tell
            # those apart.  Before the first transition a zone is in its
            # first standard type, or type 0 if all are DST, as in the C
            # library.
            first = next((k for k, t in enumerate(types) if not t[1]), 0)
            before = types[indices[-2] if times else first][0]
            footer_offset = state(ahead, last + 1)[0]
            assert footer_offset is not None
            if footer_offset // SECOND < types[indices[-1]][0] < before:
                return None
        times.append(last)
    zone = Synthetic(tuple(types), tuple(zip(times, indices, strict=True)), footer.text)
    return zone, frozenset(t[0] for t in types) | footer.offsets


def synthetic_zone(draw: Draw, consistent: bool) -> tuple[Synthetic, frozenset[int]]:
    while (made := draft_zone(draw, consistent)) is None:
        pass
    draw.label("zone", made[0])
    return made


@pytest.mark.parametrize(
    "consistent",
    [
        pytest.param(True, id="footer-continues-last-type"),
        pytest.param(False, id="footer-differs-from-last-type"),
    ],
)
def test_synthetic_zones_round_trip(consistent: bool) -> None:
    for draw in cases(2 if consistent else 3, EXAMPLES):
        with draw:
            made, offsets = synthetic_zone(draw, consistent)
            zone = made.zone()
            listed = [t for t, _ in made.transitions]
            check_round_trips(zone, offsets, instants(draw, zone, listed))


# The footer takes over one second after the last listed transition, with
# whatever type its rule gives at that moment.  When that is not the last
# listed type, the latter is shown for one second only, and the wall times
# around that second are easy to get wrong: a gap after it whose fold 1 must
# take the rule's offset; a gap next to it where the offset of the type on
# the other side puts one wall time on that very second, so that this wall
# time's fold must take the last type's offset instead; and a wall time shown
# again after it that must get fold 1.
#
# The cases: a listed transition into GMT, +02:00 or -01:00 on 2020-06-01
# (into BST, or a fixed +01:00, on 2020-12-01) under the footer of London,
# which gives BST in June (GMT in December), or under a fixed GMT footer.
LONDON_FOOTER = "GMT0BST,M3.5.0/1,M10.5.0"
JUNE_2020 = (datetime(2020, 6, 1, tzinfo=UTC) - EPOCH) // SECOND
DECEMBER_2020 = (datetime(2020, 12, 1, tzinfo=UTC) - EPOCH) // SECOND


@pytest.mark.parametrize(
    ("made", "instant"),
    [
        pytest.param(
            Synthetic(((0, False, "GMT"),), ((JUNE_2020, 0),), LONDON_FOOTER),
            JUNE_2020 + 1800,
            id="gap-after-last-transition-fold-1-takes-BST",
        ),
        pytest.param(
            Synthetic(
                ((0, False, "GMT"), (2 * HOUR, True, "XDT")),
                ((JUNE_2020, 1),),
                LONDON_FOOTER,
            ),
            JUNE_2020,
            id="01:00-in-gap-fold-1-takes-XDT-not-BST",
        ),
        pytest.param(
            Synthetic(
                ((0, False, "GMT"), (-HOUR, False, "XST")),
                ((JUNE_2020, 1),),
                LONDON_FOOTER,
            ),
            JUNE_2020,
            id="00:00-in-gap-fold-0-takes-XST-not-GMT",
        ),
        pytest.param(
            Synthetic(
                ((0, False, "GMT"), (HOUR, True, "BST")),
                ((DECEMBER_2020, 1),),
                LONDON_FOOTER,
            ),
            DECEMBER_2020 + HOUR,
            id="01:00-GMT-after-01:00-BST-gets-fold-1",
        ),
        pytest.param(
            Synthetic(
                ((0, False, "GMT"), (HOUR, False, "XMT")),
                ((DECEMBER_2020, 1),),
                "GMT0",
            ),
            DECEMBER_2020 + HOUR,
            id="fixed-footer-01:00-GMT-after-01:00-XMT-gets-fold-1",
        ),
    ],
)
def test_last_type_the_footer_does_not_continue(made: Synthetic, instant: int) -> None:
    """As Horavik stands, in June it shows 00:00:00 GMT, then 01:00:01 BST:
    00:30 is in a gap, whose fold 1 must take BST, but gets GMT.  With XDT
    it shows 23:59:59 GMT, 02:00:00 XDT, then 01:00:01 BST: 01:00:00 is in
    a gap, whose fold 1 must take XDT, but gets BST, which puts it on the
    second of 02:00:00 XDT, past the gap.  With XST it shows 23:59:59 GMT,
    23:00:00 XST, then 01:00:01 BST: 00:00:00 is in a gap, whose fold 0 must
    take XST, but gets GMT, which puts it on the second of 23:00:00 XST,
    before the gap.  In December it shows 01:00:00 BST (or XMT), then
    00:00:01 GMT, so that 01:00:00 GMT an hour later is the second showing
    of that wall time: it gets fold 0, and does not round-trip."""
    # The types' offsets and the footers' (GMT and BST).
    offsets = frozenset(t[0] for t in made.types) | {0, HOUR}
    check_round_trips(made.zone(), offsets, [instant])
