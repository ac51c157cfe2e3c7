"""Every entry point under _testcapi.set_nomemory; run in a child process by
test_allocation_failure.py, as a failure here may take the process with it.

Each call is swept twice: failing its n-th allocation alone, and failing
every allocation from its n-th on, for n = 0, 1, ... until the call runs
untouched.  An attempt may end in MemoryError or in the answer the call gives
with memory to spare; either way a fresh call afterwards must give that
answer again, so that a failure leaves nothing half-built behind (in a cache,
a memo, an out= buffer).

The interpreter's own failures under memory pressure are not the
extension's; `interpreter_fault` tells them apart by what they are.  The
interpreter has worse ones too: a function object (a lambda, a generator
expression) that fails to be made loses a reference to its code object,
which is freed later while still in use.  For the package's own Python code
(the machine's zone, the catalogue) the references it loses are made up in
advance (`shield_nested_functions`); the standard library's is not swept for
that reason: a key missing from the search path, which goes on to
importlib.resources, is not swept.

Prints one JSON object per entry point; arguments name the groups to sweep.
HORAVIK_TZPATH must name a directory holding the zones of KEYS.
"""

from __future__ import annotations

import _testcapi
import atexit
import gc
import io
import itertools
import json
import os
import pickle
import re
import shutil
import sys
import tempfile
import traceback
import types
import warnings
from array import array
from collections.abc import Callable
from dataclasses import dataclass, field
from datetime import UTC, datetime, timedelta
from pathlib import Path
from typing import Any

from tzif_writer import zone_bytes

import vantrel.horavik
from vantrel.horavik import Horavik

HOUR = 3600
# A zone with a footer rule, one with negative DST, one with many changes
# and no rule, one fixed offset.
KEYS = ("America/New_York", "Europe/Dublin", "Africa/Casablanca", "Etc/UTC")
# Six changes, then the footer's rule.
RULE_DATA = zone_bytes(
    [(-5 * HOUR, False, "EST"), (-4 * HOUR, True, "EDT")],
    [(1_600_000_000 + n * 15_000_000, (n + 1) % 2) for n in range(6)],
    footer="EST5EDT,M3.2.0,M11.1.0",
)
# No footer: the rule comes from the last type; the inference splits MDT.
PLAIN_DATA = zone_bytes(
    [(-8 * HOUR, False, "PST"), (-7 * HOUR, False, "MST"), (-6 * HOUR, True, "MDT")],
    [(1_000_000_000 + n * 10_000_000, i) for n, i in enumerate([0, 2, 0, 1, 2, 1])],
)
BAD_RULE_DATA = zone_bytes([(0, False, "UTC")], footer="EST5EDT,M13.2.0,M11.1.0")
# A call that has not run untouched by then counts as a finding.
MAX_ALLOCATIONS = 20_000
# Allocations made right after a call that succeeded: under set_nomemory(n,
# n + 1), one of them fails exactly when the call did not reach the n-th.
PROBE_ALLOCATIONS = range(64)
PACKAGE_DIR = str(Path(vantrel.horavik.__file__).parent)
SHIELD: list[object] = []


class Probe:
    pass


class SubZone(Horavik):
    """A subclass has caches of its own."""


@dataclass
class Entry:
    name: str
    call: Callable[..., object]
    # Made afresh for each attempt, with memory to spare.
    arguments: Callable[[], tuple[Any, ...]]
    # A plain value to compare, made from a result with memory to spare.
    summary: Callable[[Any], object] = lambda result: plain(result)
    keywords: dict[str, object] = field(default_factory=dict)
    # Run before each attempt: emptying the caches, for one.
    prepare: Callable[[], object] = lambda: None
    # How many allocations in a row fail from the n-th on; 0: all of them.
    failing_run: int = 0


def sample_instants() -> list[datetime]:
    """Instants of the listed changes and of the rules, in every season."""
    return [
        datetime(year, month, 1, 12, tzinfo=UTC)
        for year in (1960, 2001, 2021, 2022, 2040, 2400)
        for month in (1, 4, 7, 11)
    ]


