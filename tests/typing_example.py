"""Every public name of vantrel.horavik in use, for ``mypy --strict`` to check
against the installed package's annotations and stubs (tests/test_typing.py).
Nothing here runs under pytest."""

from __future__ import annotations

import io
import pickle
from array import array
from collections.abc import Iterable, Iterator
from datetime import UTC, datetime, timedelta, tzinfo
from typing import assert_type

import vantrel.horavik
from vantrel.horavik import (
    AmbiguousTimeError,
    Horavik,
    HoravikNotFoundError,
    InvalidTZPathWarning,
    LocalZoneWarning,
    NonExistentTimeError,
    RuleDate,
    Transition,
    ZoneDetails,
    ZoneRule,
    ZoneState,
    available_timezones,
    canonical_key,
    countries,
    country_name,
    country_zones,
    find_key,
    key_aliases,
    local_zone,
    local_zone_key,
    present_zones,
    present_zones_source,
    reset_local_zone,
    reset_tzpath,
    tzdata_version,
    zone_details,
)
from vantrel.horavik._arrow import ArrowArrayResult, ArrowStreamResult
from vantrel.horavik._cli import main


class Tagged(Horavik):
    """Subclasses get their own type back from every constructor."""


def offsets(zone: tzinfo, walls: Iterable[datetime]) -> list[timedelta | None]:
    return [zone.utcoffset(wall) for wall in walls]


def constructors() -> list[Horavik]:
    assert_type(Horavik("America/New_York"), Horavik)
    assert_type(Horavik.no_cache("Europe/Dublin"), Horavik)
    assert_type(Tagged("UTC"), Tagged)
    assert_type(Tagged.no_cache("UTC"), Tagged)
    with open("/usr/share/zoneinfo/Asia/Tokyo", "rb") as stream:
        from_path = Horavik.from_file(stream, key="Asia/Tokyo")
    assert_type(Tagged.from_file(io.BytesIO(b"TZif2")), Tagged)
    assert_type(from_path.key, str | None)
    return [from_path]


def catalogue() -> None:
    assert_type(local_zone(), Horavik)
    assert_type(local_zone_key(), str | None)
    assert_type(reset_local_zone(), None)
    assert_type(Horavik.from_tz_string("EST5EDT,M3.2.0,M11.1.0"), Horavik)
    assert_type(Tagged.from_tz_string("UTC0", key="UTC"), Tagged)
    block = Horavik("Europe/Dublin").to_vtimezone(
        2020, datetime(2030, 1, 1, tzinfo=UTC)
    )
    assert_type(block, str)
    assert_type(Tagged.from_vtimezone(block, "Europe/Dublin"), Tagged)
    assert_type(Horavik.from_vtimezone(block).to_vtimezone(tzid="Dublin"), str)
    assert_type(canonical_key("US/Eastern"), str)
    assert_type(key_aliases("Europe/Kyiv"), list[str])
    assert_type(find_key("america/new_york"), str | None)
    assert_type(country_zones("DE"), list[str])
    assert_type(country_name("DE"), str)
    assert_type(countries(), dict[str, str])
    details = zone_details("Europe/Berlin")
    assert_type(details, ZoneDetails | None)
    if details is not None:
        assert_type(details.latitude, float)
        assert_type(details.countries, tuple[str, ...])
        assert_type(details.comment, str | None)
    assert_type(present_zones(), list[ZoneDetails])
    assert_type(present_zones_source(), str | None)
    assert_type(tzdata_version(), str | None)
    assert_type(tzdata_version("Europe/Berlin"), str | None)
    try:
        Horavik("Nowhere")
    except HoravikNotFoundError as error:
        assert_type(error.key, str | None)
    assert issubclass(LocalZoneWarning, UserWarning)


def queries(zone: Horavik) -> None:
    wall = datetime(2024, 11, 3, 1, 30, tzinfo=zone)
    assert_type(zone.utcoffset(wall.replace(fold=1)), timedelta | None)
    assert_type(zone.dst(wall), timedelta | None)
    assert_type(zone.tzname(wall), str | None)
    assert_type(zone.utcoffset(None), timedelta | None)
    assert_type(zone.fromutc(datetime(2024, 7, 1, tzinfo=zone)), datetime)
    assert_type(datetime.now(UTC).astimezone(zone), datetime)
    assert_type(offsets(zone, [wall]), list[timedelta | None])


