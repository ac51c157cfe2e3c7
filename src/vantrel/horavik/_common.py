"""Reading TZif zone data, from a file or from the tzdata package.

``load_data`` turns the bytes of a TZif file (versions 1 to 4) into the plain
tables the native core builds a zone from.  It trusts nothing in the file:
every count is checked against the bytes really there before anything is
sliced or unpacked, and every fault is a ValueError that says what is wrong.

A file with leap-second records (the "right" zones) counts leap seconds in
its transition times; they are converted to POSIX time with the file's own
records, since datetime has no leap seconds, so that such a file answers as
its POSIX counterpart does.
"""

from __future__ import annotations

import importlib.resources
import itertools
import struct
from bisect import bisect_right
from typing import IO, NamedTuple, Protocol

from ._tzpath import validate_key

__all__ = ["HoravikNotFoundError", "TZifData", "load_data", "load_tzdata"]

# What one data block holds: (type_indices, transition_times, utc_offsets,
# dst_flags, abbreviations).
_BlockTables = tuple[
    tuple[int, ...],
    tuple[int, ...],
    tuple[int, ...],
    tuple[bool, ...],
    tuple[str, ...],
]
# The block's tables and the footer's tz_string: see load_data.
TZifData = tuple[*_BlockTables, bytes | None]


class HoravikNotFoundError(KeyError):
    """No zone data could be found for a key."""

    def __str__(self) -> str:
        # KeyError shows a lone argument as its repr, which would wrap the
        # whole message in quotes.
        if len(self.args) == 1:
            return str(self.args[0])
        return super().__str__()


class _NotTZifError(ValueError):
    """The data does not start with the TZif magic: it is some other kind of
    file, not a damaged zone, so a key that names it names no zone."""


def load_tzdata(key: str) -> IO[bytes]:
    """Open the file of ``key`` in the tzdata package, for reading bytes."""
    validate_key(key)
    try:
        resource = importlib.resources.files("tzdata.zoneinfo")
    except ImportError:
        raise HoravikNotFoundError(
            f"No time zone found with key {key!r} (the tzdata package is not installed)"
        ) from None
    for part in key.split("/"):
        resource = resource.joinpath(part)
    try:
        found = resource.is_file()
    except OSError:  # a name too long for the file system, for one
        found = False
    if not found:
        raise HoravikNotFoundError(f"No time zone found with key {key!r}")
    return resource.open("rb")


class _BinaryReader(Protocol):
    def read(self) -> bytes: ...


_HEADER = struct.Struct(">4sc15x6L")
_TTINFO = struct.Struct(">lBB")
_VERSIONS = {b"\x00": 1, b"2": 2, b"3": 3, b"4": 4}
# A leap-second record by the size of the block's times: the occurrence,
# then the total correction in force from it on.
_LEAP_RECORDS = {4: struct.Struct(">ll"), 8: struct.Struct(">ql")}
_INT64_MIN, _INT64_MAX = -(2**63), 2**63 - 1


class _Counts(NamedTuple):
    isutcnt: int
    isstdcnt: int
    leapcnt: int
    timecnt: int
    typecnt: int
    charcnt: int

    def block_size(self, time_size: int) -> int:
        """Bytes of the data block these counts describe."""
        return (
            self.timecnt * (time_size + 1)
            + self.typecnt * _TTINFO.size
            + self.charcnt
            + self.leapcnt * (time_size + 4)
            + self.isstdcnt
            + self.isutcnt
        )


def _read_header(data: bytes, offset: int, which: str) -> tuple[int, _Counts]:
    """Return the version and counts of the header at ``offset``."""
    # Data that does not even start with the magic is some other file.
    not_tzif = offset == 0 and not data.startswith(b"TZif")
    fault = _NotTZifError if not_tzif else ValueError
    if len(data) - offset < _HEADER.size:
        raise fault(
            f"truncated TZif file: the {which} header needs {_HEADER.size} bytes"
            f" at offset {offset}, {max(len(data) - offset, 0)} remain"
        )
    magic, version_byte, *counts = _HEADER.unpack_from(data, offset)
    if magic != b"TZif":
        raise fault(
            f"not a TZif file: the {which} header starts with {magic!r}, not b'TZif'"
        )
    version = _VERSIONS.get(version_byte)
    if version is None:
        raise ValueError(
            f"unknown TZif version byte {version_byte!r} in the {which} header"
        )
    return version, _Counts(*counts)


def _check_fits(data: bytes, offset: int, counts: _Counts, time_size: int) -> None:
    size = counts.block_size(time_size)
    if len(data) - offset < size:
        raise ValueError(
            f"truncated TZif file: the header counts {tuple(counts)} call for"
            f" a {size}-byte data block at offset {offset},"
            f" {len(data) - offset} bytes remain"
        )


def _abbreviation(chars: bytes, index: int, type_number: int) -> str:
    if index >= len(chars):
        raise ValueError(
            f"time type {type_number} has abbreviation index {index}, past the"
            f" {len(chars)} abbreviation characters"
        )
    end = chars.find(b"\0", index)
    if end < 0:
        raise ValueError(
            f"the abbreviation of time type {type_number} (index {index}) has no"
            " terminating NUL"
        )
    try:
        return chars[index:end].decode("ascii")
    except UnicodeDecodeError:
        raise ValueError(
            f"the abbreviation of time type {type_number} is not ASCII:"
            f" {chars[index:end]!r}"
        ) from None


