"""Random TZ strings from the footer grammar, mostly well formed, with
values at and past the ends of each field's range."""

from __future__ import annotations

import random
from collections.abc import Sequence

TZ_ALPHABET = (
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789<>+-,.:/ JM"
)
# Hours of the offsets, and of the rules' transition times, which may run
# past a day.
OFFSET_HOURS = (0, 1, 3, 5, 8, 10, 11, 12, 13, 14, 23, 24, 25)
# Rule times of TZif version 3 and later reach 167 hours either way.
RULE_TIME_HOURS = (0, 1, 2, 3, 23, 24, 25, 26, 47, 48, 89, 99, 100, 166, 167, 168)


def _abbr(rng: random.Random) -> str:
    choice = rng.random()
    if choice < 0.55:
        return "".join(
            rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(rng.randint(3, 5))
        )
    if choice < 0.9:
        inner = rng.choice(
            ("+05", "-03", "+0530", "-0330", "", "+1245", "A1", "-14", "+14")
        )
        return f"<{inner}>"
    # Too short (three characters at least), unclosed, or not an
    # abbreviation.
    return rng.choice(("A", "AB", "<+5>", "<>", "<+05", "<a b>", "1AB", ""))


def _hms(rng: random.Random, hours: Sequence[int]) -> str:
    """[+|-]hh[:mm[:ss]], the sign mostly left out."""
    text = rng.choice(("", "", "+", "-")) + str(rng.choice(hours))
    if rng.random() < 0.3:
        text += f":{rng.choice((0, 30, 45, 59, 60, 99)):02d}"
        if rng.random() < 0.3:
            text += f":{rng.choice((0, 1, 59, 60, 99)):02d}"
    return text


def _rule(rng: random.Random) -> str:
    choice = rng.random()
    if choice < 0.6:
        month = rng.choice((*range(1, 13), 1, 2, 3, 10, 11, 12, 0, 13))
        week = rng.choice((1, 2, 3, 4, 5, 5, 0, 6))
        day = rng.choice((*range(7), 0, 7))
        text = f"M{month}.{week}.{day}"
    elif choice < 0.8:
        text = f"J{rng.choice((1, 2, 59, 60, 61, 300, 364, 365, 0, 366))}"
    else:
        text = str(rng.choice((0, 1, 58, 59, 60, 300, 364, 365, 366)))
    if rng.random() < 0.5:
        text += "/" + _hms(rng, RULE_TIME_HOURS)
    return text


def tz_string(rng: random.Random) -> bytes:
    """A TZ string from the footer grammar, mostly well formed."""
    text = _abbr(rng) + _hms(rng, OFFSET_HOURS)
    if rng.random() >= 0.25:
        text += _abbr(rng)
        if rng.random() < 0.4:
            text += _hms(rng, OFFSET_HOURS)
        if rng.random() < 0.92:
            text += "," + _rule(rng) + "," + _rule(rng)
    if rng.random() < 0.05:
        at = rng.randrange(len(text) + 1)
        text = text[:at] + rng.choice(TZ_ALPHABET) + text[at:]
    return text.encode()
