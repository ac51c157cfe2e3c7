"""The caches of Horavik, its cold construction, and the memory a zone holds.

Run as ``python bench/bench_cache.py [--quick] [--json]`` with the package
installed.  Every ratio compares two figures measured in this one process;
a timed row's ratio is the median of per-round ratios (see ``_timing``):

* ``Horavik(key)`` on a strong-cache hit against ``dict.get`` on a dict of
  the same eight str keys, both for the very key object the cache holds and
  for an equal key built at run time (a distinct object).
* A weak-cache hit: nine keys whose zones are all kept alive here are asked
  for in turn, so that each one has just been pushed out of the eight-entry
  strong cache by the eight others and is found in the weak cache (and put
  back in the strong cache).  It is compared with eight keys asked for in
  turn, which all hit the strong cache.
* A cold construction, ``Horavik.no_cache(key)``, against ``pytz.timezone``
  of a key it has not loaded (its module cache ``pytz._tzinfo_cache`` is
  cleared before each call; the clearing of a one-entry dict is noise next to
  the load) and python-dateutil's uncached ``tz.gettz.nocache(key)``.
* Memory: every zone of the system database (the keys of
  ``available_timezones()`` except the "posix/" and "right/" copies) built
  with ``no_cache`` and kept alive, measured with tracemalloc (the extension
  allocates through PyMem, which tracemalloc traces) against the total size
  of the zone files.  The growth of the resident set over the same build, in
  a separate pass without tracemalloc, is a cross-check.
"""

from __future__ import annotations

import gc
import os
import tracemalloc
from collections.abc import Callable
from dataclasses import dataclass

import _timing

from vantrel.horavik import Horavik, available_timezones

KEY = "Europe/Berlin"
STRONG_KEYS = (
    KEY,
    "America/New_York",
    "Asia/Tokyo",
    "Europe/London",
    "Australia/Sydney",
    "America/Chicago",
    "Asia/Kolkata",
    "Africa/Cairo",
)
# One more than the strong cache holds: asked for in turn, every one misses it.
WEAK_KEYS = (*STRONG_KEYS, "America/Sao_Paulo")
STRONG_HIT_GOAL = 2.5
# Before each pass: the rows' rounds come in a shuffled order, and what a hit
# costs depends on the order the other rows left the strong cache in.
PRIME = "for k in strong_keys: Horavik(k)"


def time_cache_hits(report: _timing.Report) -> None:
    # Every zone stays alive in ``held``, so that its weak-cache entry does.
    Horavik.clear_cache()
    held = [Horavik(key) for key in WEAK_KEYS]
    for key in STRONG_KEYS:
        Horavik(key)
    equal = "".join(["Europe/", "Berlin"])
    assert equal == KEY and equal is not KEY
    ns: dict[str, object] = {
        "Horavik": Horavik,
        "d": dict(zip(STRONG_KEYS, held, strict=False)),
        "key": KEY,
        "equal": equal,
        "strong_keys": list(STRONG_KEYS),
        "weak_keys": list(WEAK_KEYS),
        "held": held,
    }
    for kind, name in (("same key", "key"), ("equal key", "equal")):
        reference = report.time(
            f"dict.get(key) [{kind}]", f"d.get({name})", ns, setup=PRIME
        )
        report.time(
            f"Horavik(key) strong hit [{kind}]",
            f"Horavik({name})",
            ns,
            setup=PRIME,
            reference=reference,
            goal=STRONG_HIT_GOAL,
        )
    turn = report.time(
        "dict.get(key) [8 keys in turn]",
        "for k in strong_keys: d.get(k)",
        ns,
        setup=PRIME,
        ops=8,
    )
    strong = report.time(
        "Horavik(key) strong hit [8 keys in turn]",
        "for k in strong_keys: Horavik(k)",
        ns,
        setup=PRIME,
        ops=8,
        reference=turn,
    )
    report.time(
        "Horavik(key) weak hit [9 keys in turn]",
        "for k in weak_keys: Horavik(k)",
        ns,
        setup=PRIME,
        ops=9,
        reference=strong,
    )


