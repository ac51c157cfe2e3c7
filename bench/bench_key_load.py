"""A zone built afresh by key against reading its file, in one process.

Run as ``python bench/bench_key_load.py [--quick] [--json]`` with the package
installed.  The ratio of a row is the median, over the rounds, of its time in
a round divided by its reference's time in the same round (the rounds of all
the rows are interleaved, so each pair saw the same machine load); the IQR of
those per-round ratios says how steady that is.

* ``Horavik.no_cache(key)``: the search of TZPATH, the open beneath the root,
  the read and the build of the zone, against ``open(path, "rb").read()`` of
  the file it finds, which only opens and reads it.
* ``Horavik.from_file(io.BytesIO(data))``, the build alone from bytes in
  memory, against the same read: what of no_cache is not the file's.
"""

from __future__ import annotations

import io
import sys

import _timing
from bench_transitions import QUICK_ROUNDS, ROUNDS, Timed, emit

from vantrel.horavik import Horavik

KEY = "America/New_York"
NO_CACHE_GOAL = 2.0


def main() -> None:
    args = _timing.parse_args(__doc__.splitlines()[0] if __doc__ else "")
    bench = _timing.Bench(quick=args.quick)
    bench.rounds = QUICK_ROUNDS if args.quick else ROUNDS
    path = _timing.zone_path(KEY)
    if path is None:
        sys.exit(f"{KEY} is not on TZPATH: there is no file to compare with")
    with open(path, "rb") as f:
        data = f.read()
    ns: dict[str, object] = {
        "Horavik": Horavik,
        "BytesIO": io.BytesIO,
        "key": KEY,
        "path": path,
        "data": data,
    }
    timed = Timed(bench)
    read = timed.add('open(path, "rb").read()', 'open(path, "rb").read()', ns)
    timed.add(
        "Horavik.no_cache(key)",
        "Horavik.no_cache(key)",
        ns,
        reference=read,
        goal=NO_CACHE_GOAL,
    )
    timed.add(
        "Horavik.from_file(BytesIO(data))",
        "Horavik.from_file(BytesIO(data))",
        ns,
        reference=read,
    )
    timed.run()
    measures = [measure for measure, _ in timed.rows]
    notes = [f"{KEY}: {path}, {len(data)} bytes"]
    emit(bench, measures, notes, as_json=args.json)


if __name__ == "__main__":
    main()
