"""Repeated construction, queries, clearing, pickling and failures must not
leave memory or references behind."""

from __future__ import annotations

import array
import copy
import gc
import io
import pickle
import sys
import weakref
from collections.abc import Callable
from datetime import UTC, datetime, timedelta
from pathlib import Path
from typing import IO

import pytest
from optional_imports import import_or_skip
from tzif_writer import TimeType, Zone

from vantrel.horavik import Horavik, HoravikNotFoundError, _common, _tzpath

pytestmark = pytest.mark.usefixtures("clean_caches")

ROUNDS = 2000
WARM_UP = 200
# Blocks the interpreter may gain or lose for reasons of its own (free lists,
# method caches) over a measurement; a leak of one block a round is far more.
NOISE = 100
ATTEMPTS = 3

BERLIN = Path("/usr/share/zoneinfo/Europe/Berlin").read_bytes()
GOOD = Zone([TimeType(3600, False, "ONE")], (), "ONE-1").to_bytes()
MALFORMED = [
    b"",
    b"not a zone file",
    b"TZif",
    b"TZif9" + bytes(40),
    GOOD[:30],
    GOOD[:-8],
    BERLIN[: len(BERLIN) // 2],
]


class LeakSub(Horavik):
    pass


def settle() -> None:
    Horavik.clear_cache()
    LeakSub.clear_cache()
    gc.collect()


def expect(
    error: type[BaseException],
    call: Callable[..., object],
    *args: object,
    **kwargs: object,
) -> None:
    try:
        call(*args, **kwargs)
    except error:
        return
    raise AssertionError(f"{call!r}{args!r} did not raise {error.__name__}")


def total_refs() -> int:
    """The interpreter's count of all references: a debug build's alone has
    it (``sys.gettotalrefcount``); elsewhere the blocks and the watched
    objects' counts are the measure."""
    counter: Callable[[], int] | None = getattr(sys, "gettotalrefcount", None)
    return 0 if counter is None else counter()


def assert_flat(one_round: Callable[[], None], watched: list[object]) -> None:
    """Run ``one_round`` many times and check that neither the allocated
    blocks, nor the reference counts of ``watched`` grew, nor (on a debug
    build) the interpreter's total reference count moved.

    The interpreter settles some of its own caches only after the warm-up,
    so a measurement that grew is repeated, as CPython's own leak hunt
    does: a real leak grows on every attempt, by about its size times
    ROUNDS."""
    for _ in range(WARM_UP):
        one_round()
    settle()
    growth: list[tuple[int, int]] = []
    for _ in range(ATTEMPTS):
        refs_before = [sys.getrefcount(obj) for obj in watched]
        blocks_before = sys.getallocatedblocks()
        total_before = total_refs()
        for _ in range(ROUNDS):
            one_round()
        settle()
        growth.append(
            (sys.getallocatedblocks() - blocks_before, total_refs() - total_before)
        )
        assert [sys.getrefcount(obj) for obj in watched] == refs_before
        blocks, total = growth[-1]
        # A total that fell counts too: decrements it never saw as
        # increments, from a reference released twice or an extension built
        # without the interpreter's debug accounting.
        if blocks < NOISE and abs(total) < NOISE:
            return
    pytest.fail(
        f"(allocated blocks, total references) changed by {growth} over {ROUNDS} rounds"
    )


def test_construct_query_clear_and_pickle() -> None:
    key = "".join(["Europe/", "Berlin"])  # a key object of this test's own
    other = "".join(["Etc/", "GMT+5"])
    moment = datetime(2021, 3, 28, 1, 30, tzinfo=UTC)
    naive = datetime(2021, 10, 31, 2, 30)
    uncached = Horavik.no_cache(key)
    data = io.BytesIO(BERLIN)

    def one_round() -> None:
        for zone in (Horavik(key), LeakSub(key), uncached):
            zone.utcoffset(naive)
            zone.dst(naive)
            zone.tzname(naive)
            zone.utcoffset(None)
            local = moment.astimezone(zone)
            local.utcoffset()
            local.replace(fold=1).dst()
            local.astimezone(UTC)
            zone.fromutc(local + timedelta(hours=7))
            assert pickle.loads(pickle.dumps(zone)).key == key
            copy.copy(zone)
            copy.deepcopy(zone)
            pickle.loads(pickle.dumps(local))
        Horavik(other)
        Horavik._unpickle(key, 0)  # type: ignore[attr-defined]
        Horavik._unpickle(key, 1)  # type: ignore[attr-defined]
        data.seek(0)
        Horavik.from_file(data, key=key).utcoffset(naive)
        Horavik.clear_cache(only_keys=[key])
        LeakSub.clear_cache(only_keys=(k for k in [key, other]))
        Horavik(key)
        Horavik.clear_cache()

    assert_flat(one_round, [key, other, moment, naive, uncached, LeakSub])


def test_looking_into_a_zone() -> None:
    zone = Horavik.no_cache("".join(["America/", "New_York"]))
    start = datetime(2020, 1, 1, tzinfo=UTC)
    end = datetime(2060, 1, 1, tzinfo=UTC)
    gap = datetime(2024, 3, 10, 2, 30)
    repeat = datetime(2024, 11, 3, 1, 30)

    def one_round() -> None:
        changes = list(zone.transitions(start, end))
        first = changes[0]
        sides = (first.before, first.after, first.wall_before, first.wall_after)
        assert first.instant < changes[1].instant and len(sides) == 4
        assert repr(first) and str(first.before) and first != changes[1]
        hash(first)
        assert zone.next_transition(start) == first
        zone.previous_transition(end)
        zone.is_ambiguous(repeat), zone.is_nonexistent(gap)
        zone.is_ambiguous(repeat.replace(tzinfo=zone))
        for choice in ("earlier", "later", "shift_forward", "shift_backward"):
            zone.resolve(gap, nonexistent=choice)
            zone.resolve(repeat, ambiguous="later", nonexistent=choice)
        for choice in ("earlier", "later"):
            zone.resolve(repeat, ambiguous=choice)
            zone.resolve(gap, ambiguous=choice, nonexistent="later")
        zone.resolve(start.replace(tzinfo=None))
        expect(ValueError, zone.resolve, gap)
        expect(ValueError, zone.resolve, repeat)
        expect(ValueError, zone.resolve, gap, nonexistent="nearest")
        expect(ValueError, zone.resolve, repeat, ambiguous="nearest")
        expect(ValueError, zone.resolve, gap, nonexistent=1)
        expect(ValueError, zone.resolve, start)
        expect(TypeError, zone.resolve, "2024-03-10")
        expect(TypeError, zone.next_transition, gap)
        expect(TypeError, zone.previous_transition, gap)
        expect(TypeError, zone.transitions, start, "end")
        expect(ValueError, zone.is_ambiguous, start)
        expect(ValueError, zone.is_nonexistent, start)
        rule = zone.rule
        assert rule is not None and rule.start is not None
        assert None not in (
            rule.std_abbr,
            rule.std_offset,
            rule.dst_abbr,
            rule.dst_offset,
        )
        assert rule.start.kind and rule.end is not None and rule.end.time
        assert rule == zone.rule and hash(rule) and repr(rule.start)
        assert first.before == first.before and hash(first.after)
        state = first.after
        assert None not in (state.utcoffset, state.dst, state.tzname)
        assert pickle.loads(pickle.dumps(first)) == first
        assert pickle.loads(pickle.dumps(first.after)) == first.after
        unpickle, (_, seconds, before, after) = first.__reduce__()
        expect(ValueError, unpickle, zone, seconds + 1, before, after)

    assert_flat(one_round, [zone, start, end, gap, repeat])


def test_whole_arrays() -> None:
    zone = Horavik.no_cache("".join(["America/", "New_York"]))
    instants = array.array("q", range(1_700_000_000, 1_800_000_000, 997_000))
    walls = array.array("q", [1_710_037_800, 1_730_611_800, 0, -(2**63)])
    into = array.array("q", bytes(8 * len(instants)))
    offsets = array.array("i", bytes(4 * len(instants)))
    floats = array.array("d", [0.0])

    def one_round() -> None:
        zone.utcoffsets(instants)
        zone.utcoffsets(instants, unit="us", out=offsets)
        zone.to_local(instants)
        zone.to_local(instants, unit="ms", out=into)
        for ambiguous in ("earlier", "later", "NaT"):
            zone.to_utc(walls, ambiguous=ambiguous, nonexistent="NaT")
        for nonexistent in ("earlier", "later", "shift_forward", "shift_backward"):
            zone.to_utc(walls, ambiguous="earlier", nonexistent=nonexistent)
        zone.to_utc(instants, unit="ns", out=into)
        expect(ValueError, zone.to_utc, walls)
        expect(ValueError, zone.to_utc, walls, ambiguous="later")
        expect(ValueError, zone.to_utc, walls, ambiguous="nearest")
        expect(ValueError, zone.utcoffsets, instants, unit="fortnight")
        expect(TypeError, zone.utcoffsets, "instants")
        expect(TypeError, zone.to_local, floats)
        expect(TypeError, zone.to_utc, floats)
        expect(ValueError, zone.to_local, instants, out=walls)
        expect(ValueError, zone.to_local, array.array("q", [2**62]))

    assert_flat(one_round, [zone, instants, walls, into, offsets, floats])


def test_typed_arrays() -> None:
    np = import_or_skip("numpy")
    pa = import_or_skip("pyarrow")
    zone = Horavik.no_cache("".join(["America/", "New_York"]))
    moments = np.arange(1_700_000_000, 1_700_100_000, 997).astype("M8[s]")
    grid = moments[:100].reshape(10, 10).T
    stamp = pa.timestamp("s", tz="UTC")
    stamps = pa.array([1_700_000_000, None, 1_710_054_000], stamp)
    chunks = pa.chunked_array([stamps, stamps[1:]])
    bad = pa.array([0, 2**62], stamp)

    def one_round() -> None:
        zone.to_local(moments)
        zone.utcoffsets(grid)
        zone.to_utc(zone.to_local(grid), ambiguous="later")
        pa.array(zone.to_local(stamps))
        pa.chunked_array(zone.utcoffsets(chunks))
        # Exported but never consumed: the capsules release what they hold.
        result = zone.to_local(stamps)
        result.__arrow_c_array__()
        result.__arrow_c_stream__()
        expect(ValueError, zone.to_local, moments, unit="ms")
        expect(ValueError, zone.to_local, bad)
        expect(TypeError, zone.to_utc, stamps)

    assert_flat(one_round, [zone, moments, grid, stamps, chunks, bad])


def test_failures() -> None:
    unknown = "".join(["Not/", "A_Zone"])
    escaping = "".join(["../", "etc/passwd"])
    not_str = b"".join([b"U", b"TC"])
    zone = Horavik.no_cache("".join(["Europe/", "Berlin"]))
    moment = datetime(2021, 7, 1, 12)
    elsewhere = moment.replace(tzinfo=UTC)
    files = [io.BytesIO(data) for data in MALFORMED]
    file_zone = Horavik.from_file(io.BytesIO(GOOD))

    def one_round() -> None:
        for cls in (Horavik, LeakSub):
            expect(HoravikNotFoundError, cls, unknown)
            expect(HoravikNotFoundError, cls.no_cache, unknown)
            expect(ValueError, cls, escaping)
            expect(ValueError, cls.no_cache, escaping)
            expect(TypeError, cls, not_str)
            expect(TypeError, cls, [unknown])
            expect(TypeError, cls.no_cache, not_str)
            expect(HoravikNotFoundError, cls._unpickle, unknown, 1)  # type: ignore[attr-defined]
            expect(ValueError, cls._unpickle, escaping, 0)  # type: ignore[attr-defined]
            expect(TypeError, cls._unpickle, unknown, "1")  # type: ignore[attr-defined]
        for file in files:
            file.seek(0)
            expect(ValueError, Horavik.from_file, file)
        expect(TypeError, Horavik.from_file, moment)
        expect(TypeError, Horavik.from_file, unknown)
        expect(TypeError, Horavik.from_file, GOOD)
        expect(TypeError, zone.fromutc, unknown)
        expect(ValueError, zone.fromutc, moment)
        expect(ValueError, zone.fromutc, elsewhere)
        expect(TypeError, zone.utcoffset, unknown)
        expect(TypeError, zone.dst, 5)
        expect(TypeError, zone.tzname, not_str)
        expect(pickle.PicklingError, pickle.dumps, file_zone)
        expect(pickle.PicklingError, pickle.dumps, moment.replace(tzinfo=file_zone))
        expect(TypeError, Horavik.clear_cache, only_keys=unknown)
        expect(TypeError, Horavik.clear_cache, [unknown])
        expect(TypeError, Horavik.clear_cache, only_keys=5)

    assert_flat(
        one_round,
        [unknown, escaping, not_str, zone, moment, elsewhere, file_zone, *files],
    )


def test_keys_of_files_that_are_not_zones(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    (tmp_path / "Text").write_bytes(b"not a zone file")
    (tmp_path / "Damaged").write_bytes(GOOD[:30])
    monkeypatch.setattr(_tzpath, "TZPATH", (str(tmp_path),))

    # Keys on no path go to the tzdata package: a file of it with a name,
    # and a stream without one.
    def packaged(key: str) -> IO[bytes]:
        if key.startswith("Named"):
            return open(tmp_path / "Text", "rb")  # the core closes what it is given
        return io.BytesIO(GOOD[:30])

    monkeypatch.setattr(_common, "load_tzdata", packaged)
    not_tzif = "".join(["Te", "xt"])
    damaged = "".join(["Dam", "aged"])
    named = "".join(["Na", "med"])
    stream = "".join(["Str", "eam"])

    def one_round() -> None:
        for cls in (Horavik, LeakSub):
            expect(HoravikNotFoundError, cls, not_tzif)
            expect(HoravikNotFoundError, cls.no_cache, named)
            expect(HoravikNotFoundError, cls._unpickle, not_tzif, 0)  # type: ignore[attr-defined]
            expect(ValueError, cls, damaged)
            expect(ValueError, cls.no_cache, stream)
            expect(ValueError, cls._unpickle, damaged, 1)  # type: ignore[attr-defined]

    assert_flat(one_round, [not_tzif, damaged, named, stream, packaged])


class Label:
    """A key label that can hold on to its zone."""

    zone: Horavik | None = None


@pytest.mark.parametrize("cls", [Horavik, LeakSub], ids=["base", "subclass"])
@pytest.mark.parametrize("key_type", [list, Label])
def test_a_key_that_refers_to_its_zone_is_collected(
    cls: type[Horavik], key_type: type[object]
) -> None:
    # from_file takes any object as its key label, one that refers back to
    # the zone among them; the collector must free both.
    data = Zone([TimeType(3600, False, "CET")], footer=b"CET-1").to_bytes()
    key = key_type()
    zone = cls.from_file(io.BytesIO(data), key=key)
    if isinstance(key, list):
        key.append(zone)
    else:
        setattr(key, "zone", zone)  # noqa: B010
    ref = weakref.ref(zone)
    del zone, key
    gc.collect()
    assert ref() is None


def test_a_key_that_holds_a_transition_of_its_zone_is_collected() -> None:
    # A transition holds its zone, so a key holding a transition closes a
    # cycle through the zone too.
    data = Zone(
        [TimeType(0, False, "LMT"), TimeType(3600, False, "CET")],
        [(0, 1)],
        footer=b"CET-1",
    ).to_bytes()
    key: list[object] = []
    zone = Horavik.from_file(io.BytesIO(data), key=key)
    key.append(next(zone.transitions()))
    ref = weakref.ref(zone)
    del zone, key
    gc.collect()
    assert ref() is None


def test_tz_strings_and_the_local_zone(monkeypatch: pytest.MonkeyPatch) -> None:
    from vantrel.horavik import _local_zone

    rule = "".join(["EST5EDT,", "M3.2.0,M11.1.0"])
    bad = "".join(["EST5EDT,", "M13.2.0,M11.1.0"])
    label = "".join(["My/", "Rule"])
    naive = datetime(2021, 7, 1, 12)
    monkeypatch.setenv("TZ", "UTC")
    _local_zone.reset_local_zone()

    def one_round() -> None:
        zone = Horavik.from_tz_string(rule, key=label)
        zone.utcoffset(naive)
        repr(Horavik.from_tz_string(rule))
        assert pickle.loads(pickle.dumps(zone)).key == label
        expect(ValueError, Horavik.from_tz_string, bad)
        expect(TypeError, Horavik.from_tz_string, rule, key=5)
        # A kept answer, then one found afresh.
        _local_zone.local_zone()
        _local_zone.reset_local_zone()
        _local_zone.local_zone()

    try:
        assert_flat(one_round, [rule, bad, label, naive])
    finally:
        monkeypatch.undo()
        _local_zone.reset_local_zone()
