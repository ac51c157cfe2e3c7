"""The zone search path, key validation and zone listing of vantrel.horavik."""

from __future__ import annotations

import importlib.resources
import json
import os
import re
import subprocess
import sys
from collections.abc import Callable, Iterator
from pathlib import Path

import pytest
from seeded import cases
from tzif_writer import TimeType, Zone

import vantrel.horavik as horavik
from vantrel.horavik import _common, _tzpath

SYSTEM_DEFAULT = (
    "/usr/share/zoneinfo",
    "/usr/lib/zoneinfo",
    "/usr/share/lib/zoneinfo",
    "/etc/zoneinfo",
)
TZIF = Zone([TimeType(0, False, "UTC")], (), "UTC0").to_bytes()


@pytest.fixture(autouse=True)
def restore_tzpath() -> Iterator[None]:
    saved = _tzpath.TZPATH
    yield
    _tzpath.reset_tzpath(saved)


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
    make_tree(outside, {"Zone": TZIF, "Sub/Zone": TZIF})
    make_tree(
        first,
        {
            "Both": TZIF,
            "Escape": str(outside / "Zone"),
            "Linked/Dir": str(outside / "Sub"),
            "Dir": None,
        },
    )
    make_tree(
        second,
        {
            "Both": TZIF,
            "Escape": TZIF,
            "Area/Only": TZIF,
            "Area/Alias": "Only",
            "Up": str(second / "Area" / "Only"),
            "Dir": TZIF,
        },
    )
    _tzpath.reset_tzpath([first, second])
    return first, second


@pytest.mark.parametrize(
    ("key", "root"),
    [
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
    ],
    ids=lambda value: str(value)[:20],
)
def test_find_tzfile(two_roots: tuple[Path, Path], key: str, root: int | None) -> None:
    expected = None if root is None else os.path.join(two_roots[root], key)
    assert _tzpath.find_tzfile(key) == expected


def test_dotdot_never_reaches_outside_the_root(tmp_path: Path) -> None:
    make_tree(tmp_path, {"secret": TZIF, "root/Zone": TZIF})
    _tzpath.reset_tzpath([tmp_path / "root"])
    for key in ["../secret", "Zone/../../secret", "./../secret"]:
        with pytest.raises(ValueError, match=re.escape(repr(key))):
            _tzpath.find_tzfile(key)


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
}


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