def answers(zone: Horavik) -> object:
    """What a zone says at the sample instants."""
    seen = []
    for instant in sample_instants():
        wall = instant.astimezone(zone)
        seen.append((wall.isoformat(), wall.dst(), wall.tzname(), wall.fold))
    return (type(zone).__name__, zone.key, seen)


def cached_answers(zone: Horavik) -> object:
    """Also whether the zone is the one its class's cache holds."""
    return (answers(zone), zone is type(zone)(zone.key))


def plain(result: object) -> object:
    """A comparable form of a query's result."""
    if isinstance(result, datetime):
        return (result.isoformat(), result.fold, result.tzinfo, result.tzname())
    if isinstance(result, array):
        return ("array", result.typecode, result.tolist())
    if isinstance(result, list | tuple):
        return [plain(item) for item in result]
    name = type(result).__name__
    if name == "Transition":
        return (
            name,
            result.instant.isoformat(),  # type: ignore[attr-defined]
            plain(result.before),  # type: ignore[attr-defined]
            plain(result.after),  # type: ignore[attr-defined]
            result.wall_before.isoformat(),  # type: ignore[attr-defined]
            result.wall_after.isoformat(),  # type: ignore[attr-defined]
        )
    if name == "ZoneState":
        return (result.utcoffset, result.dst, result.tzname)  # type: ignore[attr-defined]
    return result


def transitions_between(zone: Horavik, start: datetime, end: datetime) -> object:
    return list(zone.transitions(start, end))


def first_transitions(zone: Horavik) -> object:
    changes = zone.transitions()
    return [next(changes, None), next(changes, None)]


def to_local_into(zone: Horavik, instants: array[int]) -> array[int]:
    out = array("q", [7] * len(instants))
    zone.to_local(instants, out=out)
    return out


NEW_OFFSETS = itertools.count(7 * HOUR + 1)


def zone_of_new_offsets() -> bytes:
    """A zone whose two offsets no zone had before, each named after itself,
    so that the shared timedeltas of the offsets are made afresh."""
    standard = next(NEW_OFFSETS)
    return zone_bytes(
        [
            (standard, False, f"S{standard}"),
            (standard + HOUR, True, f"D{standard + HOUR}"),
        ],
        [(0, 1), (10_000_000, 0)],
    )


def offsets_named(zone: Horavik) -> object:
    """Whether each period's offset is the one its name gives."""
    periods = (datetime(1970, 2, 1, tzinfo=UTC), datetime(2000, 1, 1, tzinfo=UTC))
    seen = []
    for instant in periods:
        wall = instant.astimezone(zone)
        offset = wall.utcoffset()
        name = wall.tzname()
        assert offset is not None and name is not None
        seen.append((offset.total_seconds() == int(name[1:]), wall.dst()))
    return seen


def clear_caches() -> None:
    Horavik.clear_cache()
    SubZone.clear_cache()


