"""The catalogue: canonical names and aliases from tzdata.zi's links, the
zones of each country, where zones lie, present-day zones and the data's
release; each checked against a short parse of the files of its own, and
against damaged and changing files in temporary roots."""

from __future__ import annotations

import os
import pickle
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path

import pytest
from tzif_writer import TimeType, Zone

import vantrel.horavik as horavik
from vantrel.horavik import (
    Horavik,
    HoravikNotFoundError,
    _catalogue_files,
    available_timezones,
    reset_tzpath,
)

SYSTEM = Path("/usr/share/zoneinfo")
needs_system = pytest.mark.skipif(
    not all(
        (SYSTEM / name).is_file()
        for name in ("tzdata.zi", "zone.tab", "zone1970.tab", "iso3166.tab")
    ),
    reason="the system has no zone tables",
)


def rows(path: Path) -> list[list[str]]:
    """A tab file's rows, split on tabs, comments left out."""
    lines = path.read_text(encoding="utf-8").splitlines()
    return [line.split("\t") for line in lines if line and not line.startswith("#")]


def zi_links(path: Path) -> dict[str, str]:
    links = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        if line.startswith("L "):
            _, target, name = line.split()
            links[name] = target
    return links


@pytest.fixture
def system_path() -> Iterator[None]:
    reset_tzpath([str(SYSTEM)])
    yield
    reset_tzpath()


@needs_system
def test_canonical_key_follows_every_link_of_tzdata_zi(system_path: None) -> None:
    links = zi_links(SYSTEM / "tzdata.zi")
    checked = 0
    for key in sorted(available_timezones()):
        expected = key
        while expected in links:
            expected = links[expected]
        assert horavik.canonical_key(key) == expected, key
        checked += key in links
    # Every link name of the file is a zone file of the system too.
    assert checked == len(links) > 100
    print(f"canonical_key: {checked} links checked")


@needs_system
@pytest.mark.parametrize(
    ("key", "canonical"),
    [
        ("US/Eastern", "America/New_York"),
        ("Europe/Kiev", "Europe/Kyiv"),
        ("America/New_York", "America/New_York"),
        ("posix/Europe/Paris", "posix/Europe/Paris"),
    ],
)
def test_canonical_key_examples(system_path: None, key: str, canonical: str) -> None:
    if not (SYSTEM / key).exists():
        # Newer zone data keeps the posix/ tree in a legacy package.
        pytest.skip(f"{key} is not in this system's zone tree")
    assert horavik.canonical_key(key) == canonical
    aliases = horavik.key_aliases(key)
    assert aliases == sorted(aliases)
    assert all(
        horavik.canonical_key(alias) == horavik.canonical_key(key) for alias in aliases
    )
    if key != canonical:
        assert key in aliases


@needs_system
def test_key_aliases_are_every_link_to_the_zone(system_path: None) -> None:
    links = zi_links(SYSTEM / "tzdata.zi")
    expected = sorted(name for name, target in links.items() if target == "Europe/Kyiv")
    assert horavik.key_aliases("Europe/Kyiv") == expected
    assert horavik.key_aliases("Europe/Kiev") == expected
    assert "Europe/Kiev" in expected


@needs_system
@pytest.mark.parametrize(
    ("text", "key"),
    [
        ("America/New_York", "America/New_York"),
        ("america/new_york", "America/New_York"),
        (" AMERICA/NEW YORK ", "America/New_York"),
        ("us/eastern", "US/Eastern"),
        ("utc", "UTC"),
        # The last part alone, when one zone's keys end so.
        ("new york", "America/New_York"),
        ("Paris", "Europe/Paris"),
        ("  KOLKATA ", "Asia/Kolkata"),
        ("Indianapolis", "America/Indiana/Indianapolis"),  # and its link
        ("Eastern", None),  # US/Eastern, Canada/Eastern: two zones
        ("Indiana/Indianapolis", None),  # a last part has no "/"
        ("Atlantis/Capital", None),
        # A search: no key at all is no match, not an error.
        ("/etc/passwd", None),
        ("../../etc/passwd", None),
        ("", None),
    ],
)
def test_find_key(system_path: None, text: str, key: str | None) -> None:
    assert horavik.find_key(text) == key


