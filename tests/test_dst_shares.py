"""dst(): the daylight-saving share of each period, as the zone source has it.

A TZif file says of each period only its total offset and whether DST is in
force, so the share is inferred from the periods around it.  java.time's
``ZoneRules`` is compiled from the zone source and knows the standard offset
of every instant, so it is the oracle here: every zone of the system tree is
compared one second after each change and at seeded instants, 1850-2100.

Java's tzdb can differ from the system's: another version, or keys that it
keeps as links where the system tree gives them a history of their own
(Europe/Jersey as London, Europe/Monaco as Paris).  A zone counts only where
java.time lists the same offset changes over the whole range, and a point
only where both agree that DST is in force (java.time's savings are never
negative, so Ireland's negative winter DST is not compared).  The small
fixtures below show each rule of the inference alone.
"""

from __future__ import annotations

import io
import os
import random
import shutil
import subprocess
from collections import Counter
from collections.abc import Iterator
from datetime import UTC, datetime, timedelta
from pathlib import Path

import pytest
from oracle_support import (
    SYSTEM_ZONEINFO,
    system_zone,
    system_zone_groups,
    write_summary,
)
from tzif_writer import zone_bytes

from vantrel.horavik import Horavik

JAVA_SOURCE = Path(__file__).parent / "java" / "ZoneStandardOffsets.java"
JAVAC = shutil.which("javac")
START = datetime(1850, 1, 1, tzinfo=UTC)
END = datetime(2100, 1, 1, tzinfo=UTC)
SEEDED_POINTS = 300
HOUR = 3600


def seconds(delta: timedelta | None) -> int:
    assert delta is not None
    return int(delta.total_seconds())


