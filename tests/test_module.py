"""The extension module's start-up, shared state and the Horavik type surface."""

from __future__ import annotations

import datetime
import importlib.metadata
import inspect
import pydoc
import re
import subprocess
import sys
import textwrap
import weakref

import pytest

import vantrel.horavik
from vantrel.horavik import Horavik, _choravik


def run_python(code: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=120,
    )


# Loads the extension directly, bypassing the package, after the given
# companion stand-ins have been placed in sys.modules.
LOAD_EXTENSION = """
import glob, importlib.machinery, importlib.util, os, sys, types
package = importlib.util.find_spec("vantrel.horavik")
folder = package.submodule_search_locations[0]
path = glob.glob(os.path.join(folder, "_choravik*.so"))[0]
{prepare}
loader = importlib.machinery.ExtensionFileLoader("vantrel.horavik._choravik", path)
ext_spec = importlib.util.spec_from_file_location(
    "vantrel.horavik._choravik", path, loader=loader)
module = importlib.util.module_from_spec(ext_spec)
try:
    loader.exec_module(module)
except BaseException as exc:
    print(type(exc).__name__, exc)
else:
    print("loaded")
"""


@pytest.mark.parametrize(
    ("prepare", "expected"),
    [
        ('sys.modules["vantrel.horavik._tzpath"] = None', "ModuleNotFoundError"),
        ('sys.modules["vantrel.horavik._common"] = None', "ModuleNotFoundError"),
        (
            'sys.modules["vantrel.horavik._tzpath"] = types.ModuleType("t")',
            "AttributeError",
        ),
        ("", "loaded"),
    ],
    ids=["no-tzpath", "no-common", "tzpath-without-TZPATH", "complete"],
)
def test_import_failures_of_companions(prepare: str, expected: str) -> None:
    result = run_python(LOAD_EXTENSION.format(prepare=prepare))
    assert result.returncode == 0, result.stderr
    assert result.stdout.split()[0] == expected, result.stdout
    if expected == "AttributeError":
        # The core reads the search path itself.
        assert "TZPATH" in result.stdout


@pytest.mark.parametrize("free_first", ["first", "second"])
def test_two_module_objects_share_type_and_caches(free_first: str) -> None:
    code = f"""
    import datetime, gc, importlib, sys, weakref
    import vantrel.horavik
    first = sys.modules.pop("vantrel.horavik._choravik")
    second = importlib.import_module("vantrel.horavik._choravik")
    assert first is not second
    H = first.Horavik
    assert second.Horavik is H
    zone = H("Europe/Berlin")
    assert second.Horavik("Europe/Berlin") is zone

    doomed = first if "{free_first}" == "first" else second
    survivor = second if doomed is first else first
    sys.modules["vantrel.horavik._choravik"] = survivor
    vantrel.horavik._choravik = survivor
    gone = weakref.ref(doomed)
    del first, second, doomed
    gc.collect()
    assert gone() is None, "module object still alive"

    # The remaining module object still builds zones by key and from files.
    del zone
    H.clear_cache()
    fresh = H("Europe/Berlin")
    assert fresh.utcoffset(datetime.datetime(2024, 7, 1)) == datetime.timedelta(hours=2)
    assert H.no_cache("UTC").key == "UTC"
    weak_zone = weakref.ref(H.no_cache("America/New_York"))
    gc.collect()
    assert weak_zone() is None

    # Once the last module object is gone, the class fails cleanly.
    last = weakref.ref(survivor)
    del survivor, fresh
    del sys.modules["vantrel.horavik._choravik"], vantrel.horavik._choravik
    gc.collect()
    assert last() is None
    try:
        H("Asia/Tokyo")
    except RuntimeError as exc:
        print("after last:", exc)
    print("ok")
    """
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-1] == "ok"
    assert "after last: " in result.stdout


def test_module_attributes() -> None:
    assert _choravik.__doc__ == "C implementation of the horavik module"
    assert _choravik.Horavik is Horavik
    assert issubclass(Horavik, datetime.tzinfo)
    assert vantrel.horavik.__version__ == importlib.metadata.version("vantrel-horavik")
    # The public names, without the helpers of the module's own imports.
    public = {name for name in dir(vantrel.horavik) if not name.startswith("__")}
    assert public == set(vantrel.horavik.__all__)


