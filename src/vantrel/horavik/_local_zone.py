"""The zone the machine is set to, found as the C library finds it.

The sources, in order:

* ``TZ``: empty means UTC; ``:KEY`` or ``KEY`` a zone by key; an absolute
  path (``:/path`` too) a TZif file, known by its key when it, or a link of
  the chain from it, lies in a zone root (``right/Europe/Rome`` is a key of
  its own, ``posix/Europe/Rome`` is ``Europe/Rome``), and read exactly as
  an unset ``TZ`` reads it when it is ``/etc/localtime``; anything else a
  POSIX TZ string such as ``EST5EDT,M3.2.0,M11.1.0``.  A ``TZ`` that
  names nothing readable is an error.
* ``/etc/localtime`` as a symbolic link: the key is the target's path
  relative to a zone root (a root of TZPATH, or else a directory named
  ``zoneinfo`` on the way, as on NixOS and macOS), each link of a chain
  tried in turn.
* ``/etc/localtime`` as a copy: the name that ``/etc/timezone``,
  ``/etc/sysconfig/clock`` or ``/etc/conf.d/clock`` gives, when it is a
  valid key that a zone root holds with the copy's data; else, with a
  ``LocalZoneWarning`` naming the file, the zone on TZPATH with the same
  data, the canonical name first, or the copy itself, with no key.
* ``/etc/localtime`` broken (empty, truncated, not TZif, a directory, a
  link to one, a dangling link or a loop of links): UTC, as the C library
  reads it, with a ``LocalZoneWarning`` that names the file and its fault.
* no ``/etc/localtime``: UTC.

The answer is kept until ``reset_local_zone()``, except that a change of
``TZ`` is seen at the next call.
"""

from __future__ import annotations

import errno
import os
import stat

from ._choravik import Horavik, _local_zone_getter
from ._common import HoravikNotFoundError

# True only to type checkers; see the package's __init__.
TYPE_CHECKING = False
if TYPE_CHECKING:
    from collections.abc import Callable, Iterator

__all__ = ["LocalZoneWarning", "local_zone", "local_zone_key", "reset_local_zone"]


class LocalZoneWarning(UserWarning):
    """The machine's zone could be read only in part: a configured name that
    is no valid key, that no zone root holds or whose zone's data is not
    the machine's, a link into a root that is not searched, or a broken
    /etc/localtime, read as UTC."""


LocalZoneWarning.__module__ = "vantrel.horavik"  # its public name


# What local_zone() keeps: the TZ value it found the zone under (bytes, or
# None for an unset TZ), the zone (None until found), and what finds it.
_holder: list[object] = [None, None, None]


def local_zone_key() -> str | None:
    """The IANA name of the machine's zone, or None when it has none."""
    return local_zone().key


def reset_local_zone() -> None:
    """Forget the machine's zone, so that the next call finds it again."""
    _holder[1] = None


def _refresh(setting: bytes | None) -> Horavik:
    """The zone for the TZ value ``setting``, kept for the next calls."""
    zone = detect(None if setting is None else os.fsdecode(setting))
    # The zone goes last: a thread that reads the holder in between finds no
    # zone and looks for itself, rather than the old zone under the new TZ.
    _holder[1] = None
    _holder[0] = setting
    _holder[1] = zone
    return zone


_holder[2] = _refresh
# The core checks TZ and hands out the kept zone itself: a Python function
# would cost a kept answer more than twice a cache hit of Horavik(key).
local_zone: Callable[[], Horavik] = _local_zone_getter(_holder)
"""The zone the machine is set to, as a Horavik whose key is its IANA
name wherever one can be found (None for a TZ rule or a file outside
the zone roots). The answer is kept until reset_local_zone(), except
that a change of TZ is seen at the next call."""


def detect(tz: str | None, etc: str = "/etc") -> Horavik:
    """The machine's zone for the TZ value ``tz`` (None: unset), with the
    system's configuration read from ``etc`` rather than /etc (for tests)."""
    if tz is not None:
        return _from_tz(tz, etc)
    return _from_etc(etc, strict=False)


def _utc() -> Horavik:
    try:
        return Horavik("UTC")
    except (HoravikNotFoundError, OSError, ValueError):
        # No zone files at all: the rule is all there is to UTC.
        return Horavik.from_tz_string("UTC0", key="UTC")


