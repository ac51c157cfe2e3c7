"""Where zone files are looked for, and which keys may name one.

``TZPATH`` is the tuple of directories searched, in order, for the TZif file
of a key.  It starts as the value of ``HORAVIK_TZPATH`` (entries separated by
``os.pathsep``) or, when that is unset, the usual system locations, and is
replaced by ``reset_tzpath``.

Every key is checked by ``validate_key`` before any file is touched, so that a
key can only ever name a file below one of the roots.
"""

from __future__ import annotations

import errno
import io
import os
import stat

# True only to type checkers; see the package's __init__.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Iterable
    from typing import IO

__all__ = [
    "TZPATH",
    "InvalidTZPathWarning",
    "available_timezones",
    "find_tzfile",
    "reset_tzpath",
    "validate_key",
]

_ENV_VAR = "HORAVIK_TZPATH"

_DEFAULT_TZPATH: tuple[str, ...] = (
    "/usr/share/zoneinfo",
    "/usr/lib/zoneinfo",
    "/usr/share/lib/zoneinfo",
    "/etc/zoneinfo",
)

# The first bytes of every TZif file: the magic and a version byte (NUL for
# version 1; versions after 4 read as 4).
_TZIF_MAGIC = b"TZif"
_TZIF_VERSIONS = frozenset(b"\x0023456789")

# How zone files are opened: without waiting for a FIFO's writer or taking a
# terminal, and not inherited by children.  Windows lacks the POSIX flags,
# and has no FIFOs among its paths to wait for.
_READ_FLAGS: int = (
    os.O_RDONLY
    | getattr(os, "O_NONBLOCK", 0)
    | getattr(os, "O_NOCTTY", 0)
    | getattr(os, "O_CLOEXEC", 0)
    | getattr(os, "O_BINARY", 0)
)

# Files of a zone directory that are not zones of their own, and so are left
# out of the list, though they load by key like any file: the right/ and
# posix/ trees repeat the database (with leap seconds, or without), localtime
# is the machine's zone, and posixrules the rules that older C libraries give
# a TZ string without dates.
_UNLISTED_TREES = ("right/", "posix/")
_UNLISTED_KEYS = frozenset({"localtime", "posixrules"})

# Any absolute directory serves to check where a key's join lands.
_PROBE_ROOT = os.path.join(os.sep, "horavik-root")

TZPATH: tuple[str, ...] = ()


class InvalidTZPathWarning(RuntimeWarning):
    """An entry of HORAVIK_TZPATH was not an absolute path and was ignored."""


def validate_key(key: object) -> str:
    """Return ``key`` if it is a safe zone key, else raise.

    A key is a "/"-separated relative path of plain components: no empty,
    "." or ".." component, no NUL byte and no backslash, and it must stay
    inside whatever root it is joined to.
    """
    if not isinstance(key, str):
        raise TypeError(f"time zone key must be a str, not {type(key).__name__}")
    reason = _key_fault(key)
    if reason is not None:
        raise ValueError(f"invalid time zone key {key!r}: {reason}")
    return key


def _key_fault(key: str) -> str | None:
    if not key:
        return "it is empty"
    if "\0" in key:
        return "it contains a NUL character"
    if "\\" in key:
        return "it contains a backslash"
    if key.startswith(("/", os.sep)) or os.path.isabs(key):
        return "it is an absolute path"
    if any(part in ("", ".", "..") for part in key.split("/")):
        return 'it has an empty, "." or ".." component'
    joined = os.path.normpath(os.path.join(_PROBE_ROOT, key))
    if not joined.startswith(_PROBE_ROOT + os.sep):
        return "it resolves outside the zone directory"
    return None


def _is_valid_key(key: str) -> bool:
    return _key_fault(key) is None


def _is_listed(key: str) -> bool:
    """Whether ``key``, a valid key, names a zone of its own."""
    return key not in _UNLISTED_KEYS and not key.startswith(_UNLISTED_TREES)


def _path_from_env() -> tuple[str, ...]:
    raw = os.environ.get(_ENV_VAR)
    if raw is None:
        return _DEFAULT_TZPATH
    # Set but empty means an empty path, not the default.
    kept: list[str] = []
    for entry in raw.split(os.pathsep):
        if os.path.isabs(entry):
            kept.append(entry)
        elif entry:
            import warnings

            warnings.warn(
                f"ignoring relative entry {entry!r} in {_ENV_VAR}",
                InvalidTZPathWarning,
                stacklevel=3,
            )
    return tuple(kept)


