"""Mutational fuzzing of ``Horavik.from_file``.

Each input is read with ``Horavik.from_file(io.BytesIO(data))``; a zone that
loads is then queried at fixed instants from year 1 to 9999 and around its
first and last transitions, in both folds, naive and aware, and through
``fromutc``, ``repr``, ``str`` and ``pickle``.  Exceptions of the types in
``ALLOWED`` are expected outcomes and are counted; any other exception, a
wrong result type, or a file zone that pickles, is a finding: the harness
prints it with the input and exits 1.  Crashes and sanitizer reports end the
process; hangs over ``HANG_SECONDS`` are ended by faulthandler's watchdog.
Either way the input is on disk in ``<workdir>/current-input.bin``, written
before it runs.

There is no coverage feedback from the native code.  The mutator is seeded
(``--seed``) and structure-aware; it keeps an input for further mutation when
it reaches a line of the Python reader not reached before, or ends in an
outcome not seen before.

    python fuzz/fuzz_from_file.py [--seconds 60] [--seed N] [--workdir DIR]
    python fuzz/fuzz_from_file.py --replay FILE...
"""

from __future__ import annotations

import argparse
import faulthandler
import hashlib
import io
import os
import pickle
import random
import re
import struct
import sys
import tempfile
import time
import traceback
from collections import Counter
from collections.abc import Callable, Iterable, Iterator, Sequence
from dataclasses import dataclass, field
from datetime import datetime, timedelta
from pathlib import Path
from types import CodeType, FunctionType, ModuleType

from make_tzif_corpus import TimeType, Zone, build_tzif

from vantrel.horavik import Horavik, _common

CORPUS = Path(__file__).resolve().parent / "corpus" / "tzif"
HANG_SECONDS = 5
# Re-arming faulthandler's watchdog starts a thread, which under the
# sanitizer runtime costs a millisecond, more than most inputs take. So it is
# armed for HANG_SECONDS plus this margin and re-armed before an input once
# the margin has passed: every input gets at least HANG_SECONDS.
WATCHDOG_MARGIN = 0.25
# Inputs are cut to this size: the reader's work is linear in it, and bigger
# files reach nothing that smaller ones do not.
MAX_INPUT = 16 * 1024
# Inputs kept for mutation, corpus included.
MAX_POOL = 4096

# What from_file and the queries may raise for bad data.
ALLOWED: tuple[type[Exception], ...] = (
    ValueError,
    OverflowError,
    TypeError,
    KeyError,
    UnicodeDecodeError,
)

EPOCH = datetime(1970, 1, 1)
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
            name = outcome_class(stage, error)
            if name not in self.stats.classes:
                self.new_class = True
            self.stats.classes[name] += 1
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
        cls = outcome_class("from_file", error)
        new = cls not in stats.classes
        stats.classes[cls] += 1
        return name, new
    except Exception as error:
        raise Finding("from_file", _describe(error)) from error
    if not isinstance(zone, Horavik):
        raise Finding("from_file", f"returned {zone!r}")
    stats.loads["ok"] += 1
    return "ok", exercise(zone, data, key, stats)


