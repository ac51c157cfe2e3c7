"""Keys that try to leave the zone directory, keys of files that are not
zones or are damaged ones, and keys whose comparisons run code while the
strong list is searched."""

from __future__ import annotations

import gc
import io
import os
import pickle
import subprocess
import sys
import weakref
from collections.abc import Callable, Iterator
from datetime import datetime, timedelta
from pathlib import Path

import pytest
from tzif_writer import TimeType, Zone

from vantrel.horavik import (
    Horavik,
    HoravikNotFoundError,
    _common,
    _tzpath,
    available_timezones,
    reset_tzpath,
)

pytestmark = pytest.mark.usefixtures("clean_caches")

# A zone no real database has, so that loading it cannot go unnoticed.
PLANTED_OFFSET = timedelta(hours=4, minutes=21)
PLANTED = Zone(
    [TimeType(int(PLANTED_OFFSET.total_seconds()), False, "PLNT")], (), "PLNT-4:21"
).to_bytes()
INSIDE_OFFSET = timedelta(hours=-3)
INSIDE = Zone([TimeType(-3 * 3600, False, "INSD")], (), "INSD3").to_bytes()
NOON = datetime(2021, 6, 1, 12)


class Sub(Horavik):
    pass


class _UnpickleCall:
    """Pickles as a call of Horavik._unpickle with any arguments, as a
    crafted pickle would."""

    def __init__(self, key: object, flag: int) -> None:
        self.key, self.flag = key, flag

    def __reduce__(self) -> tuple[object, tuple[object, int]]:
        return (Horavik._unpickle, (self.key, self.flag))  # type: ignore[attr-defined]


def crafted_pickle(key: object, flag: int) -> bytes:
    return pickle.dumps(_UnpickleCall(key, flag))


ENTRY_POINTS: dict[str, Callable[[object], object]] = {
    "constructor": lambda key: Horavik(key),  # type: ignore[arg-type]
    "keyword": lambda key: Horavik(key=key),  # type: ignore[arg-type]
    "subclass": lambda key: Sub(key),  # type: ignore[arg-type]
    "no_cache": lambda key: Horavik.no_cache(key),  # type: ignore[arg-type]
    "sub-no_cache": lambda key: Sub.no_cache(key),  # type: ignore[arg-type]
    "unpickle-0": lambda key: pickle.loads(crafted_pickle(key, 0)),
    "unpickle-1": lambda key: pickle.loads(crafted_pickle(key, 1)),
}
entry_points = pytest.mark.parametrize(
    "make", ENTRY_POINTS.values(), ids=list(ENTRY_POINTS)
)

MALFORMED_KEYS = [
    "../../etc/passwd",
    "/etc/passwd",
    "UTC\x00",
    "\x00",
    "..",
    ".",
    "",
    "Europe/../../../etc/hostname",
    "Europe/./Berlin",
    "Europe//Berlin",
    "Europe/Berlin/",
    "Europe\\Berlin",
    "..\\..\\etc\\passwd",
]
NOT_STR_KEYS = [None, b"UTC", 5, ["UTC"], ("UTC",), 1.5]


@pytest.fixture(autouse=True)
def clean_subclass_cache() -> Iterator[None]:
    Sub.clear_cache()
    yield
    Sub.clear_cache()


def assert_nothing_cached() -> None:
    assert len(Sub._weak_cache) == 0  # type: ignore[attr-defined]


@entry_points
@pytest.mark.parametrize("key", MALFORMED_KEYS)
def test_malformed_keys(make: Callable[[object], object], key: str) -> None:
    with pytest.raises(ValueError) as raised:
        make(key)
    assert repr(key) in str(raised.value)
    assert_nothing_cached()


@entry_points
@pytest.mark.parametrize("key", NOT_STR_KEYS, ids=repr)
def test_keys_that_are_not_str(make: Callable[[object], object], key: object) -> None:
    with pytest.raises(TypeError):
        make(key)
    assert_nothing_cached()


# Tuples that a cache lookup once spread into its own arguments, so that the
# "key" (a default, a cached zone, a stray object) came back as the zone.
TUPLE_KEYS = [
    ("America/New_York", "x"),
    ("UTC", None),
    ("Europe/Paris", 42),
    ("a", "b", "c"),
    ("Europe/Nowhere", "sneaky"),
]


