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

# The catalogue's names, each imported from its module when first asked for:
# the package's import and Horavik(key) read none of the catalogue.
_LAZY = {
    **dict.fromkeys(
        (
            "ZoneDetails",
            "canonical_key",
            "countries",
            "country_name",
            "country_zones",
            "find_key",
            "key_aliases",
            "present_zones",
            "present_zones_source",
            "tzdata_version",
            "zone_details",
        ),
        "_catalogue",
    ),
    **dict.fromkeys(
        ("LocalZoneWarning", "local_zone", "local_zone_key", "reset_local_zone"),
        "_local_zone",
    ),
}

__all__ = [
    "TZPATH",
    "AmbiguousTimeError",
    "Horavik",
    "HoravikNotFoundError",
    "InvalidTZPathWarning",
    "LocalZoneWarning",
    "NonExistentTimeError",
    "RuleDate",
    "Transition",
    "ZoneDetails",
    "ZoneRule",
    "ZoneState",
    "available_timezones",
    "canonical_key",
    "countries",
    "country_name",
    "country_zones",
    "find_key",
    "key_aliases",
    "local_zone",
    "local_zone_key",
    "present_zones",
    "present_zones_source",
    "reset_local_zone",
    "reset_tzpath",
    "tzdata_version",
    "zone_details",
]


class _Package(ModuleType):
    """The package's module object, with TZPATH read from _tzpath on each
    access, so that it follows reset_tzpath(), and the catalogue's names
    imported when first asked for.

    A class rather than module-level __getattr__ and __dir__ functions,
    which help() would list among the package's functions."""

    @property
    def TZPATH(self) -> tuple[str, ...]:
        return _tzpath.TZPATH

    def __getattr__(self, name: str) -> object:
        # Only for the names not set yet: the catalogue's, on first use.
        module_name = _LAZY.get(name)
        if module_name is None:
            raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
        import importlib

        value = getattr(importlib.import_module(f"{__name__}.{module_name}"), name)
        # Found directly from now on, as any other attribute is.
        setattr(self, name, value)
        return value

    def __dir__(self) -> list[str]:
        # The public names and the module's own dunders, not the helpers of
        # the import lines (TYPE_CHECKING, annotations, ModuleType) or the
        # private submodules.
        dunders = {name for name in vars(self) if name.startswith("__")}
        return sorted({*__all__, *dunders})


sys.modules[__name__].__class__ = _Package
del _Package
