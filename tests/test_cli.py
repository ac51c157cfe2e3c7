"""The horavik command: each command's output checked against independent
oracles (python-dateutil, the C library under TZ, zdump), its gap and fold
handling, its JSON, and its exit statuses and error lines."""

from __future__ import annotations

import argparse
import importlib.metadata
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import time
import warnings
from collections.abc import Callable, Iterator
from datetime import UTC, datetime, timedelta, timezone, tzinfo
from pathlib import Path
from typing import Any

import pytest
from dateutil import tz as dateutil_tz
from oracle_support import ZDUMP, State, c_library_name_of_empty_tz, zdump
from tzif_writer import TimeType, Zone

import vantrel.horavik
import vantrel.horavik._cli.commands.list
import vantrel.horavik._cli.times
from vantrel.horavik import Horavik, InvalidTZPathWarning, reset_tzpath
from vantrel.horavik._cli import describe_tz_string, main, quick_lines, shell_completion
from vantrel.horavik._cli.parser import build_parser
from vantrel.horavik._tzpath import find_tzfile

ZONEINFO = Path("/usr/share/zoneinfo")
needs_system_zones = pytest.mark.skipif(
    not (ZONEINFO / "America/New_York").is_file(),
    reason="the system has no zone files",
)


@pytest.fixture(autouse=True)
def columns(monkeypatch: pytest.MonkeyPatch) -> None:
    """Text wraps to the terminal; the tests see one of 80 columns unless
    they set another."""
    monkeypatch.setenv("COLUMNS", "80")


def run(capsys: pytest.CaptureFixture[str], *argv: str) -> tuple[int, str, str]:
    status = main(list(argv))
    out, err = capsys.readouterr()
    return status, out, err


def run_json(capsys: pytest.CaptureFixture[str], *argv: str) -> Any:
    status, out, err = run(capsys, *argv, "--json")
    assert (status, err) == (0, "")
    return json.loads(out)


def oracle(key: str, moment: datetime) -> tuple[int, str]:
    """python-dateutil's UTC offset (seconds) and abbreviation for an
    instant."""
    zone = dateutil_tz.gettz(key)
    assert zone is not None
    local = moment.astimezone(zone)
    offset = local.utcoffset()
    assert offset is not None
    return int(offset.total_seconds()), str(local.tzname())


def offset_seconds(reading: dict[str, Any]) -> tuple[int, str]:
    return reading["utc_offset_seconds"], reading["abbreviation"]


def info_fields(out: str) -> dict[str, str]:
    """The labelled fields of ``info``'s text, wrapped lines joined."""
    fields: dict[str, list[str]] = {}
    width = len(out) - len(out.removeprefix("zone").lstrip(" "))
    label = ""
    for line in out.splitlines():
        label = line[:width].strip() or label
        fields.setdefault(label, []).append(line[width:])
    return {label: " ".join(parts) for label, parts in fields.items()}


# --- now ------------------------------------------------------------------


def test_now_shows_each_zone_at_one_instant(
    capsys: pytest.CaptureFixture[str],
) -> None:
    keys = ["America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"]
    status, out, err = run(capsys, "now", *keys)
    assert (status, err) == (0, "")
    lines = out.splitlines()
    assert re.fullmatch(r"now: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC", lines[0])
    assert lines[2].split() == ["zone", "local", "time", "UTC", "offset", "abbr", "DST"]
    rows = lines[3:]
    assert [row.split()[0] for row in rows] == keys
    # Columns line up: every row starts its fields where the header does.
    for column in ("local time", "UTC offset", "abbr"):
        start = lines[2].index(column)
        assert all(row[start - 2 : start] == "  " and row[start] != " " for row in rows)
    assert rows[1].split()[3:] == ["UTC+05:30", "IST", "no"]

    data = run_json(capsys, "now", *keys)
    instant = datetime.fromisoformat(data["utc"])
    assert [zone["zone"] for zone in data["zones"]] == keys
    for zone in data["zones"]:
        assert datetime.fromisoformat(zone["time"]) == instant
        assert offset_seconds(zone) == oracle(zone["zone"], instant)


@pytest.fixture
def tz_env(monkeypatch: pytest.MonkeyPatch) -> Iterator[pytest.MonkeyPatch]:
    """For setting TZ: afterwards the environment is restored first, and then
    the C library's idea of the local zone with it."""
    yield monkeypatch
    monkeypatch.undo()
    time.tzset()


@needs_system_zones
@pytest.mark.parametrize(
    ("setting", "name"),
    [
        ("Asia/Tokyo", "Asia/Tokyo"),
        (":Europe/Dublin", "Europe/Dublin"),
        (str(ZONEINFO / "America/Sao_Paulo"), "America/Sao_Paulo"),
        (f":{ZONEINFO / 'Pacific/Apia'}", "Pacific/Apia"),
        ("EST5EDT,M3.2.0,M11.1.0", "EST5EDT,M3.2.0,M11.1.0"),
        ("<+0330>-3:30<+0430>,J79/24,J263/24", "<+0330>-3:30<+0430>,J79/24,J263/24"),
        ("", "UTC"),
        (None, None),
    ],
)
def test_now_without_a_key_follows_tz_like_the_c_library(
    capsys: pytest.CaptureFixture[str],
    tz_env: pytest.MonkeyPatch,
    setting: str | None,
    name: str | None,
) -> None:
    if setting is None:
        if not Path("/etc/localtime").exists():
            pytest.skip("no /etc/localtime")
        tz_env.delenv("TZ", raising=False)
    else:
        tz_env.setenv("TZ", setting)
    time.tzset()
    (zone,) = run_json(capsys, "now")["zones"]
    if name is not None:
        assert zone["zone"] == name
    local = time.localtime(datetime.fromisoformat(zone["time"]).timestamp())
    abbreviation = local.tm_zone
    if setting == "":
        abbreviation = c_library_name_of_empty_tz(abbreviation)
    assert offset_seconds(zone) == (local.tm_gmtoff, abbreviation)
    assert zone["dst"] == bool(local.tm_isdst)


# --- convert --------------------------------------------------------------


@pytest.mark.parametrize(
    ("wall", "source", "target"),
    [
        ("2024-07-01T12:00", "America/New_York", "Asia/Kolkata"),
        ("2024-01-15 08:45:30", "Europe/Dublin", "Australia/Lord_Howe"),
        ("2011-12-29T23:30", "Pacific/Apia", "America/Sao_Paulo"),
        ("2050-06-30T18:00", "America/Sao_Paulo", "Asia/Kolkata"),
    ],
)
def test_convert_matches_dateutil(
    capsys: pytest.CaptureFixture[str], wall: str, source: str, target: str
) -> None:
    data = run_json(capsys, "convert", wall, "--from", source, "--to", target)
    assert (data["kind"], data["from"], data["to"]) == ("unique", source, target)
    (reading,) = data["readings"]
    source_zone = dateutil_tz.gettz(source)
    expected = datetime.fromisoformat(wall).replace(tzinfo=source_zone)
    result = datetime.fromisoformat(reading["to"]["time"])
    assert result == expected
    assert result.replace(tzinfo=None) == expected.astimezone(
        dateutil_tz.gettz(target)
    ).replace(tzinfo=None)
    assert offset_seconds(reading["to"]) == oracle(target, expected)


def test_convert_defaults_to_utc_in_text(capsys: pytest.CaptureFixture[str]) -> None:
    status, out, err = run(
        capsys, "convert", "2024-07-01T12:00", "--from", "America/New_York"
    )
    assert (status, err) == (0, "")
    header, source, target = out.splitlines()
    assert header.split()[0] == "zone"
    assert (
        source.split()
        == "America/New_York 2024-07-01 12:00:00 UTC-04:00 EDT yes +1:00".split()
    )
    assert target.split() == ["UTC", "2024-07-01", "16:00:00", "UTC+00:00", "UTC", "no"]


