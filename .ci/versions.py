"""Print, on one line, the interpreter and every distribution installed in
the running environment, so that a drift between two CI runs is read at a
glance."""

import importlib.metadata
import platform

installed = sorted(
    {
        f"{dist.metadata['Name']}=={dist.version}"
        for dist in importlib.metadata.distributions()
        if dist.metadata["Name"]
    },
    key=str.lower,
)
print(f"versions: Python {platform.python_version()};", " ".join(installed))
