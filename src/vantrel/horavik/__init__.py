"""Horavik: a fast, strict ``datetime.tzinfo`` for TZif zone data."""

from __future__ import annotations

from . import _tzpath
from ._choravik import (
    AmbiguousTimeError,
    Horavik,
    NonExistentTimeError,
    RuleDate,
    Transition,
    ZoneRule,
    ZoneState,
)
from ._common import HoravikNotFoundError
from ._tzpath import InvalidTZPathWarning, available_timezones, reset_tzpath

# True only to type checkers: importing typing for its flag would cost the
# import more than all of the package's own modules.
TYPE_CHECKING = False
if TYPE_CHECKING:
    # Served by __getattr__ below, so that it follows reset_tzpath().
    TZPATH: tuple[str, ...]

__version__ = "0.1.0"

__all__ = [
    "TZPATH",
    "AmbiguousTimeError",
    "Horavik",
    "HoravikNotFoundError",
    "InvalidTZPathWarning",
    "NonExistentTimeError",
    "RuleDate",
    "Transition",
    "ZoneRule",
    "ZoneState",
    "available_timezones",
    "reset_tzpath",
]


def __getattr__(name: str) -> object:
    # TZPATH is looked up on each access, so that it follows reset_tzpath().
    if name == "TZPATH":
        return _tzpath.TZPATH
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__() -> list[str]:
    # The public names and the module's own dunders, not the helpers of the
    # import lines (TYPE_CHECKING, annotations) or the private submodules.
    dunders = {name for name in globals() if name.startswith("__")}
    return sorted({*__all__, *dunders})
