# The public names as a type checker shows them: the extension's classes
# are defined here, under the name the package exports them by
# (vantrel.horavik.Transition, not vantrel.horavik._choravik.Transition),
# and _choravik.pyi re-exports them.
import sys
from array import array
from collections.abc import Buffer, Callable, Iterable, Iterator
from datetime import datetime, timedelta, tzinfo
from typing import (
    Any,
    Final,
    Literal,
    Protocol,
    Self,
    TypeVar,
    final,
    overload,
    type_check_only,
)

from typing_extensions import disjoint_base

from ._arrow import ArrowArrayResult, ArrowStreamResult
from ._catalogue import ZoneDetails as ZoneDetails
from ._catalogue import canonical_key as canonical_key
from ._catalogue import countries as countries
from ._catalogue import country_name as country_name
from ._catalogue import country_zones as country_zones
from ._catalogue import find_key as find_key
from ._catalogue import key_aliases as key_aliases
from ._catalogue import present_zones as present_zones
from ._catalogue import present_zones_source as present_zones_source
from ._catalogue import tzdata_version as tzdata_version
from ._catalogue import zone_details as zone_details
from ._common import HoravikNotFoundError as HoravikNotFoundError
from ._local_zone import LocalZoneWarning as LocalZoneWarning
from ._local_zone import local_zone as local_zone
from ._local_zone import local_zone_key as local_zone_key
from ._local_zone import reset_local_zone as reset_local_zone
from ._tzpath import InvalidTZPathWarning as InvalidTZPathWarning
from ._tzpath import available_timezones as available_timezones
from ._tzpath import reset_tzpath as reset_tzpath

__version__: str
# Read on each access, so that it follows reset_tzpath().
TZPATH: tuple[str, ...]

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

@type_check_only
class _NumpyArray(Protocol):
    @property
    def __array_interface__(self) -> dict[str, Any]: ...

@type_check_only
class _ArrowArray(Protocol):
    def __arrow_c_array__(
        self, requested_schema: object = None
    ) -> tuple[object, object]: ...

@type_check_only
class _ArrowStream(Protocol):
    def __arrow_c_stream__(self, requested_schema: object = None) -> object: ...

@type_check_only
class _BinaryReader(Protocol):
    # Anything whose read() gives the whole TZif file: an open binary file,
    # io.BytesIO, a tzdata resource.
    def read(self) -> bytes: ...

# The answers of a zone on one side of a transition: the very objects that
# utcoffset(), dst() and tzname() return there.
@final
class ZoneState:
    """The answers of a zone on one side of a transition."""
    @property
    def utcoffset(self) -> timedelta:
        """The UTC offset, as utcoffset() gives it."""
    @property
    def dst(self) -> timedelta:
        """The daylight-saving share of the offset, as dst() gives it."""
    @property
    def tzname(self) -> str:
        """The abbreviation, as tzname() gives it."""
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: object, /) -> Self: ...
    # Pickles by value.
    def __reduce__(
        self,
    ) -> tuple[
        Callable[[timedelta, timedelta, str], Self], tuple[timedelta, timedelta, str]
    ]: ...
    @classmethod
    def _unpickle(
        cls, utcoffset: timedelta, dst: timedelta, tzname: str, /
    ) -> Self: ...

# A change of UTC offset, abbreviation or DST, at a whole UTC second.
@final
class Transition:
    """A change of a zone's UTC offset, abbreviation or DST."""
    @property
    def instant(self) -> datetime:
        """The instant of the change, an aware datetime in UTC."""
    @property
    def before(self) -> ZoneState:
        """The answers before the change."""
    @property
    def after(self) -> ZoneState:
        """The answers from the change on."""
    # The wall clock at the instant, read with the offset before and after.
    @property
    def wall_before(self) -> datetime:
        """The wall clock at the instant, read with the offset before the change."""
    @property
    def wall_after(self) -> datetime:
        """The wall clock at the instant, read with the offset after the change."""
    def __eq__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: object, /) -> Self: ...
    # Pickles with its zone, which pickles by key (a from_file zone's
    # transitions do not pickle), its instant in UTC seconds and both sides;
    # unpickling checks that the zone still has that change.
    def __reduce__(
        self,
    ) -> tuple[
        Callable[[Horavik, int, ZoneState, ZoneState], Self],
        tuple[Horavik, int, ZoneState, ZoneState],
    ]: ...
    @classmethod
    def _unpickle(
        cls, zone: Horavik, instant: int, before: ZoneState, after: ZoneState, /
    ) -> Self: ...

