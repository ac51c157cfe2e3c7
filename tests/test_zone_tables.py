"""Building zones from the loader's result: validation of that result, the
inferred daylight-saving shares, and from_file itself."""

from __future__ import annotations

import datetime
import io
import re
import time
from collections.abc import Iterator
from pathlib import Path
from typing import Any

import pytest
from tzif_writer import zone_bytes, zone_file

from vantrel.horavik import Horavik, _common, available_timezones

HOUR = 3600
D = datetime.datetime


def td(seconds: int) -> datetime.timedelta:
    return datetime.timedelta(seconds=seconds)


@pytest.fixture
def loader_result(monkeypatch: pytest.MonkeyPatch) -> Iterator[list[Any]]:
    """Replace the companion loader; the test puts the result in the list."""
    box: list[Any] = []
    monkeypatch.setattr(_common, "load_data", lambda fobj: box[0])
    yield box


GOOD = ((0,), (0,), (-18000,), (False,), ("EST",), None)


BAD_INDEX = "^Invalid transition index found while reading TZif: "
BAD_TYPE = "^Invalid data result type: "


class TupleSubclass(tuple):  # type: ignore[type-arg]
    pass


@pytest.mark.parametrize(
    ("result", "error", "message"),
    [
        (
            list(GOOD),
            TypeError,
            BAD_TYPE + re.escape(repr(list(GOOD))),
        ),
        (TupleSubclass(GOOD), TypeError, BAD_TYPE),
        (GOOD[:5], IndexError, "tuple index out of range"),
        (
            ((1,), *GOOD[1:]),
            ValueError,
            BAD_INDEX + "1$",
        ),
        (
            ((-1,), *GOOD[1:]),
            ValueError,
            BAD_INDEX + "-1$",
        ),
        (((), *GOOD[1:]), IndexError, "tuple index out of range"),
        ((*GOOD[:3], (), *GOOD[4:]), IndexError, "tuple index out of range"),
        ((*GOOD[:4], (), GOOD[5]), IndexError, "tuple index out of range"),
        (([0], *GOOD[1:]), TypeError, "item 0 must be a tuple"),
        ((GOOD[0], ("x",), *GOOD[2:]), TypeError, None),
        ((GOOD[0], (2**70,), *GOOD[2:]), OverflowError, None),
        ((*GOOD[:2], (None,), *GOOD[3:]), TypeError, None),
        (((), (), (), (), (), None), ValueError, r"^No time zone information found\.$"),
        (((), (), (), (), (), b""), ValueError, r"^No time zone information found\.$"),
        ((*GOOD[:5], "EST5"), TypeError, None),
        ((*GOOD[:5], b"EST"), ValueError, r"^Invalid STD offset in b'EST'$"),
    ],
    ids=lambda value: None if not isinstance(value, str) else value[:30],
)
def test_invalid_loader_results(
    loader_result: list[Any],
    result: object,
    error: type[Exception],
    message: str | None,
) -> None:
    loader_result.append(result)
    with pytest.raises(error) as caught:
        Horavik.from_file(io.BytesIO())
    # The message alone: a refusal's note names the file besides.
    assert message is None or re.search(message, str(caught.value))


def test_no_time_types_with_a_rule(loader_result: list[Any]) -> None:
    loader_result.append(((), (), (), (), (), b"EST5"))
    fixed = Horavik.from_file(io.BytesIO())
    assert fixed.utcoffset(None) == td(-5 * HOUR)
    assert fixed.tzname(D(2024, 1, 1)) == "EST"
    loader_result[0] = ((), (), (), (), (), b"EST5EDT,M3.2.0,M11.1.0")
    seasonal = Horavik.from_file(io.BytesIO())
    assert seasonal.utcoffset(None) is None
    assert seasonal.tzname(D(2024, 7, 1)) == "EDT"


def test_extra_items_and_unchecked_abbreviations(loader_result: list[Any]) -> None:
    loader_result.append((*GOOD, "ignored", "too"))
    assert Horavik.from_file(io.BytesIO()).tzname(D(2024, 1, 1)) == "EST"


def dst_shares(types: list[tuple[int, bool, str]], transitions: list[tuple[int, int]]):
    """The dst() of each time type, read at each transition (and before)."""
    zone = Horavik.from_file(zone_file(types, transitions))
    shares = {}
    for when, index in transitions:
        local = D.fromtimestamp(when, datetime.UTC).astimezone(zone)
        shares[types[index][2]] = local.dst()
    return shares


T = [10**9 + n * 10**7 for n in range(6)]