# The wall time, its zone, what it is, the change that makes it so (UTC), and
# each fold's (offset, abbreviation, UTC instant).
AMBIGUOUS = [
    (
        "2024-03-10T02:30",
        "America/New_York",
        "gap",
        "2024-03-10T07:00:00+00:00",
        [
            (-18000, "EST", "2024-03-10T07:30:00"),
            (-14400, "EDT", "2024-03-10T06:30:00"),
        ],
    ),
    (
        "2024-11-03T01:30",
        "America/New_York",
        "repeated",
        "2024-11-03T06:00:00+00:00",
        [
            (-14400, "EDT", "2024-11-03T05:30:00"),
            (-18000, "EST", "2024-11-03T06:30:00"),
        ],
    ),
    (
        # Lord Howe turns its clocks back by half an hour.
        "2024-04-07T01:45",
        "Australia/Lord_Howe",
        "repeated",
        "2024-04-06T15:00:00+00:00",
        [
            (39600, "+11", "2024-04-06T14:45:00"),
            (37800, "+1030", "2024-04-06T15:15:00"),
        ],
    ),
    (
        # Samoa skipped 30 December 2011 whole, crossing the date line.
        "2011-12-30T12:00",
        "Pacific/Apia",
        "gap",
        "2011-12-30T10:00:00+00:00",
        [(-36000, "-10", "2011-12-30T22:00:00"), (50400, "+14", "2011-12-29T22:00:00")],
    ),
]


@pytest.mark.parametrize(("wall", "key", "kind", "change", "folds"), AMBIGUOUS)
def test_convert_shows_both_readings_of_gaps_and_repeats(
    capsys: pytest.CaptureFixture[str],
    wall: str,
    key: str,
    kind: str,
    change: str,
    folds: list[tuple[int, str, str]],
) -> None:
    data = run_json(capsys, "convert", wall, "--from", key)
    assert (data["kind"], data["transition"]["utc"]) == (kind, change)
    readings = data["readings"]
    assert [r["from"]["fold"] for r in readings] == [0, 1]
    for reading, (offset, abbreviation, utc) in zip(readings, folds, strict=True):
        assert offset_seconds(reading["from"]) == (offset, abbreviation)
        assert reading["from"]["time"].startswith(wall.replace(" ", "T"))
        assert reading["to"]["time"] == f"{utc}+00:00"

    status, out, err = run(capsys, "convert", wall, "--from", key)
    assert (status, err) == (0, "")
    text = " ".join(out.split())
    assert ("does not exist" if kind == "gap" else "occurs twice") in text
    assert "--fold" in text
    # Both readings, each as a source row carrying its fold and a UTC row.
    lines = out.splitlines()
    header = next(i for i, line in enumerate(lines) if line.startswith("fold "))
    rows = [line.split() for line in lines[header + 1 :]]
    sources = [row for row in rows if row[:2] in (["0", key], ["1", key])]
    assert [(row[0], row[5]) for row in sources] == [
        ("0", folds[0][1]),
        ("1", folds[1][1]),
    ]
    assert [row[1] for row in rows if row[0] == "UTC"] == [
        utc[:10] for _, _, utc in folds
    ]


@pytest.mark.parametrize(("wall", "key", "kind", "change", "folds"), AMBIGUOUS[:2])
@pytest.mark.parametrize("fold", [0, 1])
def test_convert_fold_picks_one_reading(
    capsys: pytest.CaptureFixture[str],
    wall: str,
    key: str,
    kind: str,
    change: str,
    folds: list[tuple[int, str, str]],
    fold: int,
) -> None:
    data = run_json(capsys, "convert", wall, "--from", key, "--fold", str(fold))
    (reading,) = data["readings"]
    offset, abbreviation, utc = folds[fold]
    assert reading["from"]["fold"] == fold
    assert offset_seconds(reading["from"]) == (offset, abbreviation)
    assert reading["to"]["time"] == f"{utc}+00:00"
    # An offset in TIME picks the same reading as the fold.
    sign = "-" if offset < 0 else "+"
    hours, minutes = divmod(abs(offset) // 60, 60)
    with_offset = f"{wall}{sign}{hours:02d}:{minutes:02d}"
    assert run_json(capsys, "convert", with_offset, "--from", key)["readings"] == [
        reading
    ]


def test_convert_takes_a_time_with_an_offset_as_an_instant(
    capsys: pytest.CaptureFixture[str],
) -> None:
    for text in ("2024-06-01T12:00+02:00", "2024-06-01T10:00Z"):
        data = run_json(capsys, "convert", text, "--to", "America/New_York")
        (reading,) = data["readings"]
        assert reading["to"]["time"] == "2024-06-01T06:00:00-04:00"


# --- transitions ----------------------------------------------------------


def test_transitions_text_pairs_before_and_at(
    capsys: pytest.CaptureFixture[str],
) -> None:
    status, out, err = run(
        capsys, "transitions", "Europe/Dublin", "--start", "2023", "--end", "2025"
    )
    assert (status, err) == (0, "")
    lines = out.splitlines()
    assert lines[0] == "Europe/Dublin: 4 changes from 2023-01-01 to 2025-01-01 UTC"
    rows = [line.split() for line in lines[3:]]
    assert [row[2] if row[2] in ("before", "at") else row[0] for row in rows] == [
        "before", "at"
    ] * 4  # fmt: skip
    # The last Sundays of March and October 2023 and 2024, at 01:00 UTC.
    assert [row[:2] for row in rows[::2]] == [
        ["2023-03-26", "01:00:00"],
        ["2023-10-29", "01:00:00"],
        ["2024-03-31", "01:00:00"],
        ["2024-10-27", "01:00:00"],
    ]
    assert [" ".join(row[-3:]) for row in rows[:2]] == [
        "GMT yes -1:00",
        "UTC+01:00 IST no",
    ]


def test_transitions_default_to_this_year_and_the_next(
    capsys: pytest.CaptureFixture[str],
) -> None:
    data = run_json(capsys, "transitions", "America/New_York")
    year = datetime.now(UTC).year
    assert data["start"] == f"{year}-01-01T00:00:00+00:00"
    assert data["end"] == f"{year + 2}-01-01T00:00:00+00:00"
    assert len(data["transitions"]) == 4


Change = tuple[datetime, tuple[int, str, bool], tuple[int, str, bool]]


def zdump_changes(key: str, start: int, end: int) -> set[Change]:
    def state(side: State) -> tuple[int, str, bool]:
        return (side.gmtoff, side.abbr, side.isdst)

    return {
        (change.instant, state(change.before), state(change.after))
        for change in zdump(key, start, end)
    }


@pytest.mark.skipif(ZDUMP is None, reason="zdump is not installed")
@pytest.mark.parametrize(
    ("key", "start", "end"),
    [
        ("America/New_York", 2023, 2026),
        # From the listed transitions into the footer's rule.
        ("America/New_York", 2035, 2041),
        ("Europe/Dublin", 1965, 1975),
        ("Europe/Dublin", 2020, 2040),
        ("Australia/Lord_Howe", 1980, 1990),
        ("Australia/Lord_Howe", 2030, 2042),
        ("Asia/Kolkata", 1940, 1946),
        ("Asia/Kolkata", 2023, 2026),
        ("America/Sao_Paulo", 2015, 2021),
        ("Pacific/Apia", 2010, 2023),
    ],
)
def test_transitions_agree_with_zdump(
    capsys: pytest.CaptureFixture[str], key: str, start: int, end: int
) -> None:
    if find_tzfile(key) != str(ZONEINFO / key):
        pytest.skip(f"{key} is not read from {ZONEINFO}, as zdump reads it")
    data = run_json(
        capsys, "transitions", key, "--start", str(start), "--end", str(end)
    )

    def state(reading: dict[str, Any]) -> tuple[int, str, bool]:
        return (*offset_seconds(reading), reading["dst"])

    ours = {
        (datetime.fromisoformat(t["utc"]), state(t["before"]), state(t["after"]))
        for t in data["transitions"]
    }
    assert len(ours) == len(data["transitions"])
    assert ours == zdump_changes(key, start, end)


# A zone built for the finder: an offset and DST change, a change back to the
# first offset under a new name, and a change of the name alone, at an odd
# second. Its version 1 data has no footer, so the last type stays.
JUNE_1970 = 13046400  # 1970-06-01T00:00:00Z
NEW_YEAR_1971 = 31536000  # 1971-01-01T00:00:00Z
MARCH_1971 = 36678896  # 1971-03-01T12:34:56Z
DESIGNED = Zone(
    [
        TimeType(3600, False, "AAA"),
        TimeType(7200, True, "BBB"),
        TimeType(3600, False, "CCC"),
    ],
    [(JUNE_1970, 1), (NEW_YEAR_1971, 2), (MARCH_1971, 0)],
    footer=None,
    version=1,
)


@pytest.fixture
def install_zone(tmp_path: Path) -> Iterator[Callable[[str, Zone], str]]:
    """Writes zones under their keys on a search path of their own."""
    keys: list[str] = []

    def install(key: str, zone: Zone) -> str:
        (tmp_path / key).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / key).write_bytes(zone.to_bytes())
        Horavik.clear_cache(only_keys=[key])
        keys.append(key)
        return key

    reset_tzpath([str(tmp_path)])
    yield install
    reset_tzpath()
    Horavik.clear_cache(only_keys=keys)


