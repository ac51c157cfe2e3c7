"""Throughput of isolated subinterpreters converting in parallel (3.13 and later).

Each interpreter has its own GIL and its own state of the extension, so four
of them in four threads should convert about four times as much as one. A
round times the same work (to_local of every hour of 1990-2060 in New York,
REPEATS times, and a scalar query per thousandth instant) in one interpreter,
then in each of four at once, one after the other in a shuffled order, each
side in a fresh process; the
row is the median over the rounds of the per-round ratio of the four's
combined throughput to the one's, with the interquartile range.

    python bench/bench_interpreters.py [--rounds N]
"""

from __future__ import annotations

import argparse
import os
import random
import statistics
import subprocess
import sys
import threading
import time

SETUP = """
import array, datetime, os, time
from vantrel.horavik import Horavik
zone = Horavik("America/New_York")
instants = array.array("q", range(631152000, 2871763200, 3600))
zone.to_local(instants)
"""

WORK = """
while time.perf_counter() < {start_at}:
    time.sleep(0.0005)
began = time.perf_counter()
for _ in range({repeats}):
    zone.to_local(instants)
for instant in instants[::1000]:
    zone.utcoffset(datetime.datetime.fromtimestamp(instant))
os.write({fd}, f"{{began}} {{time.perf_counter()}}\\n".encode())
"""


def run_side(count: int, repeats: int) -> None:
    """Times `count` interpreters started at one moment; prints the seconds."""
    import _interpreters as interpreters

    read_end, write_end = os.pipe()
    interps = [interpreters.create("isolated") for _ in range(count)]
    code = SETUP + WORK.format(
        start_at=time.perf_counter() + 1.0, repeats=repeats, fd=write_end
    )
    threads = [
        threading.Thread(target=interpreters.run_string, args=(interp, code))
        for interp in interps
    ]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    spans = [line.split() for line in os.read(read_end, 4096).decode().splitlines()]
    assert len(spans) == count, spans
    print(max(float(end) for _, end in spans) - min(float(b) for b, _ in spans))
    sys.stdout.flush()
    # 3.13.0's datetime can crash while isolated interpreters are destroyed,
    # which is no part of the measurement: leave without finalizing.
    os._exit(0)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--repeats", type=int, default=20)
    parser.add_argument("--side", type=int, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if sys.version_info < (3, 13):
        sys.exit("isolated subinterpreters with this package need Python 3.13")
    if options.side:
        run_side(options.side, options.repeats)
    width = 4

    def timed(count: int) -> float:
        done = subprocess.run(
            [
                sys.executable,
                __file__,
                "--side",
                str(count),
                "--repeats",
                str(options.repeats),
            ],
            capture_output=True,
            text=True,
            check=True,
        )
        return float(done.stdout)

    order = random.Random(20240310)
    ratios = []
    for _ in range(options.rounds):
        runs = {}
        sides = [1, width]
        order.shuffle(sides)
        for side in sides:
            runs[side] = timed(side)
        # Throughput: work done per second; the four did four times the work.
        ratios.append((width / runs[width]) / (1 / runs[1]))
    quartiles = statistics.quantiles(ratios, n=4)
    print(
        f"{width} isolated interpreters vs 1: combined throughput "
        f"{statistics.median(ratios):.2f}x (IQR {quartiles[0]:.2f}-{quartiles[2]:.2f}, "
        f"{options.rounds} rounds, {options.repeats} conversions of "
        f"{(2871763200 - 631152000) // 3600} instants each)"
    )


if __name__ == "__main__":
    main()
