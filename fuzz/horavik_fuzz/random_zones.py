"""Whole zones written with consistent counts and random content, for the
mutator to start from and to mix in."""

from __future__ import annotations

import random
from collections.abc import Sequence

from make_tzif_corpus import TimeType, Zone, build_tzif

from .interesting import INTERESTING_OFFSETS, INTERESTING_TIMES
from .tz_strings import tz_string


def random_type(rng: random.Random) -> TimeType:
    if rng.random() < 0.7:
        utoff = rng.randrange(-14 * 4, 14 * 4 + 1) * 900
    else:
        utoff = rng.choice(INTERESTING_OFFSETS)
    abbr = rng.choice(
        ("UTC", "EST", "EDT", "CET", "CEST", "+03", "-0330", "", "LMT", "X")
    )
    return TimeType(utoff, rng.choice((0, 0, 1)), abbr)


def random_zone(rng: random.Random, footers: Sequence[bytes]) -> bytes:
    """A structurally valid zone with random content."""
    types = [random_type(rng) for _ in range(rng.choice((1, 1, 2, 2, 3, 4, 8, 32)))]
    count = rng.choice((0, 0, 1, 2, 3, 5, 10, 40))
    if rng.random() < 0.5:
        start = rng.randint(-(2**33), 2**33)
        step = rng.choice((1, 3600, 86400, 86400 * 180, 10**8))
        times = [start + i * step + rng.randint(0, step) for i in range(count)]
    else:
        times = sorted(
            {rng.choice(INTERESTING_TIMES) + rng.randint(-2, 2) for _ in range(count)}
        )
    transitions = [(t, rng.randrange(len(types))) for t in times]
    version = rng.choice((1, 2, 2, 3, 4))
    footer: bytes | None = None
    if version > 1:
        choice = rng.random()
        if choice < 0.7:
            footer = tz_string(rng)
        elif choice < 0.85:
            footer = b""
        else:
            footer = rng.choice(footers)
    return build_tzif(
        Zone(types=types, transitions=transitions, footer=footer, version=version)
    )
