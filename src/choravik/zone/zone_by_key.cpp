// Building a fresh zone for a key through the companion modules, without any
// cache.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "module/state.hpp"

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

// With `not_tzif_file` the file the key names, which holds something other
// than zone data.
PyObject* not_found(PyObject* common, PyObject* key,
                    PyObject* not_tzif_file = nullptr) {
  PyRef error(PyObject_GetAttrString(common, "HoravikNotFoundError"));
  if (!error) return nullptr;
  if (not_tzif_file) {
    PyErr_Format(error.get(),
                 "No time zone found with key %R (%S is not a TZif file)", key,
                 not_tzif_file);
  } else {
    PyErr_Format(error.get(), "No time zone found with key %R", key);
  }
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

// The zone file at `path` as a binary file object. The search found a
// regular file, but the path may name something else by now (a FIFO renamed
// over it would block a plain open forever), so the file is opened without
// blocking and what was opened must be a regular file.
PyObject* open_zone_file(PyObject* open, PyObject* common, PyObject* path,
                         PyObject* key) {
  PyObject* encoded = nullptr;
  if (!PyUnicode_FSConverter(path, &encoded)) return nullptr;
  PyRef path_bytes(encoded);
  const char* name = PyBytes_AS_STRING(encoded);
  int fd;
  int open_errno = 0;
  bool regular = false;
  do {
    Py_BEGIN_ALLOW_THREADS
    fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    open_errno = errno;
    if (fd >= 0) {
      struct stat info;
      regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
      if (regular) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    }
    Py_END_ALLOW_THREADS
  } while (fd < 0 && open_errno == EINTR && PyErr_CheckSignals() == 0);
  if (fd < 0) {
    if (open_errno == EINTR) return nullptr;  // a signal handler raised
    errno = open_errno;
    return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
  }
  if (!regular) {
    ::close(fd);
    return not_found(common, key);
  }
  PyObject* file_obj = PyObject_CallFunction(open, "is", fd, "rb");
  if (!file_obj) ::close(fd);
  return file_obj;
}

}  // namespace

PyObject* new_zone_from_key(PyTypeObject* cls, PyObject* key) {
  if (!module_state_ready()) return nullptr;
  // The companions run Python code, during which the last module object may
  // be freed; the build keeps its own references.
  PyRef find_tzfile = PyRef::borrowed(find_tzfile_func);
  PyRef common = PyRef::borrowed(common_module);
  PyRef open = PyRef::borrowed(open_func);
  PyRef path(PyObject_CallOneArg(find_tzfile.get(), key));
  if (!path) return nullptr;
  PyRef file_obj(path.get() == Py_None
                     ? PyObject_CallMethod(common.get(), "load_tzdata", "O", key)
                     : open_zone_file(open.get(), common.get(), path.get(), key));
  if (!file_obj) return nullptr;

  StagedZone staging;
  const int loaded = load_zone_data(staging.get(), file_obj.get());
  if (loaded < 0) {
    close_quietly(file_obj.get());
    return load_failed(common.get(), key, path.get(), file_obj.get(),
                       loaded == load_not_tzif);
  }
  PyRef closed(PyObject_CallMethod(file_obj.get(), "close", nullptr));
  if (!closed) return nullptr;
  return new_zone_from_tables(cls, staging.get(), key);
}

}  // namespace horavik
