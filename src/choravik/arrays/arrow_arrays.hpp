// Arrow timestamp arrays and streams in, through the Arrow PyCapsule
// interface (__arrow_c_array__, __arrow_c_stream__), with no Arrow library.
#pragma once

#include "arrays/array_conversion.hpp"

namespace horavik {

// 1 when `obj` exports Arrow data (`*stream` telling how), 0 when not, -1
// with an error when the lookup raised.
int arrow_source(PyObject* obj, bool* stream);

// Converts every chunk of the Arrow input `obj`; the result exports the
// converted chunks. `unit` is the caller's explicit unit, or null.
PyObject* convert_arrow(PyObject* self, PyObject* obj, bool stream,
                        Conversion conversion, const Unit* unit, const char* method,
                        const char* name);

}  // namespace horavik