# ------------------------------------------------------------------ layout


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
    fmt = ">q" if block.time_size == 8 else ">l"
    times = [
        struct.unpack_from(fmt, data, block.times + i * block.time_size)[0]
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


# ----------------------------------------------------------------- values

INTERESTING_BYTES = (0x00, 0x01, 0x7F, 0x80, 0xFF, 0x0A, 0x3C, 0x3E)
INTERESTING_TIMES = (
    0,
    -1,
    1,
    2**31 - 1,
    -(2**31),
    2**32 - 1,
    2**60,
    -(2**60),
    2**60 + 1,
    -(2**60) - 1,
    2**63 - 1,
    -(2**63),
    MIN_SECONDS,
    MIN_SECONDS - 1,
    MAX_SECONDS,
    MAX_SECONDS + 1,
    2145916800,  # 2038-01-01
    4102444800,  # 2100-01-01
    -2208988800,  # 1900-01-01
)
INTERESTING_OFFSETS = (
    0,
    1,
    -1,
    3600,
    -3600,
    86399,
    -86399,
    86400,
    -86400,
    86401,
    89999,
    -89999,
    93600,
    2**24,
    -(2**24),
    2**31 - 1,
    -(2**31),
)
TZ_ALPHABET = (
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789<>+-,.:/ JM"
)
DEFAULT_FOOTERS = (
    b"",
    b"UTC0",
    b"EST5EDT,M3.2.0,M11.1.0",
    b"IST-1GMT0,M10.5.0,M3.5.0/1",
    b"<-03>3<-02>,M10.1.0/0,M2.3.0/0",
    b"EST5EDT,0/0,J365/25",
    b"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
)


class Mutator:
    """Seeded, structure-aware mutations of TZif files."""

    def __init__(self, rng: random.Random, seeds: Sequence[bytes]) -> None:
        self.rng = rng
        self.seed_count = len(seeds)
        self.pool: list[bytes] = list(seeds) or [
            Zone([TimeType(0, 0, "UTC")]).to_bytes()
        ]
        footers = list(DEFAULT_FOOTERS)
        for data in seeds:
            footer = parse_layout(data).footer
            if footer is not None:
                footers.append(data[footer[0] : footer[1]])
        self.footers = sorted(set(footers))
        self.ops: list[tuple[str, Callable[[bytes], bytes], int]] = [
            ("bitflip", self.bitflip, 6),
            ("byteset", self.byteset, 5),
            ("intset", self.intset, 3),
            ("count", self.count, 6),
            ("time", self.time, 6),
            ("index", self.index, 4),
            ("utoff", self.utoff, 5),
            ("isdst", self.isdst, 2),
            ("abbrind", self.abbrind, 3),
            ("chars", self.chars, 2),
            ("stdut", self.stdut, 1),
            ("leap", self.leap, 1),
            ("truncate", self.truncate, 3),
            ("extend", self.extend, 2),
            ("insdel", self.insdel, 3),
            ("splice", self.splice, 3),
            ("footer_random", self.footer_random, 2),
            ("footer_grammar", self.footer_grammar, 6),
            ("footer_edit", self.footer_edit, 5),
            ("footer_splice", self.footer_splice, 3),
            ("model", self.model, 8),
            ("generate", self.generate, 3),
        ]
        self.weights = [w for _, _, w in self.ops]

    def keep(self, data: bytes) -> None:
        if len(self.pool) < MAX_POOL:
            self.pool.append(data)
        else:
            # The seeds stay; a kept input replaces an earlier kept one.
            self.pool[self.rng.randrange(self.seed_count, MAX_POOL)] = data

    def next(self) -> tuple[bytes, list[str]]:
        rng = self.rng
        data = rng.choice(self.pool)
        names = []
        for _ in range(rng.choice((1, 1, 1, 2, 2, 3, 4, 6))):
            name, op, _ = rng.choices(self.ops, self.weights)[0]
            data = op(data)
            names.append(name)
        return data[:MAX_INPUT], names

    # -- helpers

    def _put(self, data: bytes, offset: int, value: bytes) -> bytes:
        if offset < 0 or offset >= len(data):
            return data
        return data[:offset] + value + data[offset + len(value) :]

    def _block(self, data: bytes) -> Block | None:
        blocks = parse_layout(data).blocks
        return self.rng.choice(blocks) if blocks else None

    def _number(self, base: int, pool: Sequence[int], bound: int) -> int:
        rng = self.rng
        choice = rng.random()
        if choice < 0.45:
            return rng.choice(pool)
        if choice < 0.75:
            return base + rng.choice((-1, 1, -60, 60, -3600, 3600, -86400, 86400))
        if choice < 0.9:
            return base + rng.randint(-bound, bound)
        return rng.randint(-(2**63), 2**63 - 1)

    # -- byte-level

    def bitflip(self, data: bytes) -> bytes:
        if not data:
            return bytes(self.rng.randrange(256) for _ in range(self.rng.randrange(64)))
        out = bytearray(data)
        for _ in range(self.rng.randint(1, 4)):
            out[self.rng.randrange(len(out))] ^= 1 << self.rng.randrange(8)
        return bytes(out)

    def byteset(self, data: bytes) -> bytes:
        if not data:
            return self.bitflip(data)
        value = self.rng.choice((*INTERESTING_BYTES, self.rng.randrange(256)))
        return self._put(data, self.rng.randrange(len(data)), bytes([value]))

    def intset(self, data: bytes) -> bytes:
        if not data:
            return self.bitflip(data)
        value = self.rng.choice(INTERESTING_TIMES + INTERESTING_OFFSETS)
        width = self.rng.choice((4, 8))
        raw = (value % 2 ** (8 * width)).to_bytes(width, "big")
        return self._put(data, self.rng.randrange(len(data)), raw)

    def truncate(self, data: bytes) -> bytes:
        if not data:
            return data
        layout = parse_layout(data)
        cuts = [b.end for b in layout.blocks] + [b.chars for b in layout.blocks]
        if layout.footer is not None:
            cuts += [layout.footer[0], layout.footer[1]]
        cuts = [c for c in cuts if 0 < c < len(data)]
        if cuts and self.rng.random() < 0.5:
            return data[: self.rng.choice(cuts)]
        return data[: self.rng.randrange(len(data))]

    def extend(self, data: bytes) -> bytes:
        rng = self.rng
        choice = rng.random()
        if choice < 0.3:
            return data + b"\n"
        if choice < 0.6:
            return data + bytes(rng.randrange(256) for _ in range(rng.randint(1, 32)))
        return data + rng.choice(self.pool)[: rng.randint(1, 256)]

    def insdel(self, data: bytes) -> bytes:
        rng = self.rng
        at = rng.randrange(len(data) + 1)
        if rng.random() < 0.5 and data:
            return data[:at] + data[at + rng.randint(1, 16) :]
        chunk = bytes(rng.randrange(256) for _ in range(rng.randint(1, 16)))
        return data[:at] + chunk + data[at:]

    def splice(self, data: bytes) -> bytes:
        rng = self.rng
        other = rng.choice(self.pool)
        mine, theirs = parse_layout(data), parse_layout(other)
        if rng.random() < 0.5 and len(mine.blocks) == 2 and len(theirs.blocks) == 2:
            # One file's first block with the other's second block and footer.
            return data[: mine.blocks[1].header] + other[theirs.blocks[1].header :]
        return (
            data[: rng.randrange(len(data) + 1)]
            + other[rng.randrange(len(other) + 1) :]
        )

    # -- fields

    def count(self, data: bytes) -> bytes:
        block = self._block(data)
        if block is None:
            return self.bitflip(data)
        rng = self.rng
        which = rng.randrange(6)
        current = block.counts[which]
        value = rng.choice(
            (
                0,
                1,
                current - 1,
                current + 1,
                current * 2,
                block.typecnt,
                block.timecnt,
                2**31 - 1,
                2**31,
                2**32 - 1,
                rng.randrange(2**32),
                rng.randrange(300),
            )
        )
        return self._put(
            data, block.header + 20 + 4 * which, struct.pack(">L", value % 2**32)
        )

    def time(self, data: bytes) -> bytes:
        block = self._block(data)
        if block is None or block.timecnt == 0:
            return self.intset(data)
        rng = self.rng
        i = rng.randrange(min(block.timecnt, 4096))
        at = block.times + i * block.time_size
        if at + block.time_size > len(data):
            return self.intset(data)
        fmt = ">q" if block.time_size == 8 else ">l"
        current = struct.unpack_from(fmt, data, at)[0]
        if (
            rng.random() < 0.2
            and i + 1 < block.timecnt
            and at + 2 * block.time_size <= len(data)
        ):
            # The next transition's time, or one second before it.
            following = struct.unpack_from(fmt, data, at + block.time_size)[0]
            value = following - rng.choice((0, 1))
        else:
            value = self._number(current, INTERESTING_TIMES, 10**9)
        raw = (value % 2 ** (8 * block.time_size)).to_bytes(block.time_size, "big")
        return self._put(data, at, raw)

    def index(self, data: bytes) -> bytes:
        block = self._block(data)
        if block is None or block.timecnt == 0:
            return self.byteset(data)
        rng = self.rng
        at = block.indices + rng.randrange(min(block.timecnt, 4096))
        value = rng.choice(
            (0, block.typecnt - 1, block.typecnt, 255, rng.randrange(256))
        )
        return self._put(data, at, bytes([value % 256]))

    def _ttinfo(self, data: bytes) -> tuple[Block, int] | None:
        block = self._block(data)
        if block is None or block.typecnt == 0:
            return None
        at = block.ttinfos + 6 * self.rng.randrange(min(block.typecnt, 256))
        return (block, at) if at + 6 <= len(data) else None

    def utoff(self, data: bytes) -> bytes:
        found = self._ttinfo(data)
        if found is None:
            return self.intset(data)
        _, at = found
        current = struct.unpack_from(">l", data, at)[0]
        value = self._number(current, INTERESTING_OFFSETS, 100000)
        return self._put(data, at, struct.pack(">L", value % 2**32))

    def isdst(self, data: bytes) -> bytes:
        found = self._ttinfo(data)
        if found is None:
            return self.byteset(data)
        value = self.rng.choice((0, 1, 1, 0, 2, 255))
        return self._put(data, found[1] + 4, bytes([value]))

    def abbrind(self, data: bytes) -> bytes:
        found = self._ttinfo(data)
        if found is None:
            return self.byteset(data)
        block, at = found
        n = block.charcnt
        value = self.rng.choice(
            (0, n - 1, n, n + 1, 255, self.rng.randrange(max(n, 1)))
        )
        return self._put(data, at + 5, bytes([value % 256]))

    def chars(self, data: bytes) -> bytes:
        block = self._block(data)
        if block is None or block.charcnt == 0:
            return self.byteset(data)
        at = block.chars + self.rng.randrange(min(block.charcnt, 4096))
        value = self.rng.choice(
            (0, 0x80, 0xFF, ord("<"), ord("-"), ord(self.rng.choice(TZ_ALPHABET)))
        )
        return self._put(data, at, bytes([value]))

    def stdut(self, data: bytes) -> bytes:
        block = self._block(data)
        if block is None or block.isstd == block.end:
            return self.count(data)
        at = self.rng.randrange(block.isstd, block.end)
        return self._put(data, at, bytes([self.rng.choice((0, 1, 2, 255))]))

    def leap(self, data: bytes) -> bytes:
        block = self._block(data)
        if block is None or block.counts[2] == 0:
            return self.count(data)
        size = block.time_size + 4
        at = block.leaps + size * self.rng.randrange(min(block.counts[2], 4096))
        if self.rng.random() < 0.5:
            value = self.rng.choice(INTERESTING_TIMES)
            raw = (value % 2 ** (8 * block.time_size)).to_bytes(block.time_size, "big")
            return self._put(data, at, raw)
        correction = self.rng.choice((0, 1, -1, 2**31 - 1, -(2**31)))
        return self._put(
            data, at + block.time_size, struct.pack(">L", correction % 2**32)
        )

    # -- footer

    def _with_footer(self, data: bytes, footer: bytes) -> bytes:
        span = parse_layout(data).footer
        if span is None:
            return self.footer_model(data, footer)
        return data[: span[0]] + footer + data[span[1] :]

    def footer_model(self, data: bytes, footer: bytes) -> bytes:
        zone = decode_zone(data)
        if zone is None:
            return data
        zone.footer = footer
        if zone.version == 1:
            zone.version = 2
        return build_tzif(zone)

    def footer_random(self, data: bytes) -> bytes:
        rng = self.rng
        text = "".join(rng.choice(TZ_ALPHABET) for _ in range(rng.randrange(40)))
        return self._with_footer(data, text.encode())

    def footer_grammar(self, data: bytes) -> bytes:
        return self._with_footer(data, tz_string(self.rng))

    def footer_splice(self, data: bytes) -> bytes:
        rng = self.rng
        a, b = rng.choice(self.footers), rng.choice(self.footers)
        if rng.random() < 0.5:
            footer = a
        else:
            footer = a[: rng.randrange(len(a) + 1)] + b[rng.randrange(len(b) + 1) :]
        return self._with_footer(data, footer)

    def footer_edit(self, data: bytes) -> bytes:
        span = parse_layout(data).footer
        if span is None:
            return self.footer_grammar(data)
        rng = self.rng
        footer = data[span[0] : span[1]]
        choice = rng.random()
        if choice < 0.35 and footer:
            at = rng.randrange(len(footer))
            footer = footer[:at] + rng.choice(TZ_ALPHABET).encode() + footer[at + 1 :]
        elif choice < 0.55:
            at = rng.randrange(len(footer) + 1)
            footer = footer[:at] + rng.choice(TZ_ALPHABET).encode() + footer[at:]
        elif choice < 0.7 and footer:
            at = rng.randrange(len(footer))
            footer = footer[:at] + footer[at + rng.randint(1, 3) :]
        else:
            # A number of the string replaced by another one.
            numbers = list(re.finditer(rb"\d+", footer))
            if not numbers:
                return self.footer_grammar(data)
            found = rng.choice(numbers)
            value = rng.choice(
                (0, 1, 7, 12, 13, 23, 24, 25, 59, 60, 99, 100, 365, 366, 999)
            )
            footer = (
                footer[: found.start()] + str(value).encode() + footer[found.end() :]
            )
        return data[: span[0]] + footer + data[span[1] :]

    # -- whole zones

    def model(self, data: bytes) -> bytes:
        """A change of content rewritten with consistent counts."""
        zone = decode_zone(data)
        if zone is None:
            return self.generate(data)
        rng = self.rng
        transitions = list(zone.transitions)
        types = list(zone.types)
        choice = rng.random()
        if choice < 0.2:
            when = rng.choice(
                (
                    rng.choice(INTERESTING_TIMES),
                    rng.randint(-(2**34), 2**34),
                    (transitions[-1][0] if transitions else 0) + rng.randint(1, 10**8),
                )
            )
            transitions.append((when, rng.randrange(len(types) or 1)))
            if rng.random() < 0.8:
                transitions.sort()
        elif choice < 0.35 and transitions:
            del transitions[rng.randrange(len(transitions))]
        elif choice < 0.45 and transitions:
            # Two transitions close together: wall times that overlap.
            i = rng.randrange(len(transitions))
            when = transitions[i][0]
            gap = rng.choice((1, 60, 1800, 3600, 7200, 86400))
            transitions.insert(i + 1, (when + gap, rng.randrange(len(types) or 1)))
        elif choice < 0.6 and len(types) < 256:
            types.append(random_type(rng))
            if transitions:
                i = rng.randrange(len(transitions))
                transitions[i] = (transitions[i][0], len(types) - 1)
        elif choice < 0.7 and types:
            k = rng.randrange(len(types))
            old = types[k]
            types[k] = TimeType(
                old.utoff, 1 - old.isdst if old.isdst in (0, 1) else 0, old.abbr
            )
        elif choice < 0.8:
            zone.version = rng.choice((1, 2, 3, 4))
            if zone.version == 1:
                zone.footer = None
            elif zone.footer is None:
                zone.footer = tz_string(rng)
        elif choice < 0.9 and transitions:
            # Everything moved: near an extreme, or near a year boundary.
            shift = rng.choice(
                (
                    2**60 - transitions[-1][0],
                    MAX_SECONDS - transitions[-1][0] - rng.randint(0, 86400 * 3),
                    -transitions[0][0] + MIN_SECONDS,
                )
            )
            transitions = [(t + shift, i) for t, i in transitions]
        else:
            zone.leap_seconds = [(rng.choice(INTERESTING_TIMES), rng.randint(-2, 30))]
            zone.isstd = [rng.randrange(2) for _ in types]
            zone.isut = [rng.randrange(2) for _ in types]
        zone.transitions = transitions
        zone.types = types
        return build_tzif(zone)

    def generate(self, data: bytes) -> bytes:
        return random_zone(self.rng, self.footers)


def random_type(rng: random.Random) -> TimeType:
    if rng.random() < 0.7:
        utoff = rng.randrange(-14 * 4, 14 * 4 + 1) * 900
    else:
        utoff = rng.choice(INTERESTING_OFFSETS)
    abbr = rng.choice(
        ("UTC", "EST", "EDT", "CET", "CEST", "+03", "-0330", "", "LMT", "X")
    )
    return TimeType(utoff, rng.choice((0, 0, 1)), abbr)


def random_zone(rng: random.Random, footers: Sequence[bytes]) -> bytes:
    """A structurally valid zone with random content."""
    types = [random_type(rng) for _ in range(rng.choice((1, 1, 2, 2, 3, 4, 8, 32)))]
    count = rng.choice((0, 0, 1, 2, 3, 5, 10, 40))
    if rng.random() < 0.5:
        start = rng.randint(-(2**33), 2**33)
        step = rng.choice((1, 3600, 86400, 86400 * 180, 10**8))
        times = [start + i * step + rng.randint(0, step) for i in range(count)]
    else:
        times = sorted(
            {rng.choice(INTERESTING_TIMES) + rng.randint(-2, 2) for _ in range(count)}
        )
    transitions = [(t, rng.randrange(len(types))) for t in times]
    version = rng.choice((1, 2, 2, 3, 4))
    footer: bytes | None = None
    if version > 1:
        choice = rng.random()
        if choice < 0.7:
            footer = tz_string(rng)
        elif choice < 0.85:
            footer = b""
        else:
            footer = rng.choice(footers)
    return build_tzif(
        Zone(types=types, transitions=transitions, footer=footer, version=version)
    )


# ------------------------------------------------------------ TZ strings


def _abbr(rng: random.Random) -> str:
    choice = rng.random()
    if choice < 0.55:
        return "".join(
            rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ") for _ in range(rng.randint(3, 5))
        )
    if choice < 0.9:
        inner = rng.choice(
            ("+05", "-03", "+0530", "-0330", "", "+1245", "A1", "-14", "+14")
        )
        return f"<{inner}>"
    return rng.choice(("A", "AB", "<+05", "<a b>", "1AB", ""))


def _hms(rng: random.Random, hours: Sequence[int]) -> str:
    text = str(rng.choice(hours))
    if rng.random() < 0.3:
        text += f":{rng.choice((0, 30, 45, 59, 60, 99)):02d}"
        if rng.random() < 0.3:
            text += f":{rng.choice((0, 1, 59, 60, 99)):02d}"
    return text


def _offset(rng: random.Random) -> str:
    sign = rng.choice(("", "", "+", "-"))
    return sign + _hms(rng, (0, 1, 3, 5, 8, 10, 11, 12, 13, 14, 23, 24, 25))


def _rule(rng: random.Random) -> str:
    choice = rng.random()
    if choice < 0.6:
        month = rng.choice((*range(1, 13), 1, 2, 3, 10, 11, 12, 0, 13))
        week = rng.choice((1, 2, 3, 4, 5, 5, 0, 6))
        day = rng.choice((*range(7), 0, 7))
        text = f"M{month}.{week}.{day}"
    elif choice < 0.8:
        text = f"J{rng.choice((1, 2, 59, 60, 61, 300, 364, 365, 0, 366))}"
    else:
        text = str(rng.choice((0, 1, 58, 59, 60, 300, 364, 365, 366)))
    if rng.random() < 0.5:
        sign = rng.choice(("", "", "+", "-"))
        text += "/" + sign + _hms(rng, (0, 1, 2, 3, 23, 24, 25, 26, 47, 48, 89, 99))
    return text


def tz_string(rng: random.Random) -> bytes:
    """A TZ string from the footer grammar, mostly well formed."""
    text = _abbr(rng) + _offset(rng)
    if rng.random() >= 0.25:
        text += _abbr(rng)
        if rng.random() < 0.4:
            text += _offset(rng)
        if rng.random() < 0.92:
            text += "," + _rule(rng) + "," + _rule(rng)
    if rng.random() < 0.05:
        at = rng.randrange(len(text) + 1)
        text = text[:at] + rng.choice(TZ_ALPHABET) + text[at:]
    return text.encode()


# ---------------------------------------------------------------- coverage


def _code_objects(module: ModuleType, skip: Sequence[str]) -> Iterator[CodeType]:
    def walk(code: CodeType) -> Iterator[CodeType]:
        yield code
        for const in code.co_consts:
            if isinstance(const, CodeType):
                yield from walk(const)

    filename = module.__file__
    for name, value in vars(module).items():
        if name in skip:
            continue
        candidates: Iterable[object] = [value]
        if isinstance(value, type):
            candidates = vars(value).values()
        for candidate in candidates:
            if (
                isinstance(candidate, FunctionType)
                and candidate.__code__.co_filename == filename
            ):
                yield from walk(candidate.__code__)


class LineCoverage:
    """Lines of the Python reader reached, through sys.monitoring: each line
    reports once and is then switched off, so the cost vanishes once the
    reader's lines have been seen."""

    def __init__(self, module: ModuleType, skip: Sequence[str] = ()) -> None:
        self.tool = sys.monitoring.COVERAGE_ID
        self.codes = list(_code_objects(module, skip))
        self.lines = {
            line
            for code in self.codes
            for _, _, line in code.co_lines()
            if line is not None and line != code.co_firstlineno
        }
        self.hit: set[int] = set()
        self.active = False
        try:
            sys.monitoring.use_tool_id(self.tool, "horavik-fuzz")
        except ValueError:  # another tool, coverage.py say, has it
            return
        self.active = True
        line_event = sys.monitoring.events.LINE
        sys.monitoring.register_callback(self.tool, line_event, self._line)
        for code in self.codes:
            sys.monitoring.set_local_events(self.tool, code, line_event)

    def _line(self, code: CodeType, line: int) -> object:
        self.hit.add(line)
        return sys.monitoring.DISABLE

    def summary(self) -> str:
        if not self.active:
            return "line coverage of _common.py: not measured (monitoring tool in use)"
        missed = sorted(self.lines - self.hit)
        reached = len(self.lines) - len(missed)
        return (
            f"line coverage of the TZif reader in _common.py: {reached}"
            f"/{len(self.lines)} lines; not reached: {missed}"
        )


# -------------------------------------------------------------------- main


def load_corpus(directories: Sequence[Path]) -> list[bytes]:
    files = sorted(p for d in directories for p in d.glob("*") if p.is_file())
    return [p.read_bytes()[:MAX_INPUT] for p in files]


def _hex_lines(data: bytes, limit: int = 4096) -> str:
    shown = data[:limit].hex()
    lines = [shown[i : i + 64] for i in range(0, len(shown), 64)]
    if len(data) > limit:
        lines.append(f"... ({len(data)} bytes, first {limit} shown)")
    return "\n".join(lines)


def report_finding(
    finding: Finding, data: bytes, ops: Sequence[str], workdir: Path
) -> None:
    digest = hashlib.sha1(data).hexdigest()
    path = workdir / f"crash-{digest}.bin"
    path.write_bytes(data)
    print(
        f"\nFINDING in {finding.stage} after mutations {list(ops)}\n"
        f"{finding.detail}\n"
        f"input ({len(data)} bytes) saved as {path}:\n{_hex_lines(data)}",
        file=sys.stderr,
        flush=True,
    )


class InputRecorder:
    """Writes each input to disk before it runs, so that a crash or a hang
    leaves it behind."""

    def __init__(self, path: Path) -> None:
        self.fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)

    def record(self, data: bytes) -> None:
        os.ftruncate(self.fd, 0)
        os.pwrite(self.fd, data, 0)

    def close(self) -> None:
        os.close(self.fd)


