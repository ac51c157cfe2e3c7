"""utcoffset, dst, tzname and fromutc at and around transitions, in the list
regime and in the rule regime, for both folds."""

from __future__ import annotations

import calendar
import datetime
from collections.abc import Sequence

import pytest
from tzif_writer import zone_file

from vantrel.horavik import Horavik

UTC = datetime.UTC
HOUR = 3600
D = datetime.datetime


def td(seconds: int) -> datetime.timedelta:
    return datetime.timedelta(seconds=seconds)


def at(*fields: int) -> int:
    """UTC seconds of a date and time."""
    return calendar.timegm((*fields, 0, 0, 0, 0, 0)[:6])


def make_zone(
    types: Sequence[tuple[int, bool, str]],
    transitions: Sequence[tuple[int, int]] = (),
    footer: str = "",
) -> Horavik:
    return Horavik.from_file(zone_file(types, transitions, footer))


def reading(zone: Horavik, local: D) -> tuple[str | None, int, int]:
    aware = local.replace(tzinfo=zone)
    offset, dst = aware.utcoffset(), aware.dst()
    assert offset is not None and dst is not None
    return aware.tzname(), int(offset.total_seconds()), int(dst.total_seconds())


def from_utc(zone: Horavik, seconds: int) -> D:
    return D.fromtimestamp(seconds, UTC).astimezone(zone)


EST = (-5 * HOUR, False, "EST")
EDT = (-4 * HOUR, True, "EDT")
SPRING_2023 = at(2023, 3, 12, 7)  # 02:00 EST becomes 03:00 EDT
FALL_2023 = at(2023, 11, 5, 6)  # 02:00 EDT becomes 01:00 EST


@pytest.fixture(scope="module")
def listed() -> Horavik:
    """New York's 2023 transitions, listed; no footer, so EST after them."""
    return make_zone([EST, EDT], [(SPRING_2023, 1), (FALL_2023, 0)])


@pytest.fixture(scope="module")
def ruled() -> Horavik:
    """The same clocks from the footer rule alone."""
    return make_zone([EST], footer="EST5EDT,M3.2.0,M11.1.0")


@pytest.mark.parametrize("zone_name", ["listed", "ruled"])
@pytest.mark.parametrize(
    ("local", "fold0", "fold1"),
    [
        (D(2023, 3, 12, 1, 59, 59), "EST", "EST"),
        (D(2023, 3, 12, 2, 0), "EST", "EDT"),  # the gap
        (D(2023, 3, 12, 2, 30), "EST", "EDT"),
        (D(2023, 3, 12, 2, 59, 59), "EST", "EDT"),
        (D(2023, 3, 12, 3, 0), "EDT", "EDT"),
        (D(2023, 11, 5, 0, 59, 59), "EDT", "EDT"),
        (D(2023, 11, 5, 1, 0), "EDT", "EST"),  # the repeated hour
        (D(2023, 11, 5, 1, 30), "EDT", "EST"),
        (D(2023, 11, 5, 1, 59, 59), "EDT", "EST"),
        (D(2023, 11, 5, 2, 0), "EST", "EST"),
        (D(2023, 7, 1), "EDT", "EDT"),
        (D(2023, 12, 31, 23, 59, 59), "EST", "EST"),
    ],
)
def test_local_lookup_both_folds(
    request: pytest.FixtureRequest, zone_name: str, local: D, fold0: str, fold1: str
) -> None:
    zone = request.getfixturevalue(zone_name)
    expected = {"EST": ("EST", -5 * HOUR, 0), "EDT": ("EDT", -4 * HOUR, HOUR)}
    assert reading(zone, local) == expected[fold0]
    assert reading(zone, local.replace(fold=1)) == expected[fold1]


def test_list_edges(listed: Horavik) -> None:
    # Before the first transition: the type before the first (EST).
    assert reading(listed, D(1900, 1, 1)) == ("EST", -5 * HOUR, 0)
    # Exactly at the last listed wall time, and after it (the last type's
    # standard-time rule).
    assert reading(listed, D(2023, 11, 5, 1, 0, fold=1)) == ("EST", -5 * HOUR, 0)
    assert reading(listed, D(2024, 7, 1)) == ("EST", -5 * HOUR, 0)
    assert listed.utcoffset(None) is None
    assert listed.dst(None) is None
    assert listed.tzname(None) is None


