"""Rows of bench_arrays.py for arrays under real workloads.

* A conversion beside a busy Python thread against the same conversion alone
  (``out=``, 10**7 sorted instants), and numpy's own add the same way: a
  pass that releases the interpreter lock should barely notice the thread.
* Arrow input against the numpy path on the same data (10**7 sorted instants
  in ns): one array, and a ChunkedArray of 10 chunks.
* Dask's threaded scheduler at 8 threads: ``map_blocks(zone.to_local)``
  against ``x + hour`` over the same chunks (32 of 10**6), each reduced to its
  maximum.
* How long a SIGINT takes to stop a conversion of 2 * 10**7 instants, from
  numpy and from Arrow: a helper process sends it 2 ms into the call and
  notes when; the value is the time from then until the Python handler runs,
  and the Arrow row's ratio is against the numpy row's.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import threading
import time
import timeit
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from datetime import UTC, datetime, timedelta
from typing import IO, Any

import _timing
import numpy as np

from vantrel.horavik import Horavik

SEED = 20240311
SPAN = (1970, 2037)
EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
SECOND = timedelta(seconds=1)

BUSY_SIZE, QUICK_BUSY_SIZE = 10**7, 10**5
BUSY_GOAL = 1.2
ARROW_SIZE, QUICK_ARROW_SIZE = 10**7, 10**5
ARROW_CHUNKS = 10
ARROW_GOAL = 1.2
DASK_CHUNK, QUICK_DASK_CHUNK = 10**6, 10**4
DASK_CHUNKS = 32
DASK_THREADS = 8
DASK_GOAL = 1.3
INTERRUPT_SIZE, QUICK_INTERRUPT_SIZE = 2 * 10**7, 10**5
INTERRUPT_DELAY_S = 0.002
INTERRUPT_BUDGET_MS = 10.0
HOUR = 3600


def instants(size: int) -> Any:
    """``size`` sorted int64 seconds, uniform over the years of SPAN."""
    low, high = ((datetime(year, 1, 1, tzinfo=UTC) - EPOCH) // SECOND for year in SPAN)
    rng = np.random.default_rng(SEED)
    return np.sort(rng.integers(low, high, size, dtype=np.int64))


@contextmanager
def busy_thread() -> Iterator[None]:
    """Another thread running a Python loop meanwhile."""
    stop = threading.Event()

    def spin() -> None:
        count = 0
        while not stop.is_set():
            count += 1

    thread = threading.Thread(target=spin)
    thread.start()
    try:
        yield
    finally:
        stop.set()
        thread.join()


@dataclass(kw_only=True)
class BesideBusyThread(_timing.Job):
    """A timed statement with a busy Python thread running through each pass."""

    def prepare(self, target_ns: float) -> None:
        with busy_thread():
            super().prepare(target_ns)

    def sample(self) -> float:
        with busy_thread():
            return super().sample()


def beside_busy_thread(
    report: _timing.Report, label: str, stmt: str, ns: dict[str, object], size: int
) -> _timing.Row:
    """``stmt`` alone, and the same beside a busy thread against it."""
    alone = report.time(f"{label} [alone]", stmt, ns, ops=size)
    timer = timeit.Timer(stmt, timer=time.perf_counter_ns, globals=dict(ns))
    busy = BesideBusyThread(
        what=stmt, timer=timer, ops=size, passes=report.bench.passes
    )
    return report.add(
        _timing.Row(f"{label} [beside a busy thread]", busy, alone, BUSY_GOAL)
    )


def busy_rows(report: _timing.Report, zone: Horavik, quick: bool) -> None:
    size = QUICK_BUSY_SIZE if quick else BUSY_SIZE
    a = instants(size)
    ns: dict[str, object] = {"np": np, "zone": zone, "a": a, "out": np.empty_like(a)}
    what = f"{size:.0e} sorted, out="
    beside_busy_thread(
        report, f"zone.to_local(a) [{what}]", "zone.to_local(a, out=out)", ns, size
    )
    beside_busy_thread(
        report, f"numpy.add(a, hour) [{what}]", "np.add(a, 3600, out=out)", ns, size
    )
    report.notes.append(
        f"busy thread: a Python loop in another thread; switch interval"
        f" {sys.getswitchinterval() * 1e3:g} ms, which a call pays once to take"
        " the lock back"
    )


def arrow_rows(report: _timing.Report, zone: Horavik, quick: bool) -> None:
    pa = _timing.optional_module("pyarrow")
    if pa is None:
        report.notes.append("pyarrow is not installed: no Arrow input rows")
        return
    size = QUICK_ARROW_SIZE if quick else ARROW_SIZE
    a_ns = instants(size) * 10**9
    array = pa.array(a_ns, type=pa.timestamp("ns", tz="UTC"))
    step = size // ARROW_CHUNKS
    chunked = pa.chunked_array(
        [array.slice(i * step, step) for i in range(ARROW_CHUNKS)]
    )
    ns: dict[str, object] = {
        "zone": zone,
        "a": a_ns,
        "array": array,
        "chunked": chunked,
    }
    # The same answers, or the rows would compare unlike work.
    numpy_result = zone.to_local(a_ns, unit="ns")
    for source in (array, chunked):
        got = pa.chunked_array(zone.to_local(source))
        assert np.array_equal(got.cast(pa.int64()).to_numpy(), numpy_result)
    what = f"{size:.0e} sorted, ns"
    numpy_row = report.time(
        f"zone.to_local(a) [{what}, numpy]", "zone.to_local(a, unit='ns')", ns, ops=size
    )
    report.time(
        f"zone.to_local(a) [{what}, pyarrow array]",
        "zone.to_local(array)",
        ns,
        ops=size,
        reference=numpy_row,
        goal=ARROW_GOAL,
    )
    report.time(
        f"zone.to_local(a) [{what}, {ARROW_CHUNKS}-chunk ChunkedArray]",
        "zone.to_local(chunked)",
        ns,
        ops=size,
        reference=numpy_row,
        goal=ARROW_GOAL,
    )


def dask_rows(report: _timing.Report, zone: Horavik, quick: bool) -> None:
    dask = _timing.optional_module("dask")
    if dask is None or _timing.optional_module("dask.array") is None:
        report.notes.append("dask is not installed: no threaded scheduler row")
        return
    da = sys.modules["dask.array"]
    chunk = QUICK_DASK_CHUNK if quick else DASK_CHUNK
    size = chunk * DASK_CHUNKS
    x = da.from_array(instants(size), chunks=chunk)
    ns: dict[str, object] = {
        "local": x.map_blocks(zone.to_local, dtype=np.int64).max(),
        "shifted": (x + HOUR).max(),
        "threads": DASK_THREADS,
    }
    run = "{}.compute(scheduler='threads', num_workers=threads)"
    what = f"{DASK_CHUNKS} chunks of {chunk:.0e}, {DASK_THREADS} threads"
    add = report.time(f"dask x + hour [{what}]", run.format("shifted"), ns, ops=size)
    report.time(
        f"dask map_blocks(zone.to_local) [{what}]",
        run.format("local"),
        ns,
        ops=size,
        reference=add,
        goal=DASK_GOAL,
    )
    report.notes.append(f"dask {dask.__version__}, threaded scheduler")


class Interrupted(Exception):
    """What the SIGINT handler of a latency sample raises."""


def _raise_interrupted(signum: int, frame: object) -> None:
    raise Interrupted


# Sleeps for each line's seconds, then sends its parent SIGINT and prints
# when (time.perf_counter_ns is CLOCK_MONOTONIC, one clock for both).
_SENDER = """
import os, sys, time
for line in sys.stdin:
    time.sleep(float(line))
    sent = time.perf_counter_ns()
    os.kill(os.getppid(), 2)
    print(sent, flush=True)