@pytest.fixture
def designed_zone(install_zone: Callable[[str, Zone], str]) -> str:
    return install_zone("Test/Designed", DESIGNED)


@pytest.mark.parametrize(
    ("start", "end", "expected"),
    [
        ("1970", "1972", [JUNE_1970, NEW_YEAR_1971, MARCH_1971]),
        # A change at the first second of the range counts, one at the end
        # does not.
        ("1971", "1972", [NEW_YEAR_1971, MARCH_1971]),
        ("1970", "1971", [JUNE_1970]),
        ("1972", "1990", []),
    ],
)
def test_transitions_find_each_change_of_a_designed_zone(
    capsys: pytest.CaptureFixture[str],
    designed_zone: str,
    start: str,
    end: str,
    expected: list[int],
) -> None:
    data = run_json(
        capsys, "transitions", designed_zone, "--start", start, "--end", end
    )
    changes = data["transitions"]
    assert [datetime.fromisoformat(t["utc"]).timestamp() for t in changes] == expected
    names = {JUNE_1970: ("AAA", "BBB"), NEW_YEAR_1971: ("BBB", "CCC"),
             MARCH_1971: ("CCC", "AAA")}  # fmt: skip
    for change, at in zip(changes, expected, strict=True):
        before, after = change["before"], change["after"]
        assert (before["abbreviation"], after["abbreviation"]) == names[at]
        assert datetime.fromisoformat(after["time"]).timestamp() == at
        assert datetime.fromisoformat(before["time"]).timestamp() == at - 1


def test_transitions_list_a_change_undone_within_the_hour(
    capsys: pytest.CaptureFixture[str], install_zone: Callable[[str, Zone], str]
) -> None:
    # Offset, name and DST go and come back an hour later: a search that
    # compares the zone's answers hours apart sees no change at all.
    blip = Zone(DESIGNED.types[:2], [(JUNE_1970, 1), (JUNE_1970 + 3600, 0)], version=1)
    key = install_zone("Test/Blip", blip)
    data = run_json(capsys, "transitions", key, "--start", "1970", "--end", "1971")
    assert [
        (
            datetime.fromisoformat(change["utc"]).timestamp(),
            change["before"]["abbreviation"],
            change["after"]["abbreviation"],
        )
        for change in data["transitions"]
    ] == [(JUNE_1970, "AAA", "BBB"), (JUNE_1970 + 3600, "BBB", "AAA")]


def test_info_of_data_without_a_footer(
    capsys: pytest.CaptureFixture[str], designed_zone: str, tmp_path: Path
) -> None:
    data = run_json(capsys, "info", designed_zone)
    assert data["source"] == {"kind": "file", "path": str(tmp_path / designed_zone)}
    assert data["transitions"] == {
        "count": 3,
        "first": "1970-06-01T00:00:00+00:00",
        "last": "1971-03-01T12:34:56+00:00",
        "first_seconds": JUNE_1970,
        "last_seconds": MARCH_1971,
    }
    assert [t["abbreviation"] for t in data["time_types"]] == ["AAA", "BBB", "CCC"]
    assert data["footer"] == {"tz_string": None, "description": None}
    status, out, _ = run(capsys, "info", designed_zone)
    assert status == 0
    assert info_fields(out)["rule"] == "none: version 1 data has no footer"
    assert "footer" not in info_fields(out)


# --- list and info --------------------------------------------------------


@needs_system_zones
def test_list_filters_by_prefix(capsys: pytest.CaptureFixture[str]) -> None:
    status, out, err = run(capsys, "list", "Europe/L")
    assert (status, err) == (0, "")
    keys = out.splitlines()
    assert {"Europe/Lisbon", "Europe/London", "Europe/Luxembourg"} <= set(keys)
    assert keys == sorted(keys)
    assert all(key.startswith("Europe/L") for key in keys)
    assert run_json(capsys, "list", "Europe/L") == {"prefix": "Europe/L", "keys": keys}


@needs_system_zones
def test_info_reports_file_counts_and_rule(capsys: pytest.CaptureFixture[str]) -> None:
    status, out, err = run(capsys, "info", "America/New_York")
    assert (status, err) == (0, "")
    fields = info_fields(out)
    words = fields["rule"]
    assert words == (
        "standard time EST (UTC-05:00); daylight-saving time EDT (UTC-04:00)"
        " from the second Sunday of March at 02:00 to the first Sunday of"
        " November at 02:00"
    )
    assert fields["source"] == str(ZONEINFO / "America/New_York")
    assert fields["footer"] == "EST5EDT,M3.2.0,M11.1.0"

    data = run_json(capsys, "info", "America/New_York")
    transitions = data["transitions"]
    # Eastern standard time began on 18 November 1883, at noon EST.
    assert transitions["first"] == "1883-11-18T17:00:00+00:00"
    assert datetime.fromisoformat(transitions["last"]).year >= 2037
    assert transitions["count"] > 200
    assert {"abbreviation": "EWT", "utc_offset": "-04:00"}.items() <= next(
        t for t in data["time_types"] if t["abbreviation"] == "EWT"
    ).items()


@pytest.fixture
def tzdata_only() -> Iterator[None]:
    reset_tzpath([])
    yield
    reset_tzpath()


@pytest.mark.usefixtures("tzdata_only")
def test_info_names_the_tzdata_package_when_no_file_is_found(
    capsys: pytest.CaptureFixture[str],
) -> None:
    pytest.importorskip("tzdata")
    assert vantrel.horavik.TZPATH == ()
    data = run_json(capsys, "info", "Asia/Kolkata")
    assert data["source"]["kind"] == "tzdata"
    assert data["source"]["path"].endswith(os.path.join("zoneinfo", "Asia", "Kolkata"))
    assert data["footer"] == {
        "tz_string": "IST-5:30",
        "description": "standard time IST (UTC+05:30) all year,"
        " with no daylight-saving time",
    }


@pytest.mark.usefixtures("tzdata_only")
@pytest.mark.parametrize("command", [["now", "Europe/Paris"], ["list"]])
def test_with_no_zone_data_a_command_says_so(
    capsys: pytest.CaptureFixture[str],
    monkeypatch: pytest.MonkeyPatch,
    command: list[str],
) -> None:
    for name in [n for n in sys.modules if n == "tzdata" or n.startswith("tzdata.")]:
        monkeypatch.setitem(sys.modules, name, None)
    monkeypatch.setitem(sys.modules, "tzdata", None)
    Horavik.clear_cache()
    try:
        assert run(capsys, *command) == (
            1,
            "",
            "horavik: error: no zones found: no zone files on the search path"
            " (HORAVIK_TZPATH) and no tzdata package\n",
        )
    finally:
        Horavik.clear_cache()


@pytest.mark.parametrize(
    ("tz_string", "words"),
    [
        (
            "IST-1GMT0,M10.5.0,M3.5.0/1",
            "standard time IST (UTC+01:00); daylight-saving time GMT (UTC+00:00)"
            " from the last Sunday of October at 02:00 to the last Sunday of March"
            " at 01:00; daylight-saving time is 1 hour behind standard time",
        ),
        (
            "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
            "standard time -02 (UTC-02:00); daylight-saving time -01 (UTC-01:00)"
            " from the last Sunday of March at -01:00 (23:00 the day before) to the"
            " last Sunday of October at 00:00",
        ),
        (
            "<+0330>-3:30<+0430>,J79/24,J263/24",
            "standard time +0330 (UTC+03:30); daylight-saving time +0430"
            " (UTC+04:30) from March 20 (day 79, not counting February 29) at"
            " 24:00 (00:00 the next day) to September 20 (day 263, not counting"
            " February 29) at 24:00 (00:00 the next day)",
        ),
        (
            "AAA3BBB,31/26:30:15,300/-25",
            "standard time AAA (UTC-03:00); daylight-saving time BBB (UTC-02:00)"
            " from February 1 (day 31 counted from 0) at 26:30:15 (02:30:15 the"
            " next day) to day 300 counted from 0 (October 28 in common years,"
            " October 27 in leap years) at -25:00 (23:00 2 days earlier)",
        ),
        (
            "<-03>3<-02>,M3.5.0/-167,M10.5.0/167",
            "standard time -03 (UTC-03:00); daylight-saving time -02 (UTC-02:00)"
            " from the last Sunday of March at -167:00 (01:00 7 days earlier) to"
            " the last Sunday of October at 167:00 (23:00 6 days later)",
        ),
        (
            "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
            "standard time +1030 (UTC+10:30); daylight-saving time +11 (UTC+11:00)"
            " from the first Sunday of October at 02:00 to the first Sunday of"
            " April at 02:00",
        ),
        (
            "EST5EDT,0/0,J365/25",
            "daylight-saving time EDT (UTC-04:00) all year"
            " (standard time EST never applies)",
        ),
        (
            "<-00>0",
            "standard time -00 (UTC+00:00) all year, with no daylight-saving time",
        ),
        (
            "LMT-0:25:21",
            "standard time LMT (UTC+00:25:21) all year, with no daylight-saving time",
        ),
    ],
)
def test_tz_strings_in_words(tz_string: str, words: str) -> None:
    assert describe_tz_string(tz_string) == words


