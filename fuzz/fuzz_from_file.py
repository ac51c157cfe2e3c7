"""Mutational fuzzing of ``Horavik.from_file``.

Each input is read with ``Horavik.from_file(io.BytesIO(data))``; a zone that
loads is then queried at fixed instants from year 1 to 9999 and around its
first and last transitions, in both folds, naive and aware, and through
``fromutc``, ``repr``, ``str`` and ``pickle``.  Exceptions of the types in
``ALLOWED`` are expected outcomes and are counted; any other exception, a
wrong result type, or a file zone that pickles, is a finding: the harness
prints it with the input and exits 1.  Crashes and sanitizer reports end the
process; hangs over ``HANG_SECONDS`` are ended by faulthandler's watchdog.
Either way the input is on disk in ``<workdir>/current-input.bin``, written
before it runs.

There is no coverage feedback from the native code.  The mutator is seeded
(``--seed``) and structure-aware; it keeps an input for further mutation when
it reaches a line of the Python reader not reached before, or ends in an
outcome not seen before.

    python fuzz/fuzz_from_file.py [--seconds 60] [--seed N] [--workdir DIR]
    python fuzz/fuzz_from_file.py --replay FILE...
"""

from __future__ import annotations

import argparse
import faulthandler
import hashlib
import os
import random
import sys
import tempfile
import time
from collections.abc import Sequence
from pathlib import Path

from horavik_fuzz.exercise import Finding, Stats, run_input
from horavik_fuzz.line_coverage import LineCoverage
from horavik_fuzz.mutator import MAX_INPUT, Mutator

from vantrel.horavik import _common

CORPUS = Path(__file__).resolve().parent / "corpus" / "tzif"
HANG_SECONDS = 5
# Re-arming faulthandler's watchdog starts a thread, which under the
# sanitizer runtime costs a millisecond, more than most inputs take. So it is
# armed for HANG_SECONDS plus this margin and re-armed before an input once
# the margin has passed: every input gets at least HANG_SECONDS.
WATCHDOG_MARGIN = 0.25


def load_corpus(directories: Sequence[Path]) -> list[bytes]:
    files = sorted(p for d in directories for p in d.glob("*") if p.is_file())
    return [p.read_bytes()[:MAX_INPUT] for p in files]


def _hex_lines(data: bytes, limit: int = 4096) -> str:
    shown = data[:limit].hex()
    lines = [shown[i : i + 64] for i in range(0, len(shown), 64)]
    if len(data) > limit:
        lines.append(f"... ({len(data)} bytes, first {limit} shown)")
    return "\n".join(lines)


def report_finding(
    finding: Finding, data: bytes, ops: Sequence[str], workdir: Path
) -> None:
    digest = hashlib.sha1(data).hexdigest()
    path = workdir / f"crash-{digest}.bin"
    path.write_bytes(data)
    print(
        f"\nFINDING in {finding.stage} after mutations {list(ops)}\n"
        f"{finding.detail}\n"
        f"input ({len(data)} bytes) saved as {path}:\n{_hex_lines(data)}",
        file=sys.stderr,
        flush=True,
    )


class InputRecorder:
    """Writes each input to disk before it runs, so that a crash or a hang
    leaves it behind."""

    def __init__(self, path: Path) -> None:
        self.fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)

    def record(self, data: bytes) -> None:
        os.ftruncate(self.fd, 0)
        os.pwrite(self.fd, data, 0)

    def close(self) -> None:
        os.close(self.fd)


def print_stats(stats: Stats, elapsed: float, coverage: LineCoverage | None) -> None:
    rate = stats.executions / elapsed if elapsed > 0 else 0.0
    print(f"executions: {stats.executions} in {elapsed:.1f} s ({rate:.0f} exec/s)")
    loads = stats.loads
    print("from_file: " + ", ".join(f"{name} {n}" for name, n in loads.most_common()))
    print(
        "query outcomes: "
        + ", ".join(f"{k} {n}" for k, n in sorted(stats.queries.items()))
    )
    print(f"distinct outcome classes: {len(stats.classes)}")
    for name, n in sorted(stats.classes.items()):
        print(f"  {n:8d}  {name}")
    if coverage is not None:
        print(coverage.summary())