def looking_into(zone: Horavik) -> list[Transition]:
    start = datetime(2024, 1, 1, tzinfo=UTC)
    changes = list(zone.transitions(start, datetime(2025, 1, 1, tzinfo=UTC)))
    assert_type(zone.transitions(), Iterator[Transition])
    following = zone.next_transition(start)
    if following is not None:
        assert_type(following.instant, datetime)
        assert_type(following.wall_before, datetime)
        before: ZoneState = following.before
        assert_type(before.utcoffset, timedelta)
        assert_type(following.after.tzname, str)
    assert_type(zone.previous_transition(start), Transition | None)
    wall = datetime(2024, 3, 10, 2, 30)
    assert_type(zone.is_ambiguous(wall), bool)
    assert_type(zone.is_nonexistent(wall), bool)
    try:
        zone.resolve(wall)
    except (AmbiguousTimeError, NonExistentTimeError) as error:
        refused: ValueError = error
        print(refused)
    assert_type(
        zone.resolve(wall, ambiguous="later", nonexistent="shift_forward"), datetime
    )
    rule = zone.rule
    if rule is not None:
        assert_type(rule, ZoneRule)
        assert_type(rule.std_offset, timedelta)
        assert_type(rule.dst_abbr, str | None)
        start_date: RuleDate | None = rule.start
        if start_date is not None:
            assert_type(start_date.time, int)
            assert_type(start_date.month, int | None)
            print(start_date.kind == "julian")
    return changes


def whole_arrays(zone: Horavik) -> array[int]:
    instants = array("q", [0, 1_700_000_000])
    offsets = zone.utcoffsets(instants)
    assert_type(offsets, array[int])
    local = zone.to_local(memoryview(instants), unit="s")
    into = array("q", bytes(16))
    assert_type(zone.to_local(instants, out=into), array[int])
    return zone.to_utc(local, unit="s", ambiguous="NaT", nonexistent="shift_forward")


class ArrowTimestamps:
    """Stands for a pyarrow.Array of timestamps."""

    def __arrow_c_array__(
        self, requested_schema: object = None
    ) -> tuple[object, object]:
        raise NotImplementedError


class ArrowChunks:
    """Stands for a pyarrow.ChunkedArray of timestamps."""

    def __arrow_c_stream__(self, requested_schema: object = None) -> object:
        raise NotImplementedError


def arrow_data(zone: Horavik, array_of: ArrowTimestamps, chunks: ArrowChunks) -> int:
    local = zone.to_local(array_of, unit="ns")
    assert_type(local, ArrowArrayResult)
    assert_type(local.type, str)
    assert_type(zone.to_utc(local, ambiguous="earlier"), ArrowArrayResult)
    assert_type(zone.utcoffsets(chunks), ArrowStreamResult)
    return len(zone.to_local(chunks))


def caches_and_pickling(zone: Horavik) -> bytes:
    Horavik.clear_cache()
    Horavik.clear_cache(only_keys=["America/New_York"])
    Horavik.clear_cache(only_keys={"Europe/Dublin"})
    rebuild, arguments = zone.__reduce__()
    assert_type(rebuild(*arguments), Horavik)
    assert_type(Horavik._unpickle("UTC", 1), Horavik)
    return pickle.dumps(zone)


def search_path() -> set[str]:
    try:
        Horavik("No/Such_Zone")
    except HoravikNotFoundError as error:
        missing: KeyError = error
        print(missing)
    reset_tzpath(["/usr/share/zoneinfo"])
    reset_tzpath()
    print(vantrel.horavik.TZPATH)
    category: type[RuntimeWarning] = InvalidTZPathWarning
    assert_type(category, type[RuntimeWarning])
    return assert_type(available_timezones(), set[str])


def command_line() -> int:
    return assert_type(main(["convert", "2024-03-10T02:30", "--from", "UTC"]), int)