def constructors() -> list[Entry]:
    entries = []
    for key in KEYS:
        pickled = pickle.dumps(Horavik(key))
        pickled_uncached = pickle.dumps(Horavik.no_cache(key))
        entries += [
            Entry(f"Horavik({key!r})", Horavik, lambda k=key: (k,), cached_answers),
            Entry(
                f"Horavik({key!r}) afresh",
                Horavik,
                lambda k=key: (k,),
                cached_answers,
                prepare=clear_caches,
            ),
            Entry(f"no_cache({key!r})", Horavik.no_cache, lambda k=key: (k,), answers),
            Entry(
                f"unpickle {key!r}",
                pickle.loads,
                lambda p=pickled: (p,),
                cached_answers,
                prepare=clear_caches,
            ),
            Entry(
                f"unpickle no_cache({key!r})",
                pickle.loads,
                lambda p=pickled_uncached: (p,),
                answers,
            ),
        ]
    key = KEYS[0]
    entries += [
        Entry(
            "subclass(key) afresh",
            SubZone,
            lambda: (key,),
            cached_answers,
            prepare=clear_caches,
        ),
        Entry("Horavik(invalid key)", Horavik, lambda: ("../etc/localtime",)),
        Entry("Horavik(non-str key)", Horavik, lambda: (b"UTC",)),
        Entry(
            "from_file with a rule",
            Horavik.from_file,
            lambda: (io.BytesIO(RULE_DATA),),
            answers,
        ),
        Entry(
            "from_file without a rule, split types",
            Horavik.from_file,
            lambda: (io.BytesIO(PLAIN_DATA), "plain"),
            answers,
        ),
        Entry(
            "from_file of offsets new to the process",
            Horavik.from_file,
            lambda: (io.BytesIO(zone_of_new_offsets()),),
            offsets_named,
        ),
        Entry(
            "from_file of an open file",
            Horavik.from_file,
            lambda: (open(Path(os.environ["HORAVIK_TZPATH"], KEYS[0]), "rb"),),
            answers,
        ),
        Entry(
            "from_file of a bad rule",
            Horavik.from_file,
            lambda: (io.BytesIO(BAD_RULE_DATA),),
        ),
        Entry(
            "from_file of no TZif data",
            Horavik.from_file,
            lambda: (io.BytesIO(b"not a zone"),),
        ),
        Entry(
            "from_tz_string",
            Horavik.from_tz_string,
            lambda: ("AEST-10AEDT,M10.1.0,M4.1.0/3", "label"),
            answers,
        ),
        Entry(
            "from_tz_string of a bad rule",
            Horavik.from_tz_string,
            lambda: ("EST5EDT,M13.2.0,M11.1.0",),
        ),
        Entry(
            "unpickle a TZ-string zone",
            pickle.loads,
            lambda: (pickle.dumps(Horavik.from_tz_string("<+0530>-5:30")),),
            answers,
        ),
        Entry(
            "clear_cache(only_keys=...)",
            Horavik.clear_cache,
            lambda: (),
            lambda _: cached_answers(Horavik(key)),
            keywords={"only_keys": [key, KEYS[1]]},
        ),
    ]
    return entries


def queries() -> list[Entry]:
    listed = Horavik(KEYS[0])
    ruled = Horavik.from_file(io.BytesIO(RULE_DATA), key="ruled")
    instants = array("q", [0, 1_615_705_200, 1_636_264_800, 2_215_000_000, -(2**63)])
    walls = array("q", [0, 1_615_689_000, 1_636_248_600, 2_215_000_000])
    entries = [
        Entry("pickle", pickle.dumps, lambda: (listed,)),
        Entry("repr", repr, lambda: (listed,)),
        Entry("rule", getattr, lambda: (ruled, "rule")),
    ]
    # A gap and a fold in the listed changes and in the rule's years.
    for label, zone, year in (("listed", listed, 2021), ("rule", ruled, 2040)):
        gap = datetime(year, 3, 14 if year == 2021 else 11, 2, 30, tzinfo=zone)
        fold = datetime(year, 11, 7 if year == 2021 else 4, 1, 30, tzinfo=zone, fold=1)
        utc = gap.replace(tzinfo=UTC)
        span = (utc - timedelta(days=800), utc + timedelta(days=800))
        entries += [
            Entry(f"utcoffset, {label}", zone.utcoffset, lambda f=fold: (f,)),
            Entry(f"dst, {label}", zone.dst, lambda f=fold: (f,)),
            Entry(f"tzname, {label}", zone.tzname, lambda g=gap: (g,)),
            Entry(f"fromutc, {label}", zone.fromutc, lambda g=gap: (g,)),
            Entry(f"astimezone, {label}", utc.astimezone, lambda z=zone: (z,)),
            Entry(
                f"transitions, {label}",
                transitions_between,
                lambda z=zone, s=span: (z, *s),
            ),
            Entry(
                f"next_transition, {label}", zone.next_transition, lambda g=gap: (g,)
            ),
            Entry(
                f"previous_transition, {label}",
                zone.previous_transition,
                lambda g=gap: (g,),
            ),
            Entry(
                f"resolve, {label}",
                zone.resolve,
                lambda g=gap: (g,),
                keywords={"nonexistent": "shift_forward"},
            ),
            Entry(f"resolve raising, {label}", zone.resolve, lambda g=gap: (g,)),
            Entry(f"is_ambiguous, {label}", zone.is_ambiguous, lambda f=fold: (f,)),
            Entry(f"is_nonexistent, {label}", zone.is_nonexistent, lambda g=gap: (g,)),
            Entry(f"to_local, {label}", zone.to_local, lambda: (instants,)),
            Entry(
                f"to_local(out=), {label}",
                to_local_into,
                lambda z=zone: (z, instants),
            ),
            Entry(
                f"to_utc, {label}",
                zone.to_utc,
                lambda: (walls,),
                keywords={"ambiguous": "earlier", "nonexistent": "NaT"},
            ),
            Entry(f"to_utc raising, {label}", zone.to_utc, lambda: (walls,)),
            Entry(
                f"utcoffsets, {label}",
                zone.utcoffsets,
                lambda: (instants,),
                keywords={"unit": "ms"},
            ),
        ]
    entries.append(Entry("transitions()", first_transitions, lambda: (listed,)))
    change = listed.next_transition(datetime(2021, 1, 1, tzinfo=UTC))
    for name in ("instant", "before", "wall_before", "wall_after"):
        entries.append(Entry(f"Transition.{name}", getattr, lambda n=name: (change, n)))
    entries.append(Entry("repr(Transition)", repr, lambda: (change,)))
    return entries