def reset_tzpath(to: Iterable[str | os.PathLike[str]] | None = None) -> None:
    """Set TZPATH to the absolute paths ``to``, or back to the environment.

    With ``to`` None the path is read again from HORAVIK_TZPATH, or is the
    system default when that is unset.  ``to`` is a sequence of paths: a
    single str or bytes is refused, and so is a relative entry, in which case
    TZPATH is left as it was.
    """
    global TZPATH
    if to is None:
        TZPATH = _path_from_env()
        return
    if isinstance(to, (str, bytes)):
        raise TypeError(
            f"reset_tzpath() takes a sequence of paths, not a single path: {to!r}"
        )
    try:
        entries = [os.fspath(entry) for entry in to]
    except TypeError:
        raise TypeError(
            f"reset_tzpath() takes a sequence of str or os.PathLike, got {to!r}"
        ) from None
    for entry in entries:
        if not isinstance(entry, str):
            raise TypeError(f"zone search path entries must be str, not {entry!r}")
        if not os.path.isabs(entry):
            raise ValueError(f"zone search path entries must be absolute: {entry!r}")
    TZPATH = tuple(entries)


def _is_inside(path: str, real_root: str) -> bool:
    """Whether ``path``, with every link resolved, lies below ``real_root``."""
    try:
        return os.path.commonpath([os.path.realpath(path), real_root]) == real_root
    except ValueError:  # different drives, on systems that have them
        return False


def find_tzfile(key: str) -> str | None:
    """The path of the first regular file named by ``key`` under TZPATH.

    A file reached through a link that leaves its root does not count.
    """
    validate_key(key)
    for root in TZPATH:
        path = os.path.join(root, key)
        if os.path.isfile(path) and _is_inside(path, os.path.realpath(root)):
            return path
    return None


def _open_regular(path: str) -> int:
    """A descriptor for reading ``path``, which must be a regular file.

    The open does not wait: a FIFO with no writer would block a plain open
    for ever, and a device may do anything, so either is refused with an
    OSError once the descriptor shows what the path is (through any link).
    """
    fd = os.open(path, _READ_FLAGS)
    try:
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            raise OSError(errno.EINVAL, "not a regular file", path)
    except BaseException:
        os.close(fd)
        raise
    return fd


def _open_regular_stream(path: str) -> IO[bytes]:
    """``path``, a regular file, opened for reading bytes (see
    ``_open_regular``)."""
    fd = _open_regular(path)
    # In two steps, so that the descriptor has one owner at each: os.fdopen
    # closes it itself when it fails after its raw file took it, and a
    # second close would report EBADF for the MemoryError, or close a
    # descriptor another thread has just been given.
    try:
        raw = io.FileIO(fd, "rb")
    except BaseException:
        os.close(fd)
        raise
    try:
        return io.BufferedReader(raw)
    except BaseException:
        raw.close()
        raise


def _starts_like_tzif(path: str) -> bool:
    try:
        fd = _open_regular(path)
    except OSError:
        return False
    try:
        head = os.read(fd, 5)
    except OSError:
        return False
    finally:
        os.close(fd)
    return len(head) == 5 and head[:4] == _TZIF_MAGIC and head[4] in _TZIF_VERSIONS


def _keys_under(root: str) -> set[str]:
    keys: set[str] = set()
    real_root = os.path.realpath(root)
    # os.walk passes over directories it cannot list and does not descend
    # into linked directories.
    for dirpath, dirnames, filenames in os.walk(root):
        if dirpath == root:  # the copies are not worth a walk
            dirnames[:] = [name for name in dirnames if _is_listed(name + "/")]
        for name in filenames:
            path = os.path.join(dirpath, name)
            key = os.path.relpath(path, root).replace(os.sep, "/")
            if (
                _is_valid_key(key)
                and _is_listed(key)
                and _is_inside(path, real_root)
                and _starts_like_tzif(path)
            ):
                keys.add(key)
    return keys


def _tzdata_keys() -> set[str]:
    """The keys listed by the tzdata package, or none when it is missing."""
    # Imported here, not at the top: importlib.resources costs the package's
    # import several times what the rest of it does, and only this fallback
    # needs it.
    import importlib.resources

    try:
        listing = importlib.resources.files("tzdata").joinpath("zones")
        text = listing.read_text(encoding="utf-8")
    except (ImportError, OSError, ValueError):
        return set()
    keys = (line.strip() for line in text.splitlines())
    return {key for key in keys if _is_valid_key(key) and _is_listed(key)}


def available_timezones() -> set[str]:
    """Every key that names a zone: a TZif file on TZPATH or in the tzdata
    package.

    The copies of the database in the right/ and posix/ trees of a root, and
    its localtime and posixrules files, are left out: each only repeats a
    zone listed already.  Their keys still load by name.
    """
    keys = _tzdata_keys()
    for root in TZPATH:
        keys |= _keys_under(root)
    return keys


reset_tzpath()
