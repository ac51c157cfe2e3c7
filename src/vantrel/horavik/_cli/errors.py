"""The two ways a command fails, and the zone answers that datetime refuses
turned into the first of them."""

from __future__ import annotations

# True only to type checkers; see the package's __init__.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from types import TracebackType


def shown(text: str, limit: int = 40) -> str:
    """``text`` for a message: its repr, cut short when it is long, so that a
    pasted file or a runaway argument does not fill the terminal."""
    return repr(text) if len(text) <= limit else f"{text[:limit]!r}..."


# Why no key can name a zone at all.
NO_ZONE_DATA = (
    "no zones found: no zone files on the search path (HORAVIK_TZPATH)"
    " and no tzdata package"
)


class CommandError(Exception):
    """A failure of the command's input: an unknown zone, a bad time."""


class UsageError(Exception):
    """Arguments that parse but do not make sense together."""


class answers_of:
    """Turns a zone's answer that datetime refuses into the command's error.

    The core takes a UTC offset of a whole day (a TZ rule may say 24 hours),
    and datetime raises ValueError when such an offset, or a DST of a day or
    more, comes back from utcoffset, dst or fromutc.

    A class rather than a contextlib generator: contextlib would be a fair
    part of the tool's start-up."""

    def __init__(self, *names: str) -> None:
        self._names = names

    def __enter__(self) -> None:
        return None

    def __exit__(
        self,
        kind: type[BaseException] | None,
        error: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        if isinstance(error, ValueError):
            zones = " or ".join(repr(name) for name in self._names)
            raise CommandError(
                f"the zone {zones} gives an answer datetime cannot hold: {error}"
            ) from None