def round_trip(value: object) -> object:
    return pickle.loads(pickle.dumps(value))


def records() -> list[Entry]:
    """Pickling the records by value, and zones of TZ rules."""
    listed = Horavik(KEYS[0])
    change = listed.next_transition(datetime(2021, 1, 1, tzinfo=UTC))
    assert change is not None
    rule = Horavik.from_tz_string("IST-1GMT0,M10.5.0,M3.5.0/1").rule
    assert rule is not None and rule.start is not None
    entries = [
        Entry("pickle a ZoneState", round_trip, lambda: (change.before,)),
        Entry("pickle a Transition", round_trip, lambda: (change,)),
        Entry("unpickle a Transition", pickle.loads, lambda: (pickle.dumps(change),)),
        Entry("pickle a ZoneRule", round_trip, lambda: (rule,)),
        Entry("pickle a RuleDate", round_trip, lambda: (rule.start,)),
    ]
    for rule_text in (
        "EST5EDT,M3.2.0,M11.1.0",
        "<+0330>-3:30<+0430>,J79/24,J263/24",
        "IST-1GMT0,M10.5.0,M3.5.0/1",
        "<-03>3<-02>,0/0,365/25",
        "UTC0",
        "EST5EDT",
        "America/New_York ",
    ):
        entries.append(
            Entry(
                f"from_tz_string({rule_text!r})",
                Horavik.from_tz_string,
                lambda r=rule_text: (r,),
                answers,
            )
        )
    return entries


def numpy_result(result: Any) -> object:
    return ("ndarray", str(result.dtype), result.shape, result.tolist())


def numpy_into(call: Callable[..., object], given: Any, out: Any) -> object:
    call(given, out=out)
    return numpy_result(out)


def arrow_result(result: Any) -> object:
    import pyarrow

    column = pyarrow.chunked_array(result)
    return (str(column.type), [chunk.to_pylist() for chunk in column.chunks])