def _from_tz(tz: str, etc: str) -> Horavik:
    if tz in ("", ":"):
        return _utc()
    name = tz.removeprefix(":")
    if os.path.isabs(name):
        if os.path.normpath(name) == os.path.join(etc, "localtime"):
            # Set to save the C library a stat call: the same file, read the
            # same way as with TZ unset, but a fault in it is TZ's.
            return _from_etc(etc, strict=True)
        return _from_path(name)
    try:
        return Horavik(name)
    except (HoravikNotFoundError, ValueError):
        pass
    try:
        return Horavik.from_tz_string(name)
    except ValueError as error:
        # The rule's fault is the cause: the key's is only that none matched.
        raise ValueError(
            f"TZ={tz!r} is no zone key, zone file or TZ rule ({error}){_hint(name)}"
        ) from error


def _hint(name: str) -> str:
    """ "; did you mean ..." for a TZ value that misspells a key, else ""."""
    from ._catalogue import close_keys

    try:
        keys = close_keys(name.strip())
    except (OSError, ValueError):
        return ""
    return f"; did you mean {keys[0]!r}?" if keys else ""


def _from_path(path: str) -> Horavik:
    """The zone in the file ``path``: by key when the file, or a link of the
    chain from it, lies in a zone root and holds what the key loads; else
    read from the file and labelled with the key its place gives."""
    from ._tzpath import _open_regular_stream

    place = _key_of_path(path)
    for candidate in (path, *_link_chain(path)):
        key = _key_of_path(candidate)
        if key is not None and _same_file(path, key):
            return Horavik(key)
    # A FIFO or a directory is an OSError, without a wait.
    with _open_regular_stream(path) as stream:
        try:
            return Horavik.from_file(stream, key=place)
        except ValueError as error:
            raise ValueError(f"{path} holds no zone data: {error}") from None


def _same_file(path: str, key: str) -> bool:
    from ._tzpath import find_tzfile

    try:
        found = find_tzfile(key)
    except ValueError:
        return False
    if found is None:
        return False
    try:
        return os.path.samefile(found, path) or _read(found) == _read(path)
    except OSError:
        return False


def _read(path: str) -> bytes:
    from ._tzpath import _open_regular_stream

    with _open_regular_stream(path) as stream:
        return stream.read()


# The copy of the database beside the zones that holds the same zones by
# other names; right/ holds other data (its clocks count leap seconds), and
# so zones of keys of their own.
_COPY_TREES = ("posix/",)


def _key_within(path: str, root: str) -> str | None:
    root = os.path.normpath(root)
    path = os.path.normpath(path)
    if not path.startswith(root.rstrip(os.sep) + os.sep):
        return None
    key = os.path.relpath(path, root).replace(os.sep, "/")
    for tree in _COPY_TREES:
        key = key.removeprefix(tree)
    from ._tzpath import _is_valid_key

    return key if key and _is_valid_key(key) else None


def _key_of_path(path: str) -> str | None:
    """The key of a zone file at ``path``: its place below a root of TZPATH
    (as given, or with the root's links resolved), else below the last
    directory named zoneinfo on its way."""
    from . import _tzpath

    for root in _tzpath.TZPATH:
        for candidate in (root, os.path.realpath(root)):
            key = _key_within(path, candidate)
            if key is not None:
                return key
    head, found, _ = path.rpartition(f"{os.sep}zoneinfo{os.sep}")
    if found:
        return _key_within(path, head + os.sep + "zoneinfo")
    return None


def _link_chain(path: str) -> Iterator[str]:
    """Each target of the chain of symbolic links from ``path``, made
    absolute and normalised, up to the first that is no link (or missing)."""
    seen = set()
    while os.path.islink(path) and path not in seen:
        seen.add(path)
        target = os.readlink(path)
        path = os.path.normpath(os.path.join(os.path.dirname(path), target))
        yield path


def _from_etc(etc: str, strict: bool) -> Horavik:
    """The zone of ``etc``'s localtime and configuration files. A broken
    localtime is UTC with a warning, as the C library reads it, unless
    ``strict`` (TZ names the file), when it is the error."""
    localtime = os.path.join(etc, "localtime")
    if not os.path.lexists(localtime):
        if strict:
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), localtime)
        return _utc()
    named = None
    for target in _link_chain(localtime):
        key = _key_of_path(target)
        if key is None:
            continue
        try:
            return Horavik(key)
        except (HoravikNotFoundError, ValueError, OSError):
            named = named or key
    try:
        data = _read(localtime)
        unnamed = _labelled(data, None)
    except (OSError, ValueError) as error:
        if strict:
            raise
        _warn(
            f"{localtime} {_fault(localtime, error)}; using UTC, as the C library does"
        )
        return _utc()
    if named is not None:
        # A link into a root that TZPATH does not search: the file, by the
        # name its place gives it.
        _warn(
            f"the machine's zone is {named!r}, which no zone root holds;"
            f" reading {localtime} under that name"
        )
        return _labelled(data, named)
    for source, name in _configured_names(etc):
        fault = _configured_fault(name, data)
        if fault is None:
            return Horavik(name)
        _warn(
            f"{source} names the zone {name!r}, which {fault}; the zone is the one"
            f" whose data {localtime} holds"
        )
    match = _matching_key(data)
    return unnamed if match is None else Horavik(match)


