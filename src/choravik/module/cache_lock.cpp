// A reentrant lock over the interpreter's thread lock. Its owner and depth
// change only while the interpreter lock is held.
#include "module/cache_lock.hpp"

#include <pthread.h>

namespace horavik {
namespace {

PyThread_type_lock lock = nullptr;
unsigned long owner = 0;
unsigned depth = 0;

// A child of fork() has only the forking thread: a lock that another thread
// held at the fork would never be released in the child.
void reset_in_child() {
  if (depth == 0 || owner == PyThread_get_thread_ident()) return;
  // The old lock stays held by a thread that no longer exists.
  PyThread_type_lock fresh = PyThread_allocate_lock();
  if (!fresh) return;
  lock = fresh;
  owner = 0;
  depth = 0;
}

}  // namespace

int cache_lock_init() {
  if (lock) return 0;
  lock = PyThread_allocate_lock();
  if (!lock) {
    PyErr_NoMemory();
    return -1;
  }
  pthread_atfork(nullptr, nullptr, reset_in_child);
  return 0;
}

CacheLockHold::CacheLockHold() {
  const unsigned long me = PyThread_get_thread_ident();
  if (depth > 0 && owner == me) {
    ++depth;
    return;
  }
  if (!PyThread_acquire_lock(lock, NOWAIT_LOCK)) {
    Py_BEGIN_ALLOW_THREADS
    PyThread_acquire_lock(lock, WAIT_LOCK);
    Py_END_ALLOW_THREADS
  }
  owner = me;
  depth = 1;
}

CacheLockHold::~CacheLockHold() {
  if (--depth == 0) {
    owner = 0;
    PyThread_release_lock(lock);
  }
}

}  // namespace horavik
