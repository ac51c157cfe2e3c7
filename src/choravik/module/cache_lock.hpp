// The lock that makes each change of the zone caches one step for other
// threads.
//
// The weak caches are WeakValueDictionary objects, whose methods are Python
// code: between the read and the store of a setdefault another thread can
// run, and two threads that both missed would both store. Every read that
// may lead to a store, and every removal, runs under this lock. It is held
// only across cache calls, never while a zone is built, and it is reentrant,
// since key comparisons and weak-reference callbacks may construct zones
// themselves.
#pragma once

#include "py_ref.hpp"

namespace horavik {

// 0 once the lock exists, -1 with an error set.
int cache_lock_init();

// Holds the cache lock for its scope. Waiting for another thread lets go of
// the interpreter lock, so the holder can finish.
class CacheLockHold {
 public:
  CacheLockHold();
  ~CacheLockHold();
  CacheLockHold(const CacheLockHold&) = delete;
  CacheLockHold& operator=(const CacheLockHold&) = delete;
};

}  // namespace horavik
