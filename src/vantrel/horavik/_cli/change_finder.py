"""The changes of a zone found from its tzinfo answers alone: stepping
through UTC time and bisecting to the second, as zdump does, so that the
rule after a zone's last listed transition is covered like the rest."""

from __future__ import annotations

import math
from dataclasses import dataclass
from datetime import UTC, datetime, timedelta, tzinfo

_EPOCH = datetime(1970, 1, 1, tzinfo=UTC)

# The step of the search. Two changes less than a step apart that cancel
# each other out would be passed over; zdump, which steps by twelve hours,
# passes over them too.
_STEP = 3 * 3600


@dataclass(frozen=True)
class Change:
    """A change of the zone's answers at the UTC second ``instant``."""

    instant: datetime
    before: datetime
    after: datetime


class _Prober:
    """The local time and answers of a zone at whole UTC seconds."""

    def __init__(self, zone: tzinfo) -> None:
        self.zone = zone
        self.epoch = datetime(1970, 1, 1, tzinfo=zone)

    def local(self, t: int) -> datetime:
        return self.zone.fromutc(self.epoch + timedelta(seconds=t))

    def state(self, t: int) -> tuple[object, object, object]:
        zone = self.zone
        local = zone.fromutc(self.epoch + timedelta(seconds=t))
        return zone.utcoffset(local), zone.tzname(local), zone.dst(local)


def find_changes(zone: tzinfo, start: int, end: int) -> list[Change]:
    """Every change of UTC offset, abbreviation or DST at a UTC second
    ``t`` with ``start <= t < end`` (seconds since the epoch)."""
    probe = _Prober(zone)
    changes: list[Change] = []
    low = start - 1
    low_state = probe.state(low)
    while low < end - 1:
        high = min(low + _STEP, end - 1)
        high_state = probe.state(high)
        while low_state != high_state:
            # Bisect to the first second whose answers differ from low's.
            a, b = low, high
            while b - a > 1:
                middle = (a + b) // 2
                if probe.state(middle) == low_state:
                    a = middle
                else:
                    b = middle
            changes.append(
                Change(
                    instant=_EPOCH + timedelta(seconds=b),
                    before=probe.local(b - 1),
                    after=probe.local(b),
                )
            )
            low, low_state = b, probe.state(b)
        low, low_state = high, high_state
    return changes


def timestamp(moment: datetime) -> int:
    """The UTC second that holds ``moment``."""
    return math.floor(moment.timestamp())