def arrays() -> list[Entry]:
    """numpy arrays and Arrow data, the conversions' other inputs; empty
    where the package is not installed."""
    zone = Horavik(KEYS[0])
    entries = []
    try:
        import numpy as np
    except ImportError:
        np = None
    if np is not None:
        seconds = np.array([0, 1_615_705_200, 1_636_264_800, 2_215_000_000])
        stamps = (seconds * 10**9).astype("datetime64[ns]")
        stamps[1] = np.datetime64("NaT")
        walls = (seconds - 5 * HOUR).astype("datetime64[s]")
        grid = np.arange(48, dtype=np.int64) * 83_000_000
        swapped = seconds.astype(">i8")
        entries += [
            Entry(
                "numpy to_local", zone.to_local, lambda: (seconds.copy(),), numpy_result
            ),
            Entry(
                "numpy to_local, a strided view",
                zone.to_local,
                lambda: (grid.reshape(6, 8)[::2, ::3],),
                numpy_result,
            ),
            Entry(
                "numpy utcoffsets, a strided view",
                zone.utcoffsets,
                lambda: (grid.reshape(6, 8)[::2, ::3],),
                numpy_result,
            ),
            Entry(
                "numpy to_local, datetime64",
                zone.to_local,
                lambda: (stamps,),
                numpy_result,
            ),
            Entry(
                "numpy utcoffsets, datetime64",
                zone.utcoffsets,
                lambda: (stamps,),
                numpy_result,
            ),
            Entry(
                "numpy to_utc, datetime64",
                zone.to_utc,
                lambda: (walls,),
                numpy_result,
                keywords={"ambiguous": "later", "nonexistent": "NaT"},
            ),
            Entry(
                "numpy to_local into datetime64 out",
                numpy_into,
                lambda: (zone.to_local, stamps, np.empty(4, "datetime64[ns]")),
            ),
            Entry(
                "numpy utcoffsets into timedelta64 out",
                numpy_into,
                lambda: (zone.utcoffsets, stamps, np.empty(4, "timedelta64[s]")),
            ),
            Entry(
                "numpy to_local into int64 out",
                numpy_into,
                lambda: (zone.to_local, seconds, np.empty((2, 2), np.int64).reshape(4)),
            ),
            Entry(
                "numpy out of the wrong dtype",
                numpy_into,
                lambda: (zone.to_local, stamps, np.empty(4, "datetime64[us]")),
            ),
            Entry("numpy of the other byte order", zone.to_local, lambda: (swapped,)),
            Entry("numpy of float items", zone.to_local, lambda: (seconds * 0.5,)),
        ]
    try:
        import pyarrow as pa
    except ImportError:
        pa = None
    if pa is not None:
        utc_stamp = pa.timestamp("us", tz="UTC")
        instants = pa.array(
            [0, None, 1_615_705_200_000_000, 2_215_000_000_000_000], utc_stamp
        )
        local = pa.array([0, 1_615_689_000, None, 1_636_248_600], pa.timestamp("s"))
        column = pa.chunked_array([instants[:2], instants[2:], pa.array([], utc_stamp)])
        entries += [
            Entry(
                f"arrow {label}{method}",
                getattr(zone, method),
                lambda g=given: (g,),
                arrow_result,
            )
            for label, given in (("", instants), ("stream ", column))
            for method in ("to_local", "utcoffsets")
        ]
        entries += [
            Entry(
                "arrow to_utc",
                zone.to_utc,
                lambda: (local,),
                arrow_result,
                keywords={"ambiguous": "earlier", "nonexistent": "NaT"},
            ),
            Entry("arrow to_utc raising", zone.to_utc, lambda: (local,), arrow_result),
            Entry("arrow without a zone", zone.to_local, lambda: (local,)),
            Entry(
                "arrow of int64", zone.to_local, lambda: (pa.array([1], pa.int64()),)
            ),
            Entry(
                "arrow with out=",
                zone.to_local,
                lambda: (instants,),
                keywords={"out": array("q", [0] * 4)},
            ),
            Entry(
                "arrow, dictionary-encoded",
                zone.to_local,
                lambda: (instants.dictionary_encode(),),
            ),
        ]
    return entries