"""


@dataclass(kw_only=True)
class InterruptLatency(_timing.Timed):
    """From a SIGINT sent during a conversion until its handler runs, in ms."""

    convert: Callable[[], object]
    sender: subprocess.Popen[bytes]

    def prepare(self, target_ns: float) -> None:
        self.sample()

    def sample(self) -> float:
        stdin, stdout = self.sender.stdin, self.sender.stdout
        assert stdin is not None and stdout is not None
        previous = signal.signal(signal.SIGINT, _raise_interrupted)
        try:
            try:
                stdin.write(f"{INTERRUPT_DELAY_S}\n".encode())
                stdin.flush()
                self.convert()
                # Converted before the signal came: it lands here.
                time.sleep(10)
            except Interrupted:
                caught = time.perf_counter_ns()
        finally:
            signal.signal(signal.SIGINT, previous)
        return (caught - int(_read_line(stdout))) / 1e6


def _read_line(stream: IO[bytes]) -> bytes:
    line = stream.readline()
    if not line:
        raise RuntimeError("the SIGINT sender stopped")
    return line


def interrupt_rows(
    report: _timing.Report, zone: Horavik, quick: bool, sender: subprocess.Popen[bytes]
) -> None:
    size = QUICK_INTERRUPT_SIZE if quick else INTERRUPT_SIZE
    a = instants(size)

    def latency(
        source: str, convert: Callable[[], object], reference: _timing.Row | None
    ) -> _timing.Row:
        series = InterruptLatency(
            what=f"zone.to_local({source})",
            unit="ms/run",
            convert=convert,
            sender=sender,
            passes=report.bench.passes,
        )
        label = f"SIGINT to stop zone.to_local(a) [{size:.0e}, {source}]"
        return report.add(_timing.Row(label, series, reference))

    numpy_row = latency("numpy", lambda: zone.to_local(a), None)
    pa = _timing.optional_module("pyarrow")
    if pa is not None:
        array = pa.array(a, type=pa.timestamp("s", tz="UTC"))
        latency("pyarrow array", lambda: zone.to_local(array), numpy_row)
    report.notes.append(
        f"SIGINT rows: sent {INTERRUPT_DELAY_S * 1e3:g} ms into the call; each"
        f" should stop it within {INTERRUPT_BUDGET_MS:g} ms"
    )


@contextmanager
def sigint_sender() -> Iterator[subprocess.Popen[bytes]]:
    with subprocess.Popen(
        [sys.executable, "-c", _SENDER], stdin=subprocess.PIPE, stdout=subprocess.PIPE
    ) as sender:
        try:
            yield sender
        finally:
            assert sender.stdin is not None
            sender.stdin.close()


def workload_rows(
    report: _timing.Report, zone: Horavik, quick: bool, sender: subprocess.Popen[bytes]
) -> None:
    busy_rows(report, zone, quick)
    arrow_rows(report, zone, quick)
    dask_rows(report, zone, quick)
    interrupt_rows(report, zone, quick, sender)
    cores = sorted(os.sched_getaffinity(0))
    report.notes.append(f"cores this process may use: {cores}")
