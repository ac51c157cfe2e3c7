"""The machine's zone: each way a system names it, built in a temporary
directory, with the C library's answers beside ours wherever it can give
them, and the cache that follows TZ."""

from __future__ import annotations

import os
import re
import shutil
import time
import warnings
from collections.abc import Callable, Iterator
from datetime import UTC, datetime
from pathlib import Path

import pytest
from oracle_support import c_library_name_of_empty_tz

import vantrel.horavik as horavik
from vantrel.horavik import Horavik, LocalZoneWarning, _local_zone, reset_tzpath

SYSTEM = Path("/usr/share/zoneinfo")
pytestmark = pytest.mark.skipif(
    not (SYSTEM / "America/New_York").is_file() or not (SYSTEM / "tzdata.zi").is_file(),
    reason="the system has no zone files",
)

ZONES = ("Europe/Paris", "Asia/Tokyo", "Asia/Kolkata", "America/New_York", "UTC")
LINKS = {"US/Eastern": "America/New_York", "Etc/UTC": "UTC"}
# Instants on both sides of DST changes, and one far past the listed data.
INSTANTS = [
    int(datetime(*date, tzinfo=UTC).timestamp())
    for date in [(1995, 1, 15), (2020, 3, 29, 0, 59), (2020, 3, 29, 1), (2024, 7, 1),
                 (2024, 11, 3, 5, 59), (2024, 11, 3, 6), (2037, 6, 1)]
]  # fmt: skip


@pytest.fixture
def root(tmp_path: Path) -> Iterator[Path]:
    """A zone root of a few zones, a link name's copy, the posix/ tree and
    tzdata.zi, as the only entry of TZPATH."""
    zones = tmp_path / "usr/share/zoneinfo"
    for key in (*ZONES, *LINKS):
        target = zones / key
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(SYSTEM / LINKS.get(key, key), target)
    (zones / "posix/Europe").mkdir(parents=True)
    shutil.copyfile(SYSTEM / "Europe/Paris", zones / "posix/Europe/Paris")
    shutil.copyfile(SYSTEM / "tzdata.zi", zones / "tzdata.zi")
    reset_tzpath([str(zones)])
    Horavik.clear_cache()
    yield zones
    reset_tzpath()
    Horavik.clear_cache()


@pytest.fixture
def etc(tmp_path: Path) -> Path:
    path = tmp_path / "etc"
    path.mkdir()
    return path


def answers(zone: Horavik) -> list[tuple[int, str]]:
    out = []
    for t in INSTANTS:
        local = datetime.fromtimestamp(t, UTC).astimezone(zone)
        offset = local.utcoffset()
        assert offset is not None
        out.append((int(offset.total_seconds()), str(local.tzname())))
    return out


@pytest.fixture
def c_library(
    monkeypatch: pytest.MonkeyPatch,
) -> Iterator[Callable[[str], list[tuple[int, str]]]]:
    """The C library's answers at INSTANTS under a TZ value."""

    def under(setting: str) -> list[tuple[int, str]]:
        monkeypatch.setenv("TZ", setting)
        time.tzset()
        return [
            (time.localtime(t).tm_gmtoff, time.localtime(t).tm_zone) for t in INSTANTS
        ]

    yield under
    monkeypatch.undo()
    time.tzset()


def link(path: Path, target: str | Path) -> None:
    path.parent.mkdir(parents=True, exist_ok=True)
    path.symlink_to(target)


def detect(etc: Path) -> Horavik:
    return _local_zone.detect(None, str(etc))


@pytest.mark.parametrize(
    ("layout", "key"),
    [
        ("absolute", "Europe/Paris"),
        ("relative", "Europe/Paris"),
        ("posix tree", "Europe/Paris"),
        ("nixos", "Asia/Tokyo"),
        ("macos", "Asia/Kolkata"),
        ("link to a link", "Asia/Tokyo"),
        ("link name", "US/Eastern"),
    ],
)
def test_a_link_names_the_zone_by_its_place_in_a_root(
    root: Path,
    etc: Path,
    layout: str,
    key: str,
    c_library: Callable[[str], list[tuple[int, str]]],
) -> None:
    localtime = etc / "localtime"
    tmp = etc.parent
    if layout == "absolute":
        link(localtime, root / key)
    elif layout == "relative":
        link(localtime, os.path.relpath(root / key, etc))
    elif layout == "posix tree":
        link(localtime, root / "posix" / key)
    elif layout == "nixos":  # /etc/zoneinfo is itself a link to the store
        link(etc / "zoneinfo", root)
        link(localtime, etc / "zoneinfo" / key)
    elif layout == "macos":  # a root of its own, not on TZPATH
        mac = tmp / "var/db/timezone/zoneinfo" / key
        mac.parent.mkdir(parents=True)
        shutil.copyfile(root / key, mac)
        link(localtime, mac)
    elif layout == "link to a link":
        link(etc / "localtime.chosen", root / key)
        link(localtime, "localtime.chosen")
    else:
        link(localtime, root / key)
    zone = detect(etc)
    assert zone.key == key
    assert zone is Horavik(key)
    assert answers(zone) == c_library(f":{localtime}")