def java_env() -> dict[str, str]:
    """The environment, less the runtime that the sanitizer run preloads,
    which the JVM does not survive."""
    return {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


@pytest.fixture(scope="module")
def java_classes(tmp_path_factory: pytest.TempPathFactory) -> Path:
    if JAVAC is None or shutil.which("java") is None:
        pytest.skip("no Java compiler (.ci/run installs default-jdk-headless)")
    classes = tmp_path_factory.mktemp("java")
    subprocess.run(
        [JAVAC, "-d", str(classes), str(JAVA_SOURCE)], check=True, env=java_env()
    )
    return classes


def our_changes(zone: Horavik) -> str:
    """The zone's offset changes in Java's form."""
    listed = [
        f"{int(t.instant.timestamp())}:{seconds(t.after.utcoffset)}"
        for t in zone.transitions(START, END)
        if t.before.utcoffset != t.after.utcoffset
    ]
    return ",".join(listed) or "-"


def points(key: str, zone: Horavik) -> list[int]:
    after_changes = [
        int(t.instant.timestamp()) + 1 for t in zone.transitions(START, END)
    ]
    rng = random.Random(key)
    low, high = int(START.timestamp()), int(END.timestamp())
    return after_changes + [rng.randrange(low, high) for _ in range(SEEDED_POINTS)]


@pytest.mark.skipif(not SYSTEM_ZONEINFO.is_dir(), reason="no system zone database")
def test_dst_shares_agree_with_java_time(
    java_classes: Path, request: pytest.FixtureRequest
) -> None:
    groups = system_zone_groups()
    cases = []
    for keys in groups.values():
        zone = system_zone(keys[0])
        cases.append((keys[0], zone, points(keys[0], zone)))
    request_lines = "".join(
        f"{key} {int(START.timestamp())} {int(END.timestamp())} "
        + " ".join(map(str, instants))
        + "\n"
        for key, _, instants in cases
    )
    answers = subprocess.run(
        ["java", "-cp", str(java_classes), "ZoneStandardOffsets"],
        input=request_lines,
        capture_output=True,
        text=True,
        check=True,
        env=java_env(),
    ).stdout.splitlines()
    assert len(answers) == len(cases)

    compared = 0
    unknown: list[str] = []
    other_data: list[str] = []
    mismatches: Counter[str] = Counter()
    examples: list[str] = []
    for (key, zone, instants), answer in zip(cases, answers, strict=True):
        if answer == "?":
            unknown.append(key)
            continue
        java_changes, *readings = answer.split(" ")
        if java_changes != our_changes(zone):
            other_data.append(key)
            continue
        for instant, reading in zip(instants, readings, strict=True):
            total, standard, savings = map(int, reading.split("/"))
            local = datetime.fromtimestamp(instant, UTC).astimezone(zone)
            dst = seconds(local.dst())
            assert seconds(local.utcoffset()) == total, (key, instant)
            if (dst != 0) != (savings != 0):
                continue
            compared += 1
            if dst != savings:
                mismatches[key] += 1
                if len(examples) < 20:
                    examples.append(
                        f"{key} {local.isoformat()} {local.tzname()}: dst {dst},"
                        f" java.time {savings} (standard {standard})"
                    )
    write_summary(
        request.config,
        [
            f"dst() vs java.time 1850-2100: {compared} points in"
            f" {len(cases) - len(unknown) - len(other_data)} zones,"
            f" {sum(mismatches.values())} mismatches in {len(mismatches)} zones;"
            f" left out: {len(other_data)} zones whose offsets java.time has"
            f" otherwise, {len(unknown)} it lacks"
        ],
    )
    assert not mismatches, "\n".join(examples)
    # The comparison must cover the zones that once made the old inference
    # fail, not only those java.time happens to share.
    assert compared > 100_000
    assert "Europe/London" not in other_data and "America/Inuvik" not in other_data


# Small zones, each showing one rule. Offsets are in hours; "S" types are
# standard time, the others DST. T is a list of transition instants.
T = [10**9 + n * 10**7 for n in range(8)]


def shares(
    types: list[tuple[float, bool, str]], sequence: list[int], footer: str = ""
) -> list[int]:
    """The dst() of each period, in seconds, for transitions into ``sequence``."""
    data = zone_bytes(
        [(int(hours * HOUR), dst, name) for hours, dst, name in types],
        list(zip(T, sequence, strict=False)),
        footer=footer,
    )
    zone = Horavik.from_file(io.BytesIO(data))
    return [
        seconds(datetime.fromtimestamp(when + 1, UTC).astimezone(zone).dst())
        for when in T[: len(sequence)]
    ]


@pytest.mark.parametrize(
    ("types", "sequence", "footer", "expected"),
    [
        # Double summer time sits between two DST periods: its standard time
        # is the one before the run.
        (
            [(0, False, "GMT"), (1, True, "BST"), (2, True, "BDST")],
            [0, 1, 2, 1, 0],
            "",
            [0, HOUR, 2 * HOUR, HOUR, 0],
        ),
        # One DST type under two standard offsets gets two shares.
        (
            [(-8, False, "PST"), (-7, False, "MST"), (-6, True, "MDT")],
            [0, 2, 0, 2, 1, 2, 1],
            "",
            [0, 2 * HOUR, 0, 2 * HOUR, 0, HOUR, 0],
        ),
        # Negative DST stays as the file says.
        (
            [(1, False, "IST"), (0, True, "GMT")],
            [0, 1, 0, 1, 0],
            "",
            [0, -HOUR, 0, -HOUR, 0],
        ),
        # The standard offset changed with the DST start: the type's share
        # where nothing is in doubt (the later years) decides.
        (
            [(-4, False, "-04"), (-3.5, False, "-0330"), (-3, True, "-03")],
            [0, 2, 1, 2, 1, 2, 1],
            "",
            [0, HOUR // 2, 0, HOUR // 2, 0, HOUR // 2, 0],
        ),
        # ... or with its end; then the earlier standard offset holds.
        (
            [(3.5, False, "+0330"), (4.5, True, "+0430"), (4, False, "+04")],
            [0, 1, 2, 0, 1, 0],
            "",
            [0, HOUR, 0, 0, HOUR, 0],
        ),
        # A name's stem tells which standard time a DST period belongs to.
        (
            [
                (0, False, "WET"),
                (1, True, "WEST"),
                (2, True, "WEMT"),
                (1, False, "CET"),
            ],
            [0, 1, 2, 1, 3],
            "",
            [0, HOUR, 2 * HOUR, HOUR, 0],
        ),
        # The footer's standard time closes a run at the end of the data.
        (
            [(-11, False, "-11"), (-10, True, "-10"), (14, True, "+14")],
            [1, 0, 1, 2],
            "<+13>-13<+14>,M4.1.0/4,M9.5.0/3",
            [HOUR, 0, HOUR, HOUR],
        ),
        # Nothing tells: an hour.
        ([(5, True, "D")], [0, 0], "", [HOUR, HOUR]),
    ],
)
def test_period_shares(
    types: list[tuple[float, bool, str]],
    sequence: list[int],
    footer: str,
    expected: list[int],
) -> None:
    assert shares(types, sequence, footer) == expected


def test_split_types_keep_offsets_and_names() -> None:
    # The two shares of MDT come from one type of the file; utcoffset and
    # tzname do not change with the split.
    data = zone_bytes(
        [
            (-8 * HOUR, False, "PST"),
            (-7 * HOUR, False, "MST"),
            (-6 * HOUR, True, "MDT"),
        ],
        list(zip(T, [0, 2, 0, 1, 2, 1], strict=False)),
    )
    zone = Horavik.from_file(io.BytesIO(data))
    seen: Iterator[datetime] = (
        datetime.fromtimestamp(when + 1, UTC).astimezone(zone) for when in T[:6]
    )
    assert [(seconds(d.utcoffset()), seconds(d.dst()), d.tzname()) for d in seen] == [
        (-8 * HOUR, 0, "PST"),
        (-6 * HOUR, 2 * HOUR, "MDT"),
        (-8 * HOUR, 0, "PST"),
        (-7 * HOUR, 0, "MST"),
        (-6 * HOUR, HOUR, "MDT"),
        (-7 * HOUR, 0, "MST"),
    ]


# Crafted offsets near a day: the total offsets stand, but no share can be a
# day or more (datetime refuses such a dst()); an hour in the same direction
# stands in for it.
NEAR_DAY = 24 * HOUR - 1


@pytest.mark.parametrize(
    ("types", "sequence", "footer", "expected"),
    [
        # A lone DST period between two standard ones, 28:59:59 off them.
        (
            [(-5 * HOUR, False, "EST"), (NEAR_DAY, True, "X")],
            [0, 1, 0],
            "",
            [(-5 * HOUR, 0, "EST"), (NEAR_DAY, HOUR, "X"), (-5 * HOUR, 0, "EST")],
        ),
        (
            [(5 * HOUR, False, "A"), (-NEAR_DAY, True, "B")],
            [0, 1, 0],
            "",
            [(5 * HOUR, 0, "A"), (-NEAR_DAY, -HOUR, "B"), (5 * HOUR, 0, "A")],
        ),
        # A run of two, whose every candidate standard offset is too far.
        (
            [
                (-NEAR_DAY, False, "A"),
                (NEAR_DAY, True, "B"),
                (NEAR_DAY - 60, True, "C"),
            ],
            [0, 1, 2, 0],
            "",
            [
                (-NEAR_DAY, 0, "A"),
                (NEAR_DAY, HOUR, "B"),
                (NEAR_DAY - 60, HOUR, "C"),
                (-NEAR_DAY, 0, "A"),
            ],
        ),
        # The last period carries on into the rule made from its type.
        (
            [(-5 * HOUR, False, "EST"), (NEAR_DAY, True, "X")],
            [0, 1],
            "",
            [(-5 * HOUR, 0, "EST"), (NEAR_DAY, HOUR, "X")],
        ),
        # A TZ string's rule whose two offsets lie a day apart.
        (
            [(-12 * HOUR, False, "-12")],
            [0, 0],
            "<-12>12<+12>-12,M3.2.0,M11.1.0",
            [(-12 * HOUR, 0, "-12"), (12 * HOUR, HOUR, "+12")],
        ),
        (
            [(12 * HOUR, False, "+12")],
            [0, 0],
            "<+12>-12<-12>12,M3.2.0,M11.1.0",
            [(12 * HOUR, 0, "+12"), (-12 * HOUR, -HOUR, "-12")],
        ),
    ],
)
def test_shares_of_a_day_or_more_stand_in(
    types: list[tuple[int, bool, str]],
    sequence: list[int],
    footer: str,
    expected: list[tuple[int, int, str]],
) -> None:
    data = zone_bytes(types, list(zip(T, sequence, strict=False)), footer=footer)
    zone = Horavik.from_file(io.BytesIO(data))
    # With a footer, the points are a winter and a summer day of the rule.
    instants = (
        [datetime(2030, 1, 15, tzinfo=UTC), datetime(2030, 7, 15, tzinfo=UTC)]
        if footer
        else [datetime.fromtimestamp(when + 1, UTC) for when in T[: len(sequence)]]
    )
    seen = []
    for instant in instants:
        local = instant.astimezone(zone)
        seen.append((seconds(local.utcoffset()), seconds(local.dst()), local.tzname()))
    assert seen == expected