@pytest.mark.parametrize(
    ("types", "transitions", "expected"),
    [
        # One transition: the standard time before it tells.
        ([(0, False, "S"), (7200, True, "D")], [(T[0], 1)], {"D": 2 * HOUR}),
        # From the standard type before it, negative shares included.
        (
            [(0, False, "S"), (7200, True, "D")],
            [(T[0], 0), (T[1], 1), (T[2], 0)],
            {"D": 2 * HOUR, "S": 0},
        ),
        (
            [(3600, False, "IST"), (0, True, "GMT")],
            [(T[0], 0), (T[1], 1), (T[2], 0)],
            {"GMT": -HOUR},
        ),
        # The standard type before has the same offset: the one after decides.
        (
            [(3600, False, "A"), (3600, True, "B"), (0, False, "C")],
            [(T[0], 0), (T[1], 1), (T[2], 2)],
            {"B": HOUR},
        ),
        (
            [(3600, False, "A"), (3600, True, "B"), (1800, False, "C")],
            [(T[0], 0), (T[1], 1), (T[2], 2)],
            {"B": 1800},
        ),
        # ... wherever the daylight type stands in the type list.
        (
            [(3600, False, "A"), (1800, False, "C"), (3600, True, "B")],
            [(T[0], 0), (T[1], 2), (T[2], 1)],
            {"B": 1800},
        ),
        # Each period has its own share: the last D sits under X's standard
        # time, the first under S's.
        (
            [(0, False, "S"), (1800, True, "D"), (3600, False, "X")],
            [(T[0], 0), (T[1], 1), (T[2], 2), (T[3], 1)],
            {"D": -1800},
        ),
    ],
)
def test_inferred_dst_shares(
    types: list[tuple[int, bool, str]],
    transitions: list[tuple[int, int]],
    expected: dict[str, int],
) -> None:
    shares = dst_shares(types, transitions)
    for name, seconds in expected.items():
        assert shares[name] == td(seconds), name


def test_rule_from_the_last_type_without_footer() -> None:
    # The last transition enters daylight time and the data has no footer:
    # later times keep that type's offset and share.
    zone = Horavik.from_file(
        zone_file([(0, False, "S"), (3600, True, "D")], [(T[0], 0), (T[1], 1)])
    )
    late = D(2100, 1, 1, tzinfo=zone)
    assert (late.utcoffset(), late.dst(), late.tzname()) == (td(HOUR), td(HOUR), "D")
    # Without transitions the last time type (not the first) continues.
    zone = Horavik.from_file(zone_file([(0, False, "S"), (3600, False, "L")]))
    assert zone.tzname(D(2100, 1, 1)) == "L"
    assert zone.tzname(D(1, 1, 1)) == "L"


@pytest.mark.parametrize(
    ("types", "footer", "fixed"),
    [
        ([(3600, False, "CET")], "", True),
        ([(3600, False, "CET")], "CET-1", True),
        ([(3600, False, "CET")], "XET-1", False),
        ([(3600, False, "CET")], "CET-2", False),
        ([(3600, False, "CET")], "CET-1CEST,M3.5.0,M10.5.0/3", False),
        # The rule keeps the only type's daylight share, so nothing changes.
        ([(3600, True, "CEST")], "", True),
        ([(3600, False, "CET"), (3600, False, "CET")], "CET-1", False),
    ],
)
def test_fixed_offset_detection(
    types: list[tuple[int, bool, str]], footer: str, fixed: bool
) -> None:
    zone = Horavik.from_file(zone_file(types, footer=footer))
    assert (zone.utcoffset(None) is not None) is fixed


def test_from_file_text_forms_and_keys() -> None:
    data = zone_bytes([(3600, False, "CET")], footer="CET-1")
    source = io.BytesIO(data)
    zone = Horavik.from_file(source)
    expected = f"vantrel.horavik.Horavik.from_file({source!r})"
    assert (repr(zone), str(zone), zone.key) == (expected, expected, None)
    explicit_none = Horavik.from_file(source, key=None) if source.seek(0) == 0 else None
    assert explicit_none is not None
    assert (repr(explicit_none), explicit_none.key) == (expected, None)
    for keyed in (
        Horavik.from_file(io.BytesIO(data), "Europe/Paris"),
        Horavik.from_file(io.BytesIO(data), key="Europe/Paris"),
    ):
        assert repr(keyed) == "vantrel.horavik.Horavik(key='Europe/Paris')"
        assert str(keyed) == "Europe/Paris"
    odd = Horavik.from_file(io.BytesIO(data), key=42)
    assert odd.key == 42 and str(odd) == "42"
    assert repr(odd) == "vantrel.horavik.Horavik(key=42)"


def test_from_file_makes_a_new_zone_each_time() -> None:
    data = zone_bytes(
        [(0, False, "STD"), (3600, True, "DST")],
        [(T[0], 1)],
        "STD0DST,M3.5.0,M10.5.0",
    )
    first = Horavik.from_file(io.BytesIO(data))
    second = Horavik.from_file(io.BytesIO(data))
    assert first is not second
    for month in range(1, 13):
        when = D(2030, month, 1)
        assert first.utcoffset(when) == second.utcoffset(when)
        assert first.tzname(when) == second.tzname(when)