@needs_system
@pytest.mark.parametrize(
    ("key", "suggested"),
    [
        ("america/new_york", "did you mean 'America/New_York'?"),
        ("Europe/Londn", "'Europe/London'"),
        ("Qqqqqq/Zzzzzz", None),
    ],
)
def test_not_found_error_carries_the_key_and_suggests(
    system_path: None, key: str, suggested: str | None
) -> None:
    with pytest.raises(HoravikNotFoundError) as raised:
        Horavik(key)
    error = raised.value
    assert error.key == key
    if suggested is None:
        assert "did you mean" not in str(error)
    else:
        assert suggested in str(error)
    copy = pickle.loads(pickle.dumps(error))
    assert (copy.key, str(copy)) == (key, str(error))


def test_no_catalogue_on_the_query_path() -> None:
    code = (
        "import sys, vantrel.horavik as h\n"
        "h.Horavik('UTC')\n"
        "try: h.Horavik('nowhere/at all')\n"
        "except h.HoravikNotFoundError: pass\n"
        "print(sorted(m for m in sys.modules if 'catalogue' in m or 'local_zone' in m))"
    )
    done = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, check=True
    )
    assert done.stdout.strip() == "[]"


@needs_system
def test_country_zones_of_every_country(system_path: None) -> None:
    # The zones of zone.tab that name the country, then those of
    # zone1970.tab that serve it and are no link to one of those.
    links = zi_links(SYSTEM / "tzdata.zi")

    def canonical(key: str) -> str:
        while key in links:
            key = links[key]
        return key

    codes = [row[0] for row in rows(SYSTEM / "iso3166.tab")]
    zone_tab, zone1970 = rows(SYSTEM / "zone.tab"), rows(SYSTEM / "zone1970.tab")
    empty = 0
    for code in codes:
        expected = [row[2] for row in zone_tab if row[0] == code]
        for row in zone1970:
            if code in row[0].split(",") and canonical(row[2]) not in map(
                canonical, expected
            ):
                expected.append(row[2])
        assert horavik.country_zones(code) == expected, code
        assert horavik.country_zones(code.lower()) == expected
        empty += not expected
    assert len(codes) > 240
    print(f"country_zones: {len(codes)} codes checked, {empty} without zones")


@needs_system
def test_countries_and_names(system_path: None) -> None:
    table = dict((row[0], row[1]) for row in rows(SYSTEM / "iso3166.tab"))
    assert horavik.countries() == table
    assert horavik.country_name("fr") == table["FR"]
    assert horavik.country_zones("DE")[0] == "Europe/Berlin"


@needs_system
@pytest.mark.parametrize(
    ("call", "argument", "error"),
    [
        (horavik.country_zones, "ZZ", KeyError),
        (horavik.country_zones, "", KeyError),
        (horavik.country_name, "XX", KeyError),
        (horavik.country_zones, b"DE", TypeError),
        (horavik.country_name, 49, TypeError),
        (horavik.canonical_key, None, TypeError),
        (horavik.key_aliases, 1.5, TypeError),
        (horavik.find_key, b"UTC", TypeError),
        (horavik.zone_details, ["UTC"], TypeError),
        (horavik.tzdata_version, b"UTC", TypeError),
        # One rule for the lookups by key: an invalid key is Horavik's
        # ValueError, a valid one that names no zone HoravikNotFoundError.
        *(
            (lookup, key, error)
            for lookup in (
                horavik.canonical_key,
                horavik.key_aliases,
                horavik.zone_details,
                horavik.tzdata_version,
            )
            for key, error in (
                ("Atlantis/Capital", HoravikNotFoundError),
                ("/etc/passwd", ValueError),
                ("../x", ValueError),
                ("", ValueError),
            )
        ),
    ],
)
def test_bad_input(
    system_path: None, call: object, argument: object, error: type[Exception]
) -> None:
    with pytest.raises(error):
        call(argument)  # type: ignore[operator]