def test_help_lists_only_the_public_functions() -> None:
    text = pydoc.plain(pydoc.render_doc(vantrel.horavik))
    functions = text.split("\nFUNCTIONS\n")[1].split("\nDATA\n")[0]
    assert re.findall(r"^    (\w+)\(", functions, re.MULTILINE) == [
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
    # TZPATH is still the value of the moment, in help() as anywhere.
    assert re.search(r"^    TZPATH = \(", text, re.MULTILINE)
    with pytest.raises(AttributeError, match="has no attribute 'NOPE'"):
        vantrel.horavik.NOPE  # type: ignore[attr-defined]  # noqa: B018


def test_type_surface() -> None:
    assert Horavik.__name__ == "Horavik"
    assert Horavik.__qualname__ == "Horavik"
    assert Horavik.__module__ == "vantrel.horavik"
    assert Horavik.__bases__ == (datetime.tzinfo,)
    assert Horavik.__doc__ and Horavik.__doc__.startswith("A time zone of the IANA")
    docs = {
        "clear_cache": "Clear the Horavik cache.",
        "no_cache": "Get a new instance of Horavik, bypassing the cache.",
        "from_file": "Create a Horavik file from a file object.",
        "utcoffset": "Retrieve a timedelta representing the UTC offset in a zone "
        "at the given datetime.",
        "dst": "Retrieve a timedelta representing the amount of DST applied in a "
        "zone at the given datetime.",
        "tzname": "Retrieve a string containing the abbreviation for the time zone "
        "that applies in a zone at a given datetime.",
        "fromutc": "Given a datetime with local time in UTC, retrieve an adjusted "
        "datetime in local time.",
        "__reduce__": "Function for serialization with the pickle protocol.",
        "_unpickle": "Private method used in unpickling.",
        "__init_subclass__": "Function to initialize subclasses.",
    }
    for name, doc in docs.items():
        assert getattr(Horavik, name).__doc__ == doc, name
    assert Horavik.key.__doc__ == (  # type: ignore[attr-defined]
        "The key the zone was made for, as in Horavik(key); for a zone read by"
        " from_file(), the key given to it, or None."
    )
    signatures = {
        Horavik: "(key)",
        Horavik.clear_cache: "(*, only_keys=None)",
        Horavik.no_cache: "(key)",
        Horavik.from_file: "(fobj, /, key=None)",
        Horavik.utcoffset: "(self, dt, /)",
        Horavik.fromutc: "(self, dt, /)",
        Horavik("UTC").tzname: "(dt, /)",
        Horavik._unpickle: "(key, from_cache, /)",  # type: ignore[attr-defined]
    }
    for function, signature in signatures.items():
        assert str(inspect.signature(function)) == signature, function
    # The table's own entries, in their order.
    own = [name for name in vars(Horavik) if name in docs]
    assert own == list(docs)


def test_subclass_text_forms_and_weakrefs() -> None:
    class Local(Horavik):
        pass

    zone = Local("Europe/Paris")
    assert type(zone) is Local
    assert isinstance(zone, datetime.tzinfo)
    assert repr(zone) == "Local(key='Europe/Paris')"
    assert str(zone) == "Europe/Paris"

    ref = weakref.ref(zone)
    assert ref() is zone
    del zone
    import gc

    gc.collect()
    assert ref() is None


def test_key_is_read_only() -> None:
    zone = Horavik("Europe/Paris")
    assert repr(zone) == "vantrel.horavik.Horavik(key='Europe/Paris')"
    assert str(zone) == "Europe/Paris"
    with pytest.raises(AttributeError):
        zone.key = "Europe/Rome"  # type: ignore[misc]
    with pytest.raises(AttributeError):
        del zone.key  # type: ignore[misc]
    assert zone.key == "Europe/Paris"


# Drops every module object of the extension, as a test harness purging
# sys.modules would, while zones and the class stay referenced.
DROP_MODULE = """
import gc, sys, vantrel.horavik
def drop_module():
    sys.modules.pop("vantrel.horavik._choravik", None)
    vars(vantrel.horavik).pop("_choravik", None)
    gc.collect()
"""


@pytest.mark.parametrize(
    ("scenario", "expected"),
    [
        # A zone outliving every module object still answers for None.
        (
            """
            zone = Horavik("America/New_York")
            drop_module()
            print(zone.utcoffset(None), zone.tzname(None))
            """,
            "None None",
        ),
        # The last module object goes while a zone is being read: the build
        # fails cleanly.
        (
            """
            real = _common.load_data
            def load_data(fobj):
                drop_module()
                return real(fobj)
            _common.load_data = load_data
            try:
                Horavik.no_cache("Europe/Paris")
            except RuntimeError as exc:
                print("RuntimeError", exc)
            """,
            "RuntimeError the vantrel.horavik._choravik module is not loaded",
        ),
        # ... while a construction holds the base weak cache; a fresh import
        # then starts from clean state.
        (
            """
            def load_data(fobj):
                drop_module()
                raise LookupError("stop")
            _common.load_data = load_data
            try:
                Horavik("Europe/Rome")
            except LookupError:
                pass
            import importlib
            fresh = importlib.import_module("vantrel.horavik._choravik")
            _common.load_data = real_load_data
            print(fresh.Horavik("Europe/Rome").key)
            """,
            "Europe/Rome",
        ),
        # ... while a key comparison of the strong-cache search runs.
        (
            """
            class Dropping(str):
                def __eq__(self, other):
                    drop_module()
                    return str.__eq__(self, other)
                __hash__ = str.__hash__
            Horavik("UTC")  # a node to compare with
            try:
                print(Horavik(Dropping("Europe/Paris")).key)
            except RuntimeError as exc:
                print("RuntimeError", exc)
            """,
            "RuntimeError the vantrel.horavik._choravik module is not loaded",
        ),
    ],
    ids=[
        "none-after-free",
        "free-during-load",
        "free-during-lookup",
        "free-during-comparison",
    ],
)
def test_module_freed_while_in_use(scenario: str, expected: str) -> None:
    code = (
        DROP_MODULE
        + "from vantrel.horavik import Horavik, _common\n"
        + "real_load_data = _common.load_data\n"
        + textwrap.dedent(scenario)
    )
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip().splitlines()[-1] == expected
