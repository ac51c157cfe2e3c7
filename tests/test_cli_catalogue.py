"""The tool's commands built on the catalogue: list --country and --now, the
catalogue's lines of info, --version's data release, and convert in the
machine's zone; each checked against the tab files or the C library."""

from __future__ import annotations

import json
import time
from collections.abc import Iterator
from datetime import datetime
from pathlib import Path
from typing import Any

import pytest

import vantrel.horavik as horavik
from vantrel.horavik import reset_tzpath
from vantrel.horavik._cli import main

ZONEINFO = Path("/usr/share/zoneinfo")
pytestmark = pytest.mark.skipif(
    not (ZONEINFO / "zone.tab").is_file(), reason="the system has no zone tables"
)


@pytest.fixture(autouse=True)
def system_path(monkeypatch: pytest.MonkeyPatch) -> Iterator[None]:
    monkeypatch.setenv("COLUMNS", "80")
    reset_tzpath([str(ZONEINFO)])
    yield
    reset_tzpath()


def run(capsys: pytest.CaptureFixture[str], *argv: str) -> tuple[int, str, str]:
    status = main(list(argv))
    out, err = capsys.readouterr()
    return status, out, err


def run_json(capsys: pytest.CaptureFixture[str], *argv: str) -> Any:
    status, out, err = run(capsys, *argv, "--json")
    assert (status, err) == (0, "")
    return json.loads(out)


def test_list_country(capsys: pytest.CaptureFixture[str]) -> None:
    zone_tab = [
        line.split("\t")[2]
        for line in (ZONEINFO / "zone.tab").read_text().splitlines()
        if line.startswith("CA\t")
    ]
    status, out, err = run(capsys, "list", "--country", "ca")
    assert (status, err) == (0, "")
    assert out.splitlines()[: len(zone_tab)] == zone_tab
    data = run_json(capsys, "list", "--country", "CA", "America/T")
    assert data["name"] == "Canada" and data["country"] == "CA"
    assert data["keys"] == [key for key in zone_tab if key.startswith("America/T")]


@pytest.mark.parametrize(
    ("argv", "status", "message"),
    [
        (["list", "--country", "QQ"], 1, "no country with the code 'QQ'"),
        (["list", "--country", "US", "--now"], 2, "not allowed with argument"),
    ],
)
def test_list_refusals(
    capsys: pytest.CaptureFixture[str], argv: list[str], status: int, message: str
) -> None:
    got, out, err = run(capsys, *argv)
    assert (got, out) == (status, "")
    assert message in err and err.count("\n") == 1


def test_a_country_without_zones_lists_nothing_and_says_so(
    capsys: pytest.CaptureFixture[str],
) -> None:
    empty = [code for code in horavik.countries() if not horavik.country_zones(code)]
    if not empty:
        pytest.skip("every country has a zone in these tables")
    status, out, err = run(capsys, "list", "--country", empty[0])
    assert (status, out) == (0, "")
    assert "has no zone of its own" in err


def test_list_now(capsys: pytest.CaptureFixture[str]) -> None:
    data = run_json(capsys, "list", "--now")
    assert data["source"] == (
        horavik.present_zones_source() or "derived from the zone data"
    )
    zones = horavik.present_zones()
    assert [z["key"] for z in data["zones"]] == [z.key for z in zones]
    status, out, err = run(capsys, "list", "--now", "Europe/")
    assert (status, err) == (0, "")
    lines = out.splitlines()
    assert lines[0].split() == ["zone", "what", "tells", "it", "apart"]
    assert all(line.startswith("Europe/") for line in lines[1:])
    assert len(lines) > 2


def info_fields(text: str) -> dict[str, str]:
    fields: dict[str, str] = {}
    label = ""
    for line in text.splitlines():
        if line[:1] != " ":
            label, _, value = line.partition("  ")
            fields[label] = value.strip()
        else:
            fields[label] += " " + line.strip()
    return fields


def test_info_shows_the_catalogue(capsys: pytest.CaptureFixture[str]) -> None:
    status, out, err = run(capsys, "info", "US/Eastern")
    assert (status, err) == (0, "")
    fields = info_fields(out)
    assert fields["canonical"] == "America/New_York"
    assert fields["countries"] == "US (United States)"
    assert fields["location"] == "40.7142 N, 74.0064 W"
    assert fields["comment"] == "Eastern (most areas)"
    assert fields["data release"] == horavik.tzdata_version("US/Eastern")
    data = run_json(capsys, "info", "US/Eastern")
    assert data["canonical_key"] == "America/New_York"
    assert data["aliases"] == [
        a for a in horavik.key_aliases("US/Eastern") if a != "US/Eastern"
    ]
    assert data["countries"] == [{"code": "US", "name": "United States"}]
    assert data["latitude"] == pytest.approx(40.714167)
    # A zone the tables do not list.
    fields = info_fields(run(capsys, "info", "Etc/GMT+3")[1])
    assert fields["countries"] == "none: the zone tables do not list it"
    assert "location" not in fields


def test_version_shows_the_data_release(capsys: pytest.CaptureFixture[str]) -> None:
    release = (ZONEINFO / "tzdata.zi").read_text().splitlines()[0].split()[-1]
    status, out, _ = run(capsys, "--version")
    assert status == 0 and out.endswith(f" (zone data {release})\n")


@pytest.fixture
def tz_env(monkeypatch: pytest.MonkeyPatch) -> Iterator[pytest.MonkeyPatch]:
    yield monkeypatch
    monkeypatch.undo()
    time.tzset()


@pytest.mark.parametrize("setting", ["Asia/Tokyo", "EST5EDT,M3.2.0,M11.1.0"])
def test_convert_without_from_is_in_the_machines_zone(
    capsys: pytest.CaptureFixture[str], tz_env: pytest.MonkeyPatch, setting: str
) -> None:
    tz_env.setenv("TZ", setting)
    time.tzset()
    for text in ("2024-07-01T12:00", "09:00"):
        data = run_json(capsys, "convert", text, "--to", "UTC")
        assert data["from"] == setting
        (reading,) = data["readings"]
        local = datetime.fromisoformat(reading["from"]["time"])
        tm = time.localtime(local.timestamp())
        answers = reading["from"]["utc_offset_seconds"], reading["from"]["abbreviation"]
        assert answers == (tm.tm_gmtoff, tm.tm_zone)
    # A TIME with an offset, now and a timestamp are instants as they stand.
    data = run_json(capsys, "convert", "2024-07-01T12:00+02:00", "--to", "UTC")
    assert data["from"] == "UTC+02:00"
    for text in ("now", "@1730611800"):
        assert run_json(capsys, "convert", text, "--to", "UTC")["from"] == "UTC"
