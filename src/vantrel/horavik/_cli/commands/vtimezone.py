"""``horavik vtimezone``: a zone as the iCalendar VTIMEZONE block that
calendar data carries."""

from __future__ import annotations

import argparse
from datetime import timedelta, tzinfo

from ... import Horavik
from ..errors import UsageError
from ..output import Output, signed
from ..zones import KEY_OR_OFFSET_HELP, zone_or_offset
from .transitions import year_argument

NAME = "vtimezone"
SUMMARY = "a zone as an iCalendar VTIMEZONE block"
DESCRIPTION = (
    "The zone as the VTIMEZONE block of an iCalendar (RFC 5545) file, CRLF"
    " line ends and lines folded at 75 octets, exact from 1 January of"
    " --start up to 1 January of --end (UTC): by default every change from"
    " 1970 on and the zone's rule for ever, as yearly RRULEs wherever"
    " RFC 5545 can say it."
)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "key",
        metavar="KEY",
        help=f"{KEY_OR_OFFSET_HELP}; an offset's TZID is the offset (UTC+05:30)",
    )
    parser.add_argument(
        "--start",
        type=year_argument,
        metavar="YEAR",
        help="the first UTC year the block covers (default: 1970)",
    )
    parser.add_argument(
        "--end",
        type=year_argument,
        metavar="YEAR",
        help="the UTC year the block stops at, not included (default: none,"
        " the rule for ever)",
    )


def _zone_of(found: tzinfo) -> Horavik:
    """A zone key's zone, or a zone that keeps a fixed offset for ever."""
    if isinstance(found, Horavik):
        return found
    offset = found.utcoffset(None)
    seconds = 0 if offset is None else offset // timedelta(seconds=1)
    if seconds == 0:
        return Horavik.from_tz_string("UTC0")
    # The abbreviation is the offset, as the zone data names such times
    # (-08, +0530); POSIX counts west of Greenwich positive.
    name = signed(seconds).replace(":", "").removesuffix("00")
    return Horavik.from_tz_string(f"<{name}>{signed(-seconds, plus='')}")


def run(args: argparse.Namespace) -> Output:
    start: int | None = args.start
    end: int | None = args.end
    if start is not None and end is not None and end <= start:
        raise UsageError(f"--end ({end}) must be a later year than --start ({start})")
    if start is None and end is not None and end <= 1970:
        raise UsageError(f"--end ({end}) must be later than 1970, or --start given")
    label, found = zone_or_offset(args.key)
    block = _zone_of(found).to_vtimezone(start, end, tzid=label)
    data = {"zone": label, "start": start, "end": end, "vtimezone": block}
    # The printed text gains a newline at its end: the block's own last
    # line end loses its LF to it, so that every line ends in CRLF.
    return Output(block.removesuffix("\n"), data)
