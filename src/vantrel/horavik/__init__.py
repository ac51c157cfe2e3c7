"""Horavik: a fast, strict ``datetime.tzinfo`` for TZif zone data."""

from __future__ import annotations

import sys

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
    from types import ModuleType

    # Served by the module's class below, so that it follows reset_tzpath().
    TZPATH: tuple[str, ...]
else:
    # types itself is not imported: the start-up would pay for it.
    ModuleType = type(sys)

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


class _Package(ModuleType):
    """The package's module object, with TZPATH read from _tzpath on each
    access, so that it follows reset_tzpath().

    A class rather than module-level __getattr__ and __dir__ functions,
    which help() would list among the package's functions."""

    @property
    def TZPATH(self) -> tuple[str, ...]:
        return _tzpath.TZPATH

    def __dir__(self) -> list[str]:
        # The public names and the module's own dunders, not the helpers of
        # the import lines (TYPE_CHECKING, annotations, ModuleType) or the
        # private submodules.
        dunders = {name for name in vars(self) if name.startswith("__")}
        return sorted({*__all__, *dunders})


sys.modules[__name__].__class__ = _Package
del _Package