@entry_points
@pytest.mark.parametrize("key", TUPLE_KEYS, ids=repr)
def test_a_tuple_key_is_refused_before_the_caches(
    make: Callable[[object], object], key: tuple[object, ...]
) -> None:
    # The strong list full, its oldest zone held by the list alone, and the
    # tuple's first item cached in both classes.
    keys = ["Etc/GMT+1", "UTC", "America/New_York", "Europe/Paris"]
    keys += [f"Etc/GMT-{hours}" for hours in range(1, 5)]
    oldest = weakref.ref(Horavik(keys[0]))
    held = [Horavik(k) for k in keys[1:]]
    sub_zones = {k: Sub(k) for k in keys[1:4]}
    for _ in range(2):
        with pytest.raises(
            TypeError, match=r"^time zone key must be a str, not tuple$"
        ):
            make(key)
    # Nothing was listed, so nothing was pushed off the list.
    gc.collect()
    assert oldest() is not None
    assert all(Horavik(k) is z for k, z in zip(keys[1:], held, strict=True))
    assert dict(Sub._weak_cache) == sub_zones  # type: ignore[attr-defined]


@entry_points
def test_unknown_key(make: Callable[[object], object]) -> None:
    with pytest.raises(HoravikNotFoundError) as raised:
        make("Not/A_Zone")
    assert isinstance(raised.value, KeyError)
    assert_nothing_cached()


@pytest.fixture
def jail(tmp_path: Path) -> Iterator[Path]:
    """A search root with zones and links inside it, and a planted zone file
    beside it that no key may reach."""
    root = tmp_path / "zones"
    outside = tmp_path / "outside"
    root.mkdir()
    outside.mkdir()
    (outside / "Planted").write_bytes(PLANTED)
    (outside / "Area").mkdir()
    (outside / "Area" / "Planted").write_bytes(PLANTED)
    (root / "Inside").write_bytes(INSIDE)
    (root / "InsideLink").symlink_to("Inside")
    (root / "Area").mkdir()
    (root / "Area" / "DeepLink").symlink_to("../Inside")
    (root / "AbsoluteLink").symlink_to(outside / "Planted")
    (root / "RelativeLink").symlink_to("../outside/Planted")
    (root / "LinkedArea").symlink_to(outside / "Area")
    (root / "UTC").symlink_to(outside / "Planted")
    saved = _tzpath.TZPATH
    reset_tzpath([str(root)])
    yield root
    reset_tzpath(saved)


@entry_points
@pytest.mark.parametrize("key", ["Inside", "InsideLink", "Area/DeepLink"])
def test_zones_and_links_inside_the_root_load(
    jail: Path, make: Callable[[object], Horavik], key: str
) -> None:
    assert make(key).utcoffset(NOON) == INSIDE_OFFSET


@entry_points
@pytest.mark.parametrize(
    ("key", "error"),
    [
        ("../outside/Planted", ValueError),
        ("Area/../../outside/Planted", ValueError),
        ("AbsoluteLink", HoravikNotFoundError),
        ("RelativeLink", HoravikNotFoundError),
        ("LinkedArea/Planted", HoravikNotFoundError),
    ],
)
def test_keys_cannot_reach_the_planted_file(
    jail: Path, make: Callable[[object], object], key: str, error: type[Exception]
) -> None:
    assert (jail / key).resolve().read_bytes() == PLANTED
    with pytest.raises(error):
        make(key)


@entry_points
def test_an_escaping_link_does_not_shadow_the_tzdata_zone(
    jail: Path, make: Callable[[object], Horavik]
) -> None:
    # The link leaving the root is passed over, and the key is looked up in
    # the tzdata package instead.
    zone = make("UTC")
    assert zone.utcoffset(NOON) == timedelta(0)
    assert zone.tzname(NOON) == "UTC"


# Keys of files that are not zones, and of damaged zone files.

SYSTEM_ZONEINFO = Path("/usr/share/zoneinfo")
NOT_TZIF = {
    "Table.tab": b"# tzdb table\nAD\tEurope/Andorra\n",
    "Empty": b"",
    "Short": b"TZ",
}
NOT_ZONES = [
    ("system", "zone.tab"),
    ("system", "tzdata.zi"),
    ("system", "iso3166.tab"),
    *(("written", key) for key in NOT_TZIF),
    ("tzdata", "__init__.py"),
]
# Each with what the reader, or the core, says is wrong with it.
DAMAGED = {
    "Truncated": (INSIDE[:30], "truncated TZif file: the first header"),
    "VersionX": (b"TZifx" + INSIDE[5:], "unknown TZif version byte b'x'"),
    "BadIndex": (
        Zone([TimeType(0, False, "X")], [(0, 3)], "X0").to_bytes(),
        "Invalid transition index found while reading TZif: 3",
    ),
}


