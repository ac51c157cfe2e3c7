"""Whole-array conversions against copying the array, and against a Python loop.

Run as ``python bench/bench_arrays.py [--quick] [--json]`` with the package
and numpy installed.  The ratio of a row is the median, over the rounds, of
its time in a round divided by its reference's time in the same round, with
the interquartile range of those per-round ratios (see ``_timing``).  Times
are per element.

* ``zone.to_local``, ``zone.to_utc`` and ``zone.utcoffsets`` of America/New_York
  over 10**6 instants in seconds spread over 1970 to 2037 (the listed
  regime), sorted and shuffled, against ``numpy.copy`` of the same int64
  array: the least any pass over the array costs.  ``to_utc`` converts the
  wall times ``to_local`` gives for the sorted instants.  In ns too, and over
  instants of 2040 to 2100 (the rule regime), for reference.
* The same in no order: ``to_utc`` of the shuffled instants' wall times
  against ``to_local`` of those instants, and ``to_local`` of shuffled
  instants of the rule regime against those of the listed one: no order or
  regime should cost much more than another.
* A zone of 10**6 transitions (written here, one every two hours): ``to_local``
  of 10**3 and of 10**6 sorted instants over its span against the scalar
  query doing the same per element, ``zone.fromutc``: per element the array
  never costs more than a search of the zone alone.
* Where pyarrow is installed, ``to_local`` and ``to_utc`` against
  ``pyarrow.compute.local_timestamp`` and ``assume_timezone`` (which read
  the same system zone file) over 10**6 and 10**7 instants of 1970 to 2037,
  sorted and shuffled, in ns and us, each returning a fresh array.
* Near the machine's limit: ``to_local(a, out=)`` of sorted instants against
  the fused ``numpy.add(a, hour, out=)`` on the same arrays, 10**6 (in cache)
  and 10**7 (in memory); shuffled ``to_local(a, out=)`` of 10**6 instants in
  each unit over 1970-2037 and over 1970-2100 (rule years included) against
  the same instants sorted (the value column gives ns per element), and
  ``to_utc`` of their wall times against that ``to_local``.
* A per-element Python loop doing what ``to_local`` does, over 10**4 of the
  sorted instants; its ratio to ``to_local`` is the speed-up of the array.
* The result made by the call against ``out=`` plus a copy, over 10**7 sorted
  instants (10**5 with ``--quick``): a numpy input gives a new ndarray, an
  ``array.array`` input a new ``array.array``; making either must cost no
  more than copying the array once.
* Four threads converting four arrays at once against one thread converting
  them one after another, each into an ``out`` buffer of its own: how much
  releasing the interpreter lock buys.
* Under real workloads (``_array_workloads``): beside a busy Python thread,
  from Arrow against numpy, over dask's threaded scheduler, and how soon a
  SIGINT stops a conversion.
"""

from __future__ import annotations

import array
import importlib
import io
import os
import struct
from concurrent.futures import ThreadPoolExecutor
from datetime import UTC, datetime, timedelta
from typing import Any, Literal

import _array_workloads
import _timing
import numpy as np

from vantrel.horavik import Horavik

KEY = "America/New_York"
SIZE = 10**6
QUICK_SIZE = 10**4
LOOP_SIZE = 10**4
RESULT_SIZE = 10**7
QUICK_RESULT_SIZE = 10**5
RESULT_GOAL = 1.3
THREADS = 4
SEED = 20240310
LISTED_SPAN = (1970, 2037)
RULE_SPAN = (2040, 2100)

SORTED_GOAL = 4.0
SHUFFLED_GOAL = 15.0
TO_UTC_GOAL = 6.0
SHUFFLED_TO_UTC_GOAL = 1.5
RULE_GOAL = 1.2
MANY_GOAL = 1.0
PYARROW_GOAL = 0.5
FUSED_IN_CACHE_GOAL = 2.0
FUSED_IN_MEMORY_GOAL = 1.2
SHUFFLED_UTC_GOAL = 1.3
NEAR_LIMIT_SIZES = (10**6, 10**7)
QUICK_NEAR_LIMIT_SIZES = (10**4, 10**5)
NEAR_LIMIT_SPANS = ((1970, 2037), (1970, 2100))
NEAR_LIMIT_UNITS: tuple[tuple[Literal["s", "ms", "us", "ns"], int], ...] = (
    ("s", 1),
    ("ms", 10**3),
    ("us", 10**6),
    ("ns", 10**9),
)

