#include "zone/search_roots.hpp"

#include <cstring>
#include <utility>


struct horavik::SearchRoots {
  size_t holds;       // one for the cache, one for each search using it
  PyObject* tzpath;   // owned: the TZPATH object the roots were read from
  size_t count;
  SearchRoot* roots;  // PyMem array of `count`
};

namespace horavik {
namespace {

SearchRoots* hold(SearchRoots* roots) {
  ++roots->holds;
  return roots;
}

void release(SearchRoots* roots) {
  if (!roots || --roots->holds) return;
  for (size_t i = 0; i < roots->count; ++i) {
    SearchRoot& root = roots->roots[i];
    close_root_dir(&root.dir);
    Py_XDECREF(root.root);
    Py_XDECREF(root.encoded);
  }
  PyMem_Free(roots->roots);
  Py_XDECREF(roots->tzpath);
  PyMem_Free(roots);
}

// The entry's str and its file name. An entry that os.stat would refuse (a
// NUL inside, or characters the file system encoding cannot take) names no
// file, as before: it is kept without a name and passed over.
int read_root(PyObject* entry, SearchRoot* root) {
  PyObject* path = PyOS_FSPath(entry);
  if (!path) return -1;
  root->root = path;
  if (!PyUnicode_Check(path)) {
    PyErr_Format(PyExc_TypeError, "zone search path entries must be str, not %R",
                 path);
    return -1;
  }
  PyObject* encoded = PyUnicode_EncodeFSDefault(path);
  if (!encoded) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError)) return -1;
    PyErr_Clear();
    return 0;
  }
  const char* name = PyBytes_AS_STRING(encoded);
  const auto size = static_cast<size_t>(PyBytes_GET_SIZE(encoded));
  if (std::memchr(name, '\0', size)) {
    Py_DECREF(encoded);
    return 0;
  }
  root->encoded = encoded;
  root->dir.path = name;
  root->dir.path_size = size;
  return 0;
}

// Roots read from `tzpath` and opened; cached when they can serve again:
// TZPATH a tuple (a list could change under the same identity) of absolute
// roots (a relative one depends on the working directory of the moment).
RootsHold resolve(ZoneContext& context, PyObject* tzpath) {
  PyRef entries(PySequence_Tuple(tzpath));
  if (!entries) return RootsHold();
  const auto count = static_cast<size_t>(PyTuple_GET_SIZE(entries.get()));
  auto* made = static_cast<SearchRoots*>(PyMem_Calloc(1, sizeof(SearchRoots)));
  if (!made) {
    PyErr_NoMemory();
    return RootsHold();
  }
  made->holds = 1;
  made->tzpath = Py_NewRef(tzpath);
  RootsHold held(made);
  made->roots =
      static_cast<SearchRoot*>(PyMem_Malloc((count ? count : 1) * sizeof(SearchRoot)));
  if (!made->roots) {
    PyErr_NoMemory();
    return RootsHold();
  }
  for (size_t i = 0; i < count; ++i) made->roots[i] = SearchRoot{};
  made->count = count;
  bool reusable = PyTuple_CheckExact(tzpath);
  for (size_t i = 0; i < count; ++i) {
    SearchRoot& root = made->roots[i];
    if (read_root(PyTuple_GET_ITEM(entries.get(), i), &root) < 0) return RootsHold();
    if (root.encoded && root.dir.path[0] != '/') reusable = false;
  }
  Py_BEGIN_ALLOW_THREADS
  for (size_t i = 0; i < count; ++i) {
    if (made->roots[i].encoded) open_root_dir(&made->roots[i].dir);
  }
  Py_END_ALLOW_THREADS
  // The last module object may have gone meanwhile; nothing would drop a
  // cache made after that.
  if (reusable && context.loaded()) {
    release(std::exchange(context.cached_roots, hold(made)));
  }
  return held;
}

}  // namespace

RootsHold::RootsHold(RootsHold&& other) noexcept
    : held_(std::exchange(other.held_, nullptr)) {}

RootsHold& RootsHold::operator=(RootsHold&& other) noexcept {
  if (this != &other) {
    release(std::exchange(held_, std::exchange(other.held_, nullptr)));
  }
  return *this;
}

RootsHold::~RootsHold() { release(held_); }

size_t RootsHold::size() const noexcept { return held_->count; }

const SearchRoot& RootsHold::operator[](size_t i) const noexcept {
  return held_->roots[i];
}

RootsHold search_roots(ZoneContext& context, bool again) {
  // A search that released the GIL may come back after the last module
  // object, and with it the companion, went.
  if (!context.ready()) return RootsHold();
  PyRef tzpath(PyObject_GetAttr(context.tzpath_module, context.tzpath_name));
  if (!tzpath) return RootsHold();
  SearchRoots* cached = context.cached_roots;
  if (!again && cached && cached->tzpath == tzpath.get()) {
    return RootsHold(hold(cached));
  }
  return resolve(context, tzpath.get());
}

void forget_search_roots(ZoneContext& context) {
  release(std::exchange(context.cached_roots, nullptr));
}

}  // namespace horavik
