// Finding the zone file of a key on the search path, in place of
// _tzpath.find_tzfile: the same keys refused with the same errors, the same
// files found, and the file opened beneath its root on the way.
#pragma once

#include <unistd.h>

#include <cstdint>

#include "py_ref.hpp"
#include "zone/zone_context.hpp"

namespace horavik {

// A zone file found: its open descriptor, closed with the record unless
// taken, and the root it lies beneath.
struct ZoneFile {
  ZoneFile() = default;
  ZoneFile(const ZoneFile&) = delete;
  ZoneFile& operator=(const ZoneFile&) = delete;
  ~ZoneFile() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd = -1;
  uint64_t size = 0;  // by fstat when it was opened
  PyRef root;         // the root's entry in TZPATH
};

// 0 for a str key, or -1 with the TypeError that every constructor raises
// for any other object, before a cache or the search path sees it.
int check_key_type(PyObject* key);

// 1 with `file` filled, 0 when no root holds a zone file for the key, or -1
// with an error set: the TypeError or ValueError of _tzpath.validate_key for
// a key it refuses, an OSError naming the file for one that would not open.
int find_zone_file(ZoneContext& context, PyObject* key, ZoneFile* file);

// os.path.join(root, key), the path that messages name.
PyObject* zone_file_path(PyObject* root, PyObject* key);

}  // namespace horavik
