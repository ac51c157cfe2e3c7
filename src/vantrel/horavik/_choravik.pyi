from collections.abc import Callable

# The classes are defined in the package's stub, under their public names.
from . import AmbiguousTimeError as AmbiguousTimeError
from . import Horavik as Horavik
from . import NonExistentTimeError as NonExistentTimeError
from . import RuleDate as RuleDate
from . import Transition as Transition
from . import ZoneRule as ZoneRule
from . import ZoneState as ZoneState

# For the tests: makes every search judge paths by name, as where openat2
# is missing (True), or lets it use openat2 again; returns the last setting.
def _search_without_openat2(disabled: bool, /) -> bool: ...

# The machine's zone, kept in ``holder`` ([seen TZ, zone, refresh]) and
# checked against TZ at each call; see _local_zone.
def _local_zone_getter(holder: list[object], /) -> Callable[[], Horavik]: ...
