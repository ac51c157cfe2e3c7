"""The machine's zone and the catalogue: what a kept answer costs, and what
the first call, which reads the data files, costs.

Run as ``python bench/bench_catalogue.py [--quick] [--json]`` with the
package installed.  Every ratio compares two figures measured in this one
process; a timed row's ratio is the median of per-round ratios (see
``_timing``):

* ``local_zone()`` kept (the answer of a previous call, TZ unchanged)
  against a strong-cache hit of ``Horavik(key)``, the goal being 2x; and
  found afresh (``reset_local_zone()`` first) against a cold
  ``Horavik.no_cache(key)``.  The row runs with TZ unset, so that the
  machine's /etc/localtime is what is read.
* Each catalogue function's first call, every data file forgotten before
  it, against the same cold ``Horavik.no_cache(key)``; and its later calls
  against the strong-cache hit.
"""

from __future__ import annotations

import os

import _timing

from vantrel import horavik
from vantrel.horavik import Horavik, _catalogue, _catalogue_files

KEY = "Europe/Berlin"
LOCAL_HIT_GOAL = 2.0

# Each function with an argument that makes it read what it reads.
CALLS = {
    "canonical_key('US/Eastern')": "canonical_key('US/Eastern')",
    "key_aliases('America/New_York')": "key_aliases('America/New_York')",
    "find_key('america/new_york')": "find_key('america/new_york')",
    "country_zones('US')": "country_zones('US')",
    "country_name('US')": "country_name('US')",
    "countries()": "countries()",
    "zone_details('Europe/Berlin')": "zone_details('Europe/Berlin')",
    "present_zones()": "present_zones()",
    "tzdata_version()": "tzdata_version()",
}


def main() -> None:
    args = _timing.parse_args(__doc__.splitlines()[0] if __doc__ else "")
    report = _timing.Report(_timing.Bench(quick=args.quick))
    os.environ.pop("TZ", None)
    ns: dict[str, object] = {
        "Horavik": Horavik,
        "key": KEY,
        "local_zone": horavik.local_zone,
        "reset_local_zone": horavik.reset_local_zone,
        "forget": _catalogue_files.forget,
        **{name: getattr(_catalogue, name) for name in _catalogue.__all__},
    }
    Horavik(KEY)
    hit = report.time("Horavik(key) strong hit", "Horavik(key)", ns)
    cold = report.time("Horavik.no_cache(key)", "Horavik.no_cache(key)", ns)
    horavik.local_zone()
    report.time(
        "local_zone() [kept]", "local_zone()", ns, reference=hit, goal=LOCAL_HIT_GOAL
    )
    report.time(
        "local_zone() [found afresh]",
        "reset_local_zone(); local_zone()",
        ns,
        reference=cold,
    )
    for label, call in CALLS.items():
        report.time(f"{label} [first call]", f"forget(); {call}", ns, reference=cold)
        report.time(f"{label} [kept]", call, ns, reference=hit)
    report.notes.append(
        f"machine's zone: {horavik.local_zone_key()!r};"
        f" zone data {horavik.tzdata_version()!r};"
        f" present_zones from {horavik.present_zones_source() or 'the zone data'}"
    )
    report.emit(args.json)


if __name__ == "__main__":
    main()
