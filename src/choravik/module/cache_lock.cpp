#include "module/cache_lock.hpp"

#include <pthread.h>

namespace horavik {
namespace {

// Every interpreter's lock, so that a child of fork() can mend them all.
// The list changes rarely (an interpreter loads or drops the extension), so
// one process mutex guards it; fork() holds it across, so that the child
// finds the list whole.
pthread_mutex_t registry_mutex = PTHREAD_MUTEX_INITIALIZER;
CacheLock* registered = nullptr;
pthread_once_t handlers_once = PTHREAD_ONCE_INIT;

void before_fork() { pthread_mutex_lock(&registry_mutex); }
void after_fork_in_parent() { pthread_mutex_unlock(&registry_mutex); }

// A child of fork() has only the forking thread. Any other thread that held
// a lock, or had taken its thread lock while waiting and not yet recorded
// itself as the owner, is gone, and would never release it: every lock the
// forking thread does not own itself is replaced by a fresh one. The old
// one is left as it is; freeing a lock that is held is not safe.
void after_fork_in_child() {
  const unsigned long me = PyThread_get_thread_ident();
  for (CacheLock* lock = registered; lock; lock = lock->next_registered) {
    if (lock->depth > 0 && lock->owner == me) continue;
    PyThread_type_lock fresh = PyThread_allocate_lock();
    if (!fresh) continue;  // no memory in the child: the lock stays as it was
    lock->lock = fresh;
    lock->owner = 0;
    lock->depth = 0;
  }
  pthread_mutex_unlock(&registry_mutex);
}

void install_handlers() {
  pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
}

}  // namespace

int cache_lock_init(CacheLock& lock) {
  pthread_once(&handlers_once, install_handlers);
  lock = CacheLock{};
  lock.lock = PyThread_allocate_lock();
  if (!lock.lock) {
    PyErr_NoMemory();
    return -1;
  }
  pthread_mutex_lock(&registry_mutex);
  lock.next_registered = registered;
  registered = &lock;
  pthread_mutex_unlock(&registry_mutex);
  return 0;
}

void cache_lock_free(CacheLock& lock) {
  if (!lock.lock) return;
  pthread_mutex_lock(&registry_mutex);
  CacheLock** link = &registered;
  while (*link && *link != &lock) link = &(*link)->next_registered;
  if (*link) *link = lock.next_registered;
  pthread_mutex_unlock(&registry_mutex);
  PyThread_free_lock(lock.lock);
  lock = CacheLock{};
}

CacheLockHold::CacheLockHold(CacheLock& lock) : lock_(lock) {
  const unsigned long me = PyThread_get_thread_ident();
  if (lock_.depth > 0 && lock_.owner == me) {
    ++lock_.depth;
    return;
  }
  if (!PyThread_acquire_lock(lock_.lock, NOWAIT_LOCK)) {
    Py_BEGIN_ALLOW_THREADS
    PyThread_acquire_lock(lock_.lock, WAIT_LOCK);
    Py_END_ALLOW_THREADS
  }
  lock_.owner = me;
  lock_.depth = 1;
}

CacheLockHold::~CacheLockHold() {
  if (--lock_.depth == 0) {
    lock_.owner = 0;
    PyThread_release_lock(lock_.lock);
  }
}

}  // namespace horavik