# A catalogue small enough to be read afresh under every attempt, beside the
# zones: the search path's files come before the tzdata package's.
CATALOGUE_FILES = {
    "tzdata.zi": "# version 2099z\nZ America/New_York -4:56:2 - LMT 1883 N 18 17u\n"
    "Z Europe/Dublin -0:25:21 - LMT 1880 Au 2\nL America/New_York US/Eastern\n"
    "L US/Eastern EST5EDT\nL Europe/Dublin Eire\n",
    "zone1970.tab": "# comment\nUS\t+404251-0740023\tAmerica/New_York\tEastern\n"
    "IE\t+5320-00615\tEurope/Dublin\n",
    "zone.tab": "US\t+404251-0740023\tAmerica/New_York\tEastern\n"
    "IE\t+5320-00615\tEurope/Dublin\n",
    "iso3166.tab": "# comment\nIE\tIreland\nUS\tUnited States\n",
}


def machine_files() -> None:
    """The zones' directory with a UTC zone and the small catalogue added."""
    zones = Path(os.environ["HORAVIK_TZPATH"])
    if not (zones / "UTC").exists():
        (zones / "UTC").write_bytes((zones / "Etc/UTC").read_bytes())
    for name, text in CATALOGUE_FILES.items():
        (zones / name).write_text(text)


# What a function object that fails to be made loses of its code object's
# references (see above), made up in advance many times over.
SHIELD_COPIES = 40_000


def nested_code(code: types.CodeType) -> list[types.CodeType]:
    found = []
    for constant in code.co_consts:
        if isinstance(constant, types.CodeType):
            found += [constant, *nested_code(constant)]
    return found


def shield_nested_functions() -> list[types.CodeType]:
    """Copies of the references to the code objects of every lambda, nested
    function and generator expression of the package's modules."""
    shield = []
    for name, module in list(sys.modules.items()):
        if not name.startswith("vantrel.horavik."):
            continue
        for value in list(vars(module).values()):
            for member in [value, *getattr(value, "__dict__", {}).values()]:
                code = getattr(member, "__code__", None)
                if isinstance(code, types.CodeType):
                    for inner in nested_code(code):
                        shield += [inner] * SHIELD_COPIES
    return shield


# The interpreter's eval loop, unwinding to a handler of a function whose
# code runs past offset 256 (posixpath.realpath's; _local_zone._from_tz's on
# 3.13), makes the int of the offset to resume from; when that fails it
# unwinds to the same handler again, for ever, as long as every allocation
# fails (3.12.1, 3.13.0). The machine's zone fails this many in a row.
FAILING_RUN = 64


def etc_layouts(zones: Path) -> dict[str, Path]:
    """Directories standing for /etc: localtime a link into the zones, and a
    copy named by /etc/timezone."""
    top = Path(tempfile.mkdtemp(prefix="sweep-etc-"))
    atexit.register(shutil.rmtree, top, True)
    layouts = {name: top / name for name in ("link", "named")}
    for directory in layouts.values():
        directory.mkdir()
    (layouts["link"] / "localtime").symlink_to(zones / KEYS[0])
    (layouts["named"] / "localtime").write_bytes((zones / KEYS[1]).read_bytes())
    (layouts["named"] / "timezone").write_text(KEYS[1] + "\n")
    return layouts