@needs_system
def test_zone_details(system_path: None) -> None:
    ny = horavik.zone_details("America/New_York")
    assert ny is not None
    assert (ny.key, ny.canonical_key, ny.countries) == ("America/New_York",) * 2 + (
        ("US",),
    )
    # +404251-0740023: seconds too.
    assert (ny.latitude, ny.longitude) == pytest.approx(
        (40 + 42 / 60 + 51 / 3600, -(74 + 23 / 3600))
    )
    assert ny.comment == "Eastern (most areas)"
    eastern = horavik.zone_details("US/Eastern")
    assert eastern is not None and eastern[1:] == ny[1:] and eastern.key == "US/Eastern"
    # A zone of zone.tab only: its own row.
    busingen = horavik.zone_details("Europe/Busingen")
    assert busingen is not None and busingen.countries == ("DE",)
    assert busingen.latitude == pytest.approx(47 + 42 / 60)
    assert pickle.loads(pickle.dumps(ny)) == ny
    for unlisted in ("UTC", "Etc/GMT+3"):
        assert horavik.zone_details(unlisted) is None


@needs_system
def test_tzdata_version(system_path: None) -> None:
    line = (SYSTEM / "tzdata.zi").read_text().splitlines()[0]
    assert (
        horavik.tzdata_version()
        == horavik.tzdata_version("Europe/Paris")
        == line.split()[-1]
    )


def make_root(path: Path, files: dict[str, str]) -> Path:
    path.mkdir(parents=True, exist_ok=True)
    for name, text in files.items():
        (path / name).write_text(text)
    return path


UTC_ZONE = Zone([TimeType(0, False, "UTC")], footer=b"UTC0").to_bytes()
PARIS_ZONE = Zone([TimeType(3600, False, "CET")], footer=b"CET-1").to_bytes()


@pytest.fixture
def no_package(monkeypatch: pytest.MonkeyPatch) -> None:
    """As if the tzdata package were not installed."""
    monkeypatch.setattr(_catalogue_files, "_package_dir", [None])


def write_zone(root: Path, key: str, data: bytes = UTC_ZONE) -> None:
    (root / key).parent.mkdir(parents=True, exist_ok=True)
    (root / key).write_bytes(data)


def test_damaged_lines_fail_only_the_questions_that_need_them(
    tmp_path: Path, no_package: None
) -> None:
    root = make_root(
        tmp_path / "root",
        {
            "tzdata.zi": "# version 2099z\nZ Europe/Paris 0:9:21 - LMT 1891\n"
            "L Europe/Paris Europe/Monaco\nL Europe/Par\n"
            "L Loop/B Loop/A\nL Loop/A Loop/B\n",
            "zone1970.tab": "FR,MC\t+4852+00220\tEurope/Paris\n"
            "XY\t+9999+00000\tBad/Place\nDE\t+5230\n",
            "zone.tab": "FR\t+4852+00220\tEurope/Paris\n"
            "MC\t+4342+00723\tEurope/Monaco\n",
            "iso3166.tab": "FR\tFrance\nMC\tMonaco\nD\n",
        },
    )
    write_zone(root, "Europe/Paris", PARIS_ZONE)
    reset_tzpath([str(root)])
    try:
        assert horavik.canonical_key("Europe/Monaco") == "Europe/Paris"
        assert horavik.country_zones("MC") == ["Europe/Monaco"]
        assert horavik.country_zones("FR") == ["Europe/Paris"]
        assert horavik.country_name("FR") == "France"
        assert horavik.tzdata_version() == "2099z"
        details = horavik.zone_details("Europe/Monaco")
        assert details is not None and details.countries == ("MC",)
        zi, tab, iso = (
            str(root / name) for name in ("tzdata.zi", "zone1970.tab", "iso3166.tab")
        )
        failing = [
            (horavik.canonical_key, "Loop/A", f"{zi}, line 5: a loop of links"),
            (horavik.canonical_key, "Europe/Par", f"{zi}, line 4: a damaged Link line"),
            (horavik.key_aliases, "Europe/Paris", f"{zi}, line 4"),
            (horavik.zone_details, "Bad/Place", f"{tab}, line 2: bad coordinates"),
            (horavik.country_zones, "DE", f"{tab}, line 3: too few fields"),
            (horavik.country_name, "DE", f"{iso}, line 3: too few fields"),
            (lambda _: horavik.countries(), None, f"{iso}, line 3"),
        ]
        for call, argument, message in failing:
            with pytest.raises(ValueError, match=message.replace(".", r"\.")):
                call(argument)  # type: ignore[operator]
    finally:
        reset_tzpath()


