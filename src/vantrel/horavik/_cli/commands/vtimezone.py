"""``horavik vtimezone``: a zone as the iCalendar VTIMEZONE block that
calendar data carries."""

from __future__ import annotations

import argparse

from ..errors import UsageError
from ..output import Output
from ..zones import zone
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
    parser.add_argument("key", metavar="KEY", help="a zone key, such as Europe/Paris")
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


def run(args: argparse.Namespace) -> Output:
    start: int | None = args.start
    end: int | None = args.end
    if start is not None and end is not None and end <= start:
        raise UsageError(f"--end ({end}) must be a later year than --start ({start})")
    if start is None and end is not None and end <= 1970:
        raise UsageError(f"--end ({end}) must be later than 1970, or --start given")
    block = zone(args.key).to_vtimezone(start, end)
    data = {"zone": args.key, "start": start, "end": end, "vtimezone": block}
    # The printed text gains a newline at its end: the block's own last
    # line end loses its LF to it, so that every line ends in CRLF.
    return Output(block.removesuffix("\n"), data)