def time_cold(report: _timing.Report) -> None:
    ns: dict[str, object] = {"Horavik": Horavik, "key": KEY}
    peers = []
    pytz = _timing.optional_module("pytz")
    if pytz is not None and isinstance(getattr(pytz, "_tzinfo_cache", None), dict):
        ns["timezone"] = pytz.timezone
        ns["clear"] = pytz._tzinfo_cache.clear
        peers.append(
            report.time("pytz.timezone(key) [uncached]", "clear(); timezone(key)", ns)
        )
    else:
        report.notes.append("no pytz with a _tzinfo_cache dict: its row is left out")
    dateutil_tz = _timing.optional_module("dateutil.tz")
    if dateutil_tz is not None:
        ns["nocache"] = dateutil_tz.gettz.nocache
        peers.append(report.time("dateutil gettz.nocache(key)", "nocache(key)", ns))
    else:
        report.notes.append("python-dateutil is not installed: its row is left out")
    ours = report.time(
        "Horavik.no_cache(key)",
        "Horavik.no_cache(key)",
        ns,
        reference=peers[0] if peers else None,
    )
    for peer in peers[1:]:
        report.compare(ours, peer)


def database_keys() -> list[str]:
    return sorted(
        key for key in available_timezones() if not key.startswith(("posix/", "right/"))
    )


def resident_bytes() -> int:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def held_by_zones(keys: list[str], measure: Callable[[], int]) -> int:
    """How much more ``measure`` reads while a zone of every key lives."""
    zones: list[Horavik | None] = [None] * len(keys)
    gc.collect()
    before = measure()
    for i, key in enumerate(keys):
        zones[i] = Horavik.no_cache(key)
    gc.collect()
    return measure() - before


@dataclass(frozen=True)
class Memory:
    keys: int
    traced: int
    resident: int | None
    file_bytes: int


def measure_memory() -> Memory:
    """Build every zone twice: once for the resident set, once for tracemalloc.

    The resident-set pass comes first, before the process has freed memory
    that the build could reuse unseen.
    """
    keys = database_keys()
    Horavik.no_cache(KEY)  # first-call setup stays out of the counts
    resident = None
    if os.path.exists("/proc/self/statm"):
        resident = held_by_zones(keys, resident_bytes)
    tracemalloc.start()
    try:
        traced = held_by_zones(keys, lambda: tracemalloc.get_traced_memory()[0])
    finally:
        tracemalloc.stop()
    file_bytes = sum(len(_timing.zone_data(key)) for key in keys)
    return Memory(len(keys), traced, resident, file_bytes)


def add_memory_rows(report: _timing.Report, memory: Memory) -> None:
    files = report.value("memory: zone file bytes", memory.file_bytes, "B")
    report.value("memory: zones built with no_cache", memory.keys, "zones")
    report.value("memory: bytes held (tracemalloc)", memory.traced, "B", files)
    per_file = report.value(
        "memory: zone file bytes per zone",
        round(memory.file_bytes / memory.keys),
        "B/zone",
    )
    report.value(
        "memory: bytes held per zone",
        round(memory.traced / memory.keys),
        "B/zone",
        per_file,
    )
    if memory.resident is not None:
        report.value(
            "memory: resident set growth (no tracemalloc)",
            memory.resident,
            "B",
            files,
        )


def main() -> None:
    args = _timing.parse_args(__doc__.splitlines()[0] if __doc__ else "")
    report = _timing.Report(_timing.Bench(quick=args.quick))
    memory = measure_memory()
    time_cache_hits(report)
    time_cold(report)
    add_memory_rows(report, memory)
    report.emit(args.json)


if __name__ == "__main__":
    main()