def test_from_file_arguments() -> None:
    data = zone_bytes([(0, False, "UTC")])
    with pytest.raises(TypeError):
        Horavik.from_file(fobj=io.BytesIO(data))  # type: ignore[call-arg]
    with pytest.raises(TypeError):
        Horavik.from_file()  # type: ignore[call-arg]
    with pytest.raises(TypeError):
        Horavik.from_file(io.BytesIO(data), "k", "extra")  # type: ignore[call-arg]


@pytest.mark.parametrize(
    ("source", "message"),
    [
        ("/usr/share/zoneinfo/UTC", "takes a binary file object, not a path"),
        (Path("/usr/share/zoneinfo/UTC"), "takes a binary file object, not a path"),
        # The file's bytes are data, not a path; they are never quoted.
        (b"TZif2" + bytes(50_000), "not bytes: wrap the bytes in io.BytesIO"),
        (bytearray(b"TZif2"), "not bytearray: wrap the bytes in io.BytesIO"),
        (memoryview(b"TZif2"), "not memoryview: wrap the bytes in io.BytesIO"),
        ("/" + "x" * 50_000, "not a path: '/xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"),
        (42, "with a read() method, not int"),
        (io.StringIO("TZif2"), "not a text one (_io.StringIO): open the file in"),
    ],
    ids=[
        "str",
        "path",
        "bytes",
        "bytearray",
        "memoryview",
        "long path",
        "int",
        "text",
    ],
)
def test_from_file_says_what_it_takes(source: object, message: str) -> None:
    with pytest.raises(TypeError, match=re.escape(message)) as raised:
        Horavik.from_file(source)  # type: ignore[arg-type]
    assert len(str(raised.value)) < 200


def test_from_file_refuses_a_file_opened_as_text() -> None:
    # New York's bytes are not UTF-8: read as text, they would not decode.
    with open("/usr/share/zoneinfo/America/New_York", encoding="utf-8") as text:
        with pytest.raises(TypeError, match=re.escape('as in open(path, "rb")')):
            Horavik.from_file(text)  # type: ignore[arg-type]


@pytest.mark.parametrize("attribute", ["__fspath__", "read"])
def test_from_file_keeps_the_error_of_an_attribute_lookup(attribute: str) -> None:
    # Only a missing attribute says what from_file takes; any other failure
    # of the lookup is the caller's to see.
    class Failing:
        def __getattr__(self, name: str) -> object:
            if name == attribute:
                raise LookupError(f"no {name} today")
            raise AttributeError(name)

    with pytest.raises(LookupError, match=f"no {attribute} today"):
        Horavik.from_file(Failing())  # type: ignore[arg-type]


def test_from_file_through_a_subclass() -> None:
    calls = []

    class Tracked(Horavik):
        def __new__(cls, *args: object) -> Tracked:
            calls.append("new")
            raise AssertionError("not called by from_file")

        def __init__(self, *args: object) -> None:
            calls.append("init")

    zone = Tracked.from_file(io.BytesIO(zone_bytes([(0, False, "UTC")])), key="UTC")
    assert type(zone) is Tracked and calls == []
    assert repr(zone) == "Tracked(key='UTC')"


def test_from_file_failures_leave_the_file_open() -> None:
    source = io.BytesIO(b"not a zone file")
    with pytest.raises(ValueError):
        Horavik.from_file(source)
    assert not source.closed

    class BadRepr(io.BytesIO):
        def __repr__(self) -> str:
            raise RuntimeError("no repr")

    with pytest.raises(RuntimeError, match="no repr"):
        Horavik.from_file(BadRepr(zone_bytes([(0, False, "UTC")])))


def test_offsets_beyond_32_bits_keep_their_value(loader_result: list[Any]) -> None:
    # The zone loads and keeps the offset unnarrowed; datetime cannot take
    # it, so the query says so, with the exact value.
    big = 2**33 + 7
    for offset in (big, -big):
        loader_result[:] = [((), (), (offset,), (False,), ("BIG",), None)]
        zone = Horavik.from_file(io.BytesIO())
        with pytest.raises(ValueError, match=rf"'BIG' is UTC.* \({offset} seconds\)"):
            zone.utcoffset(None)
    # Far beyond any offset: a clear error instead of a wrong value.
    loader_result[:] = [((), (), (2**62,), (False,), ("HUGE",), None)]
    with pytest.raises(ValueError) as caught:
        Horavik.from_file(io.BytesIO())
    assert str(caught.value).endswith(
        f"UTC offset out of range while reading TZif: {2**62}"
    )


