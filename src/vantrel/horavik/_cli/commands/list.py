"""``horavik list``: the available zone keys, a country's zones, or the
zones of present-day timekeeping."""

from __future__ import annotations

import argparse

from ... import available_timezones
from ..errors import NO_ZONE_DATA, CommandError
from ..output import Output, table

NAME = "list"
SUMMARY = "the available zone keys"
DESCRIPTION = (
    "The available zone keys, sorted, optionally only those that start"
    " with PREFIX: zones only, without the right/ and posix/ copies, localtime"
    " or posixrules, which load by key all the same. A PREFIX that matches no"
    " key gives an empty list, with a note on stderr, and exit status 0."
    " --country CC lists the zones of a country (ISO 3166 code, any case) in"
    " the order of zone.tab; --now lists one zone for each distinct"
    " present-day timekeeping (zonenow.tab), with what tells it apart."
)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "prefix",
        nargs="?",
        metavar="PREFIX",
        help="the start of the keys to list, case-sensitive, as in Europe/ or"
        " America/Ind",
    )
    which = parser.add_mutually_exclusive_group()
    which.add_argument(
        "--country",
        metavar="CC",
        help="only the zones of this country, as in --country DE",
    )
    which.add_argument(
        "--now",
        action="store_true",
        help="one zone for each present-day timekeeping, as a zone picker offers",
    )


def _country(code: str) -> tuple[list[str], dict[str, object]]:
    from ... import country_name, country_zones

    try:
        keys, name = country_zones(code), country_name(code)
    except KeyError:
        raise CommandError(
            f"no country with the code {code!r} (ISO 3166 alpha-2, as in DE or us)"
        ) from None
    except ValueError as error:
        raise CommandError(str(error)) from None
    return keys, {"country": code.upper(), "name": name}


def _present(prefix: str) -> Output:
    from ... import present_zones, present_zones_source

    try:
        zones = [z for z in present_zones() if z.key.startswith(prefix)]
    except (OSError, ValueError) as error:
        raise CommandError(f"cannot read the present-day zones: {error}") from None
    source = present_zones_source() or "derived from the zone data"
    rows = [[z.key, z.comment or ""] for z in zones]
    text = "\n".join(table(("zone", "what tells it apart"), rows)) if rows else ""
    data = {
        "prefix": prefix or None,
        "source": source,
        "zones": [{"key": z.key, "comment": z.comment} for z in zones],
    }
    return Output(text, data, "" if rows else f"no zone key starts with {prefix!r}")


def run(args: argparse.Namespace) -> Output:
    prefix: str = args.prefix or ""
    if args.now:
        return _present(prefix)
    extra: dict[str, object] = {}
    if args.country is not None:
        known, extra = _country(args.country)
        keys = [key for key in known if key.startswith(prefix)]
    else:
        everything = available_timezones()
        if not everything:
            raise CommandError(NO_ZONE_DATA)
        keys = sorted(key for key in everything if key.startswith(prefix))
    # A prefix that matches nothing is an answer, the empty list, not a
    # failure: both forms exit 0 and say so on stderr.
    if keys:
        note = ""
    elif args.country is not None and not prefix:
        note = f"{extra['name']} has no zone of its own in the tables"
    else:
        note = f"no zone key starts with {prefix!r}"
    data = {"prefix": args.prefix, **extra, "keys": keys}
    return Output("\n".join(keys), data, note)
