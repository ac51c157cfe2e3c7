"""``horavik convert``: a wall time from one zone to others, with both
readings of a time that falls in a gap or a repeated interval."""

from __future__ import annotations

from datetime import datetime, tzinfo

from ..errors import CommandError, UsageError, answers_of
from ..output import (
    ZONE_HEADERS,
    Answers,
    Output,
    change_json,
    offset_label,
    reading_json,
    signed,
    table,
    wall,
    whole_seconds,
    wrap,
    zone_row,
)
from ..times import is_instant, parse_time
from ..wall_times import WallTime, classify, explain
from ..zones import KEY_OR_OFFSET_HELP, machine_zone, zone_or_offset

# True only to type checkers: argparse is not imported to run a plain line
# (see ..quick_lines).
TYPE_CHECKING = False
if TYPE_CHECKING:
    import argparse

NAME = "convert"
SUMMARY = "a wall time from one zone to another"
DESCRIPTION = (
    "Convert TIME, an ISO 8601 wall time in the zone --from, to the zone"
    " --to (UTC by default; repeat --to for several). TIME may be 'now',"
    " a Unix timestamp in seconds (@1730611800, or a bare number of 9"
    " digits or more), or a time of day such as 09:00, which means today in"
    " the --from zone. Without --from, a wall time is in the machine's zone,"
    " as for now. When TIME falls in a gap or a repeated interval of"
    " its zone, both readings are shown unless --fold picks one; the exit"
    ' status is 0 either way, and a script tells by the JSON\'s "kind"'
    ' ("unique", "gap" or "repeated") and its list of'
    ' "readings". A TIME with a UTC offset (2024-11-03T01:30-05:00, or'
    " ...Z) is an instant: with --from, the offset must be one the zone has"
    " at that wall time and picks that reading; without --from, it is"
    " converted as it stands, and so is a timestamp or now."
)


def add_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "time", metavar="TIME", help="as in 2024-03-10T02:30, 09:00, now or @1730611800"
    )
    parser.add_argument(
        "--from",
        dest="source",
        metavar="KEY",
        help=f"the zone of TIME (the machine's zone by default): {KEY_OR_OFFSET_HELP}",
    )
    parser.add_argument(
        "--to",
        action="append",
        metavar="KEY",
        help="a zone to convert to, as --from takes; repeat it for several",
    )
    parser.add_argument(
        "--fold",
        type=_fold,
        choices=(0, 1),
        help="in a gap or repeated interval: 0 reads TIME with the offset"
        " before the change, 1 with the offset after it",
    )


def _fold(text: str) -> int:
    # Checked here before argparse's choices are, whose message words an int
    # choice differently from one Python to the next; the choices stay for
    # the help and the shell completion.
    if text not in ("0", "1"):
        import argparse  # loaded already: argparse is what calls this

        raise argparse.ArgumentTypeError(f"invalid choice: {text!r} (choose from 0, 1)")
    return int(text)


def _source_readings(
    moment: datetime,
    source: tuple[str, tzinfo] | None,
    fold: int | None,
    instant: str | None,
) -> tuple[str, WallTime, list[datetime], str]:
    """The zone name, the classified wall time, the readings to convert and
    a line that says how they were chosen (empty when there was no
    choice). ``instant`` names a TIME that is one instant by itself (now,
    a timestamp), None for any other."""
    given = moment.utcoffset()
    if given is not None:
        if fold is not None:
            if instant is not None:
                raise UsageError(
                    f"--fold does not apply to {instant}, which is one instant"
                )
            raise UsageError("--fold applies only to a TIME without a UTC offset")
        if source is None:
            # An offset and no zone: the time is just an instant.
            name = "UTC" if not given else offset_label(whole_seconds(given))
            return name, WallTime("unique", (moment, moment), None), [moment], ""
    elif source is None:
        raise UsageError("TIME has no UTC offset, so --from KEY must give its zone")
    key, zone = source
    naive = moment.replace(tzinfo=None)
    found = classify(naive, zone)
    if given is not None:
        matching = [r for r in found.readings if r.utcoffset() == given]
        if not matching:
            readings = " or ".join(
                sorted({offset_label(Answers.of(r).offset) for r in found.readings})
            )
            raise CommandError(
                f"{wall(naive)} in {key} is at {readings},"
                f" not {offset_label(whole_seconds(given))}"
            )
        if instant is not None:
            note = f"{instant} is the reading with fold={matching[0].fold}"
        else:
            offset = signed(whole_seconds(given))
            note = f"the offset {offset} picks fold={matching[0].fold}"
        return key, found, matching[:1], note if found.kind != "unique" else ""
    if found.kind == "unique":
        return key, found, [found.readings[0]], ""
    if fold is not None:
        return key, found, [found.readings[fold]], f"--fold {fold} picks that reading"
    return key, found, list(found.readings), "both readings (choose with --fold 0|1)"


