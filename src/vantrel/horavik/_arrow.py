"""The results of the array conversions of Arrow data.

A conversion of an Arrow timestamp array or stream returns one of these
objects: the converted chunks live in memory of the extension's own, and
any consumer of the Arrow PyCapsule interface (``pyarrow.array``,
``pyarrow.chunked_array``, DuckDB, polars...) takes them without a copy.
"""

from __future__ import annotations

from collections.abc import Callable
from typing import Any

_Export = Callable[..., Any]


class ArrowStreamResult:
    """Converted Arrow chunks, offered as an Arrow array stream."""

    __slots__ = ("_export_stream", "length", "type")

    def __init__(self, export_stream: _Export, arrow_type: str, length: int) -> None:
        self._export_stream = export_stream
        self.type = arrow_type
        self.length = length

    def __arrow_c_stream__(self, requested_schema: object = None) -> object:
        return self._export_stream(requested_schema)

    def __len__(self) -> int:
        return self.length

    def __repr__(self) -> str:
        return f"<{type(self).__name__} of {self.length} {self.type}>"


class ArrowArrayResult(ArrowStreamResult):
    """One converted Arrow array, offered as an array and as a stream."""

    __slots__ = ("_export_array",)

    def __init__(
        self,
        export_array: _Export,
        export_stream: _Export,
        arrow_type: str,
        length: int,
    ) -> None:
        super().__init__(export_stream, arrow_type, length)
        self._export_array = export_array

    def __arrow_c_array__(
        self, requested_schema: object = None
    ) -> tuple[object, object]:
        pair: tuple[object, object] = self._export_array(requested_schema)
        return pair


def result(
    export_array: _Export | None, export_stream: _Export, arrow_type: str, length: int
) -> ArrowStreamResult:
    """The result object of a conversion (called by the extension)."""
    if export_array is None:
        return ArrowStreamResult(export_stream, arrow_type, length)
    return ArrowArrayResult(export_array, export_stream, arrow_type, length)