def fuzz(args: argparse.Namespace) -> int:
    workdir: Path = args.workdir or Path(tempfile.mkdtemp(prefix="horavik-fuzz-"))
    workdir.mkdir(parents=True, exist_ok=True)
    seed: int = (
        args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "big")
    )
    corpus = load_corpus(args.corpus)
    print(
        f"fuzz_from_file: seed {seed}, {len(corpus)} corpus files, {args.seconds} s,"
        f" workdir {workdir}",
        flush=True,
    )
    rng = random.Random(seed)
    mutator = Mutator(rng, corpus)
    # The tzdata loader is not on from_file's path.
    coverage = LineCoverage(_common, skip=("load_tzdata", "HoravikNotFoundError"))
    stats = Stats()
    recorder = InputRecorder(workdir / "current-input.bin")
    faulthandler.enable()
    start = time.monotonic()
    deadline = start + args.seconds
    next_report = start + 10
    armed_at = -float("inf")
    try:
        # The corpus first, unmutated, then mutations.
        pending: list[tuple[bytes, list[str]]] = [(data, ["corpus"]) for data in corpus]
        pending.reverse()
        while True:
            now = time.monotonic()
            if now >= deadline or (args.runs and stats.executions >= args.runs):
                break
            if now >= next_report:
                rate = stats.executions / (now - start)
                print(
                    f"  {now - start:5.0f} s: {stats.executions} executions"
                    f" ({rate:.0f}/s), {stats.loads['ok']} loaded,"
                    f" {len(stats.classes)} outcome classes, pool {len(mutator.pool)}",
                    flush=True,
                )
                next_report = now + 10
            data, ops = pending.pop() if pending else mutator.next()
            key = "fuzz" if stats.executions % 16 == 15 else None
            lines_before = len(coverage.hit)
            recorder.record(data)
            if now >= armed_at + WATCHDOG_MARGIN:
                faulthandler.dump_traceback_later(
                    HANG_SECONDS + WATCHDOG_MARGIN, exit=True
                )
                armed_at = now
            try:
                outcome, new_class = run_input(data, key, stats)
            except Finding as finding:
                faulthandler.cancel_dump_traceback_later()
                report_finding(finding, data, ops, workdir)
                print_stats(stats, time.monotonic() - start, coverage)
                return 1
            if ops != ["corpus"] and (
                new_class
                or len(coverage.hit) > lines_before
                or (outcome == "ok" and rng.random() < 0.02)
            ):
                mutator.keep(data)
        faulthandler.cancel_dump_traceback_later()
    finally:
        recorder.close()
    print(f"fuzz_from_file: seed {seed}: no findings; pool {len(mutator.pool)}")
    print_stats(stats, time.monotonic() - start, coverage)
    return 0


def replay(paths: Sequence[Path]) -> int:
    stats = Stats()
    status = 0
    for path in paths:
        data = path.read_bytes()
        for key in (None, "fuzz"):
            try:
                outcome, _ = run_input(data, key, stats)
            except Finding as finding:
                print(f"{path}: FINDING {finding.stage}\n{finding.detail}")
                status = 1
                break
            print(f"{path} (key {key!r}): {outcome}")
    return status


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument(
        "--runs", type=int, default=0, help="stop after this many inputs"
    )
    parser.add_argument("--workdir", type=Path, default=None)
    parser.add_argument("--corpus", type=Path, action="append", default=None)
    parser.add_argument("--replay", type=Path, nargs="+", default=None)
    args = parser.parse_args(argv)
    if args.replay:
        return replay(args.replay)
    if args.corpus is None:
        args.corpus = [CORPUS]
    return fuzz(args)


if __name__ == "__main__":
    raise SystemExit(main())
