"""Cold loads of one zone and of every zone, and the start-up of the package and tool.

Run as ``python bench/bench_load.py [--quick] [--json]`` with the package
installed.  The ratio of a row is the median, over the rounds, of its time in
a round divided by its reference's time in the same round, with the
interquartile range of those per-round ratios (see ``_timing``).

* ``Horavik.no_cache(key)`` of America/New_York against reading its file,
  ``with open(path, "rb") as f: f.read()``: the least a load from disk costs.
* ``Horavik.from_file(io.BytesIO(data))``, a fresh BytesIO of the file's bytes
  each time, against reading the file into a BytesIO: the construction of the
  BytesIO is counted in both.
* Every zone cold: one op is a pass over the keys of ``available_timezones()``,
  each loaded with ``no_cache``, against whenever's compiled core doing the
  same: its cache cleared with ``clear_tzcache()`` (counted in its pass), then
  a ZonedDateTime made in each zone (``Instant.to_tz(key)``).  First a probe
  checks that whenever reads the files on its search path, the same as
  Horavik's TZPATH, rather than a bundled tzdata, and that a cleared cache
  makes it read them again: it points the search path at a directory where
  New York's file is Tokyo's, then Berlin's.  The row is left out when
  whenever is not installed, not compiled, or fails the probe.
* Start-up: ``python -c "import vantrel.horavik"`` and ``horavik now UTC``
  against ``python -c pass``, whole processes with their output thrown away,
  a few runs of each a round, wall time.
"""

from __future__ import annotations

import importlib.metadata
import io
import sys
import tempfile
import types
from pathlib import Path

import _timing

from vantrel import horavik
from vantrel.horavik import Horavik

KEY = "America/New_York"
# Stand-ins for KEY's file in the probe of whenever: January offsets of +9
# and +1 hours, neither of which New York ever had.
PROBE_DONORS = {"Asia/Tokyo": 9, "Europe/Berlin": 1}
RUNS = 5
QUICK_RUNS = 1

NO_CACHE_GOAL = 2.0
FROM_FILE_GOAL = 0.5
ALL_ZONES_GOAL = 1.0
IMPORT_GOAL = 1.5
TOOL_GOAL = 2.5


def time_one_zone(report: _timing.Report) -> None:
    path = _timing.zone_path(KEY)
    if path is None:
        report.notes.append(f"{KEY} is not on TZPATH: its cold-load rows are left out")
        return
    with open(path, "rb") as f:
        data = f.read()
    ns: dict[str, object] = {"Horavik": Horavik, "io": io, "key": KEY}
    ns |= {"path": path, "data": data}
    read = report.time(
        f"{KEY}: open(path).read()", "with open(path, 'rb') as f: f.read()", ns
    )
    report.time(
        f"Horavik.no_cache({KEY!r})",
        "Horavik.no_cache(key)",
        ns,
        reference=read,
        goal=NO_CACHE_GOAL,
    )
    into_bytesio = report.time(
        f"{KEY}: BytesIO(open(path).read())",
        "with open(path, 'rb') as f: io.BytesIO(f.read())",
        ns,
    )
    report.time(
        f"{KEY}: Horavik.from_file(BytesIO(data))",
        "Horavik.from_file(io.BytesIO(data))",
        ns,
        reference=into_bytesio,
        goal=FROM_FILE_GOAL,
    )


def probe_whenever(whenever: types.ModuleType) -> str | None:
    """Why whenever's cold loads are not comparable with ours, or None if they are."""
    if not isinstance(whenever.Instant.to_tz, types.MethodDescriptorType):
        return "whenever is not its compiled core"
    tzpath = tuple(whenever.get_tzpath())
    if tzpath != tuple(horavik.TZPATH):
        return f"whenever's search path {tzpath} is not TZPATH {horavik.TZPATH}"
    instant = whenever.Instant.from_utc(2024, 1, 1)
    try:
        with tempfile.TemporaryDirectory() as root:
            target = Path(root, KEY)
            target.parent.mkdir(parents=True)
            whenever.reset_tzpath([root])
            for donor, hours in PROBE_DONORS.items():
                target.write_bytes(_timing.zone_data(donor))
                whenever.clear_tzcache()
                if instant.to_tz(KEY).offset != whenever.hours(hours):
                    return (
                        f"whenever did not read {donor}'s file put on its search"
                        f" path as {KEY} (a bundled tzdata, or a cache kept)"
                    )
    finally:
        whenever.reset_tzpath(tzpath)
        whenever.clear_tzcache()
    return None


def whenever_row(report: _timing.Report, keys: list[str]) -> _timing.Row | None:
    """whenever's pass over ``keys``, cold, if it is there and comparable."""
    whenever = _timing.optional_module("whenever")
    if whenever is None:
        report.notes.append("whenever is not installed: its all-zones row is left out")
        return None
    version = importlib.metadata.version("whenever")
    reason = probe_whenever(whenever)
    if reason is not None:
        report.notes.append(f"{reason}: the whenever {version} row is left out")
        return None
    report.notes.append(
        f"whenever {version}, compiled core: reads the zone files on its search"
        f" path {':'.join(whenever.get_tzpath())} (the same as TZPATH), not a"
        " bundled tzdata, and reads them again after clear_tzcache()"
    )
    ns: dict[str, object] = {"keys": keys, "clear": whenever.clear_tzcache}
    ns["instant"] = whenever.Instant.from_utc(2024, 1, 1)
    return report.time(
        f"all {len(keys)} zones: whenever clear_tzcache(); to_tz(key), per pass",
        "clear()\nfor key in keys: instant.to_tz(key)",
        ns,
        unit="ms/op",
    )


def time_all_zones(report: _timing.Report) -> None:
    keys = sorted(horavik.available_timezones())
    theirs = whenever_row(report, keys)
    report.time(
        f"all {len(keys)} zones: Horavik.no_cache(key), per pass",
        "for key in keys: Horavik.no_cache(key)",
        {"Horavik": Horavik, "keys": keys},
        unit="ms/op",
        reference=theirs,
        goal=None if theirs is None else ALL_ZONES_GOAL,
    )


def time_start_up(report: _timing.Report, runs: int) -> None:
    python = sys.executable
    bare = report.command(
        "python -c pass", [python, "-c", "pass"], unit="ms/run", runs=runs
    )
    commands = [
        (
            "python -c 'import vantrel.horavik'",
            [python, "-c", "import vantrel.horavik"],
            IMPORT_GOAL,
        )
    ]
    script = _timing.console_script("horavik")
    if script is None:
        report.notes.append("the horavik script is not found: its row is left out")
    else:
        commands.append(("horavik now UTC", [script, "now", "UTC"], TOOL_GOAL))
    for label, argv, goal in commands:
        report.command(label, argv, unit="ms/run", runs=runs, reference=bare, goal=goal)
    report.notes.append(f"start-up: runs of each command a round: {runs}")


def main() -> None:
    args = _timing.parse_args(__doc__.splitlines()[0] if __doc__ else "")
    report = _timing.Report(_timing.Bench(quick=args.quick))
    time_one_zone(report)
    time_all_zones(report)
    time_start_up(report, QUICK_RUNS if args.quick else RUNS)
    report.emit(args.json)


if __name__ == "__main__":
    main()
