"""The zone search path, key validation and zone listing of vantrel.horavik."""

from __future__ import annotations

import importlib.resources
import json
import os
import re
import shutil
import subprocess
import sys
from collections.abc import Callable, Iterator
from datetime import datetime
from pathlib import Path

import pytest
from seeded import cases
from tzif_writer import TimeType, Zone

import vantrel.horavik as horavik
from vantrel.horavik import Horavik, HoravikNotFoundError, _choravik, _common, _tzpath

SYSTEM_DEFAULT = (
    "/usr/share/zoneinfo",
    "/usr/lib/zoneinfo",
    "/usr/share/lib/zoneinfo",
    "/etc/zoneinfo",
)


def named_zone(abbreviation: str) -> bytes:
    """A zone file whose abbreviation tells which file a key was read from."""
    return Zone([TimeType(0, False, abbreviation)], (), f"{abbreviation}0").to_bytes()


TZIF = named_zone("UTC")
NOON = datetime(2021, 6, 1, 12)


@pytest.fixture(autouse=True)
def restore_tzpath() -> Iterator[None]:
    saved = _tzpath.TZPATH
    yield
    _tzpath.reset_tzpath(saved)


@pytest.fixture(params=["openat2", "by name"])
def search_route(request: pytest.FixtureRequest) -> Iterator[str]:
    """The core's search through openat2 beneath each root, and the check
    by name that serves where openat2 is missing."""
    before = _choravik._search_without_openat2(request.param == "by name")
    yield request.param
    _choravik._search_without_openat2(before)


# The ways of making a zone by key that go through the core's own search.
BY_KEY: dict[str, Callable[[str], Horavik]] = {
    "Horavik": Horavik,
    "no_cache": Horavik.no_cache,
}


def abbreviation_by_key(make: Callable[[str], Horavik], key: str) -> str | None:
    """The abbreviation of the zone ``key`` names, or None when it names none."""
    try:
        return make(key).tzname(NOON)
    except HoravikNotFoundError:
        return None


@pytest.fixture
def without_tzdata(monkeypatch: pytest.MonkeyPatch) -> None:
    """Make the tzdata package look uninstalled."""
    for name in [n for n in sys.modules if n.startswith("tzdata.")]:
        monkeypatch.setitem(sys.modules, name, None)
    monkeypatch.setitem(sys.modules, "tzdata", None)


def package_tzpath() -> object:
    """vantrel.horavik.TZPATH, looked up afresh."""
    return horavik.TZPATH


def make_tree(base: Path, entries: dict[str, bytes | str | None]) -> None:
    """Create files (bytes), symlinks (str: the link target) and directories
    (None) below ``base``."""
    for name, content in entries.items():
        path = base / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if content is None:
            path.mkdir()
        elif isinstance(content, str):
            path.symlink_to(content)
        else:
            path.write_bytes(content)


SEP = os.pathsep
IMPORT_SCRIPT = """
import json, warnings
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    import vantrel.horavik as horavik
    from vantrel.horavik import _tzpath
print(json.dumps({
    "module": _tzpath.TZPATH,
    "package": horavik.TZPATH,
    "warnings": [[w.category.__name__, str(w.message)] for w in caught],
}))
"""


@pytest.mark.parametrize(
    ("value", "path", "dropped"),
    [
        (None, SYSTEM_DEFAULT, []),
        (f"/a{SEP}/b/c", ("/a", "/b/c"), []),
        (f"{SEP}/a{SEP}{SEP}/b{SEP}", ("/a", "/b"), []),
        (f"rel{SEP}/a{SEP}./also/rel", ("/a",), ["rel", "./also/rel"]),
        ("", (), []),
    ],
    ids=["unset", "two roots", "empty entries", "relative entries", "empty"],
)
def test_environment_sets_the_path_at_import(
    value: str | None, path: tuple[str, ...], dropped: list[str]
) -> None:
    env = dict(os.environ)
    env.pop("HORAVIK_TZPATH", None)
    if value is not None:
        env["HORAVIK_TZPATH"] = value
    run = subprocess.run(
        [sys.executable, "-c", IMPORT_SCRIPT],
        env=env,
        capture_output=True,
        text=True,
        check=True,
    )
    seen = json.loads(run.stdout)
    assert seen["module"] == seen["package"] == list(path)
    assert [category for category, _ in seen["warnings"]] == [
        "InvalidTZPathWarning"
    ] * len(dropped)
    for (_, message), entry in zip(seen["warnings"], dropped, strict=True):
        assert repr(entry) in message