@pytest.fixture
def search_only() -> Iterator[Callable[[str, Path], Path]]:
    """Sets the search path for one source of files and returns the
    directory the keys name files in."""
    saved = _tzpath.TZPATH

    def search(source: str, tmp_path: Path) -> Path:
        if source == "tzdata":
            tzdata = pytest.importorskip("tzdata")
            reset_tzpath([])
            return Path(tzdata.__file__).parent / "zoneinfo"
        root = SYSTEM_ZONEINFO
        if source == "written":
            root = tmp_path / "zones"
            root.mkdir()
            for name, data in NOT_TZIF.items():
                (root / name).write_bytes(data)
            for name, (data, _) in DAMAGED.items():
                (root / name).write_bytes(data)
        reset_tzpath([str(root)])
        return root

    yield search
    reset_tzpath(saved)


@entry_points
@pytest.mark.parametrize(("source", "key"), NOT_ZONES, ids=lambda v: v)
def test_a_file_that_is_not_tzif_is_no_zone(
    search_only: Callable[[str, Path], Path],
    tmp_path: Path,
    make: Callable[[object], object],
    source: str,
    key: str,
) -> None:
    path = search_only(source, tmp_path) / key
    if not path.is_file():
        pytest.skip(f"there is no {path}")
    with pytest.raises(HoravikNotFoundError) as raised:
        make(key)
    # Close spellings may follow.
    assert str(raised.value).startswith(
        f"No time zone found with key {key!r} ({path} is not a TZif file)"
    )
    assert raised.value.key == key
    assert key not in available_timezones()
    assert_nothing_cached()


@entry_points
@pytest.mark.parametrize("route", ["search path", "tzdata"])
@pytest.mark.parametrize("key", DAMAGED)
def test_a_damaged_zone_file_is_a_value_error_naming_it(
    search_only: Callable[[str, Path], Path],
    tmp_path: Path,
    monkeypatch: pytest.MonkeyPatch,
    make: Callable[[object], object],
    route: str,
    key: str,
) -> None:
    path = search_only("written", tmp_path) / key
    source = str(path)
    if route == "tzdata":
        # The core opens the tzdata package's files through load_tzdata, by
        # name; one that hands over a stream without a file name is named by
        # where it came from.
        data = path.read_bytes()
        reset_tzpath([])
        monkeypatch.setattr(_common, "load_tzdata", lambda key: io.BytesIO(data))
        source = "the tzdata package's file"
    with pytest.raises(ValueError) as raised:
        make(key)
    cause = raised.value.__cause__
    assert type(raised.value) is ValueError and type(cause) is ValueError
    assert DAMAGED[key][1] in str(cause)
    assert str(raised.value) == f"cannot load the zone {key!r} from {source}: {cause}"
    assert_nothing_cached()


@pytest.mark.parametrize("data", NOT_TZIF.values(), ids=NOT_TZIF.keys())
def test_from_file_of_bytes_that_are_not_tzif_is_a_value_error(data: bytes) -> None:
    # Bytes read by the caller have no key that could be missing: the
    # reader's private class for them stays inside the module.
    with pytest.raises(ValueError, match="TZif") as raised:
        Horavik.from_file(io.BytesIO(data))
    assert type(raised.value) is ValueError


# Keys whose comparisons run code.


class Boom(Exception):
    pass


class RaisingKey(str):
    """Compares like its text until armed, then raises on every comparison,
    or only on those with ``only_against`` when that is set."""

    armed = False
    only_against: str | None = None

    def __eq__(self, other: object) -> bool:
        if self.armed and self.only_against in (None, other):
            raise Boom(f"comparing {str(self)!r} with {other!r}")
        return str.__eq__(self, other)

    __hash__ = str.__hash__


def fresh(key: str) -> str:
    """An equal exact str that is not the same object."""
    return "".join(list(key))


def test_raising_key_in_the_strong_list(nine_keys: tuple[str, ...]) -> None:
    first, second = nine_keys[:2]
    key = RaisingKey("UTC")
    older = Horavik(first)  # behind the raising key in the list
    zone = Horavik(key)
    newer = Horavik(second)  # ahead of it
    # Removing a key compares it with every node, so only the comparison
    # with the first key fails.
    key.only_against = first
    key.armed = True
    try:
        assert Horavik(fresh(second)) is newer  # matched before reaching it
        with pytest.raises(Boom):
            Horavik(fresh(first))
        with pytest.raises(Boom):
            Horavik.clear_cache(only_keys=[fresh(second), fresh(first)])
        assert Horavik(key) is zone  # found by identity: no comparison
    finally:
        key.armed = False
    # The key before the failing one was removed; the failing one was not.
    assert Horavik(fresh(second)) is not newer
    assert Horavik(fresh(first)) is older
    assert Horavik("UTC") is zone
    key.only_against = None
    key.armed = True
    try:
        Horavik.clear_cache()  # a full clear compares nothing
    finally:
        key.armed = False
    assert Horavik("UTC") is not zone