def _repeat_mark(name: str, result: datetime) -> str:
    """A sentence for a result whose wall time comes twice in its zone,
    saying which of the two it is; empty for any other result."""
    assert result.tzinfo is not None
    naive = result.replace(tzinfo=None)
    found = classify(naive, result.tzinfo)
    if found.kind != "repeated":
        return ""
    which = "first" if result.fold == 0 else "second"
    return (
        f"{explain(naive, name, found)} The result is the {which} of the two,"
        f" in {Answers.of(result).abbreviation} (fold={result.fold})."
    )


def _change_json(name: str, found: WallTime) -> dict[str, object] | None:
    """The change that gives the wall time two readings, read in its zone."""
    if found.change is None:
        return None
    zone = found.readings[0].tzinfo
    assert zone is not None  # classify reads the wall time in its zone
    return change_json(name, found.change, zone)


def _instant_word(text: str) -> str | None:
    """How a message names TIME when it is one instant by itself."""
    if not is_instant(text):
        return None
    return "now" if text == "now" else "the timestamp"


def _source(args: argparse.Namespace) -> tuple[str, tzinfo] | None:
    """The zone of TIME: --from, else none for now, a timestamp or a TIME
    with a UTC offset (an instant as it stands), else the machine's zone,
    as for the now command."""
    if args.source is not None:
        return zone_or_offset(args.source)
    if is_instant(args.time):
        return None
    try:
        if parse_time(args.time, None).utcoffset() is not None:
            return None
    except UsageError:  # a time of day, whose today needs a zone
        pass
    return machine_zone()


def run(args: argparse.Namespace) -> Output:
    source = _source(args)
    targets = [zone_or_offset(to) for to in args.to or ["UTC"]]
    names = [name for name, _ in (*([source] if source else []), *targets)]
    with answers_of(*names):
        try:
            moment = parse_time(args.time, source)
            name, found, chosen, note = _source_readings(
                moment, source, args.fold, _instant_word(args.time)
            )
            pairs = [
                (reading, [reading.astimezone(zone) for _, zone in targets])
                for reading in chosen
            ]
            marks = list(
                dict.fromkeys(
                    mark
                    for _, results in pairs
                    for (target_name, _), result in zip(targets, results, strict=True)
                    if (mark := _repeat_mark(target_name, result))
                )
            )
        except OverflowError:
            raise CommandError(
                f"{args.time} is too near the ends of datetime's range"
            ) from None

        lines: list[str] = []
        if found.kind != "unique":
            lines += [wrap(explain(moment.replace(tzinfo=None), name, found)), ""]
        if note:
            lines += [note[0].upper() + note[1:] + ":", ""]
        rows = []
        for source_reading, results in pairs:
            fold = [str(source_reading.fold)] if found.kind != "unique" else []
            rows.append([*fold, *zone_row(name, source_reading)])
            rows += [
                [*([""] * len(fold)), *zone_row(target_name, result)]
                for (target_name, _), result in zip(targets, results, strict=True)
            ]
        headers = ZONE_HEADERS if found.kind == "unique" else ("fold", *ZONE_HEADERS)
        lines += table(headers, rows)
        for mark in marks:
            lines += ["", wrap(mark)]
        data = {
            "input": args.time,
            "from": name,
            "to": targets[0][0],
            "targets": [target_name for target_name, _ in targets],
            "kind": found.kind,
            "transition": _change_json(name, found),
            "readings": [
                {
                    "from": reading_json(name, source_reading),
                    "to": reading_json(targets[0][0], results[0]),
                    "targets": [
                        reading_json(target_name, result)
                        for (target_name, _), result in zip(
                            targets, results, strict=True
                        )
                    ],
                }
                for source_reading, results in pairs
            ],
        }
    return Output("\n".join(lines), data)