def copy_of(etc: Path, root: Path, key: str) -> None:
    shutil.copyfile(root / key, etc / "localtime")


@pytest.mark.parametrize(
    ("copied", "configuration", "key", "passed_over"),
    [
        # No name anywhere: the zone whose file matches, canonical first.
        ("Europe/Paris", {}, "Europe/Paris", None),
        ("US/Eastern", {}, "America/New_York", None),
        # A configured name that agrees with the copy is the admin's choice.
        ("Europe/Paris", {"timezone": "Europe/Paris\n"}, "Europe/Paris", None),
        (
            "America/New_York",
            {"timezone": "# set by hand\nUS/Eastern\n"},
            "US/Eastern",
            None,
        ),
        (
            "Asia/Tokyo",
            {"sysconfig/clock": 'ZONE="Asia/Tokyo"\nUTC=true\n'},
            "Asia/Tokyo",
            None,
        ),
        ("Asia/Tokyo", {"conf.d/clock": 'TIMEZONE="Asia/Tokyo"\n'}, "Asia/Tokyo", None),
        # A name the copy's data belies, that is no key or that no root
        # holds is passed over, with a warning that names its file.
        ("Europe/Paris", {"timezone": "Asia/Tokyo\n"}, "Europe/Paris", "timezone"),
        (
            "Asia/Kolkata",
            {"timezone": "Asia/Tokyo\n", "sysconfig/clock": "ZONE=Asia/Kolkata\n"},
            "Asia/Kolkata",
            "timezone",
        ),
        (
            "America/New_York",
            {"timezone": "../../../etc/passwd\n"},
            "America/New_York",
            "timezone",
        ),
        (
            "America/New_York",
            {"conf.d/clock": "TIMEZONE=Mars/Olympus\n"},
            "America/New_York",
            "conf.d/clock",
        ),
        ("Asia/Tokyo", {"timezone": "/etc/localtime\n"}, "Asia/Tokyo", "timezone"),
    ],
)
def test_a_copy_is_known_by_a_name_that_agrees_with_its_data(
    root: Path,
    etc: Path,
    copied: str,
    configuration: dict[str, str],
    key: str,
    passed_over: str | None,
    c_library: Callable[[str], list[tuple[int, str]]],
) -> None:
    copy_of(etc, root, copied)
    for name, text in configuration.items():
        (etc / name).parent.mkdir(parents=True, exist_ok=True)
        (etc / name).write_text(text)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        zone = detect(etc)
    assert [str(w.message).split(" names ")[0] for w in caught] == (
        [] if passed_over is None else [str(etc / passed_over)]
    )
    assert all(w.category is LocalZoneWarning for w in caught)
    assert zone.key == key
    assert zone is Horavik(key)  # so it pickles by key
    assert answers(zone) == c_library(f":{etc / 'localtime'}")


def test_a_configured_name_that_fits_no_root_leaves_the_copy_unnamed(
    root: Path, etc: Path, c_library: Callable[[str], list[tuple[int, str]]]
) -> None:
    shutil.copyfile(SYSTEM / "Australia/Sydney", etc / "localtime")
    (etc / "timezone").write_text("Mars/Olympus_Mons\n")
    with pytest.warns(LocalZoneWarning, match="'Mars/Olympus_Mons'.*no zone root"):
        zone = detect(etc)
    assert zone.key is None
    assert answers(zone) == c_library(f":{etc / 'localtime'}")


def test_a_copy_of_no_known_zone_has_no_key(root: Path, etc: Path) -> None:
    shutil.copyfile(SYSTEM / "Australia/Sydney", etc / "localtime")
    zone = detect(etc)
    assert zone.key is None
    with (SYSTEM / "Australia/Sydney").open("rb") as stream:
        assert answers(zone) == answers(Horavik.from_file(stream))


def test_without_localtime_or_tz_the_zone_is_utc(
    root: Path, etc: Path, c_library: Callable[[str], list[tuple[int, str]]]
) -> None:
    zone = detect(etc)
    assert zone.key == "UTC"
    # The C library reads a missing file as UTC, though with no abbreviation.
    expected = c_library(f":{etc / 'localtime'}")
    assert (
        [offset for offset, _ in answers(zone)] == [o for o, _ in expected] == [0] * 7
    )