@pytest.mark.parametrize("zone_name", ["listed", "ruled"])
def test_fromutc_marks_the_repeated_hour(
    request: pytest.FixtureRequest, zone_name: str
) -> None:
    zone = request.getfixturevalue(zone_name)
    results = {
        delta: from_utc(zone, FALL_2023 + delta)
        for delta in (-HOUR - 1, -HOUR, -1, 0, 1, HOUR - 1, HOUR)
    }
    folds = {delta: dt.fold for delta, dt in results.items()}
    assert folds == {-HOUR - 1: 0, -HOUR: 0, -1: 0, 0: 1, 1: 1, HOUR - 1: 1, HOUR: 0}
    assert results[-HOUR].replace(tzinfo=None) == results[0].replace(tzinfo=None)
    assert results[0].tzname() == "EST" and results[-1].tzname() == "EDT"
    # Spring forward: no fold anywhere.
    for delta in (-1, 0, 1, HOUR):
        assert from_utc(zone, SPRING_2023 + delta).fold == 0
    # Every reading converts back to its instant.
    for delta, local in results.items():
        assert local.timestamp() == FALL_2023 + delta


def test_fromutc_ignores_the_argument_fold(ruled: Horavik) -> None:
    utc = D(2023, 11, 5, 6, 30, tzinfo=ruled)
    assert ruled.fromutc(utc) == ruled.fromutc(utc.replace(fold=1))
    assert ruled.fromutc(utc.replace(fold=1)).fold == 1


# Irish time: standard time (IST, +1) in summer, "daylight saving" GMT with a
# negative share in winter.
IST = (HOUR, False, "IST")
GMT = (0, True, "GMT")
IRISH_RULE = "IST-1GMT0,M10.5.0,M3.5.0/1"


@pytest.mark.parametrize(
    "zone",
    [
        make_zone(
            [IST, GMT],
            [
                (at(2022, 10, 30, 1), 1),
                (at(2023, 3, 26, 1), 0),
                (at(2023, 10, 29, 1), 1),
            ],
        ),
        make_zone([IST], footer=IRISH_RULE),
    ],
    ids=["listed", "ruled"],
)
def test_negative_dst(zone: Horavik) -> None:
    winter, summer = ("GMT", 0, -HOUR), ("IST", HOUR, 0)
    assert reading(zone, D(2023, 1, 15)) == winter
    assert reading(zone, D(2023, 7, 15)) == summer
    # The hour that repeats when IST ends: IST first (fold 0), then GMT.
    assert reading(zone, D(2023, 10, 29, 1, 30)) == summer
    assert reading(zone, D(2023, 10, 29, 1, 30, fold=1)) == winter
    # The hour skipped when IST starts.
    assert reading(zone, D(2023, 3, 26, 1, 30)) == winter
    assert reading(zone, D(2023, 3, 26, 1, 30, fold=1)) == summer
    end = at(2023, 10, 29, 1)
    assert [from_utc(zone, end + d).fold for d in (-1, 0, HOUR - 1, HOUR)] == [
        0,
        1,
        1,
        0,
    ]
    assert from_utc(zone, end).tzname() == "GMT"


def test_dst_over_the_turn_of_the_year() -> None:
    # New Zealand: daylight time from late September to early April.
    zone = make_zone([(12 * HOUR, False, "NZST")], footer="NZST-12NZDT,M9.5.0,M4.1.0/3")
    assert reading(zone, D(2024, 1, 15))[0] == "NZDT"
    assert reading(zone, D(2024, 12, 15))[0] == "NZDT"
    assert reading(zone, D(2024, 6, 15))[0] == "NZST"
    # Repeated hour on 2024-04-07 02:00-03:00, gap on 2024-09-29 02:00-03:00.
    assert reading(zone, D(2024, 4, 7, 2, 30))[0] == "NZDT"
    assert reading(zone, D(2024, 4, 7, 2, 30, fold=1))[0] == "NZST"
    assert reading(zone, D(2024, 9, 29, 2, 30))[0] == "NZST"
    assert reading(zone, D(2024, 9, 29, 2, 30, fold=1))[0] == "NZDT"
    fall = at(2024, 4, 6, 14)  # 03:00 NZDT
    assert [from_utc(zone, fall + d).fold for d in (-1, 0, HOUR - 1, HOUR)] == [
        0,
        1,
        1,
        0,
    ]


def test_fall_back_at_the_last_listed_transition() -> None:
    # The last listed transition falls back; the rule (standard time only)
    # takes over there, and the repeated hour is still marked.
    zone = make_zone([EDT, EST], [(at(2000, 1, 1), 0), (FALL_2023, 1)], footer="EST5")
    assert [from_utc(zone, FALL_2023 + d).fold for d in (-1, 0, HOUR - 1, HOUR)] == [
        0,
        1,
        1,
        0,
    ]