# The core reads the strings; its refusal, or the tool's of the empty string,
# names the string refused.
@pytest.mark.parametrize(
    "tz_string",
    ["", "EST", "EST25", "EST5EDT", "EST5EDT,M13.1.0,M11.1.0",
     "EST5EDT,M3.6.0,M11.1.0", "EST5EDT,J0,J365", "EST5EDT,M3.2.0",
     "EST5EDT,M3.2.0/168,M11.1.0", "<EST5", "EST5EDT,M3.2.0,M11.1.0x"],
)  # fmt: skip
def test_malformed_tz_strings_are_refused(tz_string: str) -> None:
    with pytest.raises(ValueError, match=re.escape(repr(tz_string))):
        describe_tz_string(tz_string)


# --- failures and the command as a program --------------------------------


@pytest.mark.parametrize(
    ("argv", "status", "message"),
    [
        (["now", "Mars/Olympus_Mons"], 1, "no zone named 'Mars/Olympus_Mons'"),
        (["now", "../../etc/passwd"], 1, "invalid time zone key"),
        (["convert", "next tuesday", "--from", "UTC"], 1,
         "'next tuesday' is not a TIME: TIME is an ISO 8601 date and time"),
        # Digits that are neither a date nor a timestamp say what TIME takes.
        (["convert", "12345678", "--from", "UTC"], 1,
         "'12345678' is not a TIME: TIME is an ISO 8601 date and time"),
        (["convert", "1730611800.5"], 1, "Unix timestamp in seconds (@1730611800"),
        (["convert", "@99999999999999"], 1,
         "'@99999999999999' is outside datetime's range"),
        (["convert", "@1730611800", "--from", "UTC", "--fold", "1"], 2,
         "--fold does not apply to the timestamp, which is one instant"),
        # GMT+3 as people write it is Etc/GMT-3, in the POSIX sign.
        (["now", "GMT+3"], 1,
         "no zone named 'GMT+3'; did you mean 'Etc/GMT-3' or 'UTC+3'? The Etc/GMT"
         " keys have the POSIX sign, positive west of Greenwich: Etc/GMT-3 is 3"
         " hours ahead of UTC"),
        (["info", "gmt-5"], 1,
         "did you mean 'Etc/GMT+5' or 'UTC-5'? The Etc/GMT keys have the POSIX"
         " sign, positive west of Greenwich: Etc/GMT+5 is 5 hours behind UTC"),
        (["now", "GMT+15"], 1,
         "no zone named 'GMT+15'; 15 hours ahead of UTC is UTC+15"),
        # An argument pasted by mistake is quoted only in part.
        (["now", "Europe/" + "x" * 5000], 1,
         "no zone named 'Europe/" + "x" * 33 + "'... (see 'horavik list'"),
        (["convert", "2024-" + "9" * 5000], 1,
         "'2024-" + "9" * 35 + "'... has no such date: there is no month 99"),
        (["convert", "2024-02-30T10:00", "--from", "UTC"], 1,
         "'2024-02-30T10:00' has no such date: February 2024 has 29 days"),
        (["convert", "2023-02-29T10:00", "--from", "UTC"], 1,
         "February 2023 has 28 days"),
        (["convert", "2024-13-01T10:00", "--from", "UTC"], 1,
         "'2024-13-01T10:00' has no such date: there is no month 13"),
        (["convert", "2024-01-01T24:30", "--from", "UTC"], 1,
         "'2024-01-01T24:30' has no such time: a day's clock runs from 00:00 to"
         " 23:59:59"),
        (["convert", "10:61", "--from", "UTC"], 1,
         "'10:61' has no such time: a day's clock runs"),
        (["convert", "12:00", "--from", "UTC", "--to", "+24:00"], 1,
         "'+24:00' is no UTC offset: offsets run from -23:59 to +23:59"),
        (["now", "america/new_york"], 1,
         "no zone named 'america/new_york'; did you mean 'America/New_York'?"),
        (["convert", "12:00", "--from", "UTC", "--to", "America/New_Yrok"], 1,
         "no zone named 'America/New_Yrok'; did you mean 'America/New_York'?"),
        (["info", "Asia/Kolcata"], 1, "did you mean 'Asia/Kolkata'"),
        (["convert", "2024-06-01T12:00", "--from", "Nowhere"], 1, "no zone named"),
        (["convert", "2024-06-01T12:00+02:00", "--from", "America/New_York"], 1,
         "is at UTC-04:00, not UTC+02:00"),
        (["convert", "9999-12-31T23:00", "--from", "UTC", "--to", "Asia/Tokyo"], 1,
         "range"),
        (["info", "Nowhere/Special"], 1, "no zone named"),
        # A file of the zone directory that holds no zone.
        (["now", "zone.tab"], 1, "no zone named 'zone.tab'"),
        ([], 2, "required: COMMAND"),
        (["tomorrow"], 2, "invalid choice: 'tomorrow'"),
        (["convert", "2024-06-01T12:00", "--from", "UTC", "--fold", "2"], 2,
         "--fold: invalid choice: '2' (choose from 0, 1)"),
        (["convert", "2024-11-03T01:30-05:00", "--from", "UTC", "--fold", "1"], 2,
         "--fold applies only to a TIME without a UTC offset"),
        (["transitions", "UTC", "--start", "2025", "--end", "2024"], 2,
         "must be a later year"),
        (["transitions", "UTC", "--start", "MMXXIV"], 2, "'MMXXIV' is not a year"),
        (["transitions", "UTC", "--end", "10000"], 2, "outside the years"),
        (["transitions", "UTC", "--start", "1"], 2,
         "1 is outside the years 2 to 9999: datetime holds the years 1 to 9999,"
         " and a search reads local times up to a day either side"),
        (["convert", "now", "--from", "UTC", "--fold", "0"], 2,
         "--fold does not apply to now"),
        (["completion", "fish"], 2, "invalid choice: 'fish'"),
        (["list", "--jsn"], 2, "unrecognized arguments: --jsn"),
    ],
)  # fmt: skip
def test_failures_are_one_line_with_their_status(
    capsys: pytest.CaptureFixture[str], argv: list[str], status: int, message: str
) -> None:
    for args in (argv, [*argv, "--json"]) if status == 1 else (argv,):
        got, out, err = run(capsys, *args)
        assert (got, out) == (status, "")
        assert err.startswith("horavik: error: ") and err.count("\n") == 1
        assert message in err


def test_now_refuses_a_tz_that_names_nothing(
    capsys: pytest.CaptureFixture[str], tz_env: pytest.MonkeyPatch, tmp_path: Path
) -> None:
    not_a_zone = tmp_path / "localtime"
    not_a_zone.write_bytes(b"not a zone file")
    for setting in ("Not/A_Zone", str(tmp_path / "missing"), str(not_a_zone)):
        tz_env.setenv("TZ", setting)
        status, out, err = run(capsys, "now")
        assert (status, out) == (1, "")
        assert err.startswith("horavik: error: ") and err.count("\n") == 1


# TZ values that name no zone file and that the core refuses as TZ strings.
# The first eight are ones the command once read as TZ strings itself, only
# for the core to refuse the zone it built from them.
REFUSED_TZ = [
    "ABC5DEF",  # daylight-saving time without the dates it runs between
    "EST5EDT4",
    "AAA3BBB,M3.2.0/168,M11.1.0",  # an hour of the day beyond 167
    "EST5:60",  # a minute beyond 59
    "<>5",  # an abbreviation shorter than three characters
    "EST5:3",  # a minute with one digit
    "LMT-0:25:2",  # a second with one digit
    "EST5EDT,M3.2.0,M11.1.01",  # a weekday with two digits
    "<+06>006",
    "EST5EDT,0\N{ARABIC-INDIC DIGIT THREE}/0,J365/5",  # a digit, but not ASCII
    "EST5EDT,M3.2.0,M11.1.0\nX",  # two lines
    "EST5EDT,M3.2.0",  # one end of daylight-saving time only
    "EST99",
    "5EST",
]