def test_a_dangling_link_names_a_zone_by_its_place_or_is_utc(
    root: Path, etc: Path
) -> None:
    # The store path is gone, but its place says which zone it was.
    link(etc / "localtime", etc.parent / "gone/zoneinfo/Asia/Tokyo")
    assert detect(etc) is Horavik("Asia/Tokyo")
    (etc / "localtime").unlink()
    link(etc / "localtime", etc.parent / "gone/zoneinfo/Nowhere/Zone")
    with pytest.warns(LocalZoneWarning, match="missing"):
        assert detect(etc).key == "UTC"


def broken_localtime(etc: Path, root: Path, layout: str) -> None:
    """``etc/localtime`` as a machine may have it broken."""
    localtime = etc / "localtime"
    if layout == "empty":
        localtime.write_bytes(b"")
    elif layout == "truncated":
        localtime.write_bytes((root / "Europe/Paris").read_bytes()[:100])
    elif layout == "text":
        localtime.write_text("Europe/Paris\n")
    elif layout == "directory":  # what Docker mounts for a missing host file
        localtime.mkdir()
    elif layout == "link to a directory":
        link(localtime, root / "Europe")
    elif layout == "loop":
        link(localtime, "localtime.other")
        link(etc / "localtime.other", "localtime")
    else:
        link(localtime, etc.parent / "nowhere/zone")


BROKEN = {
    "empty": "holds no zone data",
    "truncated": "holds no zone data",
    "text": "holds no zone data",
    "directory": "is a directory",
    "link to a directory": "is a directory",
    "loop": "loop",
    "dangling link": "missing",
}


@pytest.mark.parametrize(("layout", "fault"), BROKEN.items(), ids=list(BROKEN))
def test_a_broken_localtime_is_utc_with_a_warning(
    root: Path,
    etc: Path,
    layout: str,
    fault: str,
    c_library: Callable[[str], list[tuple[int, str]]],
) -> None:
    broken_localtime(etc, root, layout)
    localtime = etc / "localtime"
    with pytest.warns(LocalZoneWarning) as caught:
        zone = detect(etc)
    assert len(caught) == 1
    message = str(caught[0].message)
    assert message.startswith(f"{localtime} ") and fault in message
    assert "using UTC" in message
    assert zone.key == "UTC"
    # The C library, given the same file, keeps UTC's offsets too.
    assert [o for o, _ in c_library(f":{localtime}")] == [0] * len(INSTANTS)
    # Named by TZ, the fault is the caller's.
    for setting in (f":{localtime}", str(localtime)):
        with pytest.raises((OSError, ValueError)):
            _local_zone.detect(setting, str(etc))


@pytest.mark.parametrize("colon", [":", ""])
@pytest.mark.parametrize("layout", ["link", "copy", "copy with a name"])
def test_tz_naming_localtime_reads_it_as_an_unset_tz_does(
    root: Path, etc: Path, colon: str, layout: str
) -> None:
    if layout == "link":
        link(etc / "localtime", root / "Europe/Paris")
    else:
        copy_of(etc, root, "Europe/Paris")
    if layout == "copy with a name":
        (etc / "timezone").write_text("Europe/Paris\n")
    zone = _local_zone.detect(f"{colon}{etc / 'localtime'}", str(etc))
    assert zone is detect(etc) is Horavik("Europe/Paris")


def test_a_link_to_a_link_outside_the_roots_names_the_zone(
    root: Path, tmp_path: Path
) -> None:
    # TZ names a link of one's own to a zone file in a root.
    mine = tmp_path / "my-zone"
    link(mine, root / "Asia/Tokyo")
    assert _local_zone.detect(str(mine)) is Horavik("Asia/Tokyo")


@pytest.mark.skipif(
    not (SYSTEM / "right/Europe/Paris").is_file(), reason="no right/ tree"
)
def test_the_right_tree_is_a_key_of_its_own(root: Path, etc: Path) -> None:
    (root / "right/Europe").mkdir(parents=True)
    shutil.copyfile(SYSTEM / "right/Europe/Paris", root / "right/Europe/Paris")
    right = root / "right/Europe/Paris"
    assert _local_zone.detect(str(right)) is Horavik("right/Europe/Paris")
    assert _local_zone.detect(f":{right}") is Horavik("right/Europe/Paris")
    link(etc / "localtime", right)
    assert detect(etc) is Horavik("right/Europe/Paris")


