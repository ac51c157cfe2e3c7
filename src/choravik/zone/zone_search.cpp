#include "zone/zone_search.hpp"

#include <cerrno>

#include "zone/zone_context.hpp"
#include "zone/key_fault.hpp"
#include "zone/search_roots.hpp"

namespace horavik {
namespace {

// A key's bytes: those it is checked by (UTF-8, lone surrogates passed
// through) and its file name. They are the same for an ASCII key; for
// another, the file name is null when the file system encoding cannot take
// the key, which then names no file on the path, as os.stat refused it.
struct KeyBytes {
  PyRef checked_bytes, name_bytes;
  const char* checked = nullptr;
  size_t checked_size = 0;
  const char* name = nullptr;
  size_t name_size = 0;
};

int read_key(PyObject* key, KeyBytes* out) {
  if (check_key_type(key) < 0) return -1;
  if (PyUnicode_IS_ASCII(key)) {
    out->checked = out->name = static_cast<const char*>(PyUnicode_DATA(key));
    out->checked_size = out->name_size =
        static_cast<size_t>(PyUnicode_GET_LENGTH(key));
    return 0;
  }
  out->checked_bytes = PyRef(PyUnicode_AsEncodedString(key, "utf-8", "surrogatepass"));
  if (!out->checked_bytes) return -1;
  out->checked = PyBytes_AS_STRING(out->checked_bytes.get());
  out->checked_size = static_cast<size_t>(PyBytes_GET_SIZE(out->checked_bytes.get()));
  out->name_bytes = PyRef(PyUnicode_EncodeFSDefault(key));
  if (!out->name_bytes) {
    // Text the file system cannot take names no file; other errors stand.
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) return -1;
    PyErr_Clear();
    return 0;
  }
  out->name = PyBytes_AS_STRING(out->name_bytes.get());
  out->name_size = static_cast<size_t>(PyBytes_GET_SIZE(out->name_bytes.get()));
  return 0;
}

int validated_key(PyObject* key, KeyBytes* out) {
  if (read_key(key, out) < 0) return -1;
  const char* reason = key_fault_reason(key_fault(out->checked, out->checked_size));
  if (reason) {
    PyErr_Format(PyExc_ValueError, "invalid time zone key %R: %s", key, reason);
    return -1;
  }
  return 0;
}

int open_failed(PyObject* root, PyObject* key, int error) {
  PyRef path(zone_file_path(root, key));
  if (!path) return -1;
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path.get());
  return -1;
}

}  // namespace

int check_key_type(PyObject* key) {
  if (PyUnicode_Check(key)) return 0;
  PyRef type_name(PyType_GetName(Py_TYPE(key)));
  if (type_name) {
    PyErr_Format(PyExc_TypeError, "time zone key must be a str, not %U",
                 type_name.get());
  }
  return -1;
}

PyObject* zone_file_path(PyObject* root, PyObject* key) {
  const Py_ssize_t size = PyUnicode_GET_LENGTH(root);
  const bool separator = size && PyUnicode_READ_CHAR(root, size - 1) != '/';
  return PyUnicode_FromFormat(separator ? "%U/%U" : "%U%U", root, key);
}

int find_zone_file(ZoneContext& context, PyObject* key, ZoneFile* file) {
  KeyBytes name;
  if (validated_key(key, &name) < 0) return -1;
  RootsHold roots = search_roots(context, false);
  if (!roots) return -1;
  if (!name.name) return 0;
  // Once the roots were resolved again for a moved one, they are as fresh
  // as they can be for this search.
  bool check_roots = true;
  size_t i = 0;
  while (i < roots.size()) {
    const SearchRoot& root = roots[i];
    if (!root.encoded) {
      ++i;
      continue;
    }
    int fd = -1;
    uint64_t size = 0;
    int error = 0;
    Lookup lookup;
    Py_BEGIN_ALLOW_THREADS
    lookup = open_beneath(root.dir, name.name, name.name_size, check_roots, &fd,
                          &size, &error);
    Py_END_ALLOW_THREADS
    switch (lookup) {
      case Lookup::found:
        file->fd = fd;
        file->size = size;
        file->root = PyRef::borrowed(root.root);
        return 1;
      case Lookup::absent:
        ++i;
        break;
      case Lookup::interrupted:
        if (PyErr_CheckSignals() < 0) return -1;
        break;
      case Lookup::root_moved:
        roots = search_roots(context, true);
        if (!roots) return -1;
        check_roots = false;
        i = 0;
        break;
      case Lookup::failed:
        return open_failed(root.root, key, error);
    }
  }
  return 0;
}

PyObject* module_search_without_openat2(PyObject*, PyObject* disabled) {
  const int flag = PyObject_IsTrue(disabled);
  if (flag < 0) return nullptr;
  const bool before = openat2_disabled();
  set_openat2_disabled(flag);
  return PyBool_FromLong(before);
}

}  // namespace horavik