@pytest.mark.parametrize("setting", REFUSED_TZ)
def test_now_refuses_a_tz_string_the_core_refuses(
    capsys: pytest.CaptureFixture[str], tz_env: pytest.MonkeyPatch, setting: str
) -> None:
    tz_env.setenv("TZ", setting)
    status, out, err = run(capsys, "now")
    assert (status, out) == (1, "")
    assert err.startswith(f"horavik: error: TZ={setting!r} is no zone key,")
    assert err.count("\n") == 1
    # What TZ takes, with the rule's fault as text, not the parser's bytes.
    assert "TZ takes a zone key (Europe/Paris), a zone file as :/path" in err
    assert "b'" not in err


class _FrozenNow(datetime):
    """datetime whose now() is the instant the test sets."""

    instant = datetime(1970, 1, 1, tzinfo=UTC)

    @classmethod
    def now(cls, tz: tzinfo | None = None) -> _FrozenNow:
        moment = cls.instant if tz is None else cls.instant.astimezone(tz)
        return cls.fromisoformat(moment.isoformat())


# Instants in both halves of the year, either side of a change, and past
# 2038.  None before 1970: glibc reads a TZ rule with 1970's dates there.
RULE_INSTANTS = [
    datetime(1970, 1, 1, 12, tzinfo=UTC),
    datetime(1970, 7, 1, 12, tzinfo=UTC),
    datetime(2024, 1, 15, 12, tzinfo=UTC),
    datetime(2024, 3, 10, 6, 59, 59, tzinfo=UTC),
    datetime(2024, 3, 10, 7, tzinfo=UTC),
    datetime(2024, 7, 1, 12, tzinfo=UTC),
    datetime(2024, 10, 27, 0, 30, tzinfo=UTC),
    datetime(2100, 7, 1, 12, tzinfo=UTC),
]


@pytest.mark.parametrize(
    "setting",
    [
        "EST5EDT,M3.2.0,M11.1.0",
        "IST-5:30",
        "<+0330>-3:30<+0430>,J79/24,J263/24",
        "IST-1GMT0,M10.5.0,M3.5.0/1",
        "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
        "AAA3BBB,31/26:30:15,300/-25",
    ],
)
def test_a_tz_string_governs_every_instant_as_in_the_c_library(
    capsys: pytest.CaptureFixture[str],
    tz_env: pytest.MonkeyPatch,
    setting: str,
) -> None:
    tz_env.setenv("TZ", setting)
    time.tzset()
    tz_env.setattr(vantrel.horavik._cli.times, "datetime", _FrozenNow)
    for instant in RULE_INSTANTS:
        tz_env.setattr(_FrozenNow, "instant", instant)
        (zone,) = run_json(capsys, "now")["zones"]
        assert datetime.fromisoformat(zone["time"]) == instant
        local = time.localtime(instant.timestamp())
        expected = (local.tm_gmtoff, local.tm_zone, bool(local.tm_isdst))
        assert (*offset_seconds(zone), zone["dst"]) == expected, instant


# A zone whose offset is a whole day: datetime takes no such offset from a
# tzinfo, so the command must say so rather than fail with a traceback.
WHOLE_DAY = Zone([TimeType(-86400, False, "DAY")], (), "DAY24")


@pytest.fixture
def whole_day_zone(tmp_path: Path) -> Iterator[str]:
    key = "Test/Whole_Day"
    (tmp_path / "Test").mkdir()
    (tmp_path / key).write_bytes(WHOLE_DAY.to_bytes())
    Horavik.clear_cache(only_keys=[key])
    reset_tzpath([str(tmp_path)])
    yield key
    reset_tzpath()
    Horavik.clear_cache(only_keys=[key])


def test_offsets_of_a_day_are_refused_in_one_line(
    capsys: pytest.CaptureFixture[str],
    tz_env: pytest.MonkeyPatch,
    whole_day_zone: str,
) -> None:
    key = whole_day_zone
    runs = [(["now"], setting) for setting in ("DAY24", "<+24>-24")] + [
        (argv, None)
        for argv in (
            ["now", key],
            ["now", "UTC", key],
            ["convert", "2024-06-01T12:00", "--from", key],
            ["convert", "2024-06-01T12:00", "--from", "UTC", "--to", key],
            ["transitions", key, "--start", "2020", "--end", "2021"],
        )
    ]
    for argv, setting in runs:
        if setting is not None:
            tz_env.setenv("TZ", setting)
        status, out, err = run(capsys, *argv)
        assert (status, out) == (1, ""), argv
        assert err.startswith("horavik: error: ") and err.count("\n") == 1
        assert repr(key if setting is None else setting) in err, err


@pytest.mark.parametrize(
    "argv",
    [
        ["now", "Europe/Dublin"],
        ["convert", "2024-11-03T01:30", "--from", "America/New_York"],
        ["transitions", "Pacific/Apia", "--start", "2011", "--end", "2012"],
        ["list", "Asia/"],
        ["info", "Europe/Dublin"],
    ],
    ids=lambda argv: argv[0],
)
def test_json_parses_wherever_the_option_goes(
    capsys: pytest.CaptureFixture[str], argv: list[str]
) -> None:
    after = run_json(capsys, *argv)
    status, out, _ = run(capsys, "--json", *argv)
    assert status == 0
    before = json.loads(out)
    assert isinstance(after, dict)
    if argv[0] == "now":
        assert set(after) == set(before)
    else:
        assert after == before


def test_text_fits_80_columns(capsys: pytest.CaptureFixture[str]) -> None:
    for argv in (
        ["convert", "2011-12-30T12:00", "--from", "Pacific/Apia", "--to", "UTC"],
        ["transitions", "Europe/Dublin", "--start", "1880", "--end", "1920"],
        ["info", "Australia/Lord_Howe"],
        ["info", "America/Nuuk"],
    ):  # fmt: skip
        status, out, _ = run(capsys, *argv)
        assert status == 0
        assert max(len(line) for line in out.splitlines()) <= 80, argv


def test_python_dash_m_runs_the_command() -> None:
    result = subprocess.run(
        [sys.executable, "-m", "vantrel.horavik", "convert", "2024-03-10T02:30",
         "--from", "America/New_York", "--fold", "1", "--json"],
        capture_output=True, text=True, timeout=120,
    )  # fmt: skip
    assert (result.returncode, result.stderr) == (0, "")
    (reading,) = json.loads(result.stdout)["readings"]
    assert reading["to"]["time"] == "2024-03-10T06:30:00+00:00"


def test_console_script_reports_errors_without_a_traceback() -> None:
    # The script sits beside the interpreter of the environment the package
    # is installed in, whether or not that environment is on PATH.
    script = Path(sys.executable).with_name("horavik")
    found = str(script) if script.exists() else shutil.which("horavik")
    if found is None:
        pytest.skip("the horavik script is not installed")
    ok = subprocess.run(
        [found, "now", "Asia/Kolkata"], capture_output=True, text=True, timeout=120
    )
    assert ok.returncode == 0 and "Asia/Kolkata" in ok.stdout
    bad = subprocess.run(
        [found, "now", "Mars/Olympus_Mons"], capture_output=True, text=True, timeout=120
    )
    assert (bad.returncode, bad.stdout) == (1, "")
    assert bad.stderr.startswith("horavik: error: ") and bad.stderr.count("\n") == 1
    # The launcher itself imports nothing the command does not need: the one
    # an installer writes for an entry point imports re.
    profiled = subprocess.run(
        [found, "now", "UTC"],
        capture_output=True,
        text=True,
        timeout=120,
        env={**os.environ, "PYTHONPROFILEIMPORTTIME": "1"},
    )
    imported = re.findall(r"^import time:.*\| +(\S+)$", profiled.stderr, re.M)
    assert profiled.returncode == 0 and "vantrel.horavik._cli" in imported
    assert not {"re", "argparse"} & set(imported)


# --- warnings, --version and help -------------------------------------------


