// The lock that makes each change of an interpreter's zone caches one step
// for other threads.
//
// The weak caches are WeakValueDictionary objects, whose methods are Python
// code: between the read and the store of a setdefault another thread can
// run, and two threads that both missed would both store. Every read that
// may lead to a store, and every removal, runs under this lock. It is held
// only across cache calls, never while a zone is built, and it is reentrant,
// since key comparisons and weak-reference callbacks may construct zones
// themselves. Each interpreter has its own, in the extension's state.
#pragma once

#include "py_ref.hpp"

namespace horavik {

// A reentrant lock over the interpreter's thread lock. Its owner and depth
// change only while the interpreter's lock is held.
struct CacheLock {
  PyThread_type_lock lock;
  unsigned long owner;
  unsigned depth;
  CacheLock* next_registered;  // the process's list, for fork()
};

// 0 once the lock exists and is listed for fork(), -1 with an error set.
int cache_lock_init(CacheLock& lock);
// Takes the lock off the list and frees it.
void cache_lock_free(CacheLock& lock);

// Holds the cache lock for its scope. Waiting for another thread lets go of
// the interpreter lock, so the holder can finish.
class CacheLockHold {
 public:
  explicit CacheLockHold(CacheLock& lock);
  ~CacheLockHold();
  CacheLockHold(const CacheLockHold&) = delete;
  CacheLockHold& operator=(const CacheLockHold&) = delete;

 private:
  CacheLock& lock_;
};

}  // namespace horavik
