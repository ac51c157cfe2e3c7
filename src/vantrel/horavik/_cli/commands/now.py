"""``horavik now``: the current time in zones."""

from __future__ import annotations

from ..errors import answers_of
from ..output import ZONE_HEADERS, Output, reading_json, table, wall, zone_row
from ..times import current_second
from ..zones import KEY_OR_OFFSET_HELP, machine_zone, zone_or_offset

# True only to type checkers: argparse is not imported to run a plain line
# (see ..quick_lines).
TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse

NAME = "now"
SUMMARY = "the current time in zones"
DESCRIPTION = (
    "The current time in each zone, with its UTC offset, abbreviation and"
    " whether daylight-saving time is in effect. Without a key: the local"
    " zone, from TZ (a key, a file as :PATH or an absolute path, or a rule"
    " such as EST5EDT,M3.2.0,M11.1.0), else /etc/localtime."
)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("keys", nargs="*", metavar="KEY", help=KEY_OR_OFFSET_HELP)


def run(args: argparse.Namespace) -> Output:
    keys: list[str] = args.keys
    zones = [zone_or_offset(key) for key in keys] if keys else [machine_zone()]
    instant = current_second()
    rows: list[list[str]] = []
    readings: list[dict[str, object]] = []
    for name, zone in zones:
        with answers_of(name):
            local = instant.astimezone(zone)
            rows.append(zone_row(name, local))
            readings.append(reading_json(name, local))
    lines = [f"now: {wall(instant)} UTC", "", *table(ZONE_HEADERS, rows)]
    data = {"utc": instant.isoformat(), "zones": readings}
    return Output("\n".join(lines), data)