# As a program runs under Python's own filters, which show a warning.
@pytest.mark.filterwarnings("default")
def test_warnings_are_one_line_each(
    capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    known = vantrel.horavik.available_timezones

    def warning_then_keys() -> set[str]:
        warnings.warn(
            "ignoring relative entry 'rel' in HORAVIK_TZPATH",
            InvalidTZPathWarning,
            stacklevel=2,
        )
        return known()

    monkeypatch.setattr(
        vantrel.horavik._cli.commands.list, "available_timezones", warning_then_keys
    )
    hook = warnings.showwarning
    status, out, err = run(capsys, "list", "Europe/L")
    assert (status, err) == (
        0,
        "horavik: warning: ignoring relative entry 'rel' in HORAVIK_TZPATH\n",
    )
    assert "Europe/London" in out.splitlines()
    assert warnings.showwarning is hook


def test_version_is_the_package_version(
    capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    release = f"(zone data {vantrel.horavik.tzdata_version()})"
    assert run(capsys, "--version") == (
        0, f"horavik {vantrel.horavik.__version__} {release}\n", ""
    )  # fmt: skip
    # Without the attribute, the installed metadata says it.
    monkeypatch.delattr(vantrel.horavik, "__version__")
    installed = importlib.metadata.version("vantrel-horavik")
    assert run(capsys, "--version") == (0, f"horavik {installed} {release}\n", "")


# Modules that would each cost the start-up more than the package's own:
# only the commands and fallbacks that need them import them.
HEAVY_MODULES = (
    "importlib.metadata",
    "importlib.resources",
    "typing",
    "dataclasses",
    "shutil",
    "inspect",
    # argparse, with the gettext it brings, reads only the lines that
    # quick_lines does not.
    "argparse",
    "gettext",
)


@pytest.mark.parametrize(
    "statement",
    [
        "import vantrel.horavik; vantrel.horavik.Horavik('UTC')",
        "from vantrel.horavik._cli import main; main(['now', 'UTC'])",
        "from vantrel.horavik._cli import main; main(['now', 'Asia/Tokyo', '--json'])",
    ],
)
def test_start_up_imports_no_heavy_module(statement: str) -> None:
    code = (
        f"import sys; {statement};"
        f" print([m for m in {HEAVY_MODULES!r} if m in sys.modules], file=sys.stderr)"
    )
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=120
    )
    assert (result.returncode, result.stderr) == (0, "[]\n")


def test_now_in_text_imports_no_re() -> None:
    # re is a good part of the start-up of the line the benchmark times;
    # JSON output needs it (json does), text does not.
    code = (
        "import sys; from vantrel.horavik._cli import main; main(['now', 'UTC']);"
        " print('re' in sys.modules, file=sys.stderr)"
    )
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=120
    )
    assert (result.returncode, result.stderr) == (0, "False\n")


# Plain lines of now and convert, which quick_lines reads without argparse,
# and lines it leaves to argparse (None): help, abbreviations, values that
# look like options, usage errors.
QUICK_LINES = [
    (["now"], True),
    (["now", "UTC", "Asia/Tokyo"], True),
    (["--json", "now", "UTC"], True),
    (["--json", "--json", "now", "--json", "UTC", "Asia/Tokyo", "--json"], True),
    (["now", ""], True),
    (["convert", "now"], True),
    (["convert", "2024-11-03T01:30", "--from", "America/New_York", "--fold", "1"],
     True),
    (["convert", "--from=UTC", "@1730611800", "--to", "Asia/Tokyo", "--to=UTC",
      "--json", "--from", "Europe/Paris", "--fold=0", "--fold", "1"], True),
    (["convert", "12:00", "--from="], True),
    (["now", "UTC", "--json", "Asia/Tokyo"], False),
    (["now", "-h"], False),
    (["now", "-05:00"], False),
    (["now", "--js"], False),
    (["convert"], False),
    (["convert", "12:00", "13:00"], False),
    (["convert", "12:00", "--to", "-05:00"], False),
    (["convert", "12:00", "--to"], False),
    (["convert", "12:00", "--fold", "2"], False),
    (["convert", "12:00", "--fold", "01"], False),
    (["convert", "12:00", "--fr", "UTC"], False),
    (["convert", "12:00", "--json=yes"], False),
    (["convert", "12:00", "--", "13:00"], False),
    (["--version"], False),
    (["list", "Europe/"], False),
    (["info", "UTC"], False),
]  # fmt: skip


@pytest.mark.parametrize(("argv", "quick"), QUICK_LINES)
def test_plain_lines_read_without_argparse_as_argparse_reads_them(
    capsys: pytest.CaptureFixture[str], argv: list[str], quick: bool
) -> None:
    found = quick_lines.parsed(argv)
    if not quick:
        assert found is None
        return
    assert found is not None
    expected = vars(build_parser().parse_args(argv))
    assert vars(found) == expected


def test_every_argument_has_help(capsys: pytest.CaptureFixture[str]) -> None:
    parser = build_parser()
    (commands,) = [a for a in parser._actions if a.dest == "command"]
    assert isinstance(commands.choices, dict)
    for sub in [parser, *commands.choices.values()]:
        for action in sub._actions:
            if action.dest == "command":
                continue
            assert isinstance(action.help, str), (sub.prog, action.dest)
            assert action.help and action.help != argparse.SUPPRESS, action.dest
    status, out, _ = run(capsys, "--help")
    assert status == 0
    assert re.search(r"^  --json +print JSON", out, re.MULTILINE)
    assert "--json may come before the command or after it" in " ".join(out.split())


# --- times and zones that convert takes -------------------------------------


@pytest.mark.parametrize(
    ("text", "name", "seconds"),
    [
        ("+05:30", "UTC+05:30", 19800),
        ("-0800", "UTC-08:00", -28800),
        ("-05:00", "UTC-05:00", -18000),
        ("UTC+2", "UTC+02:00", 7200),
        ("utc-3:30", "UTC-03:30", -12600),
        ("\N{MINUS SIGN}09:00", "UTC-09:00", -32400),
        ("+00:00", "UTC", 0),
        ("Z", "UTC", 0),
    ],
)
def test_offsets_stand_for_fixed_zones(
    capsys: pytest.CaptureFixture[str], text: str, name: str, seconds: int
) -> None:
    zone = timezone(timedelta(seconds=seconds))
    data = run_json(capsys, "convert", "2024-06-01T12:00Z", "--to", text)
    (reading,) = data["readings"]
    assert (data["to"], reading["to"]["zone"]) == (name, name)
    assert reading["to"]["utc_offset_seconds"] == seconds
    expected = datetime(2024, 6, 1, 12, tzinfo=UTC).astimezone(zone)
    assert reading["to"]["time"] == expected.isoformat()
    # The same offset as --from, and as a zone of now.
    back = run_json(capsys, "convert", "2024-06-01T12:00", "--from", text)
    assert (
        back["readings"][0]["to"]["time"]
        == datetime(2024, 6, 1, 12, tzinfo=zone).astimezone(UTC).isoformat()
    )
    (now,) = run_json(capsys, "now", text)["zones"]
    assert (now["zone"], now["utc_offset_seconds"]) == (name, seconds)


@pytest.mark.parametrize(
    ("instant", "argv", "source", "target"),
    [
        (
            datetime(2024, 11, 3, 5, 45, 12, 345678, tzinfo=UTC),
            ["now", "--to", "Asia/Tokyo"],
            "2024-11-03T05:45:12+00:00",
            "2024-11-03T14:45:12+09:00",
        ),
        # Now in a repeated hour: the one reading that is now, the first.
        (
            datetime(2024, 11, 3, 5, 45, tzinfo=UTC),
            ["now", "--from", "America/New_York"],
            "2024-11-03T01:45:00-04:00",
            "2024-11-03T05:45:00+00:00",
        ),
        (
            datetime(2024, 11, 3, 6, 45, tzinfo=UTC),
            ["now", "--from", "America/New_York"],
            "2024-11-03T01:45:00-05:00",
            "2024-11-03T06:45:00+00:00",
        ),
        # A time of day is today in the --from zone, a day ahead of UTC's.
        (
            datetime(2024, 11, 3, 20, tzinfo=UTC),
            ["09:00", "--from", "Asia/Tokyo"],
            "2024-11-04T09:00:00+09:00",
            "2024-11-04T00:00:00+00:00",
        ),
        (
            datetime(2024, 11, 3, 20, tzinfo=UTC),
            ["T23:30:15+05:30"],
            "2024-11-04T23:30:15+05:30",
            "2024-11-04T18:00:15+00:00",
        ),
    ],
)
def test_time_may_be_now_or_a_time_of_day(
    capsys: pytest.CaptureFixture[str],
    monkeypatch: pytest.MonkeyPatch,
    instant: datetime,
    argv: list[str],
    source: str,
    target: str,
) -> None:
    monkeypatch.setattr(vantrel.horavik._cli.times, "datetime", _FrozenNow)
    monkeypatch.setattr(_FrozenNow, "instant", instant)
    (reading,) = run_json(capsys, "convert", *argv)["readings"]
    assert (reading["from"]["time"], reading["to"]["time"]) == (source, target)


