// The life of a zone context: its companions go with the last module object
// of the interpreter, the rest with the extension's state.
#include "zone/zone_context.hpp"

namespace horavik {

void unload_zone_context(ZoneContext& context) {
  forget_search_roots(context);
  forget_recent_deltas(context);
  Py_CLEAR(context.tzpath_module);
  Py_CLEAR(context.common_module);
  Py_CLEAR(context.own_load_data);
  Py_CLEAR(context.open_func);
  Py_CLEAR(context.delta_cache);
}

void clear_zone_context(ZoneContext& context) {
  unload_zone_context(context);
  Py_CLEAR(context.tzpath_name);
  Py_CLEAR(context.read_name);
  Py_CLEAR(context.fspath_name);
  Py_CLEAR(context.ambiguous_time_error);
  Py_CLEAR(context.nonexistent_time_error);
}

}  // namespace horavik
