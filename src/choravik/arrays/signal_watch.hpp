// A long array pass without the interpreter lock, and what stops it: a
// signal, which only the main thread of the main interpreter takes.
#pragma once

#include "query/array_passes.hpp"

namespace horavik {

// Releases the interpreter lock for a pass over `count` items when that is
// long enough to be worth it, and takes it back on leaving scope. Its
// checkpoint takes the lock back only to take a signal: on the main thread
// of the main interpreter, once a Ctrl-C arrived or a while has passed (for
// the other signals); on any other thread the pass never stops, since no
// other thread takes signals.
class UnlockedPass {
 public:
  explicit UnlockedPass(size_t count);
  UnlockedPass(const UnlockedPass&) = delete;
  UnlockedPass& operator=(const UnlockedPass&) = delete;
  ~UnlockedPass();

  // Whether the pass stops before it begins, with the error set: a signal
  // that came first.
  bool interrupted() const { return interrupted_; }
  Checkpoint checkpoint() { return watching_ ? Checkpoint{go_on, this} : Checkpoint{}; }

 private:
  static bool go_on(void* context);

  PyThreadState* released_ = nullptr;
  bool watching_ = false;  // the main thread's long pass
  bool hooked_ = false;    // SIGINT goes through our handler
  bool interrupted_ = false;
  int64_t next_check_ns_ = 0;
};

// Runs `pass(checkpoint)`, a pass over `count` items, as an UnlockedPass.
template <class Pass>
PassStop without_lock(size_t count, Pass pass) {
  UnlockedPass unlocked(count);
  if (unlocked.interrupted()) return {PassStop::interrupted, 0};
  return pass(unlocked.checkpoint());
}

}  // namespace horavik
