// Building a fresh zone for a key, without any cache: its file found on the
// search path, else the tzdata package's file through the companion.
#include <cerrno>

#include "zone/zone_record.hpp"
#include "zone/file_bytes.hpp"
#include "zone/zone_search.hpp"

namespace horavik {
namespace {

// Closes a file object on a failure path; the failure in flight is kept and
// whatever close gives back is discarded.
void close_quietly(PyObject* file_obj) {
  PendingError pending;
  PyObject* result = PyObject_CallMethod(file_obj, "close", nullptr);
  if (result) {
    Py_DECREF(result);
  } else {
    PyErr_Clear();
  }
}

// A key whose file holds something other than zone data names no zone.
// The error carries the key, as the companion's own does.
PyObject* not_found(PyObject* common, PyObject* key, PyObject* not_tzif_file) {
  PyRef error_type(PyObject_GetAttrString(common, "HoravikNotFoundError"));
  if (!error_type) return nullptr;
  PyRef message(PyUnicode_FromFormat(
      "No time zone found with key %R (%S is not a TZif file)", key, not_tzif_file));
  if (!message) return nullptr;
  PyRef args(PyTuple_Pack(1, message.get()));
  if (!args) return nullptr;
  PyRef kwargs(Py_BuildValue("{sO}", "key", key));
  if (!kwargs) return nullptr;
  PyRef error(PyObject_Call(error_type.get(), args.get(), kwargs.get()));
  if (!error) return nullptr;
  PyErr_SetObject(error_type.get(), error.get());
  return nullptr;
}

// What a zone is read from, for a message: the path the search found, else
// the name of the tzdata package's file.
PyRef source_of(PyObject* path, PyObject* file_obj) {
  if (path != Py_None) return PyRef::borrowed(path);
  PyRef name(PyObject_GetAttrString(file_obj, "name"));
  if (name && PyUnicode_Check(name.get())) return name;
  PyErr_Clear();
  return PyRef(PyUnicode_FromString("the tzdata package's file"));
}

// A failed load in terms of the key: data without the TZif magic is some
// other file, so the key names no zone; any other ValueError is kept as the
// cause of one that names the key and the file. Other errors pass unchanged.
PyObject* load_failed(PyObject* common, PyObject* key, PyObject* path,
                      PyObject* file_obj, bool not_tzif) {
  if (!PyErr_ExceptionMatches(PyExc_ValueError)) return nullptr;
  PyRef cause(PyErr_GetRaisedException());
  PyRef source = source_of(path, file_obj);
  if (!source) return nullptr;
  if (not_tzif) return not_found(common, key, source.get());
  PyRef message(PyUnicode_FromFormat("cannot load the zone %R from %S: %S", key,
                                     source.get(), cause.get()));
  if (!message) return nullptr;
  PyRef error(PyObject_CallOneArg(PyExc_ValueError, message.get()));
  if (!error) return nullptr;
  PyException_SetCause(error.get(), cause.release());
  PyErr_SetRaisedException(error.release());
  return nullptr;
}

// The zone from a file object: one of the tzdata package, or the zone
// file wrapped for a replaced load_data. `path` names it, or is None.
PyObject* zone_from_file_object(ZoneContext& context, PyTypeObject* cls,
                                PyObject* common, PyObject* key, PyObject* path,
                                PyObject* file_obj) {
  StagedZone staging(context);
  const int loaded = load_zone_data(staging.get(), file_obj);
  if (loaded < 0) {
    close_quietly(file_obj);
    return load_failed(common, key, path, file_obj, loaded == load_not_tzif);
  }
  PyRef closed(PyObject_CallMethod(file_obj, "close", nullptr));
  if (!closed) return nullptr;
  return new_zone_from_tables(cls, staging.get(), key);
}

// The bytes of the zone file of `key`, read to its end with the GIL
// released; a failed read names the file.
int read_zone_file(const ZoneFile& file, PyObject* key, FileBytes* bytes) {
  while (true) {
    FileBytes::Step step;
    int error = 0;
    Py_BEGIN_ALLOW_THREADS
    step = bytes->read_all(file.fd, file.size, &error);
    Py_END_ALLOW_THREADS
    switch (step) {
      case FileBytes::Step::done:
        return 0;
      case FileBytes::Step::interrupted:
        if (PyErr_CheckSignals() < 0) return -1;
        break;
      case FileBytes::Step::no_memory:
        PyErr_NoMemory();
        return -1;
      case FileBytes::Step::failed: {
        PyRef path(zone_file_path(file.root.get(), key));
        if (!path) return -1;
        errno = error;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.get());
        return -1;
      }
    }
  }
}

// The zone in the file the search found. The package's own load_data is
// not called, as its result would only be taken apart again: the bytes go
// straight to the reader. A replaced one is called with a file object.
PyObject* zone_from_found_file(ZoneContext& context, PyTypeObject* cls,
                               PyObject* common, PyObject* open, PyObject* key,
                               ZoneFile& file) {
  PyRef loader(PyObject_GetAttrString(common, "load_data"));
  if (!loader) return nullptr;
  if (loader.get() != context.own_load_data) {
    PyRef path(zone_file_path(file.root.get(), key));
    if (!path) return nullptr;
    // closefd=False: the descriptor stays this scope's to close, whichever
    // step of io.open fails.
    PyRef file_obj(PyObject_CallFunction(open, "isiOOOO", file.fd, "rb", -1, Py_None,
                                         Py_None, Py_None, Py_False));
    if (!file_obj) return nullptr;
    return zone_from_file_object(context, cls, common, key, path.get(),
                                 file_obj.get());
  }
  FileBytes bytes;
  if (read_zone_file(file, key, &bytes) < 0) return nullptr;
  file.close();
  // Other threads ran while the file was read; the last module object may
  // have gone with one of them.
  if (!context.ready()) return nullptr;
  StagedZone staging(context);
  const int loaded = load_zone_bytes(staging.get(), bytes.data(), bytes.size());
  if (loaded < 0) {
    PyRef path(zone_file_path(file.root.get(), key));
    if (!path) return nullptr;
    return load_failed(common, key, path.get(), nullptr, loaded == load_not_tzif);
  }
  return new_zone_from_tables(cls, staging.get(), key);
}

}  // namespace

PyObject* new_zone_from_key(ZoneContext& context, PyTypeObject* cls, PyObject* key) {
  if (!context.ready()) return nullptr;
  // The companions run Python code, during which the last module object may
  // be freed; the build keeps its own references.
  PyRef common = PyRef::borrowed(context.common_module);
  PyRef open = PyRef::borrowed(context.open_func);
  ZoneFile file;
  const int found = find_zone_file(context, key, &file);
  if (found < 0) return nullptr;
  if (found) {
    return zone_from_found_file(context, cls, common.get(), open.get(), key, file);
  }
  PyRef file_obj(call_method_one_arg(common.get(), "load_tzdata", key));
  if (!file_obj) return nullptr;
  return zone_from_file_object(context, cls, common.get(), key, Py_None,
                               file_obj.get());
}

}  // namespace horavik
