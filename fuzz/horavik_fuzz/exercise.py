"""One input through ``Horavik.from_file`` and, when it loads, through every
query on the zone: at fixed instants from year 1 to 9999 and around its
first and last transitions, in both folds, naive and aware, and through
``fromutc``, ``repr``, ``str`` and ``pickle``; then the look into it: its
first changes, the changes either side of the fixed instants, whether those
wall times repeat or are skipped, ``resolve`` and the rule.

Exceptions of the types in ``ALLOWED`` are expected outcomes and are
counted; any other exception, a wrong result type, or a file zone that
pickles, is a ``Finding``.
"""

from __future__ import annotations

import array
import io
import itertools
import pickle
import re
import traceback
from collections import Counter
from collections.abc import Callable
from dataclasses import dataclass, field
from datetime import UTC, datetime, timedelta

from vantrel.horavik import Horavik, Transition, ZoneRule, _common

from .tzif_layout import rfc_violation

# What from_file and the queries may raise for bad data.
ALLOWED: tuple[type[Exception], ...] = (
    ValueError,
    OverflowError,
    TypeError,
    KeyError,
    UnicodeDecodeError,
)

EPOCH = datetime(1970, 1, 1)
# datetime takes UTC offsets strictly inside a day either way.
DAY = timedelta(days=1)
MIN_SECONDS = -62135596800  # 0001-01-01T00:00:00
MAX_SECONDS = 253402300799  # 9999-12-31T23:59:59


def _fixed_instants() -> list[tuple[int, int, int, int, int, int]]:
    fields = []
    for year in (1, 1900, 1970, 2038, 2100, 9999):
        fields.append((year, 1, 1, 0, 0, 0))
        fields.append((year, 7, 1, 12, 0, 0))
        fields.append((year, 12, 31, 23, 59, 59))
    return fields


# Wall-clock fields of the fixed instants, and their naive datetimes by fold.
FIXED_FIELDS = _fixed_instants()
FIXED_NAIVE = [(datetime(*f), datetime(*f, fold=1)) for f in FIXED_FIELDS]
# Around a transition: the second before and after, and an hour either way.
PROBE_DELTAS = (-3601, -1, 0, 1, 3600)


class Finding(Exception):
    """Something the zone must never do: an exception of a type outside
    ALLOWED, or a result of the wrong type."""

    def __init__(self, stage: str, detail: str) -> None:
        super().__init__(f"{stage}: {detail}")
        self.stage = stage
        self.detail = detail


_QUOTED = re.compile(r"""b?'(?:[^'\\]|\\.)*'|b?"(?:[^"\\]|\\.)*"|\([^()]*\)""")
_NUMBER = re.compile(r"-?\d+")


def outcome_class(stage: str, error: BaseException) -> str:
    """The stage, type and message of an exception, with quoted text and
    numbers blotted out, so that one check counts once."""
    message = _NUMBER.sub("#", _QUOTED.sub("<q>", str(error)))[:200]
    return f"{stage}: {type(error).__name__}: {message}"


@dataclass
class Stats:
    executions: int = 0
    # Load outcomes: "ok" or the exception type.
    loads: Counter[str] = field(default_factory=Counter)
    # Allowed exceptions of the queries, as "stage:type".
    queries: Counter[str] = field(default_factory=Counter)
    # Outcome classes of loads and queries: see outcome_class.
    classes: Counter[str] = field(default_factory=Counter)

    def count_class(self, stage: str, error: BaseException) -> bool:
        """Counts the error's outcome class; True when it is a new one."""
        name = outcome_class(stage, error)
        new = name not in self.classes
        self.classes[name] += 1
        return new