@pytest.mark.parametrize("second", [T[0], T[0] - 1])
def test_transitions_must_ascend(second: int) -> None:
    data = zone_bytes([(0, False, "A"), (3600, False, "B")], [(T[0], 1), (second, 0)])
    message = f"^Transition times do not ascend while reading TZif: {second} follows"
    with pytest.raises(ValueError, match=message):
        Horavik.from_file(io.BytesIO(data))


# Transition times anywhere in 64 bits, as RFC 8536 allows: those beyond what
# the tables hold (2**60 s) are clamped, so that the years 1 to 9999 get what
# the file says. Each case: the transitions, the footer, and the abbreviations
# in force early in year 1, on both sides of 0, and late in year 9999.
EDGE_TYPES = [
    (-5 * HOUR, False, "AAA"),
    (1 * HOUR, False, "BBB"),
    (2 * HOUR, True, "CCC"),
    (3 * HOUR, False, "DDD"),
]
EDGE_CASES = {
    "the start of time": ([(-(2**63), 1), (0, 2)], "", "BBB BBB CCC CCC"),
    "several before the bound": (
        [(-(2**63), 3), (-(2**62), 2), (-(2**60) - 1, 1), (0, 2)],
        "",
        "BBB BBB CCC CCC",
    ),
    "one at the bound": ([(-(2**63), 3), (-(2**60), 1), (0, 2)], "", "BBB BBB CCC CCC"),
    # The changes after year 9999 keep the rule from taking over before them.
    "the end of time": (
        [(-(2**61), 1), (0, 2), (2**62, 1), (2**63 - 1, 3)],
        "AAA5",
        "BBB BBB CCC CCC",
    ),
    "one at the upper bound": (
        [(0, 2), (2**60, 1), (2**61, 3)],
        "AAA5",
        "AAA AAA CCC CCC",
    ),
    "only beyond": ([(2**61, 1), (2**62, 2)], "", "AAA AAA AAA AAA"),
}
YEAR_1 = D(1, 1, 1, 6, tzinfo=datetime.UTC)
YEAR_9999 = D(9999, 12, 31, tzinfo=datetime.UTC)
EPOCH = D(1970, 1, 1, tzinfo=datetime.UTC)


@pytest.mark.parametrize("route", ["reader", "load_data"])
@pytest.mark.parametrize("case", EDGE_CASES)
def test_transition_times_beyond_the_tables_bounds(
    monkeypatch: pytest.MonkeyPatch, tmp_path: Path, route: str, case: str
) -> None:
    transitions, footer, answers = EDGE_CASES[case]
    data = zone_bytes(EDGE_TYPES, transitions, footer=footer)
    if route == "load_data":
        # A replaced loader takes the tuple route.
        real = _common.load_data
        monkeypatch.setattr(_common, "load_data", lambda fobj: real(fobj))
    zone = Horavik.from_file(io.BytesIO(data))
    expected = answers.split()
    instants = [YEAR_1, EPOCH - td(1), EPOCH, YEAR_9999]
    assert [t.astimezone(zone).tzname() for t in instants] == expected
    # By wall clock, both ends: year 1 reads UTC instants before it.
    assert D(1, 1, 1, tzinfo=zone).tzname() == expected[0]
    assert D(9999, 12, 31, 23, 59, tzinfo=zone).tzname() == expected[-1]
    # Only a change at 0 lies within the years a datetime names.
    changes = [change.instant for change in zone.transitions()]
    assert changes == [EPOCH] * any(when == 0 for when, _ in transitions)
    assert zone.next_transition(EPOCH) is None
    assert zone.previous_transition(YEAR_1 + td(86400)) is None
    # The C library reads the same file the same way.
    path = tmp_path / "zone"
    path.write_bytes(data)
    monkeypatch.setenv("TZ", str(path))
    time.tzset()
    try:
        seen = [time.localtime(t.timestamp()).tm_zone for t in instants]
    finally:
        monkeypatch.undo()
        time.tzset()
    assert seen == expected


def test_zones_share_one_timedelta_per_offset() -> None:
    # Every zone built holds the one timedelta object of each offset and DST
    # share, whichever zone asked for it first and in whatever order.
    keys = sorted(available_timezones())
    utc = datetime.UTC
    start, end = D(1900, 1, 1, tzinfo=utc), D(2040, 1, 1, tzinfo=utc)
    seen: dict[datetime.timedelta, int] = {}
    for key in keys + keys[::-1]:
        for change in Horavik.no_cache(key).transitions(start, end):
            for answer in (change.after.utcoffset, change.after.dst):
                assert seen.setdefault(answer, id(answer)) == id(answer), (key, answer)
    assert len(seen) > 50
