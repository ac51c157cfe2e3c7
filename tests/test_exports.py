"""The shared object exports its entry point and five routines, nothing else."""

from __future__ import annotations

import ctypes
import shutil
import subprocess

import pytest

from vantrel.horavik import _choravik

EXPORTED = {
    "PyInit__choravik",
    "calendarrule_year_to_timestamp",
    "dayrule_year_to_timestamp",
    "calendarrule_new",
    "strong_cache_node_free",
    "strong_cache_free",
}


def test_documented_routines_resolve() -> None:
    library = ctypes.PyDLL(_choravik.__file__)
    for name in EXPORTED:
        assert getattr(library, name) is not None


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm is not installed")
def test_nothing_else_is_exported() -> None:
    listing = subprocess.run(
        ["nm", "-D", "--defined-only", _choravik.__file__],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    # Lines are "address type name"; text and data symbols are exports.
    defined = {
        fields[2].split("@")[0]
        for fields in (line.split() for line in listing.splitlines())
        if len(fields) == 3 and fields[1] in "TtDdBbRrVvWw"
    }
    assert defined == EXPORTED


@pytest.mark.skipif(shutil.which("readelf") is None, reason="readelf is not installed")
def test_the_extension_needs_the_c_library_alone() -> None:
    # No C++ runtime: a wheel then carries no libstdc++ requirement, and its
    # manylinux tag is set by the C library's symbols alone.
    dynamic = subprocess.run(
        ["readelf", "-d", _choravik.__file__],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    needed = [
        line.rsplit("[", 1)[1].rstrip("]")
        for line in dynamic.splitlines()
        if "(NEEDED)" in line
    ]
    # A sanitizer build links its runtimes besides.
    sanitizers = ("libasan.", "libubsan.")
    assert [name for name in needed if not name.startswith(sanitizers)] == ["libc.so.6"]