def test_reset_tzpath_to_a_sequence(tmp_path: Path) -> None:
    roots: list[str | os.PathLike[str]] = [tmp_path / "a", str(tmp_path / "b")]
    _tzpath.reset_tzpath(roots)
    assert _tzpath.TZPATH == (str(tmp_path / "a"), str(tmp_path / "b"))
    assert all(type(root) is str for root in _tzpath.TZPATH)
    # The package's TZPATH follows every reset.
    assert package_tzpath() is _tzpath.TZPATH
    _tzpath.reset_tzpath(())
    assert package_tzpath() == ()
    from vantrel.horavik import TZPATH

    assert TZPATH == ()
    assert "TZPATH" in dir(horavik)
    assert "TZPATH" in horavik.__all__


@pytest.mark.parametrize(
    ("to", "error", "named"),
    [
        ("/usr/share/zoneinfo", TypeError, "'/usr/share/zoneinfo'"),
        (b"/usr/share/zoneinfo", TypeError, "b'/usr/share/zoneinfo'"),
        (["/usr/share/zoneinfo", "relative/dir"], ValueError, "'relative/dir'"),
        (["/usr/share/zoneinfo", ""], ValueError, "''"),
        ([Path("zoneinfo")], ValueError, "'zoneinfo'"),
        ([b"/usr/share/zoneinfo"], TypeError, "b'/usr/share/zoneinfo'"),
        ([5], TypeError, "5"),
        (5, TypeError, "5"),
    ],
)
def test_reset_tzpath_refuses(to: object, error: type[Exception], named: str) -> None:
    _tzpath.reset_tzpath(["/before"])
    with pytest.raises(error, match=re.escape(named)):
        _tzpath.reset_tzpath(to)  # type: ignore[arg-type]
    assert _tzpath.TZPATH == ("/before",)


def test_reset_tzpath_none_reads_the_environment(
    monkeypatch: pytest.MonkeyPatch,
) -> None:
    _tzpath.reset_tzpath(["/before"])
    monkeypatch.setenv("HORAVIK_TZPATH", f"/x{SEP}/y")
    _tzpath.reset_tzpath()
    assert package_tzpath() == ("/x", "/y")
    monkeypatch.setenv("HORAVIK_TZPATH", f"rel{SEP}/z")
    with pytest.warns(RuntimeWarning, match="'rel'") as record:
        _tzpath.reset_tzpath()
    assert [w.category for w in record] == [horavik.InvalidTZPathWarning]
    assert package_tzpath() == ("/z",)
    monkeypatch.delenv("HORAVIK_TZPATH")
    _tzpath.reset_tzpath()
    assert package_tzpath() == SYSTEM_DEFAULT


@pytest.fixture
def two_roots(tmp_path: Path) -> tuple[Path, Path]:
    first, second, outside = tmp_path / "first", tmp_path / "second", tmp_path / "out"
    # Each root's files say which root they are in.
    one, two = named_zone(ROOT_NAMES[0]), named_zone(ROOT_NAMES[1])
    make_tree(outside, {"Zone": TZIF, "Sub/Zone": TZIF})
    make_tree(
        first,
        {
            "Both": one,
            "Escape": str(outside / "Zone"),
            "Linked/Dir": str(outside / "Sub"),
            "Dir": None,
        },
    )
    make_tree(
        second,
        {
            "Both": two,
            "Escape": two,
            "Area/Only": two,
            "Area/Alias": "Only",
            "Up": str(second / "Area" / "Only"),
            "Dir": two,
        },
    )
    _tzpath.reset_tzpath([first, second])
    return first, second


ROOT_NAMES = ("ONE", "TWO")
# Which root of two_roots holds the zone file of each key, if any.
FOUND_IN = [
    ("Both", 0),
    ("Area/Only", 1),
    ("Area/Alias", 1),
    ("Up", 1),
    # A directory is no zone file; the next root's file is.
    ("Dir", 1),
    # A link out of its root is passed over.
    ("Escape", 1),
    ("Linked/Dir/Zone", None),
    ("Missing", None),
    ("Area/Only/x", None),
    ("A" * 300, None),
]
found_in = pytest.mark.parametrize(
    ("key", "root"), FOUND_IN, ids=lambda value: str(value)[:20]
)


@found_in
def test_find_tzfile(two_roots: tuple[Path, Path], key: str, root: int | None) -> None:
    expected = None if root is None else os.path.join(two_roots[root], key)
    assert _tzpath.find_tzfile(key) == expected


