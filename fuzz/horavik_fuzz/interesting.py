"""Values where checks of a TZif reader and of the queries on its zones
tend to sit: at the ends of integer widths, of the core's range of
transition times, of datetime's years, and of a day's worth of offset."""

from __future__ import annotations

from .exercise import MAX_SECONDS, MIN_SECONDS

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