def _read_leap_seconds(
    data: bytes, offset: int, count: int, time_size: int
) -> list[tuple[int, int]]:
    """The leap-second records at ``offset``, as (occurrence, correction)."""
    record = _LEAP_RECORDS[time_size]
    leaps = list(record.iter_unpack(data[offset : offset + count * record.size]))
    # The conversion bisects the occurrences.
    for (before, _), (when, _) in itertools.pairwise(leaps):
        if when <= before:
            raise ValueError(
                f"TZif leap-second occurrences do not ascend: {when} follows {before}"
            )
    return leaps


def _posix_times(
    times: tuple[int, ...], leaps: list[tuple[int, int]]
) -> tuple[int, ...]:
    """``times`` of the file's leap-counting scale in POSIX time: each less
    the correction of the last leap record at or before it, 0 before the
    first.  Only the correction in force counts, so a version 4 first record
    of any correction and a closing record that repeats the last correction
    (the table's expiry) need no case of their own."""
    if not leaps:
        return times
    occurrences = [when for when, _ in leaps]
    corrections = (0, *(correction for _, correction in leaps))
    converted = []
    for when in times:
        correction = corrections[bisect_right(occurrences, when)]
        posix = when - correction
        if not _INT64_MIN <= posix <= _INT64_MAX:
            raise ValueError(
                f"transition time {when} less its leap-second correction"
                f" {correction} is beyond 64 bits"
            )
        converted.append(posix)
    return tuple(converted)


def _read_block(
    data: bytes, offset: int, counts: _Counts, time_size: int
) -> tuple[_BlockTables, int]:
    """Read the data block at ``offset``; return its tables and the offset
    just past it."""
    if counts.typecnt == 0:
        raise ValueError("TZif data block has no local time types (typecnt is 0)")
    if counts.charcnt == 0:
        raise ValueError(
            "TZif data block has time types but no abbreviation characters"
            " (charcnt is 0)"
        )
    for name, count in (("isstdcnt", counts.isstdcnt), ("isutcnt", counts.isutcnt)):
        if count not in (0, counts.typecnt):
            raise ValueError(
                f"TZif {name} is {count}; it must be 0 or typecnt ({counts.typecnt})"
            )
    _check_fits(data, offset, counts, time_size)

    pos = offset
    time_format = f">{counts.timecnt}{'q' if time_size == 8 else 'l'}"
    transition_times: tuple[int, ...] = struct.unpack_from(time_format, data, pos)
    pos += counts.timecnt * time_size
    type_indices = tuple(data[pos : pos + counts.timecnt])
    pos += counts.timecnt

    records = [
        _TTINFO.unpack_from(data, pos + i * _TTINFO.size) for i in range(counts.typecnt)
    ]
    pos += counts.typecnt * _TTINFO.size
    chars = data[pos : pos + counts.charcnt]
    pos += counts.charcnt

    utc_offsets: list[int] = []
    dst_flags: list[bool] = []
    abbreviations: list[str] = []
    for number, (utoff, isdst, abbr_index) in enumerate(records):
        if isdst not in (0, 1):
            raise ValueError(f"time type {number} has isdst {isdst}, not 0 or 1")
        utc_offsets.append(utoff)
        dst_flags.append(bool(isdst))
        abbreviations.append(_abbreviation(chars, abbr_index, number))

    leaps = _read_leap_seconds(data, pos, counts.leapcnt, time_size)
    pos += counts.leapcnt * (time_size + 4)
    # The standard/wall and UT/local indicators close the block; the core has
    # no use for them, so they are only stepped over.
    pos += counts.isstdcnt + counts.isutcnt
    tables = (
        type_indices,
        _posix_times(transition_times, leaps),
        tuple(utc_offsets),
        tuple(dst_flags),
        tuple(abbreviations),
    )
    return tables, pos


def _read_footer(data: bytes, offset: int) -> bytes:
    """The TZ string of the footer "\\n<TZ string>\\n" at ``offset``."""
    if offset >= len(data):
        raise ValueError("truncated TZif file: the footer is missing")
    if data[offset] != ord("\n"):
        raise ValueError(
            f"TZif footer starts with {data[offset : offset + 1]!r}, not a newline"
        )
    end = data.find(b"\n", offset + 1)
    if end < 0:
        raise ValueError("TZif footer has no closing newline")
    return data[offset + 1 : end]


def load_data(fobj: _BinaryReader) -> TZifData:
    """Read a whole TZif file from ``fobj``.

    Returns ``(type_indices, transition_times, utc_offsets, dst_flags,
    abbreviations, tz_string)``: one type index (a raw byte, not checked
    against the number of types) and one UTC time per transition, in POSIX
    time even when the file counts leap seconds; one UTC offset, DST flag and
    abbreviation per local time type; and the footer's TZ string as bytes, or
    None for a version 1 file, which has no footer.
    Version 2 and later files are read from their 64-bit block.
    """
    data = fobj.read()
    if isinstance(data, bytearray):
        data = bytes(data)
    if not isinstance(data, bytes):
        raise TypeError(f"TZif data must be read as bytes, not {type(data).__name__}")
    version, counts = _read_header(data, 0, "first")
    if version == 1:
        tables, _ = _read_block(data, _HEADER.size, counts, 4)
        return (*tables, None)

    # The 32-bit block is there for version 1 readers; the same data follows
    # in full in the 64-bit block.
    _check_fits(data, _HEADER.size, counts, 4)
    second = _HEADER.size + counts.block_size(4)
    second_version, counts = _read_header(data, second, "second")
    if second_version != version:
        raise ValueError(
            f"TZif headers disagree on the version: {version} then {second_version}"
        )
    tables, end = _read_block(data, second + _HEADER.size, counts, 8)
    return (*tables, _read_footer(data, end))