def print_stats(stats: Stats, elapsed: float, coverage: LineCoverage | None) -> None:
    rate = stats.executions / elapsed if elapsed > 0 else 0.0
    print(f"executions: {stats.executions} in {elapsed:.1f} s ({rate:.0f} exec/s)")
    loads = stats.loads
    print("from_file: " + ", ".join(f"{name} {n}" for name, n in loads.most_common()))
    print(
        "query outcomes: "
        + ", ".join(f"{k} {n}" for k, n in sorted(stats.queries.items()))
    )
    print(f"distinct outcome classes: {len(stats.classes)}")
    for name, n in sorted(stats.classes.items()):
        print(f"  {n:8d}  {name}")
    if coverage is not None:
        print(coverage.summary())


def fuzz(args: argparse.Namespace) -> int:
    workdir: Path = args.workdir or Path(tempfile.mkdtemp(prefix="horavik-fuzz-"))
    workdir.mkdir(parents=True, exist_ok=True)
    seed: int = (
        args.seed if args.seed is not None else int.from_bytes(os.urandom(4), "big")
    )
    corpus = load_corpus(args.corpus)
    print(
        f"fuzz_from_file: seed {seed}, {len(corpus)} corpus files, {args.seconds} s,"
        f" workdir {workdir}",
        flush=True,
    )
    rng = random.Random(seed)
    mutator = Mutator(rng, corpus)
    # The tzdata loader is not on from_file's path.
    coverage = LineCoverage(_common, skip=("load_tzdata", "HoravikNotFoundError"))
    stats = Stats()
    recorder = InputRecorder(workdir / "current-input.bin")
    faulthandler.enable()
    start = time.monotonic()
    deadline = start + args.seconds
    next_report = start + 10
    armed_at = -float("inf")
    try:
        # The corpus first, unmutated, then mutations.
        pending: list[tuple[bytes, list[str]]] = [(data, ["corpus"]) for data in corpus]
        pending.reverse()
        while True:
            now = time.monotonic()
            if now >= deadline or (args.runs and stats.executions >= args.runs):
                break
            if now >= next_report:
                rate = stats.executions / (now - start)
                print(
                    f"  {now - start:5.0f} s: {stats.executions} executions"
                    f" ({rate:.0f}/s), {stats.loads['ok']} loaded,"
                    f" {len(stats.classes)} outcome classes, pool {len(mutator.pool)}",
                    flush=True,
                )
                next_report = now + 10
            data, ops = pending.pop() if pending else mutator.next()
            key = "fuzz" if stats.executions % 16 == 15 else None
            lines_before = len(coverage.hit)
            recorder.record(data)
            if now >= armed_at + WATCHDOG_MARGIN:
                faulthandler.dump_traceback_later(
                    HANG_SECONDS + WATCHDOG_MARGIN, exit=True
                )
                armed_at = now
            try:
                outcome, new_class = run_input(data, key, stats)
            except Finding as finding:
                faulthandler.cancel_dump_traceback_later()
                report_finding(finding, data, ops, workdir)
                print_stats(stats, time.monotonic() - start, coverage)
                return 1
            if ops != ["corpus"] and (
                new_class
                or len(coverage.hit) > lines_before
                or (outcome == "ok" and rng.random() < 0.02)
            ):
                mutator.keep(data)
        faulthandler.cancel_dump_traceback_later()
    finally:
        recorder.close()
    print(f"fuzz_from_file: seed {seed}: no findings; pool {len(mutator.pool)}")
    print_stats(stats, time.monotonic() - start, coverage)
    return 0


def replay(paths: Sequence[Path]) -> int:
    stats = Stats()
    status = 0
    for path in paths:
        data = path.read_bytes()
        for key in (None, "fuzz"):
            try:
                outcome, _ = run_input(data, key, stats)
            except Finding as finding:
                print(f"{path}: FINDING {finding.stage}\n{finding.detail}")
                status = 1
                break
            print(f"{path} (key {key!r}): {outcome}")
    return status


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument(
        "--runs", type=int, default=0, help="stop after this many inputs"
    )
    parser.add_argument("--workdir", type=Path, default=None)
    parser.add_argument("--corpus", type=Path, action="append", default=None)
    parser.add_argument("--replay", type=Path, nargs="+", default=None)
    args = parser.parse_args(argv)
    if args.replay:
        return replay(args.replay)
    if args.corpus is None:
        args.corpus = [CORPUS]
    return fuzz(args)


if __name__ == "__main__":
    raise SystemExit(main())
