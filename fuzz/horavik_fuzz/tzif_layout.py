"""Where the headers, data blocks and footer of a TZif input lie, read as
far as the input allows, so that mutations can aim at its fields; and a
whole input read back as the writer's ``Zone``."""

from __future__ import annotations

import struct
from dataclasses import dataclass

from make_tzif_corpus import TimeType, Zone


@dataclass(frozen=True)
class Block:
    """Where the fields of one header and data block lie in an input."""

    header: int
    counts: tuple[int, int, int, int, int, int]  # isut, isstd, leap, time, type, char
    time_size: int
    times: int
    indices: int
    ttinfos: int
    chars: int
    leaps: int
    isstd: int
    isut: int
    end: int
    fits: bool

    @property
    def timecnt(self) -> int:
        return self.counts[3]

    @property
    def typecnt(self) -> int:
        return self.counts[4]

    @property
    def charcnt(self) -> int:
        return self.counts[5]

    def time_at(self, data: bytes, at: int) -> int:
        """The signed time of this block's width at offset ``at``."""
        fmt = ">q" if self.time_size == 8 else ">l"
        value: int = struct.unpack_from(fmt, data, at)[0]
        return value


@dataclass(frozen=True)
class Layout:
    blocks: tuple[Block, ...]
    footer: tuple[int, int] | None  # the TZ string's start and end


_COUNTS = struct.Struct(">6L")


def _block_at(data: bytes, header: int, time_size: int) -> Block:
    isut, isstd, leap, timecnt, typecnt, charcnt = _COUNTS.unpack_from(
        data, header + 20
    )
    times = header + 44
    indices = times + timecnt * time_size
    ttinfos = indices + timecnt
    chars = ttinfos + typecnt * 6
    leaps = chars + charcnt
    isstd_at = leaps + leap * (time_size + 4)
    isut_at = isstd_at + isstd
    end = isut_at + isut
    return Block(
        header,
        (isut, isstd, leap, timecnt, typecnt, charcnt),
        time_size,
        times,
        indices,
        ttinfos,
        chars,
        leaps,
        isstd_at,
        isut_at,
        end,
        end <= len(data),
    )


def parse_layout(data: bytes) -> Layout:
    if len(data) < 44:
        return Layout((), None)
    first = _block_at(data, 0, 4)
    if data[4] == 0 or not first.fits or len(data) < first.end + 44:
        return Layout((first,), None)
    second = _block_at(data, first.end, 8)
    footer = None
    if second.fits and second.end < len(data) and data[second.end] == 0x0A:
        start = second.end + 1
        end = data.find(b"\n", start)
        footer = (start, len(data) if end < 0 else end)
    return Layout((first, second), footer)


def rfc_violation(data: bytes) -> str | None:
    """What makes a TZif input that reads as a whole invalid by RFC 8536,
    among the rules the reader enforces beyond its layout: indicators of 0
    or 1, isut 1 only with isstd 1, and a footer without NUL. None when
    there is nothing of the kind (or the layout does not read)."""
    layout = parse_layout(data)
    if not layout.blocks:
        return None
    block = layout.blocks[-1]
    if not block.fits:
        return None
    isut_count, isstd_count, *_ = block.counts
    for k in range(block.typecnt):
        isstd = data[block.isstd + k] if isstd_count == block.typecnt else 0
        isut = data[block.isut + k] if isut_count == block.typecnt else 0
        if isstd > 1 or isut > 1:
            return f"time type {k} has isstd {isstd}, isut {isut}"
        if isut and not isstd:
            return f"time type {k} has isut 1 and isstd 0"
    if layout.footer is not None and b"\0" in data[slice(*layout.footer)]:
        return "a NUL in the footer"
    return None


def decode_zone(data: bytes) -> Zone | None:
    """A writer's Zone for an input whose used block is whole, for
    mutations of its content that keep the structure consistent."""
    layout = parse_layout(data)
    if not layout.blocks:
        return None
    version = 1 if data[4] == 0 else 2
    block = layout.blocks[-1] if version > 1 and len(layout.blocks) == 2 else None
    if block is None:
        block = layout.blocks[0]
        version = 1
    if not block.fits or block.typecnt > 256 or block.timecnt > 4096:
        return None
    times = [
        block.time_at(data, block.times + i * block.time_size)
        for i in range(block.timecnt)
    ]
    indices = list(data[block.indices : block.indices + block.timecnt])
    chars = data[block.chars : block.chars + block.charcnt]
    types = []
    for k in range(block.typecnt):
        utoff, isdst, index = struct.unpack_from(">lBB", data, block.ttinfos + 6 * k)
        end = chars.find(b"\0", index)
        abbr = chars[index : end if end >= 0 else len(chars)].decode("latin-1")
        types.append(TimeType(utoff, isdst, abbr))
    footer = None
    if layout.footer is not None:
        footer = data[layout.footer[0] : layout.footer[1]]
    elif version > 1:
        footer = b""
    if version > 1:
        version = {b"2": 2, b"3": 3, b"4": 4}.get(data[4:5], 2)
    return Zone(
        types=types,
        transitions=list(zip(times, indices, strict=True)),
        footer=footer,
        version=version,
    )
