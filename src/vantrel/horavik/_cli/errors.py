"""The two ways a command fails, and the zone answers that datetime refuses
turned into the first of them."""

from __future__ import annotations

import contextlib
from collections.abc import Iterator


class CommandError(Exception):
    """A failure of the command's input: an unknown zone, a bad time."""


class UsageError(Exception):
    """Arguments that parse but do not make sense together."""


@contextlib.contextmanager
def answers_of(*names: str) -> Iterator[None]:
    """Turns a zone's answer that datetime refuses into the command's error.

    The core takes a UTC offset of a whole day (a TZ rule may say 24 hours),
    and datetime raises ValueError when such an offset, or a DST of a day or
    more, comes back from utcoffset, dst or fromutc."""
    try:
        yield
    except ValueError as error:
        zones = " or ".join(repr(name) for name in names)
        raise CommandError(
            f"the zone {zones} gives an answer datetime cannot hold: {error}"
        ) from None