@pytest.mark.usefixtures("two_roots", "search_route", "clean_caches")
@pytest.mark.parametrize("make", BY_KEY.values(), ids=BY_KEY.keys())
@found_in
def test_zones_by_key_come_from_the_same_root(
    make: Callable[[str], Horavik], key: str, root: int | None
) -> None:
    expected = None if root is None else ROOT_NAMES[root]
    assert abbreviation_by_key(make, key) == expected


def test_dotdot_never_reaches_outside_the_root(tmp_path: Path) -> None:
    make_tree(tmp_path, {"secret": TZIF, "root/Zone": TZIF})
    _tzpath.reset_tzpath([tmp_path / "root"])
    for key in ["../secret", "Zone/../../secret", "./../secret"]:
        with pytest.raises(ValueError, match=re.escape(repr(key))):
            _tzpath.find_tzfile(key)


@pytest.fixture
def linked_root(tmp_path: Path) -> Path:
    """A root whose links stay in it, leave it, or leave and come back."""
    root, outside = tmp_path / "zones", tmp_path / "outside"
    make_tree(outside, {"Planted": named_zone("OUT"), "BackIn": str(root / "Inside")})
    make_tree(
        root,
        {
            "Inside": named_zone("INS"),
            "Area/Relative": "../Inside",
            "Absolute": str(root / "Inside"),
            "LinkedArea": str(root / "Area"),
            "Chain": "Area/Hop",
            "Area/Hop": str(root / "Area" / "Relative"),
            "OutAndBack": str(outside / "BackIn"),
            "Out/Absolute": str(outside / "Planted"),
            "Out/Relative": "../../outside/Planted",
            "Out/Chain": "../Area/Away",
            "Area/Away": "../../outside/Planted",
            "Loop": "Loop",
        },
    )
    _tzpath.reset_tzpath([root])
    return root


# Whether a key reaches the zone file inside the root; openat2 refuses to
# follow an absolute link beneath a root, so those keys take the check by
# name even on its route.
LINKED_KEYS = [
    ("Area/Relative", True),
    ("Absolute", True),
    ("LinkedArea/Relative", True),
    ("Chain", True),
    ("OutAndBack", True),
    ("Out/Absolute", False),
    ("Out/Relative", False),
    ("Out/Chain", False),
    ("Loop", False),
]


@pytest.mark.usefixtures("linked_root", "search_route", "clean_caches")
@pytest.mark.parametrize("make", BY_KEY.values(), ids=BY_KEY.keys())
@pytest.mark.parametrize(("key", "inside"), LINKED_KEYS)
def test_links_count_where_they_land(
    make: Callable[[str], Horavik], key: str, inside: bool
) -> None:
    assert (_tzpath.find_tzfile(key) is not None) == inside
    assert abbreviation_by_key(make, key) == ("INS" if inside else None)


def test_the_search_follows_its_roots_as_they_change(
    tmp_path: Path, search_route: str, monkeypatch: pytest.MonkeyPatch
) -> None:
    # The first root is a link to the directory in use, as a deployment that
    # switches versions has it; the second does not exist yet.
    current, second = tmp_path / "current", tmp_path / "second"
    make_tree(tmp_path, {"v1/Zone": named_zone("ONE"), "current": "v1"})
    _tzpath.reset_tzpath([current, second])

    def found() -> str | None:
        return abbreviation_by_key(Horavik.no_cache, "Zone")

    assert found() == "ONE"
    make_tree(tmp_path, {"v2/Zone": named_zone("TRI"), "next": "v2"})
    os.replace(tmp_path / "next", current)
    assert found() == "TRI"  # the link now leads elsewhere
    (tmp_path / "v2").rename(tmp_path / "old")
    make_tree(tmp_path, {"v2/Zone": named_zone("FOR")})
    assert found() == "FOR"  # another directory under the same name
    shutil.rmtree(tmp_path / "v2")
    assert found() is None
    make_tree(tmp_path, {"second/Zone": named_zone("TWO")})
    assert found() == "TWO"  # a root made after the path was set
    make_tree(tmp_path, {"v2/Zone": named_zone("FIV")})
    assert found() == "FIV"
    _tzpath.reset_tzpath([second, current])
    assert found() == "TWO"
    # Set by hand, the path may be any sequence.
    monkeypatch.setattr(_tzpath, "TZPATH", [str(current)])
    assert found() == "FIV"


