"""The query paths of Horavik against the builtin fixed-offset timezone.

Run as ``python bench/bench_queries.py [--quick] [--json]`` with the package
installed.  Every ratio is the median of per-round ratios of two loops timed
in this one process (see ``_timing``):

* ``aware.utcoffset()``, ``.dst()`` and ``.tzname()`` of a datetime whose
  tzinfo is the zone, in the list regime (a date among the listed
  transitions) and in the rule regime (a date after the last listed
  transition, which the footer TZ string answers), against the same call on a
  datetime carrying ``timezone(timedelta(hours=-5), "EST")``.  The reference
  is given a name because an unnamed timezone formats its name ("UTC-05:00")
  on every ``tzname()`` call, which would flatter the ratio.
* ``utc.astimezone(zone)`` against ``utc.astimezone(timezone)``.
* ``zone.fromutc(dt)`` of a UTC reading carried on the zone, in each regime,
  against ``timezone.fromutc`` of the same reading on the fixed offset: the
  floor of a conversion, one addition of an offset.
* ``Horavik.from_file`` of Europe/Berlin from a rewound BytesIO, against just
  reading those bytes, and against the cheapest constructions pytz
  (``pytz.tzfile.build_tzinfo``) and python-dateutil (``tz.tzfile``) offer.
* The same queries through pytz (datetimes made by ``tz.localize``; the
  conversion is a plain ``utc.astimezone(tz)``, which pytz's ``fromutc``
  already answers with the right offset, so no ``normalize`` is needed) and
  python-dateutil (``tz.gettz`` zones), for reference only.
"""

from __future__ import annotations

import io
import os
from datetime import UTC, datetime, timedelta, timezone, tzinfo
from types import ModuleType

import _timing

from vantrel.horavik import Horavik

KEY = "America/New_York"
FILE_KEY = "Europe/Berlin"
LIST_YEAR = 2005

QUERIES = ("utcoffset", "dst", "tzname")
REGIMES = ("list", "rule")
QUERY_GOALS = {"list": 1.10, "rule": 1.15}
# tzname is reached by a cheaper route than the other two, so the zone's own
# work shows more: it is held to the list goal in both regimes.
TZNAME_GOAL = 1.10
ASTIMEZONE_GOAL = 1.25
FROMUTC_GOAL = 1.25


def query_goal(query: str, regime: str) -> float:
    goal = QUERY_GOALS[regime]
    return min(goal, TZNAME_GOAL) if query == "tzname" else goal


def query_namespace(tz: tzinfo, years: dict[str, int]) -> dict[str, object]:
    """Aware local datetimes and UTC instants of each regime for ``tz``."""
    ns: dict[str, object] = {"tz": tz}
    for regime, year in years.items():
        ns[f"local_{regime}"] = datetime(year, 7, 1, 12, tzinfo=tz)
        ns[f"utc_{regime}"] = datetime(year, 7, 1, 16, tzinfo=UTC)
    return ns


def time_queries(
    report: _timing.Report,
    name: str,
    ns: dict[str, object],
    references: dict[str, _timing.Row],
    goals: bool,
) -> None:
    """Rows for the three queries and the conversion of ``name``'s zone.

    ``references`` holds the fixed-offset rows, by query and "astimezone".
    """
    for regime in REGIMES:
        for query in QUERIES:
            report.time(
                f"{name}: aware.{query}() [{regime}]",
                f"local_{regime}.{query}()",
                ns,
                reference=references[query],
                goal=query_goal(query, regime) if goals else None,
            )
    for regime in REGIMES:
        report.time(
            f"{name}: utc.astimezone(tz) [{regime}]",
            f"utc_{regime}.astimezone(tz)",
            ns,
            reference=references["astimezone"],
            goal=ASTIMEZONE_GOAL if goals else None,
        )


def time_fromutc(
    report: _timing.Report, zone: Horavik, fixed: tzinfo, years: dict[str, int]
) -> None:
    """fromutc against the fixed offset's, the reading carried on each zone."""
    floor_ns = {"tz": fixed, "dt": datetime(LIST_YEAR, 7, 1, 16, tzinfo=fixed)}
    floor = report.time("timezone: tz.fromutc(dt)", "tz.fromutc(dt)", floor_ns)
    for regime, year in years.items():
        report.time(
            f"Horavik: tz.fromutc(dt) [{regime}]",
            "tz.fromutc(dt)",
            {"tz": zone, "dt": datetime(year, 7, 1, 16, tzinfo=zone)},
            reference=floor,
            goal=FROMUTC_GOAL,
        )