def machine_zone_entries() -> list[Entry]:
    """The machine's zone by each form of TZ, and by each layout of /etc
    with TZ unset."""
    from vantrel.horavik import LocalZoneWarning, _local_zone

    zones = Path(os.environ["HORAVIK_TZPATH"])
    right = zones / "right" / KEYS[0]
    right.parent.mkdir(parents=True, exist_ok=True)
    right.write_bytes((zones / KEYS[0]).read_bytes())
    # A broken localtime is UTC with a warning: its text is not swept.
    warnings.simplefilter("ignore", LocalZoneWarning)
    tz_forms = [KEYS[0], ":" + KEYS[1], "", ":"]
    # A bad rule is left out: its hint reads the key list of the tzdata
    # package, thousands of allocations a call.
    tz_forms += ["EST5EDT,M3.2.0,M11.1.0", "<+05>-5"]
    entries = [
        Entry(
            f"TZ={tz!r}",
            _local_zone.detect,
            lambda t=tz: (t,),
            answers,
            failing_run=FAILING_RUN,
        )
        for tz in tz_forms
    ]
    layouts = etc_layouts(zones)
    linked = str(layouts["link"] / "localtime")
    by_path = [
        (str(zones / KEYS[0]), "/etc"),
        (f":{zones / KEYS[1]}", "/etc"),
        (str(right), "/etc"),
        (str(zones / "Nowhere"), "/etc"),
        (":" + linked, str(layouts["link"])),
        (linked, str(layouts["link"])),
    ]
    entries += [
        Entry(
            f"TZ={tz!r}",
            _local_zone.detect,
            lambda t=tz, e=etc: (t, e),
            answers,
            failing_run=FAILING_RUN,
        )
        for tz, etc in by_path
    ]
    entries += [
        Entry(
            f"TZ unset, /etc {name}",
            _local_zone.detect,
            lambda e=str(etc): (None, e),
            answers,
            failing_run=FAILING_RUN,
        )
        for name, etc in layouts.items()
    ]
    return entries


def machine() -> list[Entry]:
    """The machine's zone, and the catalogue's questions, also with its
    files read afresh."""
    from vantrel.horavik import _catalogue, _catalogue_files

    machine_files()
    SHIELD.extend(shield_nested_functions())
    entries = machine_zone_entries()
    questions = [
        ("canonical_key", _catalogue.canonical_key, ("US/Eastern",)),
        ("key_aliases", _catalogue.key_aliases, (KEYS[0],)),
        ("zone_details", _catalogue.zone_details, ("Eire",)),
        ("country_zones", _catalogue.country_zones, ("us",)),
        ("country_name", _catalogue.country_name, ("IE",)),
        ("countries", _catalogue.countries, ()),
        ("tzdata_version", _catalogue.tzdata_version, ()),
    ]
    for name, call, arguments in questions:
        entries += [
            Entry(name, call, lambda a=arguments: a),
            Entry(
                f"{name} afresh",
                call,
                lambda a=arguments: a,
                prepare=_catalogue_files._parsed.clear,
            ),
        ]
    # Read once only: afresh, each would cost as much as all the others.
    entries += [
        Entry("present_zones", _catalogue.present_zones, lambda: ()),
        Entry(
            "canonical_key of an unknown key",
            _catalogue.canonical_key,
            lambda: ("Nowhere/Town",),
        ),
    ]
    return entries


def interpreter_fault(exc: BaseException) -> str | None:
    """What the interpreter failed at, when `exc` is its failure rather than
    the extension's: an exception raised inside Python code outside the
    package, or the pickler's import of the class's module, already loaded,
    which fails only for want of memory and then says "import ... failed"."""
    frames = traceback.extract_tb(exc.__traceback__)
    if not frames and str(exc) == "error return without exception set":
        # The eval loop's words for an opcode of attempt() itself that failed
        # without saying why (in the unwinding of an exception, say); the
        # call it made is checked, and would be named.
        return "attempt()'s own opcode"
    innermost = frames[-1].filename if frames else __file__
    if innermost != __file__ and not innermost.startswith(PACKAGE_DIR):
        return f"{type(exc).__name__} in {innermost}"
    if isinstance(exc, pickle.PicklingError) and "import of module" in str(exc):
        return "the pickler's import"
    if isinstance(exc, RuntimeError) and str(exc) == "can't allocate read lock":
        return "io's lock"  # a file that open() failed to make
    if str(exc) == "error return without exception set" and frames:
        if python_function_called(frames[-1]):
            # An exception of os.open (a missing file), unwinding through
            # Python frames while one allocation fails, is lost on the way
            # (3.12.1 and 3.13.0; a Python function calling os.open alone
            # does it): a Python function cannot return so otherwise.
            return "a Python frame's lost exception"
    return None


