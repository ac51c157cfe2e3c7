"""Naive wall times that a zone reads two ways: whether one falls in a gap
or a repeated interval, the change that makes it so, and a sentence that
says why."""

from __future__ import annotations

from dataclasses import dataclass
from datetime import UTC, datetime, timedelta, tzinfo
from typing import Literal

from .change_finder import Change, find_changes, timestamp
from .output import Answers, short_wall, wall


@dataclass(frozen=True)
class WallTime:
    """How a zone reads a naive wall time: ``readings`` holds it with fold 0
    and fold 1; ``change`` is the transition that makes them differ."""

    kind: Literal["unique", "gap", "repeated"]
    readings: tuple[datetime, datetime]
    change: Change | None


def classify(moment: datetime, zone: tzinfo) -> WallTime:
    """How ``zone`` reads the naive wall time ``moment``."""
    readings = (
        moment.replace(tzinfo=zone, fold=0),
        moment.replace(tzinfo=zone, fold=1),
    )
    offsets = [reading.utcoffset() for reading in readings]
    if offsets[0] == offsets[1]:
        return WallTime("unique", readings, None)
    survives = [
        reading.astimezone(UTC).astimezone(zone).replace(tzinfo=None) == moment
        for reading in readings
    ]
    kind: Literal["gap", "repeated"] = "repeated" if all(survives) else "gap"
    # The change lies between the two readings' UTC instants.
    instants = sorted(timestamp(reading) for reading in readings)
    change = next(
        (
            change
            for change in find_changes(zone, instants[0] + 1, instants[1] + 1)
            if change.before.utcoffset() != change.after.utcoffset()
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
    before, after = Answers.of(change.before), Answers.of(change.after)
    # The wall clock at the instant of the change, read on either side.
    old = (change.instant + timedelta(seconds=before.offset)).replace(tzinfo=None)
    new = (change.instant + timedelta(seconds=after.offset)).replace(tzinfo=None)
    names = f"{before.abbreviation} to {after.abbreviation}"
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