# The zone of many transitions: one every two hours from 1970 on.
MANY_TRANSITIONS = 10**6
QUICK_MANY_TRANSITIONS = 10**4
MANY_STEP = 7200
MANY_SIZES = (10**3, 10**6)
QUICK_MANY_SIZES = (10**2, 10**3)
PYARROW_SIZES = (10**6, 10**7)
QUICK_PYARROW_SIZES = (10**3, 10**4)
PYARROW_UNITS: tuple[tuple[Literal["ns", "us"], int], ...] = (
    ("ns", 10**9),
    ("us", 10**6),
)

EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
SECOND = timedelta(seconds=1)


def instants(rng: Any, span: tuple[int, int], size: int) -> Any:
    """``size`` sorted int64 seconds, uniform over the years of ``span``."""
    low, high = ((datetime(year, 1, 1, tzinfo=UTC) - EPOCH) // SECOND for year in span)
    return np.sort(rng.integers(low, high, size, dtype=np.int64))


def python_to_local(zone: Horavik, values: list[int]) -> list[int]:
    """What to_local computes, one datetime at a time."""
    return [
        value + (EPOCH + timedelta(0, value)).astimezone(zone).utcoffset() // SECOND
        for value in values
    ]


def many_transitions_tzif(count: int) -> bytes:
    """A version 2 TZif file of ``count`` transitions, EST and EDT in turn."""
    utc = np.arange(count, dtype=np.int64) * MANY_STEP
    types = (np.arange(count) % 2).astype(np.uint8)
    abbreviations = b"EST\0EDT\0"
    ttinfo = struct.pack(">lbB", -18000, 0, 0) + struct.pack(">lbB", -14400, 1, 4)
    v1 = b"TZif2" + bytes(15) + struct.pack(">6l", 0, 0, 0, 0, 1, 4)
    v1 += struct.pack(">lbB", -18000, 0, 0) + b"EST\0"
    header = b"TZif2" + bytes(15)
    header += struct.pack(">6l", 0, 0, 0, count, 2, len(abbreviations))
    data = utc.astype(">i8").tobytes() + types.tobytes() + ttinfo + abbreviations
    # The last transition is to EDT (odd count) or EST; the footer keeps it.
    footer = b"\nEDT4\n" if count % 2 == 0 else b"\nEST5\n"
    return v1 + header + data + footer


def many_rows(report: _timing.Report, quick: bool) -> None:
    count = QUICK_MANY_TRANSITIONS if quick else MANY_TRANSITIONS
    zone = Horavik.from_file(io.BytesIO(many_transitions_tzif(count)))
    rng = np.random.default_rng(SEED)
    span = count * MANY_STEP
    # In no order, so that each query searches the zone.
    few = rng.integers(0, span, LOOP_SIZE, dtype=np.int64).tolist()
    aware = [(EPOCH + timedelta(0, value)).replace(tzinfo=zone) for value in few]
    scalar = report.time(
        f"zone.fromutc(dt) per element [{count:,} transitions]",
        "for dt in aware: fromutc(dt)",
        {"aware": aware, "fromutc": zone.fromutc},
        ops=len(aware),
    )
    for size in QUICK_MANY_SIZES if quick else MANY_SIZES:
        a = np.sort(rng.integers(0, span, size, dtype=np.int64))
        report.time(
            f"zone.to_local(a) [{size:,} sorted, {count:,} transitions]",
            "zone.to_local(a)",
            {"zone": zone, "a": a},
            ops=size,
            reference=scalar,
            goal=MANY_GOAL,
        )


def pyarrow_rows(report: _timing.Report, zone: Horavik, quick: bool) -> None:
    pa = _timing.optional_module("pyarrow")
    if pa is None:
        report.notes.append("pyarrow is not installed: no rows against it")
        return
    pc = importlib.import_module("pyarrow.compute")
    rng = np.random.default_rng(SEED)
    for size in QUICK_PYARROW_SIZES if quick else PYARROW_SIZES:
        ordered = instants(rng, LISTED_SPAN, size)
        for order, seconds in (
            ("sorted", ordered),
            ("shuffled", rng.permutation(ordered)),
        ):
            for unit, per in PYARROW_UNITS:
                a = seconds * per
                walls = np.frombuffer(zone.to_local(a, unit=unit), dtype=np.int64)
                ns = {
                    "zone": zone,
                    "pc": pc,
                    "a": a,
                    "walls": walls,
                    "pa_instants": pa.array(a, type=pa.timestamp(unit, tz=KEY)),
                    "pa_walls": pa.array(walls, type=pa.timestamp(unit)),
                    "key": KEY,
                }
                # The same answers before 2038, where pyarrow reads the
                # listed transitions as this does.
                local = pc.local_timestamp(ns["pa_instants"])
                assert np.array_equal(local.cast(pa.int64()).to_numpy(), walls)
                back = pc.assume_timezone(ns["pa_walls"], KEY, ambiguous="earliest")
                ours = zone.to_utc(walls, unit=unit, ambiguous="earlier")
                assert np.array_equal(back.cast(pa.int64()).to_numpy(), ours)
                what = f"{size:,} {order}, {unit}"
                theirs = report.time(
                    f"pyarrow local_timestamp [{what}]",
                    "pc.local_timestamp(pa_instants)",
                    ns,
                    ops=size,
                )
                report.time(
                    f"zone.to_local(a) [{what}]",
                    f"zone.to_local(a, unit={unit!r})",
                    ns,
                    ops=size,
                    reference=theirs,
                    goal=PYARROW_GOAL,
                )
                theirs = report.time(
                    f"pyarrow assume_timezone [{what}]",
                    "pc.assume_timezone(pa_walls, key, ambiguous='earliest')",
                    ns,
                    ops=size,
                )
                report.time(
                    f"zone.to_utc(walls) [{what}]",
                    f"zone.to_utc(walls, unit={unit!r}, ambiguous='earlier')",
                    ns,
                    ops=size,
                    reference=theirs,
                    goal=PYARROW_GOAL,
                )
    report.notes.append(
        f"pyarrow {pa.__version__}: {KEY} instants over"
        f" {LISTED_SPAN[0]}-{LISTED_SPAN[1]}, where its answers are checked equal"
    )


def rows(
    report: _timing.Report, zone: Horavik, size: int, pool: ThreadPoolExecutor
) -> None:
    rng = np.random.default_rng(SEED)
    ordered = instants(rng, LISTED_SPAN, size)
    shuffled = rng.permutation(ordered)
    walls = np.frombuffer(zone.to_local(ordered), dtype=np.int64)
    rule = instants(rng, RULE_SPAN, size)
    in_ns = ordered * 10**9
    ns: dict[str, object] = {
        "np": np,
        "zone": zone,
        "a": ordered,
        "shuffled": shuffled,
        "walls": walls,
        "shuffled_walls": np.frombuffer(zone.to_local(shuffled), dtype=np.int64),
        "rule": rule,
        "shuffled_rule": rng.permutation(rule),
        "a_ns": in_ns,
    }
    copy = report.time("numpy.copy(a) [sorted]", "np.copy(a)", ns, ops=size)
    local = report.time(
        "zone.to_local(a) [sorted]",
        "zone.to_local(a)",
        ns,
        ops=size,
        reference=copy,
        goal=SORTED_GOAL,
    )
    local_shuffled = report.time(
        "zone.to_local(a) [shuffled]",
        "zone.to_local(shuffled)",
        ns,
        ops=size,
        reference=copy,
        goal=SHUFFLED_GOAL,
    )
    report.time(
        "zone.to_utc(walls) [sorted]",
        "zone.to_utc(walls, ambiguous='earlier', nonexistent='later')",
        ns,
        ops=size,
        reference=copy,
        goal=TO_UTC_GOAL,
    )
    report.time(
        "zone.utcoffsets(a) [sorted]",
        "zone.utcoffsets(a)",
        ns,
        ops=size,
        reference=copy,
    )
    report.time(
        "zone.to_local(a, unit='ns') [sorted]",
        "zone.to_local(a_ns, unit='ns')",
        ns,
        ops=size,
        reference=copy,
    )
    report.time(
        f"zone.to_local(a) [rule, {RULE_SPAN[0]}-{RULE_SPAN[1]} sorted]",
        "zone.to_local(rule)",
        ns,
        ops=size,
        reference=copy,
    )
    report.time(
        "zone.to_utc(walls) [shuffled]",
        "zone.to_utc(shuffled_walls, ambiguous='earlier', nonexistent='later')",
        ns,
        ops=size,
        reference=local_shuffled,
        goal=SHUFFLED_TO_UTC_GOAL,
    )
    report.time(
        f"zone.to_local(a) [rule, {RULE_SPAN[0]}-{RULE_SPAN[1]} shuffled]",
        "zone.to_local(shuffled_rule)",
        ns,
        ops=size,
        reference=local_shuffled,
        goal=RULE_GOAL,
    )

    loop_size = min(LOOP_SIZE, size)
    few = ordered[:loop_size].tolist()
    # The same answers, or the speed-up would compare unlike work.
    assert python_to_local(zone, few) == list(zone.to_local(ordered[:loop_size]))
    report.time(
        "Python loop of to_local's work [sorted]",
        "python_to_local(zone, few)",
        {"python_to_local": python_to_local, "zone": zone, "few": few},
        ops=loop_size,
        reference=local,
    )

    # Into buffers of their own: four fresh results at once would time the
    # kernel handing out their pages as much as the conversion.
    arrays = [instants(rng, LISTED_SPAN, size) for _ in range(THREADS)]
    outs = [np.empty(size, dtype=np.int64) for _ in range(THREADS)]
    threads_ns: dict[str, object] = {
        "zone": zone,
        "pairs": list(zip(arrays, outs, strict=True)),
        "pool": pool,
        "convert": lambda pair: zone.to_local(pair[0], out=pair[1]),
    }
    serial = report.time(
        f"{THREADS} arrays, one after another [out=]",
        "[convert(pair) for pair in pairs]",
        threads_ns,
        ops=THREADS * size,
    )
    report.time(
        f"{THREADS} arrays, {THREADS} threads at once [out=]",
        "list(pool.map(convert, pairs))",
        threads_ns,
        ops=THREADS * size,
        reference=serial,
    )
    report.notes += [
        f"{KEY}: {size:,} instants in s over {LISTED_SPAN[0]}-{LISTED_SPAN[1]}"
        f" (rule row: {RULE_SPAN[0]}-{RULE_SPAN[1]}), int64 numpy arrays",
        f"the Python loop row's ratio is the speed-up of to_local over it"
        f" ({loop_size:,} elements)",
        f"threads: {THREADS} arrays of {size:,} on {os.cpu_count()} CPUs;"
        " a ratio of 1/threads would be perfect scaling",
    ]


def near_limit_rows(report: _timing.Report, zone: Horavik, quick: bool) -> None:
    """Sorted against a fused add, shuffled against sorted, to_utc against
    to_local: each into an ``out`` buffer, so that only the pass is timed."""
    rng = np.random.default_rng(SEED)
    sizes = QUICK_NEAR_LIMIT_SIZES if quick else NEAR_LIMIT_SIZES
    for size, goal, where in zip(
        sizes,
        (FUSED_IN_CACHE_GOAL, FUSED_IN_MEMORY_GOAL),
        ("in cache", "in memory"),
        strict=True,
    ):
        a = instants(rng, LISTED_SPAN, size)
        ns = {"np": np, "zone": zone, "a": a, "out": np.empty_like(a)}
        fused = report.time(
            f"numpy.add(a, 3600, out=out) [{size:.0e} sorted, {where}]",
            "np.add(a, 3600, out=out)",
            ns,
            ops=size,
        )
        report.time(
            f"zone.to_local(a, out=out) [{size:.0e} sorted, {where}]",
            "zone.to_local(a, out=out)",
            ns,
            ops=size,
            reference=fused,
            goal=goal,
        )
    size = sizes[0]
    for span in NEAR_LIMIT_SPANS:
        ordered = instants(rng, span, size)
        shuffled = rng.permutation(ordered)
        for unit, per in NEAR_LIMIT_UNITS:
            ns = {
                "zone": zone,
                "a": ordered * per,
                "shuffled": shuffled * per,
                "walls": np.frombuffer(
                    zone.to_local(shuffled * per, unit=unit), np.int64
                ),
                "out": np.empty_like(ordered),
            }
            what = f"{size:.0e}, {span[0]}-{span[1]}, {unit}"
            in_order = report.time(
                f"zone.to_local(a, out=out) [{what}, sorted]",
                f"zone.to_local(a, unit={unit!r}, out=out)",
                ns,
                ops=size,
            )
            local = report.time(
                f"zone.to_local(a, out=out) [{what}, shuffled]",
                f"zone.to_local(shuffled, unit={unit!r}, out=out)",
                ns,
                ops=size,
                reference=in_order,
            )
            report.time(
                f"zone.to_utc(walls, out=out) [{what}, shuffled]",
                f"zone.to_utc(walls, unit={unit!r}, ambiguous='earlier',"
                " nonexistent='later', out=out)",
                ns,
                ops=size,
                reference=local,
                goal=SHUFFLED_UTC_GOAL,
            )
    cores = sorted(os.sched_getaffinity(0))
    report.notes.append(
        f"near-limit rows: {KEY}, int64 numpy arrays into out=; on cores {cores}"
    )


def result_rows(report: _timing.Report, zone: Horavik, size: int) -> None:
    """A new result against filling ``out`` and copying the input once."""
    rng = np.random.default_rng(SEED)
    ordered = instants(rng, LISTED_SPAN, size)
    plain = array.array("q", ordered.tobytes())
    ns: dict[str, object] = {
        "np": np,
        "zone": zone,
        "a": ordered,
        "plain": plain,
        "out": np.empty_like(ordered),
    }
    reference = report.time(
        f"zone.to_local(a, out=out) + numpy.copy(a) [{size:.0e} sorted]",
        "zone.to_local(a, out=out); np.copy(a)",
        ns,
        ops=size,
    )
    report.time(
        f"zone.to_local(a) [{size:.0e} sorted, new ndarray]",
        "zone.to_local(a)",
        ns,
        ops=size,
        reference=reference,
        goal=RESULT_GOAL,
    )
    report.time(
        f"zone.to_local(plain) [{size:.0e} sorted, new array.array]",
        "zone.to_local(plain)",
        ns,
        ops=size,
        reference=reference,
        goal=RESULT_GOAL,
    )


def main() -> None:
    args = _timing.parse_args(__doc__.splitlines()[0] if __doc__ else "")
    report = _timing.Report(_timing.Bench(quick=args.quick))
    size = QUICK_SIZE if args.quick else SIZE
    zone = Horavik(KEY)
    with (
        ThreadPoolExecutor(THREADS) as pool,
        _array_workloads.sigint_sender() as sender,
    ):
        rows(report, zone, size, pool)
        many_rows(report, args.quick)
        pyarrow_rows(report, zone, args.quick)
        near_limit_rows(report, zone, args.quick)
        result_rows(report, zone, QUICK_RESULT_SIZE if args.quick else RESULT_SIZE)
        _array_workloads.workload_rows(report, zone, args.quick, sender)
        report.emit(
            args.json,
            heading=[f"numpy {np.__version__}; ns/op = per element"],
            extra={"size": size, "cpus": os.cpu_count(), "numpy": np.__version__},
        )


if __name__ == "__main__":
    main()
