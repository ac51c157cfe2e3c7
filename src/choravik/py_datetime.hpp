// The interpreter's datetime interface. datetime.h defines a per-unit static
// pointer that this module does not use (it keeps its own `datetime_api`).
#pragma once

#include "py_ref.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-variable"
#include <datetime.h>
#pragma GCC diagnostic pop