def test_rule_transitions_the_listed_data_never_made() -> None:
    # The rule's DST ended at 06:00 UTC on 2024-11-03, but the listed data
    # never had DST that year: it changes only the abbreviation, ten minutes
    # after the rule's end. No wall time repeats there.
    rule_end = at(2024, 11, 3, 6)
    zone = make_zone(
        [(-5 * HOUR, False, "OLD"), EST],
        [(rule_end + 600, 1)],
        footer="EST5EDT,M3.2.0,M11.1.0",
    )
    for delta in range(0, 2 * HOUR, 300):
        local = from_utc(zone, rule_end + 600 + delta)
        assert local.fold == 0, delta
        assert local.utcoffset() == td(-5 * HOUR)
        assert local.timestamp() == rule_end + 600 + delta
    # Spring: the rule's DST began at 07:00 UTC on 2024-03-10, the listed data
    # stays on standard time until ten minutes later.
    rule_start = at(2024, 3, 10, 7)
    zone = make_zone(
        [(-5 * HOUR, False, "OLD"), EST],
        [(rule_start + 600, 1)],
        footer="EST5EDT,M3.2.0,M11.1.0",
    )
    for delta in range(1, 2 * HOUR, 300):
        when = rule_start + 600 + delta
        local = from_utc(zone, when)
        assert local.timestamp() == when, delta
    # 02:10 to 03:10 local is a gap made at the last listed transition: fold 0
    # reads it with the type before (the last listed one), fold 1 with the
    # rule's type after it.
    assert reading(zone, D(2024, 3, 10, 2, 30))[1:] == (-5 * HOUR, 0)
    assert reading(zone, D(2024, 3, 10, 2, 30, fold=1)) == ("EDT", -4 * HOUR, HOUR)


def test_listed_types_before_a_last_type_the_footer_does_not_continue() -> None:
    # The last listed type (XDT, in June) is not the footer's (BST), so wall
    # times within two days of it are read from every type that can show
    # them: that includes +10:00, in force until 31 hours before it, not only
    # the type just before. The fall-back from +10:00 to GMT shows 22:00 on
    # May 30 twice: at 12:00 UTC as TEN and at 22:00 UTC as GMT.
    last = at(2020, 6, 1)
    zone = make_zone(
        [(0, False, "GMT"), (10 * HOUR, False, "TEN"), (2 * HOUR, True, "XDT")],
        [(at(2019, 1, 1), 1), (last - 31 * HOUR, 0), (last, 2)],
        footer="GMT0BST,M3.5.0/1,M10.5.0",
    )
    assert reading(zone, D(2020, 5, 30, 22)) == ("TEN", 10 * HOUR, 0)
    assert reading(zone, D(2020, 5, 30, 22, fold=1)) == ("GMT", 0, 0)
    for hour, fold in ((12, 0), (22, 1)):
        local = from_utc(zone, at(2020, 5, 30, hour))
        assert (local.replace(tzinfo=None), local.fold) == (D(2020, 5, 30, 22), fold)


def test_type_before_first_is_the_first_standard_type() -> None:
    # Type 0 is a daylight-saving type: before the first transition the zone
    # keeps standard time, and the first transition springs forward from it.
    first = at(1990, 4, 1, 7)
    zone = make_zone(
        [(-4 * HOUR, True, "XDT"), (-5 * HOUR, False, "XST")], [(first, 0)]
    )
    assert reading(zone, D(1980, 1, 1)) == ("XST", -5 * HOUR, 0)
    # The gap at the first transition: 02:00 to 03:00 local.
    assert reading(zone, D(1990, 4, 1, 2, 30))[0] == "XST"
    assert reading(zone, D(1990, 4, 1, 2, 30, fold=1))[0] == "XDT"
    assert reading(zone, D(1990, 4, 1, 3, 0))[0] == "XDT"
    assert from_utc(zone, first - 1).replace(tzinfo=None) == D(1990, 4, 1, 1, 59, 59)
    assert from_utc(zone, first).replace(tzinfo=None) == D(1990, 4, 1, 3, 0)


class OddHours(D):
    """A datetime subclass whose hour is read through the attribute protocol."""

    @property
    def hour(self) -> int:  # type: ignore[override]
        return 2


class NegativeHour(D):
    @property
    def hour(self) -> int:  # type: ignore[override]
        return -1


class TextHour(D):
    @property
    def hour(self) -> object:  # type: ignore[override]
        return "2"