def test_raising_argument_key(nine_keys: tuple[str, ...]) -> None:
    zones = [Horavik(key) for key in nine_keys[:3]]
    key = RaisingKey(nine_keys[0])
    key.armed = True
    with pytest.raises(Boom):
        Horavik(key)
    with pytest.raises(Boom):
        Horavik.clear_cache(only_keys=[key])
    assert all(Horavik(k) is z for k, z in zip(nine_keys[:3], zones, strict=True))


def clear_all(others: tuple[str, ...]) -> None:
    Horavik.clear_cache()


def clear_others(others: tuple[str, ...]) -> None:
    Horavik.clear_cache(only_keys=others)


def flood(others: tuple[str, ...]) -> None:
    for key in others:
        Horavik(key)


def clear_and_flood(others: tuple[str, ...]) -> None:
    Horavik.clear_cache()
    flood(others)


def clear_own_key(others: tuple[str, ...]) -> None:
    Horavik.clear_cache(only_keys=["UTC"])
    Horavik(others[0])


# What a comparison does, and whether that takes UTC out of the caches.
MEDDLES = [
    (clear_all, True),
    (clear_others, False),
    (flood, False),
    (clear_and_flood, True),
    (clear_own_key, True),
]


@pytest.mark.parametrize(
    ("meddle", "clears_utc"), MEDDLES, ids=[m.__name__ for m, _ in MEDDLES]
)
@pytest.mark.parametrize("operation", ["construct", "clear"])
def test_comparison_that_changes_the_list(
    meddle: Callable[[tuple[str, ...]], None],
    clears_utc: bool,
    operation: str,
    nine_keys: tuple[str, ...],
) -> None:
    calls = 0

    class MeddlingKey(str):
        def __eq__(self, other: object) -> bool:
            nonlocal calls
            calls += 1
            if calls <= 3:  # the comparison with the first nodes only
                meddle(nine_keys)
            return str.__eq__(self, other)

        __hash__ = str.__hash__

    utc = Horavik("UTC")  # at the back of the list, behind five others
    for key in nine_keys[:5]:
        Horavik(key)
    probe = MeddlingKey("UTC")
    if operation == "construct":
        zone = Horavik(probe)
        assert type(zone) is Horavik and zone.key == "UTC"
        assert zone.utcoffset(NOON) == timedelta(0)
        if not clears_utc:
            assert zone is utc
    else:
        Horavik.clear_cache(only_keys=[probe])
        assert Horavik("UTC") is not utc
    assert calls >= 3
    # The list is whole: every key gives one zone, again and again.
    for key in ["UTC", *nine_keys]:
        zone = Horavik(fresh(key))
        assert Horavik(key) is zone and zone.key == key


REENTRANT_RELEASE = """
import weakref
from vantrel.horavik import Horavik

class Key(str):
    __hash__ = str.__hash__

    def __eq__(self, other):
        # Take the other node off the list: the search's snapshot now holds
        # the last reference to its zone.
        Horavik.clear_cache(only_keys=["Etc/GMT+1"])
        return str.__eq__(self, other)

Horavik.clear_cache()
victim = Horavik("Etc/GMT+1")
# Releasing the snapshot frees the victim, whose callback clears the list,
# freeing the node the search matched.
ref = weakref.ref(victim, lambda _: Horavik.clear_cache())
del victim
utc = Horavik("UTC")
{operation}
for key in ["UTC", "Etc/GMT+1", "Etc/GMT+2"]:
    assert Horavik(key) is Horavik(key)
print("intact")
"""


@pytest.mark.parametrize(
    "operation",
    [
        "assert Horavik(Key('UTC')) is utc",
        "Horavik.clear_cache(only_keys=[Key('UTC')])",
    ],
    ids=["construct", "clear"],
)
def test_code_run_by_releasing_the_snapshot(operation: str) -> None:
    script = REENTRANT_RELEASE.format(operation=operation)
    # The debug allocator catches a freed node being touched; a run that
    # chose its own allocator (the sanitizer run) keeps it.
    env = {"PYTHONMALLOC": "debug", **os.environ, "PYTHONFAULTHANDLER": "1"}
    result = subprocess.run(
        [sys.executable, "-c", script],
        capture_output=True,
        text=True,
        env=env,
        timeout=120,
        check=False,
    )
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == "intact"
