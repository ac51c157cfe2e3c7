"""``horavik list``: the available zone keys."""

from __future__ import annotations

import argparse

from ... import available_timezones
from ..errors import CommandError
from ..output import Output

NAME = "list"
SUMMARY = "the available zone keys"
DESCRIPTION = (
    "The available zone keys, sorted, optionally only those that start"
    " with PREFIX: zones only, without the right/ and posix/ copies, localtime"
    " or posixrules, which load by key all the same. A PREFIX that matches no"
    " key gives an empty list, with a note on stderr, and exit status 0."
)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "prefix",
        nargs="?",
        metavar="PREFIX",
        help="the start of the keys to list, case-sensitive, as in Europe/ or"
        " America/Ind",
    )


def run(args: argparse.Namespace) -> Output:
    prefix: str | None = args.prefix
    known = available_timezones()
    if not known:
        raise CommandError(
            "no zones found: no zone files on the search path (HORAVIK_TZPATH)"
            " and no tzdata package"
        )
    keys = sorted(key for key in known if key.startswith(prefix or ""))
    # A prefix that matches nothing is an answer, the empty list, not a
    # failure: both forms exit 0 and say so on stderr.
    note = "" if keys else f"no zone key starts with {prefix!r}"
    return Output("\n".join(keys), {"prefix": prefix, "keys": keys}, note)