@pytest.mark.parametrize(
    ("setting", "key"),
    [
        (":Europe/Paris", "Europe/Paris"),
        ("Europe/Paris", "Europe/Paris"),
        ("{root}/Asia/Kolkata", "Asia/Kolkata"),
        (":{root}/Asia/Kolkata", "Asia/Kolkata"),
        ("{root}/posix/Europe/Paris", "Europe/Paris"),
        ("{elsewhere}", None),
        ("EST5EDT,M3.2.0,M11.1.0", None),
        ("<+0530>-5:30", None),
        ("", "UTC"),
    ],
)
def test_each_form_of_tz(
    root: Path,
    tmp_path: Path,
    setting: str,
    key: str | None,
    c_library: Callable[[str], list[tuple[int, str]]],
) -> None:
    elsewhere = tmp_path / "my-zone"
    shutil.copyfile(root / "Asia/Tokyo", elsewhere)
    setting = setting.format(root=root, elsewhere=elsewhere)
    zone = _local_zone.detect(setting)
    assert zone.key == key
    # The C library reads keys from the system's root, whose files the
    # temporary one copies.
    expected = c_library(setting)
    if setting == "":
        expected = [
            (gmtoff, c_library_name_of_empty_tz(name)) for gmtoff, name in expected
        ]
    assert answers(zone) == expected


def test_a_tz_that_names_a_fifo_or_a_directory_fails_without_waiting(
    root: Path, tmp_path: Path
) -> None:
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    for setting in (str(fifo), f":{fifo}", str(tmp_path), f"{root}/Europe"):
        with pytest.raises(OSError, match=r"not a regular file|Is a directory"):
            _local_zone.detect(setting)


@pytest.mark.parametrize("setting", ["Bogus/Zone", "EST5EDT4", "UTC+", ":nope"])
def test_a_tz_that_is_no_zone_file_or_rule_is_a_value_error(
    root: Path, setting: str
) -> None:
    with pytest.raises(ValueError, match=re.escape(f"TZ={setting!r} is no zone key")):
        _local_zone.detect(setting)


@pytest.mark.parametrize(
    ("setting", "says"),
    [
        # A key with a stray space: the key is suggested.
        ("America/New_York ", "); did you mean 'America/New_York'?"),
        (" Europe/Paris", "); did you mean 'Europe/Paris'?"),
        # DST named with no dates: the dates are what is missing.
        ("CET-1CEST", "Missing transition rules in TZ string: 'CET-1CEST'"),
    ],
)
def test_a_bad_tz_says_what_is_wrong(root: Path, setting: str, says: str) -> None:
    with pytest.raises(ValueError) as raised:
        _local_zone.detect(setting)
    assert says in str(raised.value)
    assert "b'" not in str(raised.value)


@pytest.fixture
def fresh(monkeypatch: pytest.MonkeyPatch) -> Iterator[pytest.MonkeyPatch]:
    horavik.reset_local_zone()
    yield monkeypatch
    monkeypatch.undo()
    horavik.reset_local_zone()


def test_the_zone_is_kept_until_reset_but_follows_tz(
    fresh: pytest.MonkeyPatch, root: Path
) -> None:
    fresh.setenv("TZ", "Asia/Tokyo")
    first = horavik.local_zone()
    assert first is Horavik("Asia/Tokyo") and horavik.local_zone_key() == "Asia/Tokyo"
    calls = []
    fresh.setattr(_local_zone, "detect", lambda tz: calls.append(tz) or first)
    # Kept: asked again, and with the same value set again.
    assert horavik.local_zone() is first
    fresh.setenv("TZ", "Asia/Tokyo")
    assert horavik.local_zone() is first
    assert calls == []
    fresh.undo()
    fresh.setenv("TZ", "Europe/Paris")
    assert horavik.local_zone_key() == "Europe/Paris"
    fresh.delenv("TZ")
    fresh.setattr(_local_zone, "detect", lambda tz: calls.append(tz) or first)
    horavik.local_zone()
    horavik.local_zone()
    assert calls == [None]
    horavik.reset_local_zone()
    horavik.local_zone()
    assert calls == [None, None]


def test_the_core_sees_tz_as_the_c_library_does(
    fresh: pytest.MonkeyPatch, root: Path
) -> None:
    # os.putenv changes the C library's environment but not os.environ.
    fresh.setenv("TZ", "Asia/Tokyo")
    assert horavik.local_zone_key() == "Asia/Tokyo"
    os.putenv("TZ", "Europe/Paris")
    try:
        assert horavik.local_zone_key() == "Europe/Paris"
    finally:
        os.putenv("TZ", "Asia/Tokyo")
    assert horavik.local_zone_key() == "Asia/Tokyo"
    fresh.setenv("TZ", "")
    assert horavik.local_zone_key() == "UTC"


def test_this_machine(fresh: pytest.MonkeyPatch) -> None:
    fresh.delenv("TZ", raising=False)
    localtime = Path("/etc/localtime")
    if not localtime.is_symlink():
        pytest.skip("/etc/localtime is no link here")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        key = horavik.local_zone_key()
    resolved = os.path.realpath(localtime)
    assert key is not None and resolved.endswith("/" + key)