def test_files_are_read_again_only_when_they_change(
    tmp_path: Path, no_package: None
) -> None:
    first = make_root(tmp_path / "first", {"iso3166.tab": "FR\tFrance\n"})
    second = make_root(tmp_path / "second", {"iso3166.tab": "FR\tla France\n"})
    reset_tzpath([str(first)])
    try:
        assert horavik.country_name("FR") == "France"
        # Kept: no read on a second call.
        opened = []
        real_open = open

        def counting_open(*args: object, **kwargs: object) -> object:
            opened.append(args[0])
            return real_open(*args, **kwargs)  # type: ignore[call-overload]

        with pytest.MonkeyPatch.context() as patch:
            patch.setattr("builtins.open", counting_open)
            assert horavik.country_name("FR") == "France"
        assert opened == []
        (first / "iso3166.tab").write_text("FR\tRépublique française\n")
        os.utime(first / "iso3166.tab", ns=(1, 1))
        assert horavik.country_name("FR") == "République française"
        reset_tzpath([str(second)])
        assert horavik.country_name("FR") == "la France"
        (second / "iso3166.tab").unlink()
        assert horavik.countries() == {}
        with pytest.raises(KeyError):
            horavik.country_name("FR")
    finally:
        reset_tzpath()


ZONE1970 = (
    "FR,MC\t+4852+00220\tEurope/Paris\tmost of France\n"
    "DE\t+5230+01322\tEurope/Berlin\n"
    "GB\t+513030-0000731\tEurope/London\n"
)


def test_present_zones_from_the_root_the_package_or_the_data(
    tmp_path: Path, no_package: None, monkeypatch: pytest.MonkeyPatch
) -> None:
    root = make_root(tmp_path / "root", {"zone1970.tab": ZONE1970})
    write_zone(root, "Europe/Paris", PARIS_ZONE)
    write_zone(root, "Europe/Berlin", PARIS_ZONE)
    write_zone(root, "Europe/London", UTC_ZONE)
    reset_tzpath([str(root)])
    try:
        # Derived: Paris and Berlin keep the same time, London another.
        assert horavik.present_zones_source() is None
        derived = horavik.present_zones()
        assert [z.key for z in derived] == ["Europe/Paris", "Europe/London"]
        assert derived[0].countries == ("FR", "MC")
        assert derived[1].latitude == pytest.approx(51.5083333)
        # The package's copy, where the root has none.
        package = make_root(
            tmp_path / "package",
            {"zonenow.tab": "XX\t+5230+01322\tEurope/Berlin\tcentral Europe\n"},
        )
        monkeypatch.setattr(_catalogue_files, "_package_dir", [str(package)])
        assert horavik.present_zones_source() == str(package / "zonenow.tab")
        assert [(z.key, z.comment, z.countries) for z in horavik.present_zones()] == [
            ("Europe/Berlin", "central Europe", ("DE",))
        ]
        # The root's own comes first.
        (root / "zonenow.tab").write_text("XX\t+4852+00220\tEurope/Paris\tParis time\n")
        assert [z.key for z in horavik.present_zones()] == ["Europe/Paris"]
    finally:
        reset_tzpath()


