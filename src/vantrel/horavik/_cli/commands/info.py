"""``horavik info``: what the catalogue says of a zone (its canonical name,
aliases, countries, place and the data's release), where its data comes
from, what it lists, and the rule of its footer in words."""

from __future__ import annotations

import argparse
from datetime import UTC, datetime, timedelta, tzinfo

from ... import Horavik, ZoneRule
from ..._common import load_data
from ..._tzpath import find_tzfile
from ..errors import CommandError, shown
from ..output import Output, fields, offset_label, signed, unbroken, wall
from ..rule_words import describe_rule
from ..zones import KEY_OR_OFFSET_HELP, open_zone_file, zone_or_offset

# True only to type checkers; see the package's __init__.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable
    from typing import IO

NAME = "info"
SUMMARY = "where a zone's data comes from and what it holds"
DESCRIPTION = (
    "A zone's canonical name and aliases, the countries it serves, its place"
    " and comment in the zone tables, the release of its data, the data"
    " source, its listed transitions and the rule of its footer in words."
)

_EPOCH = datetime(1970, 1, 1, tzinfo=UTC)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("key", metavar="KEY", help=KEY_OR_OFFSET_HELP)


def _tzdata_source(key: str) -> tuple[Callable[[], IO[bytes]], str, dict[str, object]]:
    # Imported here: both cost the tool's start-up, and only the tzdata
    # fallback needs them.
    import importlib.resources
    from importlib.metadata import PackageNotFoundError, version

    try:
        resource = importlib.resources.files("tzdata.zoneinfo").joinpath(
            *key.split("/")
        )
        data_version = version("tzdata")
    except (ImportError, PackageNotFoundError):
        raise CommandError(f"the data of {shown(key)} is nowhere to be read") from None
    text = f"the tzdata package {data_version} ({unbroken(str(resource))})"
    return (
        lambda: resource.open("rb"),
        text,
        {"kind": "tzdata", "path": str(resource), "tzdata_version": data_version},
    )


def _utc_text(seconds: int) -> tuple[str, str | None]:
    """A TZif transition time for the text and the JSON output."""
    try:
        moment = _EPOCH + timedelta(seconds=seconds)
    except OverflowError:
        return f"{seconds} s from 1970 (outside datetime's range)", None
    return unbroken(f"{wall(moment)} UTC"), moment.isoformat()


def _rule_text(footer: bytes | None, rule: ZoneRule | None) -> tuple[str, str | None]:
    """The rule line of the text output, and the rule in words for the JSON
    (None when there is none to put into words)."""
    if footer is None:
        return "none: version 1 data has no footer", None
    if rule is None:
        return "none: the last listed time type stays in force", None
    words = describe_rule(rule)
    return words, words


def _fixed_offset_page(name: str, fixed: tzinfo) -> Output:
    """The page of a fixed UTC offset, which has no data behind it."""
    offset = fixed.utcoffset(None)
    assert offset is not None  # a fixed offset is one for every time
    seconds = int(offset.total_seconds())
    pairs = [
        ("zone", name),
        ("source", "a fixed UTC offset, not zone data"),
        ("transitions", "none: a fixed offset has no transitions"),
        ("time types", f"{name}\N{NO-BREAK SPACE}{offset_label(seconds)}"),
        ("rule", "none: the offset holds at every time, with no DST"),
    ]
    data = {
        "zone": name,
        "source": {"kind": "fixed_offset", "path": None},
        "transitions": {
            "count": 0,
            "first": None,
            "last": None,
            "first_seconds": None,
            "last_seconds": None,
        },
        "time_types": [
            {
                "abbreviation": name,
                "utc_offset": signed(seconds),
                "utc_offset_seconds": seconds,
                "dst": False,
            }
        ],
        "footer": {"tz_string": None, "description": None},
    }
    return Output("\n".join(fields(pairs)), data)


def _degrees(value: float, positive: str, negative: str) -> str:
    return f"{abs(value):.4f}\N{NO-BREAK SPACE}{positive if value >= 0 else negative}"