def test_datetime_subclasses(ruled: Horavik) -> None:
    # The override is honoured: 02:30 on the spring day is in the gap.
    odd = OddHours(2023, 3, 12, 7, 30, fold=1)
    assert ruled.tzname(odd) == "EDT"
    assert ruled.tzname(OddHours(2023, 3, 12, 7, 30)) == "EST"
    assert ruled.tzname(D(2023, 3, 12, 7, 30)) == "EDT"
    with pytest.raises(ValueError, match="hour must not be -1"):
        ruled.utcoffset(NegativeHour(2023, 1, 1))
    with pytest.raises(TypeError):
        ruled.dst(TextHour(2023, 1, 1))


@pytest.mark.parametrize(
    "argument", [datetime.date(2023, 1, 1), datetime.time(1), 5, "2023-01-01"]
)
@pytest.mark.parametrize("method", ["utcoffset", "dst", "tzname"])
def test_queries_refuse_non_datetimes(
    ruled: Horavik, method: str, argument: object
) -> None:
    with pytest.raises(TypeError, match=r"argument must be a datetime or None"):
        getattr(ruled, method)(argument)


@pytest.mark.parametrize(
    "argument", [datetime.date(2023, 1, 1), datetime.time(1), "2023-01-01", None]
)
def test_fromutc_refuses_non_datetimes(ruled: Horavik, argument: object) -> None:
    with pytest.raises(TypeError, match=r"^fromutc: argument must be a datetime$"):
        ruled.fromutc(argument)  # type: ignore[arg-type]


def test_fromutc_requires_its_own_zone() -> None:
    zone = Horavik("America/New_York")
    for other in (None, UTC, Horavik.no_cache("America/New_York")):
        with pytest.raises(ValueError, match=r"^fromutc: dt.tzinfo is not self$"):
            zone.fromutc(D(2023, 1, 1, tzinfo=other))


class Stamped(D):
    """A datetime subclass whose arithmetic keeps the subclass."""

    def __add__(self, other: datetime.timedelta) -> Stamped:  # type: ignore[override]
        return Stamped.copy_of(D.__add__(self, other))

    @staticmethod
    def copy_of(value: D) -> Stamped:
        return Stamped(*value.timetuple()[:6], tzinfo=value.tzinfo, fold=value.fold)

    def replace(self, *args: object, **kwargs: object) -> Stamped:  # type: ignore[override]
        result = D.replace(self, *args, **kwargs)  # type: ignore[arg-type]
        stamped = Stamped(
            *result.timetuple()[:6], tzinfo=result.tzinfo, fold=result.fold
        )
        stamped.replaced = True  # type: ignore[attr-defined]
        return stamped


def test_fromutc_on_a_subclass_sets_fold_through_replace(ruled: Horavik) -> None:
    local = ruled.fromutc(Stamped(2023, 11, 5, 6, 30, tzinfo=ruled))
    assert type(local) is Stamped
    assert local.fold == 1 and getattr(local, "replaced", False)
    plain = ruled.fromutc(Stamped(2023, 7, 1, tzinfo=ruled))
    assert plain.fold == 0 and not getattr(plain, "replaced", False)


def test_fixed_offset_zones_answer_none() -> None:
    fixed = make_zone([(19800, False, "IST")])
    assert fixed.utcoffset(None) == td(19800)
    assert fixed.dst(None) == td(0)
    assert fixed.tzname(None) == "IST"
    assert reading(fixed, D(1, 1, 1)) == ("IST", 19800, 0)
    assert reading(fixed, D(9999, 12, 31, 23, 59, 59)) == ("IST", 19800, 0)


def test_microseconds_are_dropped_not_rounded(ruled: Horavik) -> None:
    just_before = D(2023, 3, 12, 1, 59, 59, 999999)
    assert ruled.tzname(just_before) == "EST"
    assert from_utc(ruled, SPRING_2023 - 1).tzname() == "EST"
    late = (
        D.fromtimestamp(SPRING_2023 - 1, UTC)
        + td(0)
        + datetime.timedelta(microseconds=999999)
    )
    assert late.astimezone(ruled).tzname() == "EST"


def test_fromutc_never_changes_a_shared_datetime(ruled: Horavik) -> None:
    shared = D(2023, 11, 5, 1, 30, tzinfo=ruled)

    class Sharing(D):
        def __add__(self, other: datetime.timedelta) -> D:  # type: ignore[override]
            return shared

    local = ruled.fromutc(Sharing(2023, 11, 5, 6, 30, tzinfo=ruled))
    assert local.fold == 1
    assert shared.fold == 0 and local is not shared
