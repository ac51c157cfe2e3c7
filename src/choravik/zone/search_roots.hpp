// The roots of one value of _tzpath.TZPATH, resolved once and shared by
// the searches that use them.
//
// TZPATH is read on every search; while it is the same tuple the roots
// resolved for it serve again, and they are resolved afresh when it is
// another object or when a search finds that a root's path now names
// another directory (or names one where there was none). Everything here
// runs with the GIL held, which is what keeps the counts and the cached
// resolution consistent; a search releases the GIL only around its system
// calls, while its hold keeps the roots it uses alive.
#pragma once

#include "py_ref.hpp"
#include "zone/open_beneath.hpp"
#include "zone/zone_context.hpp"

namespace horavik {

struct SearchRoot {
  PyObject* root;     // owned str: the entry as written, for messages
  PyObject* encoded;  // owned bytes of its file name; null when none can be
  RootDir dir;        // its path points into `encoded`
};

struct SearchRoots;

// A counted hold on one resolution of the roots.
class RootsHold {
 public:
  RootsHold() = default;
  explicit RootsHold(SearchRoots* held) noexcept : held_(held) {}
  RootsHold(RootsHold&& other) noexcept;
  RootsHold& operator=(RootsHold&& other) noexcept;
  RootsHold(const RootsHold&) = delete;
  RootsHold& operator=(const RootsHold&) = delete;
  ~RootsHold();

  explicit operator bool() const noexcept { return held_ != nullptr; }
  size_t size() const noexcept;
  const SearchRoot& operator[](size_t i) const noexcept;

 private:
  SearchRoots* held_ = nullptr;
};

// The roots of TZPATH as it is now; with `again`, resolved afresh even when
// TZPATH is the object last seen. Empty, with an error set, on failure.
RootsHold search_roots(ZoneContext& context, bool again);

}  // namespace horavik