def time_from_file(
    report: _timing.Report, pytz: ModuleType | None, dateutil_tz: ModuleType | None
) -> None:
    data = _timing.zone_data(FILE_KEY)
    ns: dict[str, object] = {
        "f": io.BytesIO(data),
        "Horavik": Horavik,
        "key": FILE_KEY,
        "path": _timing.zone_path(FILE_KEY),
    }
    read = report.time(f"{FILE_KEY}: BytesIO seek+read", "f.seek(0); f.read()", ns)
    if ns["path"] is not None:
        report.time(
            f"{FILE_KEY}: open(path).read()",
            "with open(path, 'rb') as g: g.read()",
            ns,
            reference=read,
        )
    ours = report.time(
        f"{FILE_KEY}: Horavik.from_file(f)",
        "f.seek(0); Horavik.from_file(f)",
        ns,
        reference=read,
    )
    peers = []
    if pytz is not None:
        ns["build_tzinfo"] = pytz.tzfile.build_tzinfo
        peers.append(
            report.time(
                f"{FILE_KEY}: pytz build_tzinfo(key, f)",
                "f.seek(0); build_tzinfo(key, f)",
                ns,
                reference=read,
            )
        )
    if dateutil_tz is not None:
        ns["tzfile"] = dateutil_tz.tzfile
        peers.append(
            report.time(
                f"{FILE_KEY}: dateutil tzfile(f)",
                "f.seek(0); tzfile(f)",
                ns,
                reference=read,
            )
        )
    for peer in peers:
        report.compare(ours, peer)


def main() -> None:
    args = _timing.parse_args(__doc__.splitlines()[0] if __doc__ else "")
    report = _timing.Report(_timing.Bench(quick=args.quick))
    pytz = _timing.optional_module("pytz")
    dateutil_tz = _timing.optional_module("dateutil.tz")

    years = {"list": LIST_YEAR, "rule": _timing.rule_year(KEY)}
    report.notes.append(
        f"{KEY}: list regime {years['list']}-07-01, rule regime"
        f" {years['rule']}-07-01 (after the last listed transition)"
    )

    fixed = timezone(timedelta(hours=-5), "EST")
    fixed_ns = query_namespace(fixed, {"list": LIST_YEAR})
    references = {
        query: report.time(
            f"timezone: aware.{query}()", f"local_list.{query}()", fixed_ns
        )
        for query in QUERIES
    }
    references["astimezone"] = report.time(
        "timezone: utc.astimezone(tz)", "utc_list.astimezone(tz)", fixed_ns
    )

    zone = Horavik(KEY)
    time_queries(report, "Horavik", query_namespace(zone, years), references, True)
    time_fromutc(report, zone, fixed, years)
    report.notes.append(f"on cores {sorted(os.sched_getaffinity(0))}")

    if pytz is not None:
        ptz = pytz.timezone(KEY)
        pytz_ns: dict[str, object] = {"tz": ptz}
        for regime, year in years.items():
            pytz_ns[f"local_{regime}"] = ptz.localize(datetime(year, 7, 1, 12))
            pytz_ns[f"utc_{regime}"] = datetime(year, 7, 1, 16, tzinfo=UTC)
        time_queries(report, "pytz", pytz_ns, references, False)
    else:
        report.notes.append("pytz is not installed: its rows are left out")
    if dateutil_tz is not None:
        dtz = dateutil_tz.gettz(KEY)
        time_queries(report, "dateutil", query_namespace(dtz, years), references, False)
    else:
        report.notes.append("python-dateutil is not installed: its rows are left out")

    if pytz is not None or dateutil_tz is not None:
        report.notes.append(
            "pytz and dateutil ignore the footer TZ string: past the last listed"
            " transition they answer with its type, so their [rule] rows do"
            " the list work (and give standard time in July)"
        )
    time_from_file(report, pytz, dateutil_tz)
    report.emit(args.json)


if __name__ == "__main__":
    main()
