"""Seeded random cases for the property tests.

Every case has its own ``random.Random``, seeded from the test's seed and the
case's index, so any case can be rebuilt alone with ``Draw(seed, index)``.
The ends of each integer range are drawn often, and in the first ``ENDS``
cases exclusively, since faults sit at the bounds more than anywhere else.
A case used as a context manager adds its seed, index and labelled draws to
any exception raised inside it.
"""

from __future__ import annotations

import random
from collections.abc import Iterator, Sequence
from types import TracebackType
from typing import Self

# Cases whose integer draws all land on an end of their range.
ENDS = 16
# How often an ordinary case draws an end of a range rather than a uniform
# value.
END_CHANCE = 1 / 8


class Draw:
    def __init__(self, seed: int, index: int) -> None:
        self.seed = seed
        self.index = index
        self.ends_only = index < ENDS
        self.rng = random.Random(f"{seed}:{index}")
        self.labelled: dict[str, object] = {}

    def integer(self, lo: int, hi: int) -> int:
        """An integer of [lo, hi]."""
        if self.ends_only or self.rng.random() < END_CHANCE:
            return self.rng.choice((lo, hi))
        return self.rng.randint(lo, hi)

    def choice[T](self, options: Sequence[T]) -> T:
        return options[self.rng.randrange(len(options))]

    def boolean(self) -> bool:
        return self.rng.random() < 0.5

    def label[T](self, name: str, value: T) -> T:
        """Record a drawn value for the report of a failing case; a value
        drawn again, as when a draft is thrown away, replaces the old one."""
        self.labelled[name] = value
        return value

    def __str__(self) -> str:
        ends = ", range ends only" if self.ends_only else ""
        lines = [f"seeded case Draw({self.seed}, {self.index}){ends}"]
        lines += [f"  {name} = {value!r}" for name, value in self.labelled.items()]
        return "\n".join(lines)

    def __enter__(self) -> Self:
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        exc: BaseException | None,
        tb: TracebackType | None,
    ) -> None:
        if exc is not None:
            exc.add_note(str(self))


def cases(seed: int, count: int) -> Iterator[Draw]:
    for index in range(count):
        yield Draw(seed, index)
