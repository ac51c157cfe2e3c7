"""Naive wall times that a zone reads two ways: whether one falls in a gap
or a repeated interval, the change that makes it so, and a sentence that
says why."""

from __future__ import annotations

from datetime import UTC, datetime, timedelta, tzinfo

from .. import Horavik
from .output import short_wall, wall

# True only to type checkers; see the package's __init__.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Literal

    from .. import Transition


class WallTime:
    """How a zone reads a naive wall time: ``readings`` holds it with fold 0
    and fold 1; ``change`` is the transition that makes them differ."""

    # A plain class, not a dataclass: see output.Output.
    __slots__ = ("change", "kind", "readings")

    def __init__(
        self,
        kind: Literal["unique", "gap", "repeated"],
        readings: tuple[datetime, datetime],
        change: Transition | None,
    ) -> None:
        self.kind = kind
        self.readings = readings
        self.change = change


def classify(moment: datetime, zone: tzinfo) -> WallTime:
    """How ``zone`` reads the naive wall time ``moment``."""
    readings = (
        moment.replace(tzinfo=zone, fold=0),
        moment.replace(tzinfo=zone, fold=1),
    )
    # Only a Horavik zone changes; a fixed offset reads every wall time once.
    if not isinstance(zone, Horavik):
        return WallTime("unique", readings, None)
    kind: Literal["gap", "repeated"]
    if zone.is_nonexistent(moment):
        kind = "gap"
    elif zone.is_ambiguous(moment):
        kind = "repeated"
    else:
        return WallTime("unique", readings, None)
    # The change lies after the earlier of the readings' instants and at or
    # before the later one: the first there that moves the offset is it.
    low, high = sorted(reading.astimezone(UTC) for reading in readings)
    # (low, high], as transitions() takes [start, end).
    tick = timedelta.resolution
    change = next(
        (
            change
            for change in zone.transitions(low + tick, high + tick)
            if change.before.utcoffset != change.after.utcoffset
        ),
        None,
    )
    return WallTime(kind, readings, change)


def explain(moment: datetime, name: str, found: WallTime) -> str:
    """A sentence on why ``moment`` has two readings in the zone ``name``."""
    when = wall(moment)
    change = found.change
    if change is None:
        what = "falls in a gap" if found.kind == "gap" else "occurs twice"
        return f"{when} {what} in {name}."
    # The wall clock at the instant of the change, read on either side.
    old, new = change.wall_before, change.wall_after
    names = f"{change.before.tzname} to {change.after.tzname}"
    at = f"at {wall(change.instant)} UTC"
    if found.kind == "gap":
        return (
            f"{when} does not exist in {name}: the clocks jump forward from"
            f" {short_wall(old)} to {short_wall(new, old)} ({names}) {at}."
        )
    return (
        f"{when} occurs twice in {name}: the clocks go back from"
        f" {short_wall(old)} to {short_wall(new, old)} ({names}) {at},"
        f" so the times from {short_wall(new, old)} up to"
        f" {short_wall(old, new)} come twice."
    )
