"""Throughput of zone.to_local over a dask array on 1, 2 and 4 worker processes.

Run as ``python bench/bench_dask.py [--quick] [--json]`` with the package,
numpy, dask and distributed installed.  10**8 random instants in s over
1970-2037 (10**6 with ``--quick``), datetime64[s] in chunks of 10**6 (10**5),
are made and held in the workers' memory before any timing; a round
converts them all with ``map_blocks(zone.to_local)`` and reduces each chunk
to its maximum, so that only a scalar comes back.  The three clusters (one,
two and four workers, each a process of its own with one thread, on
loopback) are up at once and take turns, round by round, in a shuffled
order.  A row's value is its throughput in millions of instants a second;
its ratio is that throughput over one worker's in the same round, so that
perfect scaling reads 2 and 4.
"""

from __future__ import annotations

import logging
import os
import random
import time
from contextlib import ExitStack
from datetime import UTC, datetime, timedelta
from typing import Any

import _timing
import dask
import dask.array as da
import distributed

from vantrel.horavik import Horavik

KEY = "America/New_York"
SIZE, CHUNK = 10**8, 10**6
QUICK_SIZE, QUICK_CHUNK = 10**6, 10**5
ROUNDS = 7
WORKERS = (1, 2, 4)
SEED = 20240310
SPAN = (1970, 2037)
EPOCH = datetime(1970, 1, 1, tzinfo=UTC)
SECOND = timedelta(seconds=1)


def start(stack: ExitStack, workers: int) -> distributed.Client:
    cluster = stack.enter_context(
        distributed.LocalCluster(
            n_workers=workers,
            threads_per_worker=1,
            processes=True,
            host="127.0.0.1",
            dashboard_address=":0",
            silence_logs=logging.ERROR,
        )
    )
    return stack.enter_context(distributed.Client(cluster, set_as_default=False))


def held_instants(client: distributed.Client, size: int, chunk: int) -> Any:
    """The instants, made on the workers and kept there."""
    low, high = ((datetime(y, 1, 1, tzinfo=UTC) - EPOCH) // SECOND for y in SPAN)
    rng = da.random.default_rng(SEED)
    instants = rng.integers(low, high, size, chunks=chunk).astype("M8[s]")
    held = client.persist(instants)
    with client.as_current():
        distributed.wait(held)
    return held


def main() -> None:
    args = _timing.parse_args(__doc__.splitlines()[0] if __doc__ else "")
    report = _timing.Report(_timing.Bench(quick=args.quick))
    size, chunk = (QUICK_SIZE, QUICK_CHUNK) if args.quick else (SIZE, CHUNK)
    rounds = report.bench.rounds if args.quick else ROUNDS
    zone = Horavik(KEY)
    order = random.Random(SEED)
    throughput: dict[int, list[float]] = {n: [] for n in WORKERS}
    with ExitStack() as stack:
        clients = {n: start(stack, n) for n in WORKERS}
        held = {n: held_instants(clients[n], size, chunk) for n in WORKERS}
        for _ in range(rounds):
            turns = list(WORKERS)
            order.shuffle(turns)
            for n in turns:
                job = held[n].map_blocks(zone.to_local, dtype=held[n].dtype).max()
                began = time.perf_counter()
                clients[n].compute(job).result()
                throughput[n].append(size / (time.perf_counter() - began) / 1e6)
    one = None
    for n in WORKERS:
        label = f"to_local, {n} worker process{'es' if n > 1 else ''}"
        series = _timing.Series(unit="M/s", rounds=throughput[n])
        row = report.add(_timing.Row(label, series, one))
        one = one or row
    report.notes += [
        f"{KEY}: {size:,} random instants in s over {SPAN[0]}-{SPAN[1]},"
        f" chunks of {chunk:,}, {rounds} rounds",
        "value = millions of instants a second; ratio = throughput / one"
        " worker's in the same round (perfect scaling: 2, 4)",
        f"{os.cpu_count()} CPUs, shared; affinity {len(os.sched_getaffinity(0))}",
    ]
    report.emit(
        args.json,
        heading=[f"dask {dask.__version__}, distributed {distributed.__version__}"],
        extra={"size": size, "chunk": chunk},
    )


if __name__ == "__main__":
    main()