@pytest.mark.parametrize(
    ("text", "utc"),
    [
        ("1730611800", "2024-11-03T05:30:00+00:00"),
        ("@1730611800", "2024-11-03T05:30:00+00:00"),
        ("@1730611800.25", "2024-11-03T05:30:00.250000+00:00"),
        ("@-86400", "1969-12-31T00:00:00+00:00"),
        ("@0", "1970-01-01T00:00:00+00:00"),
        ("100000000", "1973-03-03T09:46:40+00:00"),
    ],
)
def test_time_may_be_a_unix_timestamp(
    capsys: pytest.CaptureFixture[str], text: str, utc: str
) -> None:
    data = run_json(capsys, "convert", text, "--to", "America/New_York")
    (reading,) = data["readings"]
    assert (data["from"], reading["from"]["time"]) == ("UTC", utc)
    expected = datetime.fromisoformat(utc).astimezone(Horavik("America/New_York"))
    assert reading["to"]["time"] == expected.isoformat()
    # With --from, the instant is read in that zone: one reading, even in a
    # repeated hour.
    data = run_json(capsys, "convert", text, "--from", "America/New_York")
    (reading,) = data["readings"]
    assert (reading["from"]["time"], reading["to"]["time"]) == (
        expected.isoformat(),
        utc,
    )


@pytest.mark.parametrize("offset", ["UTC+2", "-05:30", "Z"])
def test_fixed_offsets_have_no_transitions(
    capsys: pytest.CaptureFixture[str], offset: str
) -> None:
    name, seconds = {"UTC+2": ("UTC+02:00", 7200), "-05:30": ("UTC-05:30", -19800),
                     "Z": ("UTC", 0)}[offset]  # fmt: skip
    data = run_json(capsys, "transitions", offset, "--start", "2024")
    assert (data["zone"], data["transitions"]) == (name, [])
    status, out, _ = run(capsys, "transitions", offset)
    assert status == 0 and "a fixed UTC offset has no changes" in out
    page = run_json(capsys, "info", offset)
    assert (page["zone"], page["source"]["kind"]) == (name, "fixed_offset")
    assert page["transitions"]["count"] == 0
    assert [t["utc_offset_seconds"] for t in page["time_types"]] == [seconds]
    status, out, _ = run(capsys, "info", offset)
    assert status == 0
    assert info_fields(out)["transitions"] == "none: a fixed offset has no transitions"


def test_convert_help_says_how_a_script_tells_a_gap_or_repeat(
    capsys: pytest.CaptureFixture[str],
) -> None:
    status, out, _ = run(capsys, "convert", "--help")
    text = " ".join(out.split())
    assert status == 0
    assert (
        'the exit status is 0 either way, and a script tells by the JSON\'s "kind"'
        in text
    )
    # And it is 0 indeed, with both readings listed.
    data = run_json(capsys, "convert", "2024-03-10T02:30", "--from", "America/New_York")
    assert (data["kind"], len(data["readings"])) == ("gap", 2)


def test_each_to_gets_a_conversion(capsys: pytest.CaptureFixture[str]) -> None:
    targets = ["Asia/Tokyo", "Europe/Dublin", "+05:30", "America/Sao_Paulo"]
    names = ["Asia/Tokyo", "Europe/Dublin", "UTC+05:30", "America/Sao_Paulo"]
    argv = ["2024-11-03T01:30", "--from", "America/New_York"]
    data = run_json(capsys, "convert", *argv, *(f"--to={t}" for t in targets))
    assert (data["to"], data["targets"]) == (names[0], names)
    assert len(data["readings"]) == 2
    for reading in data["readings"]:
        instant = datetime.fromisoformat(reading["from"]["time"])
        assert reading["to"] == reading["targets"][0]
        for name, result in zip(names, reading["targets"], strict=True):
            assert (result["zone"], datetime.fromisoformat(result["time"])) == (
                name,
                instant,
            )
            if "/" in name:
                assert offset_seconds(result) == oracle(name, instant)

    _, out, _ = run(capsys, "convert", *argv, *(f"--to={t}" for t in targets))
    rows = [line.split()[:2] for line in out.splitlines()]
    first = rows.index(["0", "America/New_York"])
    assert [row[0] for row in rows[first + 1 : first + 5]] == names
    assert rows[first + 5][:2] == ["1", "America/New_York"]


# --- how text is laid out -----------------------------------------------------


@pytest.mark.parametrize("columns", [50, 120])
def test_text_wraps_to_the_terminal(
    capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch, columns: int
) -> None:
    monkeypatch.setenv("COLUMNS", str(columns))
    status, out, _ = run(
        capsys, "convert", "2024-11-03T01:30", "--from", "America/New_York"
    )
    assert status == 0
    prose = out.split("\n\n")[0].splitlines()
    # Filled up to one column short of the edge, less at most a word.
    assert columns - 20 < max(len(line) for line in prose) < columns


@pytest.mark.usefixtures("tzdata_only")
def test_info_keeps_a_path_on_one_line(
    capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch, tmp_path: Path
) -> None:
    root = tmp_path / "zone data with spaces in its name"
    (root / "Test").mkdir(parents=True)
    (root / "Test" / "Designed").write_bytes(DESIGNED.to_bytes())
    Horavik.clear_cache(only_keys=["Test/Designed"])
    reset_tzpath([str(root)])
    monkeypatch.setenv("COLUMNS", "40")
    for key, path in [
        ("Test/Designed", str(root / "Test" / "Designed")),
        ("Asia/Kolkata", find_tzfile("Asia/Kolkata")),
    ]:
        if path is None:
            pytest.importorskip("tzdata")
            path = run_json(capsys, "info", key)["source"]["path"]
        status, out, _ = run(capsys, "info", key)
        assert status == 0
        assert any(path in line for line in out.splitlines()), (path, out)
    Horavik.clear_cache(only_keys=["Test/Designed"])


@pytest.mark.parametrize(
    ("instant", "fold", "mark"),
    [
        ("2024-11-03T05:30Z", 0, "the first of the two, in EDT (fold=0)."),
        ("2024-11-03T06:30Z", 1, "the second of the two, in EST (fold=1)."),
        ("2024-11-03T07:30Z", 0, None),
    ],
)  # fmt: skip
def test_a_result_in_a_repeated_hour_says_which_it_is(
    capsys: pytest.CaptureFixture[str], instant: str, fold: int, mark: str | None
) -> None:
    argv = ["convert", instant, "--to", "America/New_York"]
    (reading,) = run_json(capsys, *argv)["readings"]
    assert reading["to"]["fold"] == fold
    _, out, _ = run(capsys, *argv)
    text = " ".join(out.split())
    if mark is None:
        assert "twice" not in text
    else:
        assert (
            "2024-11-03 01:30:00 occurs twice in America/New_York: the clocks" in text
        )
        assert text.endswith(f"come twice. The result is {mark}")


def test_offsets_are_written_one_way(capsys: pytest.CaptureFixture[str]) -> None:
    # A time with an offset and no zone: its name, offset and abbreviation.
    status, out, _ = run(capsys, "convert", "2024-06-01T12:00-05:00")
    assert out.splitlines()[1].split()[:1] + out.splitlines()[1].split()[3:5] == [
        "UTC-05:00", "UTC-05:00", "UTC-05:00"
    ]  # fmt: skip
    for argv in (
        ["transitions", "America/Nuuk", "--start", "2023", "--end", "2025"],
        ["info", "America/Nuuk"],
        ["convert", "2024-03-10T02:30", "--from", "America/New_York"],
    ):
        status, out, _ = run(capsys, *argv)
        assert status == 0 and "UTC-0" in out
        assert "\N{MINUS SIGN}" not in out, argv


# --- list ---------------------------------------------------------------------


def test_a_prefix_that_matches_nothing_lists_nothing(
    capsys: pytest.CaptureFixture[str],
) -> None:
    note = "horavik: no zone key starts with 'Atlantis/'\n"
    assert run(capsys, "list", "Atlantis/") == (0, "", note)
    status, out, err = run(capsys, "list", "Atlantis/", "--json")
    assert (status, json.loads(out), err) == (
        0, {"prefix": "Atlantis/", "keys": []}, note
    )  # fmt: skip