class _Exerciser:
    """Runs one zone's queries, counting allowed exceptions and turning
    everything else into a Finding."""

    def __init__(self, zone: Horavik, stats: Stats) -> None:
        self.zone = zone
        self.stats = stats
        self.new_class = False

    def call(
        self, stage: str, function: Callable[..., object], *args: object
    ) -> object:
        try:
            return function(*args)
        except ALLOWED as error:
            self.stats.queries[f"{stage}:{type(error).__name__}"] += 1
            if self.stats.count_class(stage, error):
                self.new_class = True
            return None
        except Exception as error:
            raise Finding(stage, _describe(error)) from error

    def check(
        self,
        stage: str,
        kinds: type | tuple[type, ...],
        function: Callable[..., object],
        *args: object,
    ) -> object:
        """call(), and a Finding when the result is not of ``kinds``."""
        result = self.call(stage, function, *args)
        if result is not None and not isinstance(result, kinds):
            raise Finding(stage, f"returned {result!r} of type {type(result).__name__}")
        return result

    # Each query runs first without the bookkeeping of check(), which costs
    # more than the query itself; any exception or odd result is redone
    # through check(), which sorts it out. The queries have no side effects.
    # Each method spells its fast path out: one shared helper that takes the
    # queries as data costs several times what the queries do.

    def naive(self, wall: datetime) -> None:
        zone = self.zone
        try:
            offset, dst, name = zone.utcoffset(wall), zone.dst(wall), zone.tzname(wall)
        except Exception:
            pass
        else:
            if (
                type(offset) is timedelta
                and type(dst) is timedelta
                and type(name) is str
            ):
                if not -DAY < offset < DAY:
                    # A zone refuses such an offset rather than return it.
                    raise Finding("utcoffset", f"returned {offset!r} at {wall!r}")
                return
        self.check("utcoffset", timedelta, zone.utcoffset, wall)
        self.check("dst", timedelta, zone.dst, wall)
        self.check("tzname", str, zone.tzname, wall)

    def aware(self, aware: datetime) -> None:
        """The queries through the datetime, which checks the offsets' range,
        and one directly on the aware datetime."""
        try:
            offset, dst, name = aware.utcoffset(), aware.dst(), aware.tzname()
            direct = self.zone.utcoffset(aware)
        except Exception:
            pass
        else:
            if (
                type(offset) is timedelta
                and type(dst) is timedelta
                and type(name) is str
                and type(direct) is timedelta
            ):
                return
        self.check("aware.utcoffset", timedelta, aware.utcoffset)
        self.check("aware.dst", timedelta, aware.dst)
        self.check("aware.tzname", str, aware.tzname)
        self.check("utcoffset(aware)", timedelta, self.zone.utcoffset, aware)

    def fromutc(self, aware: datetime) -> None:
        result: object
        try:
            result = self.zone.fromutc(aware)
        except Exception:
            result = self.check("fromutc", datetime, self.zone.fromutc, aware)
        if result is not None and not isinstance(result, datetime):
            raise Finding(
                "fromutc", f"returned {result!r} of type {type(result).__name__}"
            )
        if isinstance(result, datetime) and result.tzinfo is not self.zone:
            raise Finding("fromutc", f"result {result!r} does not carry the zone")


def _describe(error: BaseException) -> str:
    return "".join(traceback.format_exception(error)).rstrip()


def _seconds_to_datetime(seconds: int) -> datetime | None:
    if not MIN_SECONDS <= seconds <= MAX_SECONDS:
        return None
    return EPOCH + timedelta(seconds=seconds)


def _probe_transitions(ex: _Exerciser, tables: _common.TZifData) -> None:
    """Queries around the first and the last transition, where the wall-time
    lists begin and end and the footer rule takes over."""
    indices, times, offsets = tables[0], tables[1], tables[2]
    if not times:
        return
    zone = ex.zone
    for i in sorted({0, len(times) - 1}):
        after = offsets[indices[i]] if indices[i] < len(offsets) else 0
        before = offsets[indices[i - 1]] if i and indices[i - 1] < len(offsets) else 0
        for delta in PROBE_DELTAS:
            instant = times[i] + delta
            utc = _seconds_to_datetime(instant)
            if utc is None:
                continue
            ex.fromutc(utc.replace(tzinfo=zone))
            for offset in {before, after}:
                wall = _seconds_to_datetime(instant + offset)
                if wall is not None:
                    ex.naive(wall)
                    ex.naive(wall.replace(fold=1))