def test_the_release_of_the_root_that_holds_the_key(
    tmp_path: Path, no_package: None
) -> None:
    stated = make_root(tmp_path / "stated", {"tzdata.zi": "# version 2031q\n"})
    silent = make_root(tmp_path / "silent", {})
    write_zone(silent, "Only/Silent")
    write_zone(stated, "Only/Stated")
    reset_tzpath([str(silent), str(stated)])
    try:
        assert horavik.tzdata_version("Only/Silent") is None
        assert horavik.tzdata_version("Only/Stated") == "2031q"
        assert horavik.tzdata_version() == "2031q"
        reset_tzpath([str(silent)])
        assert horavik.tzdata_version() is None
    finally:
        reset_tzpath()


def test_the_release_of_the_tzdata_package(tmp_path: Path) -> None:
    tzdata = pytest.importorskip("tzdata")
    reset_tzpath([str(tmp_path)])
    try:
        assert horavik.tzdata_version("Europe/Paris") == tzdata.IANA_VERSION
        assert horavik.tzdata_version() == tzdata.IANA_VERSION
    finally:
        reset_tzpath()


# The TZ strings of from_tz_string, each with an instant in summer and winter.
RULES = [
    "EST5EDT,M3.2.0,M11.1.0",
    "<+0530>-5:30",
    "AEST-10AEDT,M10.1.0,M4.1.0/3",
    "UTC0",
]


@pytest.mark.parametrize("rule", RULES)
def test_from_tz_string_answers_as_a_footer(rule: str) -> None:
    from datetime import UTC, datetime

    zone = Horavik.from_tz_string(rule)
    footer_only = Horavik.from_file(
        Zone([TimeType(0, False, "-00")], footer=rule.encode()).file()
    )
    assert zone.key is None and zone.rule == footer_only.rule
    for month in (1, 7):
        for year in (1900, 2024, 2400):
            moment = datetime(year, month, 15, tzinfo=UTC)
            mine, theirs = moment.astimezone(zone), moment.astimezone(footer_only)
            assert (mine.utcoffset(), mine.dst(), mine.tzname()) == (
                theirs.utcoffset(), theirs.dst(), theirs.tzname()
            )  # fmt: skip
    assert Horavik.from_tz_string(rule, key="Mine").key == "Mine"


@pytest.mark.parametrize(
    "text", ["EST5EDT", "Bogus/Zone", "EST5EDT,M3.2.0", "UTC0 ", "é5"]
)
def test_from_tz_string_refuses_as_the_footer_parser_does(text: str) -> None:
    with pytest.raises(ValueError) as footer:
        Horavik.from_file(
            Zone([TimeType(0, False, "UTC")], footer=text.encode()).file()
        )
    with pytest.raises(ValueError) as direct:
        Horavik.from_tz_string(text)
    # The same message, showing the caller's text rather than the file's bytes.
    assert str(direct.value) == str(footer.value).replace(
        repr(text.encode()), repr(text)
    )


def test_from_tz_string_zones_pickle_by_their_string() -> None:
    zone = Horavik.from_tz_string(RULES[0])
    assert repr(zone) == f"vantrel.horavik.Horavik.from_tz_string({RULES[0]!r})"
    assert str(zone) == repr(zone)
    for original in (zone, Horavik.from_tz_string(RULES[1], key="India")):
        copy = pickle.loads(pickle.dumps(original))
        assert copy is not original
        assert (copy.key, copy.rule, repr(copy)) == (
            original.key, original.rule, repr(original)
        )  # fmt: skip


def test_from_tz_string_bad_arguments() -> None:
    with pytest.raises(ValueError, match="Invalid STD format"):
        Horavik.from_tz_string("")
    with pytest.raises(TypeError):
        Horavik.from_tz_string(b"UTC0")  # type: ignore[arg-type]
    with pytest.raises(TypeError, match="key must be a str or None, not int"):
        Horavik.from_tz_string("UTC0", key=3)  # type: ignore[arg-type]
