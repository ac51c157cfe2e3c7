// Opening a zone file beneath a search root so that neither the key nor a
// symbolic link met on the way leads outside the root; free of the
// interpreter.
//
// On Linux the kernel checks every step of the walk (openat2 with
// RESOLVE_BENEATH). Elsewhere, where openat2 is missing, and for the links
// the kernel will not follow beneath a root though they land inside it
// (absolute ones), the path is judged by name as it always was: it must
// name a regular file whose resolved path lies below the root's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace horavik {

// A search root as the lookups beneath it see it.
struct RootDir {
  const char* path = nullptr;  // NUL-terminated and free of NULs, as written
  size_t path_size = 0;
  int fd = -1;  // the directory, held for the lookups; -1 when there was none
  uint64_t device = 0, inode = 0;  // of that directory
};

// Opens the directory `root->path` names into `root`, whose fd stays -1
// when there is none. Makes no system call while openat2 is not in use.
void open_root_dir(RootDir* root);
void close_root_dir(RootDir* root);

enum class Lookup : uint8_t {
  found,        // *fd reads a regular file, of *size bytes by fstat
  absent,       // no zone file for the key beneath this root
  root_moved,   // the root's path names another directory than root.fd now
  interrupted,  // a signal arrived: call again once its handlers have run
  failed,       // the file is there but would not open: *error says why
};

// Looks for `key`, a valid key (NUL-terminated), beneath `root`. With
// `check_root` it first confirms that the root's path still names the
// directory held, so that a root replaced or created since it was opened
// is seen; the check costs one stat, and a caller that has just opened the
// root again leaves it out.
Lookup open_beneath(const RootDir& root, const char* key, size_t key_size,
                    bool check_root, int* fd, uint64_t* size, int* error);

// Whether lookups go through openat2: not once it proved missing (an old
// kernel, or a sandbox that refuses it), nor while a test has turned it off
// to reach the other route.
bool beneath_by_openat2();
void set_openat2_disabled(bool disabled);
bool openat2_disabled();

}  // namespace horavik
