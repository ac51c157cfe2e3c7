"""The calendar libraries that read VTIMEZONE blocks beside Horavik's own
reader: dateutil 2.x's ``tz.tzical`` and vobject, imported so that they can
load no other time zone code.

vobject looks for more zone code at import and does without it when it is
missing; here every module its import would load that is not vobject, an
allowed oracle (dateutil 2.x, pytz) or their helper six, and not a standard
library module, is refused, and so is any standard library module about
zones: what is left for it is dateutil, pytz and the standard library.
"""

from __future__ import annotations

import importlib
import io
import sys
from collections.abc import Iterator
from contextlib import contextmanager
from datetime import tzinfo
from importlib.abc import MetaPathFinder
from importlib.machinery import ModuleSpec
from types import ModuleType

ALLOWED = frozenset({"vobject", "dateutil", "pytz", "six"})

# Zones whose rules calendar libraries find hard (negative DST, rules past
# a day, changes of standard offset, a day skipped), and plain ones.
NAMED_ZONES = (
    "America/New_York",
    "Europe/Dublin",
    "Pacific/Apia",
    "Africa/Casablanca",
    "America/Asuncion",
    "Asia/Jerusalem",
    "Asia/Gaza",
    "Africa/Cairo",
    "America/Nuuk",
    "Australia/Lord_Howe",
    "Antarctica/Troll",
    "Asia/Kolkata",
    "Asia/Tokyo",
    "UTC",
)


class _Refuse(MetaPathFinder):
    def find_spec(
        self, name: str, path: object = None, target: object = None
    ) -> ModuleSpec | None:
        top = name.partition(".")[0]
        if top in ALLOWED:
            return None
        if top in sys.stdlib_module_names and "zone" not in top:
            return None
        raise ImportError(f"{name} is refused while the calendar parsers load")


@contextmanager
def _refusing() -> Iterator[None]:
    finder = _Refuse()
    sys.meta_path.insert(0, finder)
    try:
        yield
    finally:
        sys.meta_path.remove(finder)


def import_parser(name: str) -> ModuleType:
    """``name`` imported with only the modules allowed to it; the
    ImportError of a missing package passes through."""
    if name in sys.modules:
        return sys.modules[name]
    with _refusing():
        return importlib.import_module(name)


def calendar_of(block: str) -> str:
    """A VCALENDAR around ``block``, as vobject reads one."""
    return (
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//vantrel//horavik tests//EN\r\n"
        f"{block}END:VCALENDAR\r\n"
    )


def dateutil_zone(block: str) -> tzinfo:
    tz = import_parser("dateutil.tz")
    zone: tzinfo = tz.tzical(io.StringIO(block)).get()
    return zone


def vobject_zone(block: str) -> tzinfo:
    vobject = import_parser("vobject")
    zone: tzinfo = vobject.readOne(calendar_of(block)).vtimezone.gettzinfo()
    return zone


def vobject_block(zone: tzinfo) -> str:
    """The VTIMEZONE that vobject's own generator writes for ``zone``,
    probing it as its TimezoneComponent does."""
    vobject = import_parser("vobject")
    text: str = vobject.icalendar.TimezoneComponent(tzinfo=zone).serialize()
    return text


def without_tzid(block: str) -> str:
    """``block`` but its TZID: the same for the links of one zone."""
    return "".join(
        line for line in block.splitlines(True) if not line.startswith("TZID")
    )