# One end of a daylight-saving period of a zone's rule.
@final
class RuleDate(tuple[str, int | None, int | None, int | None, int | None, int]):
    """The day and time of day of a yearly change of a zone's rule."""
    # "month_week_weekday" (Mm.w.d), "julian" (Jn, 1 to 365, February 29
    # never counted) or "zero_based" (n, 0 to 365, February 29 counted).
    @property
    def kind(self) -> Literal["month_week_weekday", "julian", "zero_based"]:
        """'month_week_weekday' (Mm.w.d), 'julian' (Jn: 1 to 365, February 29 never
        counted) or 'zero_based' (n: 0 to 365, February 29 counted).
        """
    @property
    def month(self) -> int | None:
        """The month, 1 to 12, or None."""
    # 1 to 5; 5 is the last such weekday of the month.
    @property
    def week(self) -> int | None:
        """The week of the month, 1 to 5 (5 is the last), or None."""
    # 0 (Sunday) to 6.
    @property
    def weekday(self) -> int | None:
        """The weekday, 0 (Sunday) to 6, or None."""
    @property
    def day(self) -> int | None:
        """The day of the year of the other two kinds, or None."""
    # Seconds of local time after midnight; may be negative or pass 24 h.
    @property
    def time(self) -> int:
        """The time of day of the change, in seconds of local time; it may be negative
        or reach past midnight.
        """
    __match_args__: Final = ("kind", "month", "week", "weekday", "day", "time")
    if sys.version_info >= (3, 13):
        # copy.replace() of a struct sequence.
        def __replace__(self, **changes: object) -> Self: ...
    n_fields: Final[int]
    n_sequence_fields: Final[int]
    n_unnamed_fields: Final[int]

# The yearly rule after a zone's last listed transition, from the TZ string
# of its data.
@final
class ZoneRule(
    tuple[
        str, timedelta, str | None, timedelta | None, RuleDate | None, RuleDate | None
    ]
):
    """The yearly rule of a zone after its last listed transition, from the TZ string of
    its data.
    """
    @property
    def std_abbr(self) -> str:
        """The abbreviation of standard time."""
    @property
    def std_offset(self) -> timedelta:
        """The UTC offset of standard time, a timedelta."""
    @property
    def dst_abbr(self) -> str | None:
        """The abbreviation of daylight-saving time, or None."""
    @property
    def dst_offset(self) -> timedelta | None:
        """The UTC offset of daylight-saving time, or None."""
    @property
    def start(self) -> RuleDate | None:
        """The RuleDate on which daylight-saving time starts, or None."""
    @property
    def end(self) -> RuleDate | None:
        """The RuleDate on which daylight-saving time ends, or None."""
    __match_args__: Final = (
        "std_abbr",
        "std_offset",
        "dst_abbr",
        "dst_offset",
        "start",
        "end",
    )
    if sys.version_info >= (3, 13):
        # copy.replace() of a struct sequence.
        def __replace__(self, **changes: object) -> Self: ...
    n_fields: Final[int]
    n_sequence_fields: Final[int]
    n_unnamed_fields: Final[int]

# dt is the wall time (the datetime given to resolve(), or the wall time
# of an array conversion's input), zone the zone, and index the position in
# an array conversion's input; each is None on an error made by hand.
class AmbiguousTimeError(ValueError):
    """A wall time that occurs twice in a zone, where the caller asked for one instant.
    dt is that wall time, zone the zone, and index its position in an array
    conversion's input (None otherwise).
    """

    dt: datetime | None
    zone: Horavik | None
    index: int | None

class NonExistentTimeError(ValueError):
    """A wall time that falls in a gap of a zone, where the caller asked for one
    instant. dt is that wall time, zone the zone, and index its position in an array
    conversion's input (None otherwise).
    """

    dt: datetime | None
    zone: Horavik | None
    index: int | None

# The units of the array conversions' int64 timestamps.
type _Unit = Literal["s", "ms", "us", "ns"]
# The choices of to_utc() for a repeated and for a skipped wall time.
type _Ambiguous = Literal["raise", "earlier", "later", "NaT"]
type _Nonexistent = Literal[
    "raise", "earlier", "later", "shift_forward", "shift_backward", "NaT"
]
_Out = TypeVar("_Out", bound=Buffer)