def _catalogue(key: str) -> tuple[list[tuple[str, str]], dict[str, object]]:
    """The catalogue's lines of the text output and its part of the JSON."""
    from ... import _catalogue

    try:
        canonical = _catalogue.canonical_key(key)
        aliases = [name for name in _catalogue.key_aliases(key) if name != key]
        details = _catalogue.zone_details(key)
        release = _catalogue.tzdata_version(key)
        names: dict[str, str | None] = {}
        for code in details.countries if details else ():
            try:
                names[code] = _catalogue.country_name(code)
            except KeyError:
                names[code] = None
    except (KeyError, OSError, ValueError) as error:
        raise CommandError(
            f"cannot read the zone tables for {key!r}: {error}"
        ) from None
    pairs = [("canonical", canonical if canonical != key else f"{key} (this key)")]
    pairs.append(("aliases", ", ".join(aliases) or "none"))
    data: dict[str, object] = {
        "canonical_key": canonical,
        "aliases": aliases,
        "countries": [{"code": c, "name": n} for c, n in names.items()],
        "latitude": None,
        "longitude": None,
        "comment": None,
        "tzdata_version": release,
    }
    if details is not None:
        # No-break spaces keep a country's code and name on one line.
        countries = ", ".join(
            unbroken(f"{code} ({name or 'not in iso3166.tab'})")
            for code, name in names.items()
        )
        pairs.append(("countries", countries))
        pairs.append(
            (
                "location",
                f"{_degrees(details.latitude, 'N', 'S')},"
                f" {_degrees(details.longitude, 'E', 'W')}",
            )
        )
        if details.comment:
            pairs.append(("comment", details.comment))
        data.update(
            latitude=details.latitude,
            longitude=details.longitude,
            comment=details.comment,
        )
    else:
        pairs.append(("countries", "none: the zone tables do not list it"))
    pairs.append(("data release", release or "not stated"))
    return pairs, data


def run(args: argparse.Namespace) -> Output:
    key, found = zone_or_offset(args.key)
    if not isinstance(found, Horavik):
        return _fixed_offset_page(key, found)
    path = find_tzfile(key)
    source: dict[str, object]
    if path is not None:
        opener: Callable[[], IO[bytes]] = lambda: open_zone_file(path)  # noqa: E731
        source_text, source = unbroken(path), {"kind": "file", "path": path}
    else:
        opener, source_text, source = _tzdata_source(key)
    try:
        with opener() as stream:
            _, times, offsets, dst_flags, abbreviations, footer = load_data(stream)
    except (OSError, ValueError) as error:
        raise CommandError(f"cannot read the data of {shown(key)}: {error}") from None

    types: list[tuple[str, int, bool]] = []
    for kind in zip(abbreviations, offsets, dst_flags, strict=True):
        if kind not in types:
            types.append(kind)
    # No-break spaces keep each type on one line when the list is wrapped.
    types_text = ", ".join(
        f"{abbr}\N{NO-BREAK SPACE}{offset_label(offset)}"
        + "\N{NO-BREAK SPACE}(DST)" * dst
        for abbr, offset, dst in types
    )
    if times:
        (first_text, first), (last_text, last) = (
            _utc_text(times[0]),
            _utc_text(times[-1]),
        )
        listed = (
            f"{len(times)} listed, the first at {first_text}, the last at {last_text}"
        )
    else:
        first = last = None
        listed = "none listed"

    tz_string = None if footer is None else footer.decode("ascii", "replace")
    rule_text, rule = _rule_text(footer, found.rule)
    catalogue_pairs, catalogue = _catalogue(key)
    pairs = [
        ("zone", key),
        *catalogue_pairs,
        ("source", source_text),
        ("transitions", listed),
        ("time types", types_text),
    ]
    if tz_string:
        pairs.append(("footer", tz_string))
    pairs.append(("rule", rule_text))
    data = {
        "zone": key,
        **catalogue,
        "source": source,
        "transitions": {
            "count": len(times),
            "first": first,
            "last": last,
            "first_seconds": times[0] if times else None,
            "last_seconds": times[-1] if times else None,
        },
        "time_types": [
            {
                "abbreviation": abbr,
                "utc_offset": signed(offset),
                "utc_offset_seconds": offset,
                "dst": dst,
            }
            for abbr, offset, dst in types
        ],
        "footer": {"tz_string": tz_string, "description": rule},
    }
    return Output("\n".join(fields(pairs)), data)