UNPRIVILEGED = """
import json, sys
from vantrel.horavik import Horavik, _choravik, _tzpath
_choravik._search_without_openat2(sys.argv[2] == "by name")
_tzpath.reset_tzpath([sys.argv[1]])
seen = {}
for key in sys.argv[3:]:
    try:
        seen[key] = type(Horavik.no_cache(key)).__name__
    except Exception as error:
        seen[key] = f"{type(error).__name__} {getattr(error, 'filename', None)}"
print(json.dumps(seen))
"""


def test_a_file_that_will_not_open_is_an_error_naming_it(
    tmp_path: Path, search_route: str
) -> None:
    # A directory that cannot be searched hides its files, as os.stat finds
    # none there; a file found that cannot be read is an error.
    root = tmp_path / "zones"
    make_tree(root, {"Open/Zone": TZIF, "Locked/Zone": TZIF, "Unreadable": TZIF})
    (root / "Locked").chmod(0)
    (root / "Unreadable").chmod(0)
    command = [sys.executable, "-c", UNPRIVILEGED, str(root), search_route]
    if os.geteuid() == 0:  # without the powers that override file modes
        if shutil.which("setpriv") is None:
            pytest.skip("running as root, without setpriv to give up its powers")
        drop = "-dac_override,-dac_read_search"
        command = ["setpriv", "--inh-caps=-all", f"--bounding-set={drop}", *command]
    keys = ["Open/Zone", "Locked/Zone", "Unreadable"]
    try:
        run = subprocess.run(
            [*command, *keys], capture_output=True, text=True, check=True
        )
    finally:
        (root / "Locked").chmod(0o755)
    assert json.loads(run.stdout) == {
        "Open/Zone": "Horavik",
        "Locked/Zone": "HoravikNotFoundError None",
        "Unreadable": f"PermissionError {root / 'Unreadable'}",
    }


@pytest.mark.skipif(not Path("/proc/self/mem").is_file(), reason="no /proc/self/mem")
def test_a_file_that_will_not_read_is_an_error_naming_it(search_route: str) -> None:
    # A process's memory file opens, and reading its unmapped first page
    # fails.
    _tzpath.reset_tzpath(["/proc/self"])
    with pytest.raises(OSError) as raised:
        Horavik.no_cache("mem")
    assert raised.value.filename == "/proc/self/mem"


BAD_KEYS: list[tuple[object, type[Exception]]] = [
    ("../etc/passwd", ValueError),
    ("/etc/passwd", ValueError),
    ("Europe/../../x", ValueError),
    ("Europe/..", ValueError),
    ("Europe/../UTC", ValueError),
    ("a//b", ValueError),
    ("./UTC", ValueError),
    ("Europe/.", ValueError),
    ("UTC/", ValueError),
    ("a\\b", ValueError),
    ("UTC\0", ValueError),
    ("", ValueError),
    (None, TypeError),
    (b"UTC", TypeError),
    (5, TypeError),
]
CHECKED_BY: dict[str, Callable[[str], object]] = {
    "validate_key": _tzpath.validate_key,
    "find_tzfile": _tzpath.find_tzfile,
    "load_tzdata": _common.load_tzdata,
    **BY_KEY,
}


def refusal(check: Callable[[object], object], key: object) -> tuple[type, str] | None:
    """The class and message of the error ``check`` raises for ``key``, or
    None when the key is accepted (whether or not it names a zone)."""
    try:
        check(key)
    except (TypeError, ValueError) as error:
        return type(error), str(error)
    except HoravikNotFoundError:
        pass
    return None


@pytest.mark.parametrize("check", CHECKED_BY.values(), ids=CHECKED_BY.keys())
@pytest.mark.parametrize(("key", "error"), BAD_KEYS, ids=repr)
def test_bad_keys_are_refused(
    check: Callable[[object], object], key: object, error: type[Exception]
) -> None:
    _tzpath.reset_tzpath(["/"])
    named = repr(key) if error is ValueError else type(key).__name__
    with pytest.raises(error, match=re.escape(named)) as excinfo:
        check(key)
    assert excinfo.type is error
    # Each says what validate_key says.
    assert refusal(check, key) == refusal(_tzpath.validate_key, key)


def test_accepted_keys_stay_below_the_root() -> None:
    root = os.path.join(os.sep, "zones")
    for draw in cases(5, 500):
        with draw:
            # Half the keys leave out the characters refused wherever they
            # are, so that more of them pass and get checked.
            alphabet = draw.choice(["a./\\\0", "a./"])
            size = draw.integer(0, 12)
            key = draw.label("key", "".join(draw.choice(alphabet) for _ in range(size)))
            try:
                _tzpath.validate_key(key)
            except ValueError:
                continue
            joined = os.path.join(root, key)
            assert os.path.normpath(joined) == joined
            assert os.path.commonpath([joined, root]) == root != joined


