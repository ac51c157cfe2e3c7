#include "zone/open_beneath.hpp"
#include "zone/openat2_support.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace horavik {
namespace {

// Without waiting for a FIFO's writer or taking a terminal, and not
// inherited by children.
constexpr int read_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::atomic<bool> openat2_missing{!HORAVIK_OPENAT2};
std::atomic<bool> openat2_off{false};

// The descriptor when it is a regular file's; closed otherwise, as a FIFO,
// a device or a directory holds no zone.
Lookup take_regular(int opened, int* fd, uint64_t* size) {
  struct stat info;
  if (fstat(opened, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(opened);
    return Lookup::absent;
  }
  // Reads block again, as a file object's would. The open set no other
  // status flag than O_NONBLOCK, so one call clears it.
  fcntl(opened, F_SETFL, 0);
  *fd = opened;
  *size = static_cast<uint64_t>(info.st_size);
  return Lookup::found;
}

// os.path.join(root, key); false when the result is too long for any system
// call to take, which the lookups by name always reported as ENAMETOOLONG.
bool join_path(const RootDir& root, const char* key, size_t key_size,
               char (&out)[PATH_MAX]) {
  const bool separator = root.path_size && root.path[root.path_size - 1] != '/';
  const size_t size = root.path_size + separator + key_size;
  if (size >= PATH_MAX) return false;
  std::memcpy(out, root.path, root.path_size);
  if (separator) out[root.path_size] = '/';
  std::memcpy(out + root.path_size + separator, key, key_size + 1);
  return true;
}

// Whether `path`, every link resolved, lies at or below the resolved root.
bool resolves_inside(const char* root, const char* path) {
  char real_root[PATH_MAX];
  char real_path[PATH_MAX];
  if (!realpath(root, real_root) || !realpath(path, real_path)) return false;
  const size_t size = std::strlen(real_root);
  if (std::strncmp(real_path, real_root, size) != 0) return false;
  return real_root[size - 1] == '/' || real_path[size] == '/' ||
         real_path[size] == '\0';
}

// The check by name: a regular file whose resolved path stays in the root.
Lookup open_by_name(const RootDir& root, const char* path, int* fd,
                    uint64_t* size, int* error) {
  struct stat info;
  if (stat(path, &info) != 0) {
    return errno == EINTR ? Lookup::interrupted : Lookup::absent;
  }
  if (!S_ISREG(info.st_mode) || !resolves_inside(root.path, path)) {
    return Lookup::absent;
  }
  const int opened = open(path, read_flags);
  if (opened < 0) {
    if (errno == EINTR) return Lookup::interrupted;
    *error = errno;
    return Lookup::failed;
  }
  return take_regular(opened, fd, size);
}

#if HORAVIK_OPENAT2

long openat2_call(int dir_fd, const char* path, uint64_t flags) {
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_BENEATH;
  return syscall(__NR_openat2, dir_fd, path, &how, sizeof how);
}

// After an error that may only mean the call itself is refused (by a
// seccomp filter, or a kernel that knows it in part), whether openat2
// opens the root itself.
bool openat2_works(int dir_fd) {
  const long probe = openat2_call(dir_fd, ".", O_PATH | O_CLOEXEC);
  if (probe >= 0) {
    close(static_cast<int>(probe));
    return true;
  }
  return errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG;
}

enum class RootState : uint8_t { same, moved, missing, interrupted };

RootState confirm_root(const RootDir& root) {
  struct stat info;
  const int stat_result = stat(root.path, &info);
  if (stat_result != 0 && errno == EINTR) return RootState::interrupted;
  if (stat_result != 0 || !S_ISDIR(info.st_mode)) {
    return root.fd < 0 ? RootState::missing : RootState::moved;
  }
  if (root.fd < 0 || info.st_dev != root.device || info.st_ino != root.inode) {
    return RootState::moved;
  }
  return RootState::same;
}

Lookup open_by_kernel(const RootDir& root, const char* key, const char* path,
                      int* fd, uint64_t* size, int* error) {
  const long opened = openat2_call(root.fd, key, read_flags);
  if (opened >= 0) return take_regular(static_cast<int>(opened), fd, size);
  switch (errno) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return Lookup::absent;
    case EINTR:
      return Lookup::interrupted;
    case ENOSYS:
    case EPERM:
    case EINVAL:
    case E2BIG:
      if (!openat2_works(root.fd)) openat2_missing.store(true);
      break;
    default:
      break;
  }
  // A link the kernel would not follow here (EXDEV, ELOOP) may still land
  // inside the root, and a real error (EACCES) is reported as before only
  // for a file the check by name accepts: that check decides.
  return open_by_name(root, path, fd, size, error);
}

#endif

}  // namespace

void open_root_dir(RootDir* root) {
  root->fd = -1;
#if HORAVIK_OPENAT2
  if (!beneath_by_openat2()) return;
  int opened;
  do {
    opened = open(root->path, O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return;
  struct stat info;
  if (fstat(opened, &info) != 0) {
    close(opened);
    return;
  }
  root->fd = opened;
  root->device = static_cast<uint64_t>(info.st_dev);
  root->inode = static_cast<uint64_t>(info.st_ino);
#endif
}

void close_root_dir(RootDir* root) {
  if (root->fd >= 0) close(root->fd);
  root->fd = -1;
}

Lookup open_beneath(const RootDir& root, const char* key, size_t key_size,
                    [[maybe_unused]] bool check_root, int* fd, uint64_t* size,
                    int* error) {
  char path[PATH_MAX];
  if (!join_path(root, key, key_size, path)) return Lookup::absent;
#if HORAVIK_OPENAT2
  if (beneath_by_openat2()) {
    if (check_root) {
      switch (confirm_root(root)) {
        case RootState::same:
          break;
        case RootState::moved:
          return Lookup::root_moved;
        case RootState::missing:
          return Lookup::absent;
        case RootState::interrupted:
          return Lookup::interrupted;
      }
    }
    // Without a descriptor (a root the call could not hold open) the check
    // by name still serves.
    if (root.fd >= 0) return open_by_kernel(root, key, path, fd, size, error);
  }
#endif
  return open_by_name(root, path, fd, size, error);
}

bool beneath_by_openat2() {
  return !openat2_missing.load(std::memory_order_relaxed) &&
         !openat2_off.load(std::memory_order_relaxed);
}

void set_openat2_disabled(bool disabled) { openat2_off.store(disabled); }

bool openat2_disabled() { return openat2_off.load(); }

}  // namespace horavik
