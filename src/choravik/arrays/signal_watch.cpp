// Taking a signal during a pass without the interpreter lock, without
// taking the lock back until one has come.
//
// The interpreter's own note of a pending signal is not public, and taking
// the lock back only to look costs a whole switch interval whenever another
// thread runs Python. So while a long pass runs on the main thread, SIGINT
// goes first to a handler of ours that sets a flag and hands on to the
// handler that was there (the interpreter's), and the pass looks at the
// flag. Other signals with Python handlers are taken every
// `other_signals_interval_ns`.
#include "arrays/signal_watch.hpp"

#include <signal.h>
#include <time.h>

#include <atomic>

#include "py_ref.hpp"

namespace horavik {
namespace {

// Arrays this long are converted with the interpreter lock released.
constexpr size_t release_threshold = size_t{1} << 14;
// A pass this short ends within a few milliseconds: a signal waits for it.
constexpr size_t watch_threshold = size_t{1} << 18;
// Taking the lock back costs up to a switch interval (5 ms by default)
// beside a busy thread: a twentieth of this at most.
constexpr int64_t other_signals_interval_ns = 100'000'000;

static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool> sigint_arrived{false};
// The handler ours hands on to; written only while ours is not installed.
struct sigaction handed_on {};

void note_sigint(int signal_number, siginfo_t* info, void* context) {
  sigint_arrived.store(true, std::memory_order_relaxed);
  if (handed_on.sa_flags & SA_SIGINFO) {
    handed_on.sa_sigaction(signal_number, info, context);
  } else {
    handed_on.sa_handler(signal_number);
  }
}

bool is_ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) && action.sa_sigaction == note_sigint;
}

// Puts ours before the SIGINT handler there is, if that is a function;
// false when none was put (SIGINT then stops the process or does nothing).
bool watch_sigint() {
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) != 0 || is_ours(current)) return false;
  if (!(current.sa_flags & SA_SIGINFO) &&
      (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)) {
    return false;
  }
  handed_on = current;
  sigint_arrived.store(false, std::memory_order_relaxed);
  struct sigaction ours = current;
  ours.sa_flags |= SA_SIGINFO;
  ours.sa_sigaction = note_sigint;
  return sigaction(SIGINT, &ours, nullptr) == 0;
}

// Puts the handler back, unless another has replaced ours meanwhile.
void unwatch_sigint() {
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) == 0 && is_ours(current)) {
    sigaction(SIGINT, &handed_on, nullptr);
  }
}

int64_t now_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The interpreter's main thread, from the threading module once: 0 until
// then.
std::atomic<unsigned long> main_thread_ident{0};

// 1 on the main thread of the main interpreter, 0 elsewhere, -1 with an
// error set (a KeyboardInterrupt that came meanwhile, say).
int on_main_thread() {
  if (PyInterpreterState_Get() != PyInterpreterState_Main()) return 0;
  unsigned long main = main_thread_ident.load(std::memory_order_relaxed);
  if (main == 0) {
    PyRef threading(PyImport_ImportModule("threading"));
    if (!threading) return -1;
    PyRef thread(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
    if (!thread) return -1;
    PyRef ident(PyObject_GetAttrString(thread.get(), "ident"));
    if (!ident) return -1;
    main = PyLong_AsUnsignedLong(ident.get());
    if (PyErr_Occurred()) return -1;
    main_thread_ident.store(main, std::memory_order_relaxed);
  }
  return PyThread_get_thread_ident() == main;
}

}  // namespace

UnlockedPass::UnlockedPass(size_t count) {
  if (count < release_threshold) return;
  const int main = count >= watch_threshold ? on_main_thread() : 0;
  if (main) {
    if (main > 0) hooked_ = watch_sigint();
    // A signal that came just before the pass stops it before it begins.
    if (main < 0 || PyErr_CheckSignals() != 0) {
      interrupted_ = true;
      return;
    }
    watching_ = true;
    next_check_ns_ = now_ns() + other_signals_interval_ns;
  }
  released_ = PyEval_SaveThread();
}

UnlockedPass::~UnlockedPass() {
  if (released_) PyEval_RestoreThread(released_);
  if (hooked_) unwatch_sigint();
}

bool UnlockedPass::go_on(void* context) {
  auto* pass = static_cast<UnlockedPass*>(context);
  if (!sigint_arrived.load(std::memory_order_relaxed) && now_ns() < pass->next_check_ns_) {
    return true;
  }
  sigint_arrived.store(false, std::memory_order_relaxed);
  PyEval_RestoreThread(pass->released_);
  const bool go_on = PyErr_CheckSignals() == 0;
  pass->released_ = PyEval_SaveThread();
  pass->next_check_ns_ = now_ns() + other_signals_interval_ns;
  return go_on;
}

}  // namespace horavik
