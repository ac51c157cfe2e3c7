"""Pickling and copying Horavik zones: by key, keeping whether they were
cached."""

from __future__ import annotations

import copy
import io
import pickle
from collections.abc import Callable, Iterator
from datetime import UTC, datetime, timedelta
from pathlib import Path

import pytest

from vantrel.horavik import Horavik

pytestmark = pytest.mark.usefixtures("clean_caches")

PROTOCOLS = range(pickle.HIGHEST_PROTOCOL + 1)
KEY = "Europe/Berlin"
# Instants on both sides of a change of offset, so that a zone read with the
# wrong data shows it.
INSTANTS = [
    datetime(2021, 1, 15, 12, tzinfo=UTC),
    datetime(2021, 7, 15, 12, tzinfo=UTC),
]


class PickleSub(Horavik):
    """Pickled by reference, so it has to live at module level."""


@pytest.fixture(autouse=True)
def clean_subclass_cache() -> Iterator[None]:
    PickleSub.clear_cache()
    yield
    PickleSub.clear_cache()


def from_file(cls: type[Horavik] = Horavik, key: str | None = None) -> Horavik:
    data = Path("/usr/share/zoneinfo", KEY).read_bytes()
    return cls.from_file(io.BytesIO(data), key=key)


def is_cached(zone: Horavik) -> bool:
    """Whether the zone pickles as one that came through the caches."""
    _, (_, flag) = zone.__reduce__()
    return bool(flag)


def local_times(zone: Horavik) -> list[datetime]:
    return [instant.astimezone(zone) for instant in INSTANTS]


def assert_same_zone_data(a: Horavik, b: Horavik) -> None:
    assert [t.utcoffset() for t in local_times(a)] == [
        t.utcoffset() for t in local_times(b)
    ]
    assert [t.tzname() for t in local_times(a)] == [t.tzname() for t in local_times(b)]


@pytest.mark.parametrize("cls", [Horavik, PickleSub])
def test_reduce_names_the_class_key_and_origin(cls: type[Horavik]) -> None:
    for zone, flag in [(cls(KEY), 1), (cls.no_cache(KEY), 0)]:
        function, args = zone.__reduce__()
        assert function == cls._unpickle  # type: ignore[attr-defined]
        assert function.__self__ is cls
        assert args == (KEY, flag)
        assert type(args[0]) is str


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("cls", [Horavik, PickleSub])
def test_cached_zone_round_trip(cls: type[Horavik], protocol: int) -> None:
    zone = cls(KEY)
    data = pickle.dumps(zone, protocol=protocol)
    assert pickle.loads(data) is zone
    # Once the caches forgot the zone, the pickle gives the cache's new one.
    cls.clear_cache()
    loaded = pickle.loads(data)
    assert loaded is not zone and loaded is cls(KEY)
    assert type(loaded) is cls and is_cached(loaded)
    assert_same_zone_data(loaded, zone)


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize("cls", [Horavik, PickleSub])
def test_uncached_zone_round_trip(cls: type[Horavik], protocol: int) -> None:
    cached = cls(KEY)
    zone = cls.no_cache(KEY)
    loaded = pickle.loads(pickle.dumps(zone, protocol=protocol))
    assert loaded is not zone and loaded is not cached
    assert type(loaded) is cls and loaded.key == KEY and not is_cached(loaded)
    assert cls(KEY) is cached
    assert_same_zone_data(loaded, cached)


@pytest.mark.parametrize("protocol", PROTOCOLS)
def test_aware_datetime_round_trip(protocol: int) -> None:
    zone = Horavik(KEY)
    moments = local_times(zone)
    loaded = pickle.loads(pickle.dumps(moments, protocol=protocol))
    assert loaded == moments
    assert all(moment.tzinfo is zone for moment in loaded)
    assert [m.utcoffset() for m in loaded] == [m.utcoffset() for m in moments]


@pytest.mark.parametrize(
    ("flag", "cached"),
    [
        (0, False),
        (1, True),
        (2, True),
        (255, True),
        (256, False),
        (257, True),
        (-1, True),
        (2**64 + 256, False),
    ],
)
@pytest.mark.parametrize("cls", [Horavik, PickleSub])
def test_unpickle_flag_keeps_its_low_byte(
    cls: type[Horavik], flag: int, cached: bool
) -> None:
    held = cls(KEY)
    zone = cls._unpickle(KEY, flag)  # type: ignore[attr-defined]
    assert type(zone) is cls and zone.key == KEY
    assert (zone is held) is cached
    assert is_cached(zone) is cached


@pytest.mark.parametrize("cls", [Horavik, PickleSub])
def test_unpickle_fills_the_class_cache(cls: type[Horavik]) -> None:
    base = Horavik(KEY) if cls is PickleSub else None
    zone = cls._unpickle(KEY, 1)  # type: ignore[attr-defined]
    assert zone is cls(KEY) and type(zone) is cls
    if base is not None:
        assert zone is not base and Horavik(KEY) is base
        assert dict(PickleSub._weak_cache) == {KEY: zone}  # type: ignore[attr-defined]


@pytest.mark.parametrize(
    "args",
    [(KEY,), (KEY, 1, 1), (KEY, 1.0), (KEY, "1"), (KEY, None)],
    ids=["one", "three", "float", "str", "none"],
)
def test_unpickle_argument_errors(args: tuple[object, ...]) -> None:
    with pytest.raises(TypeError):
        Horavik._unpickle(*args)  # type: ignore[attr-defined]