def test_list_gives_zones_only(
    capsys: pytest.CaptureFixture[str], install_zone: Callable[[str, Zone], str]
) -> None:
    zone = Zone([TimeType(3600, False, "ONE")], (), "ONE-1")
    copies = ["right/Test/Zone", "posix/Test/Zone", "localtime", "posixrules"]
    for key in ["Test/Zone", *copies]:
        install_zone(key, zone)
    status, out, err = run(capsys, "list")
    assert (status, err) == (0, "")
    keys = out.splitlines()
    assert "Test/Zone" in keys
    unlisted = [key for key in keys if key.startswith(("right/", "posix/"))]
    assert unlisted == [] and not set(keys) & set(copies)
    # Each copy is still a zone by its own key.
    for key in copies:
        assert run_json(capsys, "now", key)["zones"][0]["utc_offset"] == "+01:00"


# --- completion ---------------------------------------------------------------


@pytest.mark.parametrize("shell", ["bash", "zsh"])
def test_completion_covers_every_command_and_option(
    capsys: pytest.CaptureFixture[str], shell: str
) -> None:
    status, script, _ = run(capsys, "completion", shell)
    assert status == 0
    parser = build_parser()
    (commands,) = [a for a in parser._actions if a.dest == "command"]
    assert isinstance(commands.choices, dict)
    for name, sub in commands.choices.items():
        assert re.search(rf"^ +'?{name}[):]", script, re.MULTILINE), name
        for option in (o for a in sub._actions for o in a.option_strings):
            assert option in script, (name, option)
    if shell == "zsh" and shutil.which("zsh"):
        # zsh itself must not run under a sanitizer run's preloaded runtime,
        # which would report zsh's own leaks.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        checked = subprocess.run(
            ["zsh", "-n"],
            input=script,
            capture_output=True,
            text=True,
            timeout=60,
            env=env,
        )
        assert (checked.returncode, checked.stderr) == (0, "")


@pytest.fixture(scope="module")
def bash_completion(tmp_path_factory: pytest.TempPathFactory) -> tuple[Path, Path]:
    if shutil.which("bash") is None:
        pytest.skip("bash is not installed")
    root = tmp_path_factory.mktemp("completion")
    program = root / "horavik"
    program.write_text(f'#!/bin/sh\nexec "{sys.executable}" -m vantrel.horavik "$@"\n')
    program.chmod(0o755)
    script = root / "horavik.bash"
    script.write_text(
        subprocess.run(
            [program, "completion", "bash"], capture_output=True, text=True,
            check=True, timeout=120,
        ).stdout
    )  # fmt: skip
    return program, script


@pytest.mark.parametrize(
    ("words", "expected"),
    [
        ([""], {"now", "convert", "transitions", "list", "info", "vtimezone",
                "completion", "-h", "--help", "--json", "--version"}),
        (["co"], {"convert", "completion"}),
        (["--json", "inf"], {"info"}),
        (["convert", "n"], {"now"}),
        (["convert", "now", "--f"], {"--from", "--fold"}),
        (["convert", "2024-06-01T12:00", "--fold", ""], {"0", "1"}),
        (["convert", "12:00", "--from", "UTC", "--to", "Asia/Kol"], {"Asia/Kolkata"}),
        (["now", "Europe/Paris", "Pacific/Api"], {"Pacific/Apia"}),
        (["list", "America/Argentina/Sa"],
         {"America/Argentina/Salta", "America/Argentina/San_Juan",
          "America/Argentina/San_Luis"}),
        (["transitions", "--start", ""], set()),
        (["completion", ""], {"bash", "zsh"}),
        (["vtimezone", "Europe/Dub"], {"Europe/Dublin"}),
        (["vtimezone", "UTC", "--"], {"--start", "--end", "--help", "--json"}),
    ],
)  # fmt: skip
def test_bash_completion_offers_commands_options_and_keys(
    bash_completion: tuple[Path, Path], words: list[str], expected: set[str]
) -> None:
    program, script = bash_completion
    driver = (
        'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1));'
        ' _horavik; printf "%s\\n" "${COMPREPLY[@]}"'
    )
    result = subprocess.run(
        ["bash", "-c", driver, "bash", script, program, *words],
        capture_output=True, text=True, timeout=120,
    )  # fmt: skip
    assert (result.returncode, result.stderr) == (0, "")
    assert set(result.stdout.split()) == expected


@pytest.fixture
def key_tree(tmp_path: Path) -> Path:
    """A zone directory with what a real one holds besides zones: tables,
    the repeated trees, the machine's zone and a FIFO that must not be
    read."""
    root = tmp_path / "zones"
    zone = Zone([TimeType(3600, False, "ONE")], (), "ONE-1").to_bytes()
    for key in ("Solo", "Area/City", "Area/Sub/Town", "right/Area/City", "localtime"):
        (root / key).parent.mkdir(parents=True, exist_ok=True)
        (root / key).write_bytes(zone)
    (root / "zone.tab").write_text("# not a zone\n")
    (root / "Area/__init__.py").write_text("")
    os.mkfifo(root / "Pipe")
    return root


@pytest.fixture
def key_scripts(
    capsys: pytest.CaptureFixture[str], monkeypatch: pytest.MonkeyPatch
) -> Callable[[str], str]:
    """The completion script of a shell, looking in HORAVIK_TZPATH alone:
    without the tzdata package's tree that it adds when that is installed."""
    real = shell_completion._roots()
    if importlib.util.find_spec("tzdata") is not None:
        assert real.fallback and all(
            Path(root, "Europe", "Paris").is_file() for root in real.fallback
        )
    monkeypatch.setattr(
        shell_completion, "_roots", lambda: shell_completion._Roots(real.default, ())
    )

    def script(shell: str) -> str:
        status, text, _ = run(capsys, "completion", shell)
        assert status == 0
        return text

    return script


# What a Tab press offers for a KEY beginning: the next path component of
# the zones, a directory with its slash.
KEY_COMPLETIONS = [
    ("", {"Area/", "Solo"}),
    ("Ar", {"Area/"}),
    ("Area/", {"Area/City", "Area/Sub/"}),
    ("Area/Sub/T", {"Area/Sub/Town"}),
    # Not offered at the top, but they load by key, so typed they complete.
    ("right/", {"right/Area/"}),
    ("Nowhere/", set()),
]


@pytest.mark.parametrize(("word", "expected"), KEY_COMPLETIONS)
def test_bash_completion_reads_zone_directories_without_running_horavik(
    key_scripts: Callable[[str], str],
    key_tree: Path,
    tmp_path: Path,
    word: str,
    expected: set[str],
) -> None:
    script = tmp_path / "horavik.bash"
    script.write_text(key_scripts("bash"))
    # No program is on the PATH, nor at COMP_WORDS[0]: a key completes from
    # the directories alone.
    driver = (
        'source "$1"; COMP_WORDS=(/nonexistent/horavik now "$2"); COMP_CWORD=2;'
        ' PATH=/nonexistent; _horavik; printf "%s\\n" "${COMPREPLY[@]}"'
    )
    env = {**os.environ, "HORAVIK_TZPATH": f"relative:{key_tree}:/nonexistent"}
    result = subprocess.run(
        ["bash", "-c", driver, "bash", script, word],
        capture_output=True, text=True, timeout=60, env=env,
    )  # fmt: skip
    assert (result.returncode, result.stderr) == (0, "")
    assert set(result.stdout.split()) == expected


@pytest.mark.skipif(shutil.which("zsh") is None, reason="zsh is not installed")
@pytest.mark.parametrize(("word", "expected"), KEY_COMPLETIONS)
def test_zsh_completion_reads_zone_directories_without_running_horavik(
    key_scripts: Callable[[str], str], key_tree: Path, word: str, expected: set[str]
) -> None:
    script = key_scripts("zsh")
    # compadd and _wanted work only inside the completion system: these
    # stand-ins print what would be offered, and zsh's own matching keeps
    # those that begin with the word.
    driver = (
        "source $1 2>/dev/null; _wanted() { shift 3; $@ };"
        " compadd() { local suffix=; while [[ $1 != -- ]]; do"
        " [[ $1 == -S ]] && { suffix=$2; shift }; shift; done; shift;"
        " print -l -- ${^@}$suffix }; PREFIX=$2; path=(); _horavik_keys"
    )
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    env["HORAVIK_TZPATH"] = f"relative:{key_tree}:/nonexistent"
    result = subprocess.run(
        ["zsh", "-f", "-c", driver, "zsh", "/dev/stdin", word],
        input=script, capture_output=True, text=True, timeout=60, env=env,
    )  # fmt: skip
    assert (result.returncode, result.stderr) == (0, "")
    offered = {line for line in result.stdout.split() if line.startswith(word)}
    assert offered == expected