def _fault(localtime: str, error: Exception) -> str:
    """What is wrong with the file ``localtime``, which failed to read or
    load with ``error``."""
    if isinstance(error, ValueError):
        return f"holds no zone data ({error})"
    try:
        info = os.stat(localtime)
    except OSError as failure:
        if failure.errno == errno.ELOOP:
            return "is a link in a loop of links"
        if failure.errno == errno.ENOENT:
            return f"is a link to {os.path.realpath(localtime)!r}, which is missing"
        return f"cannot be read ({failure.strerror})"
    if stat.S_ISDIR(info.st_mode):
        return "is a directory, not a zone file"
    return f"cannot be read ({error})"


def _configured_fault(name: str, data: bytes) -> str | None:
    """Why the configured ``name`` is not the zone whose data is ``data``,
    or None when it is."""
    from ._tzpath import _key_fault

    fault = _key_fault(name)
    if fault is not None:
        return f"is no valid key ({fault})"
    try:
        zone = Horavik(name)
    except (HoravikNotFoundError, ValueError, OSError):
        return "no zone root holds"
    return None if _agrees(zone, data) else "holds other data"


def _warn(message: str) -> None:
    import warnings

    # Up from here: _from_etc, detect, _refresh, and then the caller of
    # local_zone(), which is the core's and has no frame.
    warnings.warn(message, LocalZoneWarning, stacklevel=4)


def _labelled(data: bytes, key: str | None) -> Horavik:
    import io

    return Horavik.from_file(io.BytesIO(data), key=key)


def _configured_names(etc: str) -> Iterator[tuple[str, str]]:
    """The zone names of the distributions' configuration files, each with
    its file, in order: /etc/timezone (Debian), then ZONE= of
    /etc/sysconfig/clock (older Red Hat) and /etc/conf.d/clock (Gentoo,
    which also writes TIMEZONE=)."""
    source = os.path.join(etc, "timezone")
    for line in _lines(source):
        name = line.split("#", 1)[0].strip()
        if name:
            yield source, name
            break
    for path in ("sysconfig/clock", "conf.d/clock"):
        source = os.path.join(etc, path)
        for line in _lines(source):
            variable, equals, value = line.strip().partition("=")
            if equals and variable.strip() in ("ZONE", "TIMEZONE"):
                name = value.split("#", 1)[0].strip().strip("\"'")
                if name:
                    yield source, name
                    break


def _lines(path: str) -> list[str]:
    try:
        with open(path, encoding="utf-8", errors="replace") as stream:
            return stream.read(1 << 16).splitlines()
    except (OSError, ValueError):
        return []


def _agrees(zone: Horavik, data: bytes) -> bool:
    """Whether ``data``, the copy's bytes, is the data of ``zone``."""
    from ._common import load_data

    key = zone.key
    if key is None:
        return False
    from ._tzpath import find_tzfile

    path = find_tzfile(key)
    if path is None:
        return False
    try:
        theirs = _read(path)
    except OSError:
        return False
    if theirs == data:
        return True
    import io

    try:
        return load_data(io.BytesIO(theirs)) == load_data(io.BytesIO(data))
    except ValueError:
        return False


def _matching_key(data: bytes) -> str | None:
    """The key on TZPATH whose file holds ``data``: a canonical name first,
    then the shortest, then the first in order."""
    from . import _tzpath

    matches: list[str] = []
    for root in _tzpath.TZPATH:
        matches += _keys_holding(root, data)
        if matches:
            break
    if not matches:
        return None
    try:
        from ._catalogue import canonical_key

        canonical = {key for key in matches if canonical_key(key) == key}
    except (KeyError, ValueError, OSError):
        canonical = set()
    return min(matches, key=lambda key: (key not in canonical, len(key), key))


def _keys_holding(root: str, data: bytes) -> list[str]:
    from ._tzpath import _is_listed, _is_valid_key

    keys = []
    for dirpath, dirnames, filenames in os.walk(root):
        if dirpath == root:  # the copies of the database hold nothing new
            dirnames[:] = [name for name in dirnames if _is_listed(name + "/")]
        for name in filenames:
            path = os.path.join(dirpath, name)
            key = os.path.relpath(path, root).replace(os.sep, "/")
            if not (_is_valid_key(key) and _is_listed(key)):
                continue
            try:
                if os.path.getsize(path) == len(data) and _read(path) == data:
                    keys.append(key)
            except OSError:
                continue
    return keys