@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy], ids=["copy", "deepcopy"])
@pytest.mark.parametrize("cls", [Horavik, PickleSub])
def test_copies_are_the_zone_itself(
    cls: type[Horavik], copier: Callable[[object], object]
) -> None:
    # Zones are immutable, so a copy is the zone itself whatever its origin;
    # a zone from a file copies although it does not pickle.
    zones = [cls(KEY), cls.no_cache(KEY), from_file(cls, KEY), from_file(cls, None)]
    for zone in zones:
        assert copier(zone) is zone
        moment = datetime(2021, 7, 1, tzinfo=zone)
        assert copier(moment) == moment and copier(moment).tzinfo is zone  # type: ignore[attr-defined]


def pickler(protocol: int) -> Callable[[Horavik], bytes]:
    return lambda zone: pickle.dumps(zone, protocol=protocol)


FILE_ZONE_ACTIONS: dict[str, Callable[[Horavik], object]] = {
    **{f"pickle-{p}": pickler(p) for p in PROTOCOLS},
    "in-datetime": lambda z: pickle.dumps(datetime(2021, 1, 1, tzinfo=z)),
    "reduce": lambda z: z.__reduce__(),
}


@pytest.mark.parametrize("action", FILE_ZONE_ACTIONS.values(), ids=FILE_ZONE_ACTIONS)
@pytest.mark.parametrize("key", [None, KEY])
@pytest.mark.parametrize("cls", [Horavik, PickleSub])
def test_file_zones_refuse_to_pickle(
    cls: type[Horavik], key: str | None, action: Callable[[Horavik], object]
) -> None:
    zone = from_file(cls, key)
    with pytest.raises(pickle.PicklingError) as raised:
        action(zone)
    assert str(raised.value) == "Cannot pickle a Horavik file from a file stream."
    # The note says which zone, and why it cannot be found again. The pickler
    # of 3.14 on adds notes of its own (what it was serializing).
    notes = [
        note
        for note in raised.value.__notes__
        if note.startswith(f"{zone!r} was read from a file object, so it has no key")
    ]
    assert len(notes) == 1, raised.value.__notes__
    (note,) = notes
    assert "Horavik(key) or Horavik.no_cache(key) pickles by its key" in note
    assert zone.utcoffset(datetime(2021, 7, 1)) == timedelta(hours=2)


# --- the records of a look into a zone ---------------------------------------


@pytest.mark.parametrize("protocol", PROTOCOLS)
@pytest.mark.parametrize(
    "make", [Horavik, Horavik.no_cache], ids=["cached", "no_cache"]
)
def test_transitions_and_states_pickle(
    protocol: int, make: Callable[[str], Horavik]
) -> None:
    zone = make(KEY)
    changes = list(
        zone.transitions(
            datetime(1900, 1, 1, tzinfo=UTC), datetime(2100, 1, 1, tzinfo=UTC)
        )
    )
    assert len(changes) > 100  # listed ones and the rule's
    back = pickle.loads(pickle.dumps(changes, protocol))
    assert back == changes
    assert [(c.wall_before, c.wall_after) for c in back] == [
        (c.wall_before, c.wall_after) for c in changes
    ]
    # Through the caches the zone comes back as itself; by no_cache as a new
    # zone of the key.
    zone_back = back[0].__reduce__()[1][0]
    assert (zone_back is zone) == (make is Horavik) and zone_back.key == KEY
    state = changes[-1].after
    assert pickle.loads(pickle.dumps(state, protocol)) == state
    assert copy.deepcopy(changes[0]) is changes[0]


def test_a_transition_of_a_file_zone_refuses_to_pickle() -> None:
    zone = from_file(Horavik, KEY)
    change = zone.next_transition(datetime(2021, 1, 1, tzinfo=UTC))
    assert change is not None
    with pytest.raises(pickle.PicklingError):
        pickle.dumps(change)
    # Its states are values, and pickle.
    assert pickle.loads(pickle.dumps(change.before)) == change.before


def test_unpickling_checks_the_zone_still_has_the_change() -> None:
    zone = Horavik(KEY)
    change = zone.next_transition(datetime(2021, 1, 1, tzinfo=UTC))
    assert change is not None
    function, args = change.__reduce__()
    assert args[0] is zone and function(*args) == change
    seconds = args[1]
    other = Horavik("America/New_York").next_transition(
        datetime(2021, 1, 1, tzinfo=UTC)
    )
    assert other is not None
    for wrong in (
        (zone, seconds + 1, change.before, change.after),
        (zone, seconds, change.after, change.before),
        (zone, -(2**62), change.before, change.after),
        (Horavik("UTC"), seconds, change.before, change.after),
    ):
        with pytest.raises(
            ValueError, match="the zone's data here have no such change"
        ):
            function(*wrong)
    for bad in ((KEY, seconds, change.before, change.after), (zone, seconds, 1, 2)):
        with pytest.raises(TypeError):
            function(*bad)
    state_function, state_args = change.before.__reduce__()
    assert state_function(*state_args) == change.before
    with pytest.raises(TypeError):
        state_function(3600, 0, "X")  # type: ignore[arg-type]
