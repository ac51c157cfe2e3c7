"""No zone is reachable before its tables are complete.

Code of the caller's runs while a zone is read: the file object's ``read``
(``from_file``), or a replaced loader (by key). Such code can scan the
collector's objects; whatever Horavik it finds there must be a whole zone,
whether the load then succeeds or fails. A reachable half-built zone would
read null tables, so each scenario runs in a child process.
"""

from __future__ import annotations

import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

PROBE = r"""
import gc, io, pickle, sys
from datetime import UTC, datetime
sys.path.insert(0, {tests!r})
from tzif_writer import TimeType, Zone
from vantrel.horavik import Horavik, _common

class Sub(Horavik):
    pass

GOOD = Zone(
    [TimeType(-18000, False, "EST"), TimeType(-14400, True, "EDT")],
    [(0, 1), (10**7, 0)],
    b"EST5EDT,M3.2.0,M11.1.0",
).to_bytes()
BAD = GOOD.replace(b"M3.2.0,", b"M13.2.0,")  # a month the rule refuses

# Everything a caller can do with a zone it holds.
def exercise(zone):
    moment = datetime(2024, 7, 1, 12)
    for fold in (0, 1):
        local = moment.replace(tzinfo=zone, fold=fold)
        zone.utcoffset(local), zone.dst(local), zone.tzname(local)
        zone.utcoffset(None), zone.dst(None), zone.tzname(None)
    zone.fromutc(moment.replace(tzinfo=zone))
    datetime(2024, 7, 1, tzinfo=UTC).astimezone(zone)
    repr(zone), str(zone), zone == zone, hash(zone)
    try:
        pickle.loads(pickle.dumps(zone))
    except (pickle.PicklingError, KeyError, ValueError, TypeError):
        pass

known = {{id(o) for o in gc.get_objects()}}
found = []

def spy():
    for o in gc.get_objects():
        if isinstance(o, Horavik) and id(o) not in known:
            known.add(id(o))
            found.append(o)
            exercise(o)

class SpyingFile(io.BytesIO):
    def read(self, *args):
        spy()
        return super().read(*args)

real_load_data = _common.load_data
def spying_load_data(fobj):
    spy()
    return real_load_data(fobj)

{scenario}

# ... and once more after the load, which may have failed meanwhile.
for zone in found:
    exercise(zone)
print("answered", len(found))
"""

SCENARIOS = {
    "from_file": """
        Sub.from_file(SpyingFile(GOOD))
    """,
    "from_file-failing": """
        try:
            Sub.from_file(SpyingFile(BAD), key="bad")
        except ValueError:
            pass
    """,
    "by-key": """
        _common.load_data = spying_load_data
        Sub("America/New_York"), Sub.no_cache("Europe/Dublin")
    """,
    "by-key-failing": """
        def failing_load_data(fobj):
            spy()
            return real_load_data(io.BytesIO(BAD))
        _common.load_data = failing_load_data
        try:
            Sub("America/New_York")
        except ValueError:
            pass
    """,
}


@pytest.mark.parametrize("scenario", SCENARIOS.values(), ids=SCENARIOS.keys())
def test_zones_seen_during_a_load_are_whole(scenario: str) -> None:
    code = PROBE.format(
        tests=str(Path(__file__).parent), scenario=textwrap.dedent(scenario)
    )
    result = subprocess.run(
        [sys.executable, "-c", code], capture_output=True, text=True, timeout=30
    )
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.startswith("answered"), result.stdout
