// The strong cache: a doubly linked list of the base class's most recently
// used zones, at most strong_cache_capacity nodes, most recent first.
//
// A node is always taken out of the list before its references are released,
// since releasing a zone can run weak-reference callbacks, and so other code.
// Key comparisons can run code too (keys that are not plain str), which may
// change the list; such searches compare against a snapshot that holds its
// own references, and find the live node again afterwards by identity.
#include <array>

#include "module/state.hpp"

void strong_cache_node_free(StrongCacheNode* node) {
  Py_XDECREF(node->key);
  Py_XDECREF(node->zone);
  PyMem_Free(node);
}

void strong_cache_free(StrongCacheNode* node) {
  while (node) {
    StrongCacheNode* next = node->next;
    strong_cache_node_free(node);
    node = next;
  }
}

namespace horavik {
namespace {

void unlink(StrongCacheNode*& strong_cache, StrongCacheNode* node) {
  if (node->prev) {
    node->prev->next = node->next;
  } else {
    strong_cache = node->next;
  }
  if (node->next) node->next->prev = node->prev;
  node->next = nullptr;
  node->prev = nullptr;
}

void push_front(StrongCacheNode*& strong_cache, StrongCacheNode* node) {
  node->prev = nullptr;
  node->next = strong_cache;
  if (strong_cache) strong_cache->prev = node;
  strong_cache = node;
}

void move_to_front(StrongCacheNode*& strong_cache, StrongCacheNode* node) {
  if (node == strong_cache) return;
  unlink(strong_cache, node);
  push_front(strong_cache, node);
}

// A comparison of two exact str objects runs no code of ours or the user's.
bool comparison_is_inert(PyObject* a, PyObject* b) {
  return PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b);
}

// The live node holding exactly these objects, if it is still listed.
StrongCacheNode* find_live_node(StrongCacheNode* strong_cache, PyObject* key,
                                PyObject* zone) {
  for (StrongCacheNode* node = strong_cache; node; node = node->next) {
    if (node->key == key && node->zone == zone) return node;
  }
  return nullptr;
}

// The keys and zones of the nodes from `from` on, held so that they stay
// alive while comparisons run code that may change the list.
struct Snapshot {
  explicit Snapshot(StrongCacheNode* from) {
    for (StrongCacheNode* node = from; node && count < strong_cache_capacity;
         node = node->next, ++count) {
      keys[count] = PyRef::borrowed(node->key);
      zones[count] = PyRef::borrowed(node->zone);
    }
  }
  std::array<PyRef, strong_cache_capacity> keys;
  std::array<PyRef, strong_cache_capacity> zones;
  size_t count = 0;
};

struct Match {
  int status;  // 1 found, 0 not found, -1 error
  PyRef key;   // the matching node's key and zone, kept alive by the match
  PyRef zone;
};

// The comparisons of a snapshot search, in their own scope: releasing the
// snapshot can run code (the last reference to a zone that left the list
// meanwhile), so the caller looks for the live node only after it is gone.
Match find_equal_in_snapshot(PyObject* key, StrongCacheNode* from) {
  Snapshot snapshot(from);
  for (size_t i = 0; i < snapshot.count; ++i) {
    const int equal = PyObject_RichCompareBool(key, snapshot.keys[i].get(), Py_EQ);
    if (equal < 0) return {-1, PyRef(), PyRef()};
    if (equal) {
      return {1, std::move(snapshot.keys[i]), std::move(snapshot.zones[i])};
    }
  }
  return {0, PyRef(), PyRef()};
}

// Finds the first node whose key equals `key` (`key` as left operand).
// Identical keys and pairs of exact str compare without running code; from
// the first node where a comparison might run code, the rest of the search
// compares against a snapshot that keeps its objects alive.
Match find_equal(StrongCacheNode* strong_cache, PyObject* key) {
  StrongCacheNode* node = strong_cache;
  for (; node; node = node->next) {
    if (node->key != key) {
      if (!comparison_is_inert(key, node->key)) break;
      const int equal = PyObject_RichCompareBool(key, node->key, Py_EQ);
      if (equal < 0) return {-1, PyRef(), PyRef()};
      if (!equal) continue;
    }
    return {1, PyRef::borrowed(node->key), PyRef::borrowed(node->zone)};
  }
  if (!node) return {0, PyRef(), PyRef()};
  return find_equal_in_snapshot(key, node);
}

}  // namespace

PyObject* strong_cache_lookup(ModuleState& state, PyObject* key) {
  Match match = find_equal(state.strong_cache, key);
  if (match.status <= 0) return nullptr;
  // No code runs from here on until the list is consistent again.
  if (StrongCacheNode* node =
          find_live_node(state.strong_cache, match.key.get(), match.zone.get())) {
    move_to_front(state.strong_cache, node);
  }
  return match.zone.release();
}

void strong_cache_add(ModuleState& state, PyObject* key, PyObject* zone) {
  StrongCacheNode*& strong_cache = state.strong_cache;
  auto* node = static_cast<StrongCacheNode*>(PyMem_Malloc(sizeof(StrongCacheNode)));
  if (!node) return;  // the zone stays valid; only the cache is not updated
  *node = StrongCacheNode{
      .next = nullptr,
      .prev = nullptr,
      .key = Py_NewRef(key),
      .zone = Py_NewRef(zone),
  };
  // Racing constructions of one key each add a node for the same zone: keep
  // one, or clearing that key would leave the other behind. The stale nodes
  // are released once the list is consistent again.
  StrongCacheNode* stale = nullptr;
  for (StrongCacheNode* other = strong_cache; other;) {
    StrongCacheNode* next = other->next;
    if (other->zone == zone) {
      unlink(strong_cache, other);
      other->next = stale;
      stale = other;
    }
    other = next;
  }
  push_front(strong_cache, node);
  StrongCacheNode* last_kept = node;
  for (int i = 1; i < strong_cache_capacity && last_kept->next; ++i) {
    last_kept = last_kept->next;
  }
  StrongCacheNode* evicted = last_kept->next;
  if (evicted) {
    last_kept->next = nullptr;
    evicted->prev = nullptr;
  }
  strong_cache_free(stale);
  strong_cache_free(evicted);
}

int strong_cache_remove(ModuleState& state, PyObject* key) {
  StrongCacheNode*& strong_cache = state.strong_cache;
  if (!strong_cache) return 0;
  // Compare against a snapshot, since comparisons may run code; then unlink
  // every live node that matched, and release them once the list is
  // consistent again.
  Snapshot snapshot(strong_cache);
  std::array<bool, strong_cache_capacity> matched{};
  for (size_t i = 0; i < snapshot.count; ++i) {
    const int equal = PyObject_RichCompareBool(key, snapshot.keys[i].get(), Py_EQ);
    if (equal < 0) return -1;
    matched[i] = equal;
  }
  StrongCacheNode* removed = nullptr;
  for (size_t i = 0; i < snapshot.count; ++i) {
    if (!matched[i]) continue;
    if (StrongCacheNode* node =
            find_live_node(strong_cache, snapshot.keys[i].get(), snapshot.zones[i].get())) {
      unlink(strong_cache, node);
      node->next = removed;
      removed = node;
    }
  }
  strong_cache_free(removed);
  return 0;
}

void strong_cache_clear(ModuleState& state) {
  StrongCacheNode* head = state.strong_cache;
  state.strong_cache = nullptr;
  strong_cache_free(head);
}

}  // namespace horavik
