"""numpy datetime64 and Arrow timestamps through utcoffsets, to_local and to_utc.

The int64 paths are checked against the scalar queries in test_arrays.py;
here the typed inputs must give the same values in the types, shapes and
nulls their callers expect, Arrow results must reach pyarrow without a
copy, and pyarrow.compute must agree before 2038 (after it, pyarrow ignores
the footer rule).  Each test needs numpy or pyarrow and skips without it.
"""

from __future__ import annotations

import signal
import subprocess
import sys
import threading
from collections.abc import Callable
from datetime import UTC, datetime, timedelta
from typing import Any

import pytest
from optional_imports import import_or_skip
from oracle_support import SYSTEM_ZONEINFO, system_zone, write_summary
from tzif_writer import TimeType, Zone

from vantrel.horavik import Horavik, NonExistentTimeError, _arrow

pytestmark = pytest.mark.skipif(
    not SYSTEM_ZONEINFO.is_dir(), reason="no system zone database"
)

UNITS = ("s", "ms", "us", "ns")
PER_SECOND = {"s": 1, "ms": 10**3, "us": 10**6, "ns": 10**9}
NEW_YORK = "America/New_York"
SEED = 20240310
EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
MISSING = -(2**63)
# Each instant converted alone (the DST periods run over the turn of the
# year), so that a conversion lasts long enough for a signal to find it.
SLOW_ZONE = Zone([TimeType(-18000, False, "EST")], footer="EST5EDT,0/0,J365/25")
# Around the 2024 changes of New York, and a summer day.
AROUND_2024 = [
    int((moment - EPOCH).total_seconds()) + step
    for moment in (
        datetime(2024, 3, 10, 7, tzinfo=UTC),
        datetime(2024, 11, 3, 6, tzinfo=UTC),
        datetime(2024, 7, 1, tzinfo=UTC),
    )
    for step in (-1, 0, 1)
]


@pytest.fixture(scope="module")
def new_york() -> Horavik:
    return system_zone(NEW_YORK)


@pytest.fixture(scope="module")
def np() -> Any:
    return import_or_skip("numpy")


@pytest.fixture(scope="module")
def pa() -> Any:
    return import_or_skip("pyarrow")


def stamps(np: Any, unit: str) -> Any:
    """AROUND_2024 in ``unit``, each one unit late, and NaT: int64."""
    values = np.array(AROUND_2024, dtype=np.int64) * PER_SECOND[unit] + 1
    return np.append(values, np.iinfo(np.int64).min)