# A native type with its own instance layout: no class can derive from both
# it and another such type.
@disjoint_base
class Horavik(tzinfo):
    """A time zone of the IANA database, read from its TZif file.

    Horavik(key) returns the same object for the same key while it is in
    use; Horavik.no_cache(key) always reads the file anew, and
    Horavik.from_file(fobj, key=None) reads the TZif data of a binary file
    object.
    """
    # The key the zone was made from; None for a from_file zone given none.
    @property
    def key(self) -> str | None:
        """The key the zone was made for, as in Horavik(key); for a zone read by
        from_file(), the key given to it, or None.
        """
    def __new__(cls, key: str) -> Self: ...
    @classmethod
    def no_cache(cls, key: str) -> Self:
        """Get a new instance of Horavik, bypassing the cache."""
    @classmethod
    def from_file(cls, fobj: _BinaryReader, /, key: str | None = None) -> Self:
        """Create a Horavik file from a file object."""
    # A zone that follows the POSIX TZ string at all times, as a footer's
    # rule does past the last transition; a bad string is the parser's own
    # ValueError.
    @classmethod
    def from_tz_string(cls, text: str, /, key: str | None = None) -> Self:
        """A zone that follows the POSIX TZ string text (such as
        'EST5EDT,M3.2.0,M11.1.0') at all times, read as a TZif footer is;
        key labels it.
        """
    @classmethod
    def from_vtimezone(cls, text: str, /, tzid: str | None = None) -> Self:
        """A zone from the iCalendar (RFC 5545) VTIMEZONE block in text, or the
        one whose TZID is tzid among several: its offsets, abbreviations and
        DST exactly as its sub-components' onsets give them. Its key is None;
        its repr and pickling carry the block. Anything that cannot be read
        exactly raises ValueError naming the line.
        """
    @classmethod
    def _from_vtimezone_data(cls, data: bytes, block: str, /) -> Self: ...
    def to_vtimezone(
        self,
        start: int | datetime | None = None,
        end: int | datetime | None = None,
        *,
        tzid: str | None = None,
    ) -> str:
        """The zone as an iCalendar (RFC 5545) VTIMEZONE block, CRLF line ends and
        lines folded at 75 octets, exact over [start, end): years or aware
        datetimes; by default the transitions from 1970 on and the rule for
        ever. TZID is the key unless tzid is given; a zone without a key
        needs tzid.
        """
    @classmethod
    def clear_cache(cls, *, only_keys: Iterable[str] | None = None) -> None:
        """Clear the Horavik cache."""
    def utcoffset(self, dt: datetime | None, /) -> timedelta | None:
        """Retrieve a timedelta representing the UTC offset in a zone at the given
        datetime.
        """
    def dst(self, dt: datetime | None, /) -> timedelta | None:
        """Retrieve a timedelta representing the amount of DST applied in a zone at the
        given datetime.
        """
    def tzname(self, dt: datetime | None, /) -> str | None:
        """Retrieve a string containing the abbreviation for the time zone that applies
        in a zone at a given datetime.
        """
    def fromutc(self, dt: datetime, /) -> datetime:
        """Given a datetime with local time in UTC, retrieve an adjusted datetime in
        local time.
        """
    # The changes whose instant lies in [start, end), found as they are
    # asked for; by default from the first change to the end of year 9999.
    def transitions(
        self, start: datetime | None = None, end: datetime | None = None
    ) -> Iterator[Transition]:
        """Iterate, in ascending order, over the changes of UTC offset, abbreviation or
        DST whose instant lies in [start, end): aware datetimes, by default the
        zone's first change and the end of year 9999.
        """
    def next_transition(self, dt: datetime, /) -> Transition | None:
        """The first transition after the instant of the aware datetime dt, or None."""
    def previous_transition(self, dt: datetime, /) -> Transition | None:
        """The last transition before the instant of the aware datetime dt, or None."""
    # dt is naive or on this zone; its fold is ignored.
    def is_ambiguous(self, dt: datetime, /) -> bool:
        """Whether the wall time of dt (naive or on this zone) occurs twice."""
    def is_nonexistent(self, dt: datetime, /) -> bool:
        """Whether the wall time of dt (naive or on this zone) falls in a gap."""
    def resolve(
        self,
        dt: datetime,
        /,
        *,
        ambiguous: Literal["raise", "earlier", "later"] = "raise",
        nonexistent: Literal[
            "raise", "earlier", "later", "shift_forward", "shift_backward"
        ] = "raise",
    ) -> datetime:
        """The aware datetime on this zone, with its fold set, of the one instant that
        the wall time of dt names. A repeated wall time takes ambiguous='earlier' or
        'later', unless dt is on this zone with fold=1, which names the later
        instant (fold=0, every datetime's default, names neither); a skipped one
        takes nonexistent='earlier', 'later', 'shift_forward' or 'shift_backward'.
        'raise' raises AmbiguousTimeError or NonExistentTimeError.
        """
    # None when the data carries no TZ string.
    @property
    def rule(self) -> ZoneRule | None:
        """The yearly rule after the last listed transition, as a ZoneRule read from the
        data's TZ string, or None when the data has none.
        """
    # Whole arrays of timestamps; the minimum int64 (NaT) is the missing
    # value. A numpy int64 or datetime64[s|ms|us|ns] array of any shape and
    # strides gives an ndarray of its shape (datetime64 of its unit, and
    # timedelta64[s] offsets, for datetime64); an Arrow timestamp array or
    # stream gives an object exporting Arrow data; any other buffer of int64
    # gives a new array.array. `out`, when given, is filled and returned. An
    # exception from a signal handler (KeyboardInterrupt) stops a long
    # conversion within milliseconds and leaves `out` partly written.
    @overload
    def utcoffsets(
        self, instants: _ArrowArray, *, unit: _Unit | None = None, out: None = None
    ) -> ArrowArrayResult: ...
    @overload
    def utcoffsets(
        self, instants: _ArrowStream, *, unit: _Unit | None = None, out: None = None
    ) -> ArrowStreamResult: ...
    @overload
    def utcoffsets(
        self, instants: _NumpyArray, *, unit: _Unit | None = None, out: None = None
    ) -> Any: ...
    @overload
    def utcoffsets(
        self, instants: Buffer, *, unit: _Unit | None = None, out: None = None
    ) -> array[int]: ...
    @overload
    def utcoffsets(
        self, instants: Buffer | _NumpyArray, *, unit: _Unit | None = None, out: _Out
    ) -> _Out: ...
    @overload
    def to_local(
        self, instants: _ArrowArray, *, unit: _Unit | None = None, out: None = None
    ) -> ArrowArrayResult: ...
    @overload
    def to_local(
        self, instants: _ArrowStream, *, unit: _Unit | None = None, out: None = None
    ) -> ArrowStreamResult: ...
    @overload
    def to_local(
        self, instants: _NumpyArray, *, unit: _Unit | None = None, out: None = None
    ) -> Any: ...
    @overload
    def to_local(
        self, instants: Buffer, *, unit: _Unit | None = None, out: None = None
    ) -> array[int]: ...
    @overload
    def to_local(
        self, instants: Buffer | _NumpyArray, *, unit: _Unit | None = None, out: _Out
    ) -> _Out: ...
    @overload
    def to_utc(
        self,
        walls: _ArrowArray,
        *,
        unit: _Unit | None = None,
        ambiguous: _Ambiguous = "raise",
        nonexistent: _Nonexistent = "raise",
        out: None = None,
    ) -> ArrowArrayResult: ...
    @overload
    def to_utc(
        self,
        walls: _ArrowStream,
        *,
        unit: _Unit | None = None,
        ambiguous: _Ambiguous = "raise",
        nonexistent: _Nonexistent = "raise",
        out: None = None,
    ) -> ArrowStreamResult: ...
    @overload
    def to_utc(
        self,
        walls: _NumpyArray,
        *,
        unit: _Unit | None = None,
        ambiguous: _Ambiguous = "raise",
        nonexistent: _Nonexistent = "raise",
        out: None = None,
    ) -> Any: ...
    @overload
    def to_utc(
        self,
        walls: Buffer,
        *,
        unit: _Unit | None = None,
        ambiguous: _Ambiguous = "raise",
        nonexistent: _Nonexistent = "raise",
        out: None = None,
    ) -> array[int]: ...
    @overload
    def to_utc(
        self,
        walls: Buffer | _NumpyArray,
        *,
        unit: _Unit | None = None,
        ambiguous: _Ambiguous = "raise",
        nonexistent: _Nonexistent = "raise",
        out: _Out,
    ) -> _Out: ...
    # Pickles by key: a call of _unpickle(key, from_cache). A from_file
    # zone raises pickle.PicklingError.
    def __reduce__(self) -> tuple[Callable[[str, int], Self], tuple[str, int]]: ...
    @classmethod
    def _unpickle(cls, key: str, from_cache: int, /) -> Self: ...
    # Zones are immutable: a copy is the zone itself.
    def __copy__(self) -> Self: ...
    def __deepcopy__(self, memo: object, /) -> Self: ...
    # Class keywords go on to the next hook in the MRO.
    def __init_subclass__(cls, **kwargs: object) -> None: ...
