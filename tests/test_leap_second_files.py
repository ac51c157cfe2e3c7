"""Zone files with leap-second records against their POSIX counterparts.

The right/ tree of the system zone directory holds the zones again with
transition times that count leap seconds.  Read with its own leap records,
right/X must answer as X does at every change of X and at seeded random
instants, up to the last transition that right/X lists: past it the two may
part, since zic gives a right/ file whose leap table expires no footer rule.
test_common shows the conversion itself on a handcrafted file.
"""

from __future__ import annotations

import os
import zlib
from collections.abc import Iterator
from datetime import UTC, datetime, timedelta, tzinfo

import pytest
from oracle_support import SYSTEM_ZONEINFO, listed_times, system_zone, write_summary
from seeded import Draw

RIGHT = SYSTEM_ZONEINFO / "right"
START = datetime(1800, 1, 1, tzinfo=UTC)
SECOND = timedelta(seconds=1)
RANDOM_INSTANTS = 300

# What a zone answers at an instant.
Answer = tuple[datetime, int, timedelta | None, timedelta | None, str | None]


@pytest.fixture(scope="module")
def summary(request: pytest.FixtureRequest) -> Iterator[list[str]]:
    lines: list[str] = []
    yield lines
    write_summary(request.config, lines)


def right_keys() -> list[str]:
    """The keys X of the system tree that have a right/X file."""
    keys = []
    for dirpath, _, filenames in os.walk(RIGHT):
        for name in filenames:
            key = os.path.relpath(os.path.join(dirpath, name), RIGHT)
            if (SYSTEM_ZONEINFO / key).is_file():
                keys.append(key)
    return sorted(keys)


def answer(zone: tzinfo, instant: datetime) -> Answer:
    local = instant.astimezone(zone)
    wall = local.replace(tzinfo=None)
    return wall, local.fold, local.utcoffset(), local.dst(), local.tzname()


@pytest.mark.skipif(not RIGHT.is_dir(), reason="no right/ zone tree")
def test_right_zones_answer_as_their_posix_counterparts(summary: list[str]) -> None:
    keys = right_keys()
    points = 0
    differences = []
    for key in keys:
        posix, right = system_zone(key), system_zone(f"right/{key}")
        # The last listed time counts leap seconds, so it is no earlier than
        # its POSIX instant: the range holds the whole of right/X's list.
        listed = listed_times(RIGHT / key)
        end = datetime.fromtimestamp(listed[-1], UTC) if listed else START
        instants = []
        for change in posix.transitions(None, end + SECOND):
            instants += [change.instant - SECOND, change.instant]
        low, high = int(START.timestamp()), int(end.timestamp())
        seed = zlib.crc32(key.encode())
        for index in range(RANDOM_INSTANTS):
            seconds = Draw(seed, index).integer(low, high)
            instants.append(datetime.fromtimestamp(seconds, UTC))
        points += len(instants)
        for instant in instants:
            ours, theirs = answer(right, instant), answer(posix, instant)
            if ours != theirs:
                differences.append(f"{key} {instant}: right/ {ours}, posix {theirs}")
    line = (
        f"right/ zones vs their POSIX counterparts: {len(keys)} zones,"
        f" {points} points, {len(differences)} differences"
    )
    summary.append(line)
    assert len(keys) > 300, line
    shown = "\n".join(differences[:20])
    assert not differences, f"{line}:\n{shown}"