# How a test lays out ten values of a 1-D array.
LAYOUTS = {
    "1-D": lambda np, a: a,
    "2-D": lambda np, a: a.reshape(2, 5),
    "Fortran": lambda np, a: np.asfortranarray(a.reshape(5, 2)),
    "strided": lambda np, a: np.repeat(a, 2)[::2],
    "transposed 3-D": lambda np, a: a.reshape(1, 2, 5).transpose(2, 0, 1),
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("unit", UNITS)
def test_datetime64_in_and_out(
    new_york: Horavik, np: Any, unit: str, layout: str
) -> None:
    values = stamps(np, unit)
    given = LAYOUTS[layout](np, values.view(f"M8[{unit}]"))
    flat = given.ravel().view(np.int64)
    local = new_york.to_local(given)
    assert (type(local), local.dtype, local.shape) == (
        np.ndarray,
        given.dtype,
        given.shape,
    )
    assert local.ravel().view(np.int64).tolist() == list(
        new_york.to_local(flat.copy(), unit=unit)
    )
    assert np.isnat(local.ravel()[-1])
    offsets = new_york.utcoffsets(given)
    assert (offsets.dtype, offsets.shape) == (np.dtype("m8[s]"), given.shape)
    expected = new_york.utcoffsets(flat.copy(), unit=unit).tolist()
    assert offsets.ravel()[:-1].astype(np.int64).tolist() == expected[:-1]
    assert np.isnat(offsets.ravel()[-1])
    # The offsets add to the instants as datetime64 arithmetic.
    assert (given + offsets).ravel().tolist() == local.ravel().tolist()
    back = new_york.to_utc(local, ambiguous="earlier")
    assert (back.dtype, back.shape) == (given.dtype, given.shape)
    assert back.ravel().view(np.int64).tolist() == list(
        new_york.to_utc(
            local.ravel().view(np.int64).copy(), unit=unit, ambiguous="earlier"
        )
    )


def test_explicit_unit_must_match(new_york: Horavik, np: Any, pa: Any) -> None:
    moments = stamps(np, "ms").view("M8[ms]")
    assert (
        new_york.to_local(moments, unit="ms").tolist()
        == new_york.to_local(moments).tolist()
    )
    with pytest.raises(ValueError, match=r"unit='s' contradicts .*datetime64\[ms\]"):
        new_york.to_local(moments, unit="s")
    arrow = pa.array(AROUND_2024, pa.timestamp("ms", tz="UTC"))
    with pytest.raises(ValueError, match=r"unit='ns' contradicts .*timestamp\[ms\]"):
        new_york.to_local(arrow, unit="ns")


def test_datetime64_out(new_york: Horavik, np: Any) -> None:
    moments = stamps(np, "us").view("M8[us]")
    fresh = new_york.to_local(moments)
    for out in (
        np.empty(10, "M8[us]"),
        np.empty((2, 5), "M8[us]"),
        np.empty(10, np.int64),
    ):
        assert new_york.to_local(moments, out=out) is out
        assert out.ravel().view(np.int64).tolist() == fresh.view(np.int64).tolist()
    offsets = np.empty(10, "m8[s]")
    assert new_york.utcoffsets(moments, out=offsets) is offsets
    with pytest.raises(TypeError, match="dtype datetime64"):
        new_york.to_local(moments, out=np.empty(10, "M8[ns]"))
    with pytest.raises(TypeError):
        new_york.utcoffsets(moments, out=np.empty(10, np.int32))
    with pytest.raises(ValueError, match="C-contiguous"):
        new_york.to_local(moments, out=np.empty(20, "M8[us]")[::2])
    # In place: each element is read before its result is written.
    copy = moments.copy()
    assert new_york.to_local(copy, out=copy) is copy
    assert copy.tolist() == fresh.tolist()


@pytest.mark.parametrize(
    ("name", "where", "build"),
    [
        ("to_local", "instants[1, 2]", lambda np, a: a.reshape(2, 5)),
        (
            "to_local",
            "instants[3, 1]",
            lambda np, a: np.asfortranarray(a.reshape(5, 2)),
        ),
        ("to_local", "instants[7]", lambda np, a: a),
        ("to_utc", "walls[1, 2]", lambda np, a: a.reshape(2, 5)),
    ],
)
def test_error_names_the_index_of_its_shape(
    new_york: Horavik, np: Any, name: str, where: str, build: Any
) -> None:
    values = np.array([*AROUND_2024, 0], dtype=np.int64)
    values[7] = 2**62  # far past the year 9999
    given = build(np, values.view("M8[s]"))
    with pytest.raises(ValueError) as raised:
        getattr(new_york, name)(given)
    assert f"{where} = {2**62}" in str(raised.value), raised.value


def test_wall_refused_in_2d_names_its_index(new_york: Horavik, np: Any) -> None:
    walls = np.full((2, 3), "2024-07-01T12:00", dtype="M8[s]")
    walls[1, 1] = np.datetime64("2024-03-10T02:30", "s")
    with pytest.raises(NonExistentTimeError, match=r"walls\[1, 1\]"):
        new_york.to_utc(walls)


# --- Arrow -------------------------------------------------------------------


def arrow_instants(pa: Any, unit: str, zone: str = "UTC") -> Any:
    """AROUND_2024 and two nulls, sliced so that the array has an offset."""
    values = [v * PER_SECOND[unit] + 1 for v in AROUND_2024]
    padded = [0, *values[:4], None, *values[4:], None]
    return pa.array(padded, pa.timestamp(unit, tz=zone))[1:]


@pytest.mark.parametrize("zone", ["UTC", "Asia/Tokyo", "+05:30"])
@pytest.mark.parametrize("unit", UNITS)
def test_arrow_to_local_and_back(
    new_york: Horavik, pa: Any, np: Any, unit: str, zone: str
) -> None:
    given = arrow_instants(pa, unit, zone)
    local = pa.array(new_york.to_local(given))
    assert local.type == pa.timestamp(unit)
    assert local.is_null().to_pylist() == given.is_null().to_pylist()
    plain = np.array(
        [v if v is not None else -(2**63) for v in given.cast(pa.int64()).to_pylist()]
    )
    expected = [
        None if v == -(2**63) else v for v in new_york.to_local(plain, unit=unit)
    ]
    assert local.cast(pa.int64()).to_pylist() == expected
    offsets = pa.array(new_york.utcoffsets(given))
    assert offsets.type == pa.duration("s")
    assert offsets.is_null().to_pylist() == given.is_null().to_pylist()
    back = pa.array(new_york.to_utc(local, ambiguous="earlier"))
    assert back.type == pa.timestamp(unit, tz="UTC")
    walls = np.array([-(2**63) if v is None else v for v in expected])
    returned = new_york.to_utc(walls, unit=unit, ambiguous="earlier").tolist()
    expected = [None if v == -(2**63) else v for v in returned]
    assert back.cast(pa.int64()).to_pylist() == expected


def test_arrow_streams_keep_their_chunks(new_york: Horavik, pa: Any) -> None:
    chunks = [
        arrow_instants(pa, "us")[:4],
        arrow_instants(pa, "us")[4:],
        pa.array([], pa.timestamp("us", tz="UTC")),
    ]
    column = pa.chunked_array(chunks)
    result = new_york.to_local(column)
    assert not hasattr(result, "__arrow_c_array__")
    got = pa.chunked_array(result)
    assert [len(c) for c in got.chunks] == [len(c) for c in chunks]
    whole = pa.array(new_york.to_local(pa.concat_arrays(chunks)))
    assert got.combine_chunks() == whole
    assert len(result) == len(column) and "timestamp[us]" in repr(result)
    # An error names the index in the whole stream.
    stamp = pa.timestamp("s", "UTC")
    bad = pa.chunked_array([pa.array([0] * 5, stamp), pa.array([0, 2**62], stamp)])
    with pytest.raises(ValueError, match=r"instants\[6\]"):
        new_york.to_local(bad)


def test_arrow_missing_results_are_null(new_york: Horavik, pa: Any) -> None:
    walls = pa.array(
        [datetime(2024, 3, 10, 2, 30), None, datetime(2024, 7, 1)], pa.timestamp("s")
    )
    got = pa.array(new_york.to_utc(walls, nonexistent="NaT"))
    assert got.null_count == 2
    assert got.to_pylist()[2] == datetime(2024, 7, 1, 4, tzinfo=UTC)


# Longer than a block of the pass over a chunk with nulls, and a result
# large enough for its buffer to be laid on huge pages.
LONG_ARROW = 600_001


@pytest.mark.parametrize("with_nulls", [False, True], ids=["no nulls", "nulls"])
def test_long_arrow_arrays_match_the_numpy_path(
    new_york: Horavik, pa: Any, np: Any, with_nulls: bool
) -> None:
    """Values and nulls as the numpy path gives them, over many blocks, with
    the chunk's offset off a byte of the validity bits; a valid int64
    minimum passes through as numpy's NaT does."""
    rng = np.random.default_rng(SEED)
    seconds = rng.integers(0, 2**31, LONG_ARROW + 3, dtype=np.int64)
    seconds[[7, 4099, LONG_ARROW]] = MISSING
    nulls = rng.random(LONG_ARROW + 3) < 0.01 if with_nulls else None
    given = pa.array(seconds, pa.timestamp("s", tz="UTC"), mask=nulls)[3:]
    plain = np.where(nulls, MISSING, seconds)[3:] if with_nulls else seconds[3:]
    valid = ~nulls[3:] if with_nulls else np.ones(LONG_ARROW, dtype=bool)
    local = pa.array(new_york.to_local(given))
    expected = new_york.to_local(plain)
    assert np.array_equal(local.is_valid().to_numpy(zero_copy_only=False), valid)
    assert np.array_equal(
        local.cast(pa.int64()).fill_null(MISSING).to_numpy(), expected
    )
    offsets = pa.array(new_york.utcoffsets(given))
    assert np.array_equal(offsets.is_valid().to_numpy(zero_copy_only=False), valid)
    walls = pa.array(np.where(valid, expected, 0), pa.timestamp("s"), mask=~valid)
    # NaT answers are nulls as well as the input's nulls.
    back = pa.array(new_york.to_utc(walls, ambiguous="NaT", nonexistent="NaT"))
    answers = new_york.to_utc(
        np.where(valid, expected, MISSING), ambiguous="NaT", nonexistent="NaT"
    )
    assert back.null_count == np.count_nonzero(answers == MISSING)
    assert np.array_equal(back.cast(pa.int64()).fill_null(MISSING).to_numpy(), answers)


def test_a_signal_stops_an_arrow_conversion(
    pa: Any, np: Any, monkeypatch: pytest.MonkeyPatch
) -> None:
    """Ctrl-C stops a conversion of an Arrow array within its pass: no
    result is made."""
    zone = Horavik.from_file(SLOW_ZONE.file())
    seconds = np.arange(0, 1000 * 2**22, 1000, dtype=np.int64)
    instants = pa.array(seconds, pa.timestamp("s", tz="UTC"))
    made: list[object] = []
    monkeypatch.setattr(_arrow, "result", lambda *args: made.append(args))
    started = threading.Event()

    def interrupt() -> None:
        # This thread runs once the main thread lets go of the lock: in the pass.
        started.wait()
        signal.pthread_kill(threading.main_thread().ident or 0, signal.SIGINT)

    signaller = threading.Thread(target=interrupt)
    signaller.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            started.set()
            zone.to_local(instants)
    finally:
        signaller.join()
    assert not made, "converted to the end: the interrupt waited for it"


def test_arrow_results_are_shared_not_copied(new_york: Horavik, pa: Any) -> None:
    result = new_york.to_local(arrow_instants(pa, "us"))
    first, second = pa.array(result), pa.array(result)
    assert first.buffers()[1].address == second.buffers()[1].address
    streamed = pa.chunked_array(result)
    assert streamed.chunks[0].buffers()[1].address == first.buffers()[1].address
    del result
    # The buffers live as long as any consumer holds them.
    assert first.to_pylist() == second.to_pylist() == streamed.to_pylist()


@pytest.mark.parametrize(
    ("call", "given", "error", "words"),
    [
        (
            "to_local",
            lambda pa: pa.array([1], pa.timestamp("s")),
            TypeError,
            "without one",
        ),
        (
            "utcoffsets",
            lambda pa: pa.array([1], pa.timestamp("s")),
            TypeError,
            "without",
        ),
        (
            "to_utc",
            lambda pa: pa.array([1], pa.timestamp("s", "UTC")),
            TypeError,
            "tz=UTC",
        ),
        ("to_local", lambda pa: pa.array([1], pa.int64()), TypeError, "format 'l'"),
        ("to_local", lambda pa: pa.array([1], pa.date64()), TypeError, "format 'tdm'"),
        (
            "to_local",
            lambda pa: pa.array([1], pa.timestamp("s", "UTC")).dictionary_encode(),
            TypeError,
            "timestamp array",
        ),
    ],
)
def test_arrow_refused(
    new_york: Horavik, pa: Any, call: str, given: Any, error: type, words: str
) -> None:
    with pytest.raises(error, match=words):
        getattr(new_york, call)(given(pa))


class SwappedCapsules:
    """An Arrow producer whose pair of capsules is the wrong way round."""

    def __init__(self, pa: Any) -> None:
        self.array = pa.array([1], pa.timestamp("s", "UTC"))

    def __arrow_c_array__(self, requested_schema: object = None) -> tuple[Any, Any]:
        schema, array = self.array.__arrow_c_array__()
        return array, schema


class SchemaForStream:
    """An Arrow stream producer that gives a schema capsule instead."""

    def __init__(self, pa: Any) -> None:
        self.array = pa.array([1], pa.timestamp("s", "UTC"))

    def __arrow_c_stream__(self, requested_schema: object = None) -> object:
        return self.array.__arrow_c_array__()[0]


@pytest.mark.parametrize(
    ("producer", "message"),
    [
        (
            SwappedCapsules,
            "to_local(): instants.__arrow_c_array__() must give a capsule named"
            " 'arrow_schema', not one named 'arrow_array'",
        ),
        (
            SchemaForStream,
            "to_local(): instants.__arrow_c_stream__() must give a capsule named"
            " 'arrow_array_stream', not one named 'arrow_schema'",
        ),
    ],
)
def test_a_capsule_of_the_wrong_name_is_named(
    new_york: Horavik, pa: Any, producer: Callable[[Any], object], message: str
) -> None:
    with pytest.raises(TypeError) as raised:
        new_york.to_local(producer(pa))
    assert str(raised.value) == message


def test_arrow_out_refused(new_york: Horavik, pa: Any, np: Any) -> None:
    with pytest.raises(TypeError, match="out"):
        new_york.to_local(arrow_instants(pa, "s"), out=np.empty(10, np.int64))


# Zones with DST rules that changed over the years, in both hemispheres.
ZONES = (
    NEW_YORK,
    "Europe/Dublin",
    "Australia/Lord_Howe",
    "America/Sao_Paulo",
    "Asia/Gaza",
    "Africa/Casablanca",
    "Pacific/Chatham",
)
PYARROW_SPAN = (datetime(1970, 1, 1, tzinfo=UTC), datetime(2037, 1, 1, tzinfo=UTC))


def test_pyarrow_compute_agrees_before_2038(
    pa: Any, np: Any, request: pytest.FixtureRequest
) -> None:
    """pyarrow.compute's local_timestamp and assume_timezone, which read the
    same system files, on random instants and on every change +-1 s, and a
    sample of the results against the scalar queries."""
    pc = import_or_skip("pyarrow.compute")
    rng = np.random.default_rng(SEED)
    low, high = ((m - EPOCH) // timedelta(seconds=1) for m in PYARROW_SPAN)
    compared = sampled = 0
    for key in ZONES:
        zone = system_zone(key)
        changes = [
            (t.instant - EPOCH) // timedelta(seconds=1)
            for t in zone.transitions(*PYARROW_SPAN)
        ]
        edges = (np.array(changes, dtype=np.int64)[:, None] + [-1, 0, 1]).ravel()
        instants = np.concatenate([rng.integers(low, high, 100_000), edges])
        stamped = pa.array(instants, pa.timestamp("s", tz="UTC"))
        local = pa.array(zone.to_local(stamped))
        theirs = pc.local_timestamp(stamped.cast(pa.timestamp("s", tz=key)))
        assert local.equals(theirs), key
        for ours, pair in (
            (("earlier", "shift_backward"), "earliest"),
            (("later", "shift_forward"), "latest"),
        ):
            back = pa.array(zone.to_utc(local, ambiguous=ours[0], nonexistent=ours[1]))
            expected = pc.assume_timezone(local, key, ambiguous=pair, nonexistent=pair)
            assert back.equals(expected.cast(pa.timestamp("s", tz="UTC"))), (key, pair)
        compared += 3 * len(instants)
        every = instants[::97].tolist()
        walls = local.cast(pa.int64()).to_pylist()[::97]
        for instant, wall in zip(every, walls, strict=True):
            moment = (EPOCH + timedelta(seconds=instant)).astimezone(zone)
            assert wall == instant + moment.utcoffset() // timedelta(seconds=1)
        sampled += len(every)
    write_summary(
        request.config,
        [
            f"arrow vs pyarrow.compute: {len(ZONES)} zones, {compared} elements equal;"
            f" {sampled} of them against the scalar queries, equal"
        ],
    )


# --- What the optional packages bring with them ------------------------------


def run_isolated(code: str) -> str:
    done = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_numpy_is_not_imported_for_buffers() -> None:
    out = run_isolated(
        "import array, sys\n"
        "from vantrel.horavik import Horavik\n"
        "zone = Horavik('America/New_York')\n"
        "zone.to_local(array.array('q', [0, 1]))\n"
        "zone.to_utc(memoryview(array.array('q', [0])))\n"
        "print('numpy' in sys.modules)\n"
    )
    assert out.split() == ["False"]


# Other zone code shows itself by what it defines: a tzinfo class. The check
# names no package, so that it finds whatever a new release brings in.
FIND_TZINFO_CLASSES = """
import datetime, sys
stacks = {stacks!r}
before = set(sys.modules)
for name in {modules!r}:
    __import__(name)
found = set()
for name in set(sys.modules) - before:
    module = sys.modules[name]
    if module is None or name.partition(".")[0] in stacks:
        continue
    for value in list(vars(module).values()):
        if (isinstance(value, type) and issubclass(value, datetime.tzinfo)
                and value.__module__ not in ("datetime", "_datetime")):
            found.add(f"{{value.__module__}}.{{value.__qualname__}}")
print(sorted(found))
"""


@pytest.mark.parametrize(
    "modules",
    [("pyarrow", "pyarrow.compute"), ("dask", "dask.array", "distributed")],
    ids=["pyarrow", "dask"],
)
def test_test_dependencies_load_no_other_zone_code(modules: tuple[str, ...]) -> None:
    for module in modules:
        import_or_skip(module)
    stacks = sorted({module.partition(".")[0] for module in modules})
    out = run_isolated(FIND_TZINFO_CLASSES.format(stacks=stacks, modules=modules))
    assert out.strip() == "[]"
