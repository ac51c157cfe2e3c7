"""Seeded, structure-aware mutations of TZif inputs: of bytes, of the
fields the layout locates, of the footer, and of the whole zone rewritten
with consistent counts. The same seed and pool give the same inputs."""

from __future__ import annotations

import random
import re
import struct
from collections.abc import Callable, Sequence

from make_tzif_corpus import TimeType, Zone, build_tzif, pack_time

from .exercise import MAX_SECONDS, MIN_SECONDS
from .interesting import INTERESTING_BYTES, INTERESTING_OFFSETS, INTERESTING_TIMES
from .random_zones import random_type, random_zone
from .tz_strings import TZ_ALPHABET, tz_string
from .tzif_layout import Block, decode_zone, parse_layout

# Inputs are cut to this size: the reader's work is linear in it, and bigger
# files reach nothing that smaller ones do not.
MAX_INPUT = 16 * 1024
# Inputs kept for mutation, corpus included.
MAX_POOL = 4096
# Footers to splice and mix, besides those of the seeds.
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

    def _random_bytes(self, count: int) -> bytes:
        return bytes(self.rng.randrange(256) for _ in range(count))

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
            return self._random_bytes(self.rng.randrange(64))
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
        raw = pack_time(value, wide=width == 8)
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
            return data + self._random_bytes(rng.randint(1, 32))
        return data + rng.choice(self.pool)[: rng.randint(1, 256)]

    def insdel(self, data: bytes) -> bytes:
        rng = self.rng
        at = rng.randrange(len(data) + 1)
        if rng.random() < 0.5 and data:
            return data[:at] + data[at + rng.randint(1, 16) :]
        return data[:at] + self._random_bytes(rng.randint(1, 16)) + data[at:]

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
        current = block.time_at(data, at)
        if (
            rng.random() < 0.2
            and i + 1 < block.timecnt
            and at + 2 * block.time_size <= len(data)
        ):
            # The next transition's time, or one second before it.
            following = block.time_at(data, at + block.time_size)
            value = following - rng.choice((0, 1))
        else:
            value = self._number(current, INTERESTING_TIMES, 10**9)
        return self._put(data, at, pack_time(value, wide=block.time_size == 8))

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
            raw = pack_time(value, wide=block.time_size == 8)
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
                (0, 1, 7, 12, 13, 23, 24, 25, 59, 60, 99, 100, 167, 168, 365, 366, 999)
            )
            footer = (
                footer[: found.start()] + str(value).encode() + footer[found.end() :]
            )
        return self._with_footer(data, footer)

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
            zone.version = rng.choice((1, 2, 3, 4, 5))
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
            # Indicators are 0 or 1, and isut 1 needs isstd 1; now and then
            # neither holds.
            zone.isstd = [rng.choice((0, 1, 1, 2)) for _ in types]
            zone.isut = [rng.choice((0, 0, 1, 2)) for _ in types]
        zone.transitions = transitions
        zone.types = types
        return build_tzif(zone)

    def generate(self, data: bytes) -> bytes:
        return random_zone(self.rng, self.footers)
