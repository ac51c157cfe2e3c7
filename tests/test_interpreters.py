"""Zones, classes and caches belong to the interpreter that made them."""

from __future__ import annotations

import os
import subprocess
import sys
import textwrap

import pytest

# Creating and running subinterpreters: 3.12 has _xxsubinterpreters, whose
# run_string raises the subinterpreter's failure; later versions have
# _interpreters, whose run_string returns it.
PRELUDE = """
import sys
if sys.version_info >= (3, 13):
    import _interpreters as interpreters
    def create(isolated):
        return interpreters.create("isolated" if isolated else "legacy")
else:
    import _xxsubinterpreters as interpreters
    def create(isolated):
        return interpreters.create(isolated=isolated)
def run(interp, code):
    try:
        failure = interpreters.run_string(interp, code)
    except Exception as exc:
        failure = exc
    if failure is not None:
        print("failure", repr(failure).replace("\\n", " "))
        sys.stdout.flush()
"""


def run_python(code: str) -> subprocess.CompletedProcess[str]:
    # Under LeakSanitizer: a destroyed subinterpreter leaves blocks of
    # CPython's own behind (3.12's datetime in a legacy one, 190 blocks for
    # 20 interpreters, the same with or without this package), which the
    # sanitizer would report at exit. These tests count blocks themselves.
    env = dict(os.environ)
    if "ASAN_OPTIONS" in env:
        env["ASAN_OPTIONS"] += ":detect_leaks=0"
    return subprocess.run(
        [sys.executable, "-c", PRELUDE + textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=240,
        env=env,
    )


def has_interpreters() -> bool:
    name = "_interpreters" if sys.version_info >= (3, 13) else "_xxsubinterpreters"
    try:
        __import__(name)
    except ImportError:
        return False
    return True


pytestmark = pytest.mark.skipif(
    not has_interpreters(), reason="this interpreter has no subinterpreters module"
)

# 3.12's datetime cannot load into an interpreter with its own GIL.
ISOLATED_WORKS = sys.version_info >= (3, 13)


@pytest.mark.parametrize("isolated", [False, True], ids=["legacy", "isolated"])
def test_each_interpreter_has_its_own_zones_and_caches(isolated: bool) -> None:
    result = run_python(
        f"""
        import datetime
        from vantrel.horavik import Horavik
        zone = Horavik("Europe/Berlin")
        interp = create({isolated})
        run(interp, '''
        import datetime
        from vantrel.horavik import Horavik
        zone = Horavik("Europe/Berlin")
        assert Horavik("Europe/Berlin") is zone
        assert str(zone.utcoffset(datetime.datetime(2024, 7, 1))) == "2:00:00"
        print("sub", id(zone), id(Horavik))
        Horavik.clear_cache()
        ''')
        print("main", id(zone), id(Horavik))
        # The subinterpreter's clear_cache() left this interpreter's alone.
        print("kept", Horavik("Europe/Berlin") is zone)
        interpreters.destroy(interp)
        # Nothing of this interpreter went with the other one.
        Horavik.clear_cache()
        print("fresh", Horavik("Europe/Berlin") is not zone)
        july = datetime.datetime(2024, 7, 1)
        print("tokyo", Horavik("Asia/Tokyo").utcoffset(july))
        print("chicago", Horavik.no_cache("America/Chicago").utcoffset(july))
        """
    )
    assert result.returncode == 0, result.stderr
    lines = dict(line.split(" ", 1) for line in result.stdout.strip().splitlines())
    if isolated and not ISOLATED_WORKS:
        assert (
            "_datetime does not support loading in subinterpreters" in lines["failure"]
        )
    else:
        assert "failure" not in lines, lines["failure"]
        sub_zone, sub_class = lines["sub"].split()
        main_zone, main_class = lines["main"].split()
        # Both were alive at once, so their ids tell them apart.
        assert sub_zone != main_zone
        assert sub_class != main_class
        assert lines["kept"] == "True"
    assert lines["fresh"] == "True"
    assert lines["tokyo"] == "9:00:00"
    assert lines["chicago"] == "-1 day, 19:00:00"


def test_many_subinterpreters_leave_nothing_behind() -> None:
    # Legacy subinterpreters share this interpreter's allocator, so its block
    # count sees whatever one of them leaves behind. The same loop importing
    # the same modules, the package's pure-Python companions among them, but
    # never the extension, is CPython's own baseline.
    result = run_python(
        """
        import gc
        def cycle(code, rounds):
            for _ in range(rounds):
                interp = create(False)
                run(interp, code)
                interpreters.destroy(interp)
            gc.collect()
            return sys.getallocatedblocks()
        baseline = (
            "import datetime, pickle, weakref, io, "
            "vantrel.horavik._tzpath, vantrel.horavik._common\\n"
        )
        ours = baseline + '''
        from vantrel.horavik import Horavik
        zone = Horavik("Europe/Paris")
        zone.utcoffset(datetime.datetime(2024, 7, 1))
        list(zone.transitions(datetime.datetime(2024, 1, 1, tzinfo=datetime.UTC),
                              datetime.datetime(2025, 1, 1, tzinfo=datetime.UTC)))
        pickle.loads(pickle.dumps(zone))
        zone.rule
        Horavik.no_cache("America/New_York")
        '''
        for code in (baseline, ours):
            cycle(code, 10)
        growth = {}
        for name, code in (("baseline", baseline), ("ours", ours)):
            before = cycle(code, 5)
            growth[name] = cycle(code, 50) - before
        print(growth["baseline"], growth["ours"])
        """
    )
    assert result.returncode == 0, result.stderr
    assert "failure" not in result.stdout, result.stdout
    baseline, ours = map(int, result.stdout.split())
    # A state, its classes and caches kept per interpreter would be hundreds
    # of blocks each time.
    assert ours - baseline < 500, (baseline, ours)


def test_transitions_freed_by_the_teardown_leave_no_error() -> None:
    # A cycle keeps the transitions until the teardown's collection, by which
    # time their type no longer names its module.
    result = run_python(
        """
        interp = create(False)
        run(interp, '''
        import datetime
        from vantrel.horavik import Horavik
        utc = datetime.UTC
        zone = Horavik("Europe/Berlin")
        span = (datetime.datetime(2000, 1, 1, tzinfo=utc),
                datetime.datetime(2030, 1, 1, tzinfo=utc))
        class Holder:
            pass
        holder = Holder()
        holder.cycle, holder.changes = holder, list(zone.transitions(*span))
        ''')
        interpreters.destroy(interp)
        print("destroyed")
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout == "destroyed\n"
    assert result.stderr == ""


# What one interpreter converts: every hour of 1990-2060 in the zone KEY,
# checked against the scalar queries, and a checksum of the whole.
CONVERSION = """
import array, datetime, os
from vantrel.horavik import Horavik
zone = Horavik(KEY)
instants = array.array("q", range(631152000, 2871763200, 3600))
for _ in range(5):
    local = zone.to_local(instants)
epoch = datetime.datetime(1970, 1, 1)
for instant, wall in zip(instants[::997], local[::997]):
    utc = datetime.datetime.fromtimestamp(instant, datetime.UTC)
    reading = zone.fromutc(utc.replace(tzinfo=zone)).replace(tzinfo=None)
    assert (reading - epoch).total_seconds() == wall, (instant, wall)
offset = zone.utcoffset(datetime.datetime(2050, 7, 1))
# One write of the whole line: from 3.14 on, print's pieces from several
# interpreters at once interleave on the shared descriptor.
os.write(1, f"result {KEY} {sum(local) % 1000003} {offset}\\n".encode())
"""


@pytest.mark.skipif(not ISOLATED_WORKS, reason="3.12's datetime needs the main GIL")
def test_isolated_interpreters_convert_in_parallel() -> None:
    keys = ["America/New_York", "Europe/Dublin", "Australia/Lord_Howe", "Asia/Kolkata"]
    result = run_python(
        f"""
        import threading
        conversion = {CONVERSION!r}
        keys = {keys!r}
        # The same work in this interpreter first, for the answers.
        for key in keys:
            exec(conversion.replace("result", "expected").replace("KEY", repr(key)))
        interps = [create(True) for _ in keys]
        threads = [
            threading.Thread(
                target=run, args=(interp, conversion.replace("KEY", repr(key)))
            )
            for interp, key in zip(interps, keys)
        ]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for interp in interps:
            interpreters.destroy(interp)
        """
    )
    assert result.returncode == 0, result.stderr
    assert "failure" not in result.stdout, result.stdout
    lines = result.stdout.strip().splitlines()
    got = sorted(line.split(" ", 1)[1] for line in lines if line.startswith("result"))
    want = [line.split(" ", 1)[1] for line in lines if line.startswith("expected")]
    assert len(want) == len(keys)
    assert got == sorted(want)