@pytest.mark.usefixtures("without_tzdata")
def test_the_core_refuses_what_validate_key_refuses(tmp_path: Path) -> None:
    _tzpath.reset_tzpath([tmp_path])
    for draw in cases(6, 500):
        with draw:
            # Characters beyond ASCII, a lone surrogate among them, take the
            # core's other way to the bytes it checks.
            alphabet = draw.choice(["a./\\\0", "a./", "a./\xe9\udcff\ud800"])
            size = draw.integer(0, 8)
            key = draw.label("key", "".join(draw.choice(alphabet) for _ in range(size)))
            expected = refusal(_tzpath.validate_key, key)
            assert refusal(Horavik.no_cache, key) == expected


@pytest.mark.usefixtures("without_tzdata")
def test_available_timezones_lists_tzif_files_on_the_path(tmp_path: Path) -> None:
    first, second, outside = tmp_path / "first", tmp_path / "second", tmp_path / "out"
    make_tree(outside, {"Zone": TZIF})
    make_tree(
        first,
        {
            "Zone_A": TZIF,
            "Sub/Zone_B": Zone([TimeType(0, False, "X")], version=1).to_bytes(),
            "Sub/Deep/Zone_C": Zone([TimeType(0, False, "X")], version=4).to_bytes(),
            "Alias": "Zone_A",
            "Outside": str(outside / "Zone"),
            "Dangling": str(tmp_path / "missing"),
            "zone.tab": b"# not a zone\n",
            "Version5": b"TZif5" + TZIF[5:],
            "VersionX": b"TZifx" + TZIF[5:],
            "Short": b"TZi",
            "Empty": b"",
            "Back\\slash": TZIF,
            "EmptyDir": None,
        },
    )
    make_tree(second, {"Zone_D": TZIF, "Zone_A": b"not TZif"})
    _tzpath.reset_tzpath([first, tmp_path / "absent", second])
    assert horavik.available_timezones() == {
        "Zone_A",
        "Sub/Zone_B",
        "Sub/Deep/Zone_C",
        "Alias",
        "Version5",
        "Zone_D",
    }


# Files that only repeat zones listed already, at the top of a root or in the
# tzdata package's list; they still load by key.
COPIES = ["right/Zone", "right/Area/Zone", "posix/Zone", "localtime", "posixrules"]


def test_available_timezones_leave_out_the_copies(
    tmp_path: Path, monkeypatch: pytest.MonkeyPatch
) -> None:
    # Below the top of a root these names are zones like any other.
    zones = ["Zone", "Factory", "Area/right/Zone", "Area/posixrules", "rightly/Zone"]
    root = tmp_path / "zones"
    make_tree(root, dict.fromkeys([*zones, *COPIES], TZIF))
    # A tzdata package whose list names the copies too.
    package = tmp_path / "tzdata"
    listing = "\n".join(["Packaged/Zone", *COPIES]).encode()
    make_tree(package, {"zones": listing})
    files = importlib.resources.files
    monkeypatch.setattr(
        importlib.resources,
        "files",
        lambda anchor: package if anchor == "tzdata" else files(anchor),
    )
    _tzpath.reset_tzpath([root])
    assert horavik.available_timezones() == {*zones, "Packaged/Zone"}
    for key in COPIES:
        assert horavik.Horavik.no_cache(key).key == key


def test_available_timezones_include_tzdata() -> None:
    pytest.importorskip("tzdata")
    _tzpath.reset_tzpath(())
    keys = horavik.available_timezones()
    assert {"UTC", "Europe/Berlin", "America/Argentina/Buenos_Aires"} <= keys
    for key in keys:
        with _common.load_tzdata(key) as f:
            assert f.read(4) == b"TZif", key


def test_available_timezones_of_the_system() -> None:
    keys = horavik.available_timezones()
    assert {"UTC", "Europe/Berlin", "Factory"} <= keys
    unlisted = [key for key in keys if key.startswith(("right/", "posix/"))]
    assert unlisted == [] and not keys & {"localtime", "posixrules"}
    assert "Europe" not in keys
    directories = [
        key
        for key in keys
        if any(os.path.isdir(os.path.join(root, key)) for root in _tzpath.TZPATH)
    ]
    assert directories == []