def _look_into(ex: _Exerciser) -> None:
    """The changes, ambiguity, resolution and rule of the zone: records of
    the right types, and changes in strictly ascending order."""
    zone = ex.zone
    first = ex.check(
        "transitions", list, lambda: list(itertools.islice(zone.transitions(), 64))
    )
    for change in first or []:
        if not isinstance(change, Transition):
            raise Finding("transitions", f"yielded {change!r}")
    instants = [change.instant for change in first or []]
    if instants != sorted(set(instants)):
        raise Finding("transitions", f"instants out of order: {instants!r}")
    for fields, (wall, _) in zip(FIXED_FIELDS, FIXED_NAIVE, strict=True):
        aware = datetime(*fields, tzinfo=UTC)
        ex.check("next_transition", Transition, zone.next_transition, aware)
        ex.check("previous_transition", Transition, zone.previous_transition, aware)
        ex.check("is_ambiguous", bool, zone.is_ambiguous, wall)
        ex.check("is_nonexistent", bool, zone.is_nonexistent, wall)
        resolved = ex.check(
            "resolve",
            datetime,
            lambda wall=wall: zone.resolve(
                wall, ambiguous="later", nonexistent="shift_forward"
            ),
        )
        if isinstance(resolved, datetime) and resolved.tzinfo is not zone:
            raise Finding("resolve", f"result {resolved!r} does not carry the zone")
    ex.check("rule", ZoneRule, lambda: zone.rule)
    # The same instants as whole arrays, sorted and not, in two units.
    seconds = [
        int((datetime(*fields) - EPOCH).total_seconds()) for fields in FIXED_FIELDS
    ]
    for values, unit in ((seconds, "s"), ([s * 1000 for s in seconds[::-1]], "ms")):
        instants = array.array("q", values)
        ex.check(
            "utcoffsets",
            array.array,
            lambda i=instants, u=unit: zone.utcoffsets(i, unit=u),
        )
        ex.check(
            "to_local", array.array, lambda i=instants, u=unit: zone.to_local(i, unit=u)
        )
        ex.check(
            "to_utc",
            array.array,
            lambda i=instants, u=unit: zone.to_utc(
                i, unit=u, ambiguous="NaT", nonexistent="shift_backward"
            ),
        )


def exercise(zone: Horavik, data: bytes, key: str | None, stats: Stats) -> bool:
    """Every query on a loaded zone; True when an outcome class was new."""
    ex = _Exerciser(zone, stats)
    if zone.key != key:
        raise Finding("key", f"{zone.key!r}, given {key!r}")
    for fields, (fold0, fold1) in zip(FIXED_FIELDS, FIXED_NAIVE, strict=True):
        ex.naive(fold0)
        ex.naive(fold1)
        aware = datetime(*fields, tzinfo=zone)
        ex.aware(aware)
        ex.aware(datetime(*fields, tzinfo=zone, fold=1))
        ex.fromutc(aware)
    ex.check("utcoffset(None)", timedelta, zone.utcoffset, None)
    ex.check("dst(None)", timedelta, zone.dst, None)
    ex.check("tzname(None)", str, zone.tzname, None)
    # The same reader's tables say where the transitions are.
    _probe_transitions(ex, _common.load_data(io.BytesIO(data)))
    _look_into(ex)
    ex.check("repr", str, repr, zone)
    text = ex.check("str", str, str, zone)
    if key is not None and text != key:
        raise Finding("str", f"{text!r} for a zone of key {key!r}")
    try:
        pickle.dumps(zone)
    except pickle.PicklingError:
        stats.queries["pickle:PicklingError"] += 1
    except Exception as error:
        raise Finding("pickle", _describe(error)) from error
    else:
        raise Finding("pickle", "a from_file zone pickled")
    return ex.new_class


def run_input(data: bytes, key: str | None, stats: Stats) -> tuple[str, bool]:
    """Load and exercise one input. Returns the load outcome ("ok" or the
    exception type) and whether any outcome class was new; raises Finding."""
    stats.executions += 1
    try:
        if key is None:
            zone = Horavik.from_file(io.BytesIO(data))
        else:
            zone = Horavik.from_file(io.BytesIO(data), key=key)
    except ALLOWED as error:
        name = type(error).__name__
        stats.loads[name] += 1
        return name, stats.count_class("from_file", error)
    except Exception as error:
        raise Finding("from_file", _describe(error)) from error
    if not isinstance(zone, Horavik):
        raise Finding("from_file", f"returned {zone!r}")
    violation = rfc_violation(data)
    if violation is not None:
        raise Finding("from_file", f"loaded a file RFC 8536 refuses: {violation}")
    stats.loads["ok"] += 1
    return "ok", exercise(zone, data, key, stats)