def python_function_called(frame: traceback.FrameSummary) -> bool:
    """Whether the call on ``frame``'s line is of a Python function of the
    frame's module."""
    match = re.search(r"(\w+)\(", frame.line or "")
    module = next(
        (
            module
            for module in list(sys.modules.values())
            if getattr(module, "__file__", None) == frame.filename
        ),
        None,
    )
    if match is None or module is None:
        return False
    return isinstance(vars(module).get(match.group(1)), types.FunctionType)


def attempt(entry: Entry, start: int, stop: int) -> tuple[object, bool]:
    """One call under set_nomemory(start, stop): its result or exception, and
    whether the failing allocation came only after the call."""
    arguments = entry.arguments()
    entry.prepare()
    keywords = entry.keywords
    _testcapi.set_nomemory(start, stop)
    try:
        # An empty ** would cost a dict, from the free list or not.
        if keywords:
            result: object = entry.call(*arguments, **keywords)
        else:
            result = entry.call(*arguments)
    except BaseException as exc:
        result = exc
    try:
        for _ in PROBE_ALLOCATIONS:
            object.__new__(Probe)
        untouched = False
    except MemoryError:
        untouched = True
    _testcapi.remove_mem_hooks()
    if isinstance(result, BaseException) and result.__traceback__:
        # Without this frame, whose locals hold the exception: no cycle.
        result.__traceback__ = result.__traceback__.tb_next
    return result, untouched


def outcome(entry: Entry, result: object) -> object:
    if isinstance(result, BaseException):
        return ("raised", type(result).__name__, str(result))
    return ("answered", entry.summary(result))


def unhindered(entry: Entry) -> object:
    entry.prepare()
    try:
        return outcome(entry, entry.call(*entry.arguments(), **entry.keywords))
    except Exception as exc:
        return outcome(entry, exc)


def sweep(entry: Entry) -> dict[str, object]:
    # The collector runs only here, with memory to spare: the garbage of
    # other attempts (a file, a zone) is not finalised under the hooks.
    gc.collect()
    expected = unhindered(entry)
    findings: list[str] = []
    excused: dict[str, int] = {}
    attempts = 0

    def judge(start: int, stop: int) -> bool:
        nonlocal attempts
        attempts += 1
        result, untouched = attempt(entry, start, stop)
        where = f"set_nomemory({start}, {stop})"
        seen = outcome(entry, result)
        if isinstance(result, BaseException) and not isinstance(result, MemoryError):
            fault = interpreter_fault(result)
            if fault is not None:
                excused[fault] = excused.get(fault, 0) + 1
            elif seen != expected:
                lines = traceback.format_exception(result)
                findings.append(f"{where}: {''.join(lines[-12:])}")
        elif not isinstance(result, MemoryError) and seen != expected:
            findings.append(f"{where}: answered {seen!r}, not {expected!r}")
        del result
        fresh = unhindered(entry)
        if fresh != expected:
            findings.append(f"after {where}: answered {fresh!r}, not {expected!r}")
        return untouched

    # The n-th allocation alone, up to the first call that never reached it.
    allocations = 0
    while not judge(allocations, allocations + 1):
        allocations += 1
        if allocations == MAX_ALLOCATIONS:
            findings.append(f"still failing at allocation {allocations}")
            break
    # Every allocation from the n-th on (or the run of them the entry bears).
    for start in range(allocations + 1):
        judge(start, start + entry.failing_run if entry.failing_run else 0)
    return {
        "entry": entry.name,
        "allocations": allocations,
        "attempts": attempts,
        "excused": excused,
        "findings": findings,
    }


GROUPS = {
    "constructors": constructors,
    "queries": queries,
    "records": records,
    "arrays": arrays,
    "machine": machine,
}


def main() -> None:
    gc.disable()
    for group in sys.argv[1:] or list(GROUPS):
        for entry in GROUPS[group]():
            print(json.dumps(sweep(entry)), flush=True)


if __name__ == "__main__":
    main()
