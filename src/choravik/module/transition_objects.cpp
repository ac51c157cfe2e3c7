// The records of a look into a zone: ZoneState (the answers on one side of
// a change), Transition (a change), the lazy iterator over a zone's
// changes, and the three methods that hand them out.
#include "module/state.hpp"
#include "query/changes.hpp"
#include "query/text.hpp"

namespace horavik {
namespace {

// The answers of one time type: utcoffset, dst and tzname, as the queries
// give them.
struct StateFields {
  // Ownership depends on the holder: a ZoneStateObject owns its three references, while the values
  // made by borrowed_fields and state_unpickle borrow theirs and must not go to release_fields.
  PyObject* items[3];
};

void release_fields(StateFields& fields) {
  for (PyObject*& item : fields.items) Py_CLEAR(item);
}

// 1 equal, 0 different, -1 with an error.
int fields_equal(const StateFields& a, const StateFields& b) {
  // The comparison stops at the first item that differs or fails, so an error from a later item
  // cannot hide an earlier 0. Identical objects count as equal without a call of their __eq__.
  for (int i = 0; i < 3; ++i) {
    const int equal = PyObject_RichCompareBool(a.items[i], b.items[i], Py_EQ);
    if (equal != 1) return equal;
  }
  return 1;
}

// Folds one hash into another, as tuples do.
Py_hash_t mix_hash(Py_hash_t seed, Py_hash_t value) {
  // The arithmetic is unsigned so that overflow wraps instead of being undefined. Seed 1 and value
  // 2 give 1000003 ^ 2 = 1000001.
  const auto mixed = static_cast<Py_uhash_t>(seed) * 1000003U ^
                     static_cast<Py_uhash_t>(value);
  // Python reserves the hash -1 for an error, so a mix that lands on it is replaced by another
  // fixed number. Callers can thus read -1 as a failure.
  return static_cast<Py_hash_t>(mixed == static_cast<Py_uhash_t>(-1) ? 1546275796U
                                                                     : mixed);
}

Py_hash_t fields_hash(const StateFields& fields, Py_hash_t seed) {
  // The order of the items counts, as each one is folded into the result of those before it. A
  // result of -1 means that hashing an item raised, since mix_hash cannot give that value.
  for (PyObject* item : fields.items) {
    const Py_hash_t hash = PyObject_Hash(item);
    if (hash == -1) return -1;
    seed = mix_hash(seed, hash);
  }
  return seed;
}

// A timedelta keeps its seconds and microseconds non-negative and puts the sign in the days:
// -04:00 is -1 day and 72000 seconds, so -86400 + 72000 = -14400. Microseconds are left out here;
// instant_of adds them itself.
int64_t delta_seconds(PyObject* delta) {
  return static_cast<int64_t>(PyDateTime_DELTA_GET_DAYS(delta)) * seconds_per_day +
         PyDateTime_DELTA_GET_SECONDS(delta);
}

// "EDT -04:00 DST +01:00": one side of a change in a repr.
PyObject* fields_text(const StateFields& fields) {
  OffsetText offset;
  format_offset(delta_seconds(fields.items[0]), offset);
  // A DST share of zero seconds is left out of the text, so standard time reads as the
  // abbreviation and the offset alone.
  const int64_t dst_seconds = delta_seconds(fields.items[1]);
  if (!dst_seconds) return PyUnicode_FromFormat("%S %s", fields.items[2], offset);
  OffsetText dst;
  format_offset(dst_seconds, dst);
  return PyUnicode_FromFormat("%S %s DST %s", fields.items[2], offset, dst);
}

// Both records are immutable values: a copy is the record itself.
PyObject* copy_self(PyObject* self, PyObject*) { return Py_NewRef(self); }

// Both method tables below copy this entry and the next one, so the two record types share one
// implementation.
constexpr PyMethodDef copy_method = {
    "__copy__", copy_self, METH_NOARGS,
    "__copy__($self, /)\n--\n\nReturn the record itself: it is immutable."};
constexpr PyMethodDef deepcopy_method = {
    "__deepcopy__", copy_self, METH_O,
    "__deepcopy__($self, memo, /)\n--\n\nReturn the record itself: it is "
    "immutable."};

// The state that made a record's type: the types of the records are never
// subclassed, so it is their own module's.
ModuleState* record_state(PyTypeObject* type) {
  // A null return comes with an exception set, so callers pass the null on without raising one of
  // their own.
  return static_cast<ModuleState*>(PyType_GetModuleState(type));
}

// The same without raising, for a deallocator: null once the teardown of
// an interpreter has cleared the type's link to its module, after which
// PyType_GetModuleState would leave an error set where none may be.
ModuleState* record_state_if_linked(PyTypeObject* type) {
  PyObject* module = reinterpret_cast<PyHeapTypeObject*>(type)->ht_module;
  return module ? static_cast<ModuleState*>(PyModule_GetState(module)) : nullptr;
}

// The class method _unpickle of `self`'s type, which a pickle calls.
PyObject* unpickler_of(PyObject* self) {
  // The lookup goes through the type, so the result is already bound to the class. The reduce
  // methods can then pass the fields alone, without the class among the arguments.
  return PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)),
                                "_unpickle");
}

// ZoneState.

struct ZoneStateObject {
  // The fields own their references, so a state stays valid after the zone it came from is gone.
  // That is unlike a Transition, which borrows from the zone.
  PyObject_HEAD
  StateFields fields;
};

PyObject* new_zone_state(PyTypeObject* type, const StateFields& fields) {
  auto* state = PyObject_New(ZoneStateObject, type);
  if (!state) return nullptr;
  // PyObject_New leaves the fields uninitialised, so all three are filled before the object is
  // handed out. Each takes a new reference, and the caller's `fields` may therefore be borrowed.
  for (int i = 0; i < 3; ++i) state->fields.items[i] = Py_NewRef(fields.items[i]);
  return reinterpret_cast<PyObject*>(state);
}

ZoneStateObject* as_state(PyObject* obj) {
  return reinterpret_cast<ZoneStateObject*>(obj);
}

void state_dealloc(PyObject* self) {
  // The type is read before the object's memory goes, and its reference is dropped last. Instances
  // of heap types hold a reference to their type, which PyObject_New took.
  PyTypeObject* type = Py_TYPE(self);
  release_fields(as_state(self)->fields);
  PyObject_Free(self);
  Py_DECREF(type);
}

PyObject* state_repr(PyObject* self) {
  const StateFields& fields = as_state(self)->fields;
  return PyUnicode_FromFormat("ZoneState(utcoffset=%R, dst=%R, tzname=%R)",
                              fields.items[0], fields.items[1], fields.items[2]);
}

PyObject* state_str(PyObject* self) { return fields_text(as_state(self)->fields); }

PyObject* state_richcompare(PyObject* self, PyObject* other, int op) {
  // Ordering is left to Python, which raises TypeError for it. An exact type check is enough
  // because the type cannot be subclassed, and it must precede the casts below.
  if ((op != Py_EQ && op != Py_NE) || !Py_IS_TYPE(other, Py_TYPE(self))) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const int equal = fields_equal(as_state(self)->fields, as_state(other)->fields);
  if (equal < 0) return nullptr;
  // `equal` is 0 or 1 here, the error having returned above, so negating it gives the answer for
  // !=.
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

Py_hash_t state_hash(PyObject* self) {
  // Equal states have equal items and start from the same seed, so they hash alike, as
  // state_richcompare requires.
  return fields_hash(as_state(self)->fields, 0x345678);
}

// Each member reads one slot of the items array directly, in the order that borrowed_fields fills:
// utcoffset, dst, tzname.
PyMemberDef state_members[] = {
    {"utcoffset", Py_T_OBJECT_EX, offsetof(ZoneStateObject, fields.items[0]),
     Py_READONLY, "The UTC offset, as utcoffset() gives it."},
    {"dst", Py_T_OBJECT_EX, offsetof(ZoneStateObject, fields.items[1]), Py_READONLY,
     "The daylight-saving share of the offset, as dst() gives it."},
    {"tzname", Py_T_OBJECT_EX, offsetof(ZoneStateObject, fields.items[2]),
     Py_READONLY, "The abbreviation, as tzname() gives it."},
    {nullptr, 0, 0, 0, nullptr},
};

// A state pickles by value: a call of ZoneState._unpickle with its answers.
PyObject* state_reduce(PyObject* self, PyObject*) {
  PyRef unpickle(unpickler_of(self));
  if (!unpickle) return nullptr;
  const StateFields& fields = as_state(self)->fields;
  return Py_BuildValue("O(OOO)", unpickle.get(), fields.items[0], fields.items[1],
                       fields.items[2]);
}

PyObject* state_unpickle(PyObject* cls, PyObject* args) {
  ModuleState* state = record_state(reinterpret_cast<PyTypeObject*>(cls));
  if (!state) return nullptr;
  PyTypeObject* delta_type = state->zone.datetime_api->DeltaType;
  StateFields fields{};
  // The type checks matter later: delta_seconds reads the first two items with macros that do not
  // check what they are given. The parsed references are borrowed, so a failure leaves nothing to
  // release, and new_zone_state takes its own.
  if (!PyArg_ParseTuple(args, "O!O!U:_unpickle", delta_type, &fields.items[0],
                        delta_type, &fields.items[1], &fields.items[2])) {
    return nullptr;
  }
  return new_zone_state(reinterpret_cast<PyTypeObject*>(cls), fields);
}

PyMethodDef state_methods[] = {
    copy_method,
    deepcopy_method,
    {"__reduce__", state_reduce, METH_NOARGS,
     "__reduce__($self, /)\n--\n\nPickle the state by value."},
    {"_unpickle", state_unpickle, METH_VARARGS | METH_CLASS,
     "_unpickle($cls, utcoffset, dst, tzname, /)\n--\n\n"
     "Private method used in unpickling."},
    {nullptr, nullptr, 0, nullptr},
};

// Transition.

// The two sides point into the zone's tables, which the transition keeps
// alive: one reference instead of six keeps the walks cheap.
struct TransitionObject {
  PyObject_HEAD
  PyObject* zone;  // owned
  // Both sides are bare pointers into memory of `zone`, valid just as long as the reference above
  // is held. Code that drops the zone must not read them afterwards.
  const TimeType* before;
  const TimeType* after;
  int64_t instant;  // UTC seconds
};

StateFields borrowed_fields(const TimeType* type) {
  // No reference is taken, so the result may be used only while the zone that owns `type` is
  // alive.
  return {{type->utcoffset, type->dst, type->tzname}};
}

TransitionObject* as_transition(PyObject* obj) {
  return reinterpret_cast<TransitionObject*>(obj);
}

PyObject* new_transition(ModuleState& state, PyObject* zone, const Change& change) {
  TransitionObject* transition = nullptr;
  // A spare is a dead transition whose memory, collector header included, is kept for reuse.
  // PyObject_Init gives it a fresh reference count and a new reference to its type, which
  // transition_dealloc had dropped.
  if (state.spare_count > 0) {
    transition =
        reinterpret_cast<TransitionObject*>(state.spare_transitions[--state.spare_count]);
    PyObject_Init(reinterpret_cast<PyObject*>(transition), state.transition_type);
  } else {
    transition = PyObject_GC_New(TransitionObject, state.transition_type);
    if (!transition) return nullptr;
  }
  // From here a reused spare and a new object are treated alike: every field is written, as
  // neither kind holds usable values.
  transition->zone = Py_NewRef(zone);
  transition->before = change.before;
  transition->after = change.after;
  transition->instant = change.instant;
  // Tracking comes last, because the collector may call transition_traverse from then on and the
  // zone must be set by that time.
  PyObject_GC_Track(transition);
  return reinterpret_cast<PyObject*>(transition);
}

void transition_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Untracking comes first so that a collection started by the release of the zone cannot visit a
  // half-cleared object.
  PyObject_GC_UnTrack(self);
  Py_CLEAR(as_transition(self)->zone);
  // A spare holds no reference to its type; the state frees the spares
  // before it releases the type.
  ModuleState* state = record_state_if_linked(type);
  // A type that is no longer the state's own, or a full list, sends the object to PyObject_GC_Del
  // instead. Otherwise the next new_transition takes the spare most recently stored.
  if (state && state->transition_type == type &&
      state->spare_count < spare_transition_capacity) {
    state->spare_transitions[state->spare_count++] = self;
  } else {
    PyObject_GC_Del(self);
  }
  // This balances the type reference taken by PyObject_GC_New or PyObject_Init, on the spare path
  // as well as the other.
  Py_DECREF(type);
}

// A zone's key can be any object, one that holds a transition of the zone
// among them: the collector sees through the transition to its zone.
int transition_traverse(PyObject* self, visitproc visit, void* arg) {
  // Instances of a heap type own a reference to it, so the collector has to be told of the type
  // too in order to find cycles through it.
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(as_transition(self)->zone);
  return 0;
}

const PyDateTime_CAPI* datetime_api_of(PyObject* transition) {
  // The API table is reached through the zone and not through the module state, so this cannot
  // fail, but it relies on the zone being set for the transition's whole life.
  return as_zone(as_transition(transition)->zone)->datetime_api;
}

PyObject* transition_instant(PyObject* self, void*) {
  const PyDateTime_CAPI* api = datetime_api_of(self);
  return new_datetime(api, as_transition(self)->instant, 0, api->TimeZone_UTC, 0);
}

PyObject* side_state(PyObject* self, const TimeType* side) {
  ModuleState* state = record_state(Py_TYPE(self));
  if (!state) return nullptr;
  // Each access builds a new ZoneState, so two reads of `before` are equal but not the same
  // object. The state takes its own references and may outlive the transition.
  return new_zone_state(state->zone_state_type, borrowed_fields(side));
}

PyObject* transition_before(PyObject* self, void*) {
  return side_state(self, as_transition(self)->before);
}

PyObject* transition_after(PyObject* self, void*) {
  return side_state(self, as_transition(self)->after);
}

// The result is naive, since it carries None as its tzinfo. For a change at 07:00 UTC from -05:00
// to -04:00, wall_before is 02:00 and wall_after is 03:00: the wall clock skips the hour between
// them.
PyObject* wall_clock(PyObject* self, const TimeType* side) {
  return new_datetime(datetime_api_of(self),
                      as_transition(self)->instant + side->utcoffset_seconds, 0,
                      Py_None, 0);
}

PyObject* transition_wall_before(PyObject* self, void*) {
  return wall_clock(self, as_transition(self)->before);
}

PyObject* transition_wall_after(PyObject* self, void*) {
  return wall_clock(self, as_transition(self)->after);
}

PyObject* transition_repr(PyObject* self) {
  const TransitionObject* transition = as_transition(self);
  WallText when;
  // An offset of 0 prints the instant as UTC, which the text below states. The zone itself does
  // not appear in the repr.
  format_wall(transition->instant, 0, when);
  PyRef before(fields_text(borrowed_fields(transition->before)));
  PyRef after(fields_text(borrowed_fields(transition->after)));
  if (!before || !after) return nullptr;
  return PyUnicode_FromFormat("Transition(%s UTC: %U -> %U)", when, before.get(),
                              after.get());
}

PyObject* transition_richcompare(PyObject* self, PyObject* other, int op) {
  if ((op != Py_EQ && op != Py_NE) || !Py_IS_TYPE(other, Py_TYPE(self))) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  const TransitionObject* a = as_transition(self);
  const TransitionObject* b = as_transition(other);
  // The zone is not compared: changes of two zones are equal if they share the instant and the
  // answers on both sides. The cheap integer test comes first, and a 0 or -1 from one step skips
  // the later ones.
  int equal = a->instant == b->instant;
  if (equal) equal = fields_equal(borrowed_fields(a->before), borrowed_fields(b->before));
  if (equal > 0) {
    equal = fields_equal(borrowed_fields(a->after), borrowed_fields(b->after));
  }
  if (equal < 0) return nullptr;
  return PyBool_FromLong(op == Py_EQ ? equal : !equal);
}

Py_hash_t transition_hash(PyObject* self) {
  const TransitionObject* transition = as_transition(self);
  // The instant serves as the seed and the sides are folded in after it, before and then after.
  // The zone is left out to match transition_richcompare, or equal transitions could hash
  // differently.
  const Py_hash_t seed =
      fields_hash(borrowed_fields(transition->before), transition->instant);
  if (seed == -1) return -1;
  return fields_hash(borrowed_fields(transition->after), seed);
}

// No entry has a setter, so the attributes are read-only. They are computed at each access from
// the instant and the two side pointers.
PyGetSetDef transition_getset[] = {
    {"instant", transition_instant, nullptr,
     "The instant of the change, an aware datetime in UTC.", nullptr},
    {"before", transition_before, nullptr, "The answers before the change.",
     nullptr},
    {"after", transition_after, nullptr, "The answers from the change on.", nullptr},
    {"wall_before", transition_wall_before, nullptr,
     "The wall clock at the instant, read with the offset before the change.",
     nullptr},
    {"wall_after", transition_wall_after, nullptr,
     "The wall clock at the instant, read with the offset after the change.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A transition pickles with its zone, which pickles by key, its instant and
// both sides: unpickling finds the change again in the zone and checks that
// its sides are the pickled ones, so that zone data that have changed since
// are an error rather than another transition.
PyObject* transition_reduce(PyObject* self, PyObject*) {
  const TransitionObject* transition = as_transition(self);
  PyRef unpickle(unpickler_of(self));
  if (!unpickle) return nullptr;
  // The sides are pickled as full ZoneState objects because the pointers have no meaning in
  // another process.
  PyRef before(transition_before(self, nullptr));
  PyRef after(transition_after(self, nullptr));
  if (!before || !after) return nullptr;
  // The order of these arguments is the one transition_unpickle parses. The cast matches the "L"
  // format, which reads a long long from the argument list.
  return Py_BuildValue("O(OLOO)", unpickle.get(), transition->zone,
                       static_cast<long long>(transition->instant), before.get(),
                       after.get());
}

PyObject* transition_unpickle(PyObject* cls, PyObject* args) {
  ModuleState* state = record_state(reinterpret_cast<PyTypeObject*>(cls));
  if (!state) return nullptr;
  PyObject* zone = nullptr;
  long long instant = 0;
  PyObject* before = nullptr;
  PyObject* after = nullptr;
  // The casts of zone, before and after further down rest on these type checks. All three
  // references are borrowed from `args`.
  if (!PyArg_ParseTuple(args, "O!LO!O!:_unpickle", state->horavik_type, &zone,
                        &instant, state->zone_state_type, &before,
                        state->zone_state_type, &after)) {
    return nullptr;
  }
  Change change{};
  int found = 0;
  // The range check also keeps instant - 1 and instant + 1 from overflowing on an arbitrary
  // pickled number. An instant outside it leaves `found` at 0 and ends in the ValueError below.
  if (instant > first_instant && instant < end_of_instants) {
    // Both bounds are exclusive, so the window holds one second: for 100 the bounds are 99 and
    // 101, and a change at 100 alone can be found.
    found = next_change(as_zone(zone), instant - 1, instant + 1, &change);
    if (found < 0) return nullptr;
  }
  // `found` now takes the result of the comparison: 1 if both sides match the pickle, 0 if one
  // differs, -1 if comparing raised.
  if (found) {
    found = fields_equal(borrowed_fields(change.before), as_state(before)->fields);
    if (found > 0) {
      found = fields_equal(borrowed_fields(change.after), as_state(after)->fields);
    }
    if (found < 0) return nullptr;
  }
  // A missing change and one with other answers end in the same error. The sides are printed
  // through state_str, so they read as they do in a transition's repr.
  if (!found) {
    WallText when;
    format_wall(instant, 0, when);
    PyRef zone_text(PyObject_Str(zone));
    if (!zone_text) return nullptr;
    PyErr_Format(PyExc_ValueError,
                 "cannot unpickle the transition of %U at %s UTC: the zone's "
                 "data here have no such change (%S -> %S)",
                 zone_text.get(), when, before, after);
    return nullptr;
  }
  // The new transition points at the sides found in this zone's tables; the pickled states served
  // just for the check.
  return new_transition(*state, zone, change);
}

PyMethodDef transition_methods[] = {
    copy_method,
    deepcopy_method,
    {"__reduce__", transition_reduce, METH_NOARGS,
     "__reduce__($self, /)\n--\n\n"
     "Pickle the transition with its zone, which pickles by key."},
    {"_unpickle", transition_unpickle, METH_VARARGS | METH_CLASS,
     "_unpickle($cls, zone, instant, before, after, /)\n--\n\n"
     "Private method used in unpickling."},
    {nullptr, nullptr, 0, nullptr},
};

// The iterator of transitions(): it finds each change when asked for it.

struct TransitionIteratorObject {
  PyObject_HEAD
  PyObject* zone;  // owned
  // Both bounds are exclusive. `after` moves forward with each change found, while `limit` stays
  // as zone_transitions set it.
  int64_t after;   // the next change lies after this second
  int64_t limit;   // and before this one
  RuleYearMemo memo;  // a year's two rule changes are found from one reading
};

TransitionIteratorObject* as_iterator(PyObject* obj) {
  return reinterpret_cast<TransitionIteratorObject*>(obj);
}

void iterator_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  // The zone may already be null here, after exhaustion, an error or iterator_clear; Py_CLEAR
  // accepts that.
  Py_CLEAR(as_iterator(self)->zone);
  PyObject_GC_Del(self);
  Py_DECREF(type);
}

int iterator_traverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(as_iterator(self)->zone);
  return 0;
}

int iterator_clear(PyObject* self) {
  // Clearing the zone breaks a cycle through the iterator. iterator_next checks for a null zone,
  // so a cleared iterator just acts as an exhausted one.
  Py_CLEAR(as_iterator(self)->zone);
  return 0;
}

PyObject* iterator_next(PyObject* self) {
  TransitionIteratorObject* iterator = as_iterator(self);
  // A null return without an exception ends the iteration, so a finished iterator keeps answering
  // the same way.
  if (!iterator->zone) return nullptr;
  Change change{};
  const int found = next_change(as_zone(iterator->zone), iterator->after,
                                iterator->limit, &change, &iterator->memo);
  // Dropping the zone marks the end for later calls and lets the zone go even while the iterator
  // is still referenced.
  if (found <= 0) {
    // Exhausted for good, or failed: either way nothing more comes.
    Py_CLEAR(iterator->zone);
    return nullptr;
  }
  // As the lower bound is exclusive, the next search starts just past this change and does not
  // return it again.
  iterator->after = change.instant;
  ModuleState* state = record_state(Py_TYPE(self));
  if (!state) return nullptr;
  return new_transition(*state, iterator->zone, change);
}

// The UTC instant of an aware datetime, in seconds and microseconds. A
// datetime on this zone is read with its fold, as its queries read it;
// others through utcoffset().
int instant_of(PyObject* self, PyObject* dt, const char* what, int64_t* seconds,
               int32_t* micro) {
  const PyDateTime_CAPI* api = as_zone(self)->datetime_api;
  // This check comes before the datetime macros below, which read the object's memory without
  // checking its type.
  if (!is_datetime(api, dt)) {
    PyErr_Format(PyExc_TypeError, "%s must be an aware datetime, not %.200s", what,
                 Py_TYPE(dt)->tp_name);
    return -1;
  }
  int64_t wall = 0;
  if (local_timestamp(api, dt, &wall) < 0) return -1;
  int64_t offset_micro = 0;
  PyObject* tzinfo = PyDateTime_DATE_GET_TZINFO(dt);
  // The test is for identity: an equal but distinct zone object takes the general path through
  // utcoffset().
  if (tzinfo == self) {
    const ZoneObject* zone = as_zone(self);
    const int32_t year = datetime_year(dt);
    const TimeType* type =
        is_exact_datetime(api, dt) ? recalled_rule_only_type(zone, dt, year) : nullptr;
    // The recalled type is a shortcut tried for exact datetimes; a null from it, like a subclass,
    // leads to the full lookup by wall time and fold.
    if (!type) type = type_at_wall(zone, wall, year, datetime_fold(dt));
    offset_micro = type->utcoffset_seconds * 1000000;
  } else {
    // A missing tzinfo is turned into the None that utcoffset() gives for a naive datetime, so the
    // one check below covers both cases.
    PyRef offset(tzinfo == Py_None ? Py_NewRef(Py_None)
                                   : PyObject_CallMethod(dt, "utcoffset", nullptr));
    if (!offset) return -1;
    if (!PyObject_TypeCheck(offset.get(), api->DeltaType)) {
      PyErr_Format(PyExc_TypeError, "%s must be an aware datetime, not a naive one",
                   what);
      return -1;
    }
    // An offset may carry microseconds. For -0.5 s the timedelta holds -1 day, 86399 s and 500000
    // us, which gives -1000000 + 500000 = -500000.
    offset_micro = delta_seconds(offset.get()) * 1000000 +
                   PyDateTime_DELTA_GET_MICROSECONDS(offset.get());
  }
  // The sum is taken in whole microseconds so that a fraction in the offset carries into the
  // seconds. The years 1 to 9999 span about 3.2e11 seconds, so the product fits in 64 bits.
  const int64_t total =
      wall * 1000000 + PyDateTime_DATE_GET_MICROSECOND(dt) - offset_micro;
  *seconds = total / 1000000;
  *micro = static_cast<int32_t>(total % 1000000);
  // C++ division rounds toward zero, but callers need the second at or before the instant. A total
  // of -1 gives 0 and -1 at first, corrected here to second -1 and 999999 microseconds.
  if (*micro < 0) {
    *micro += 1000000;
    --*seconds;
  }
  return 0;
}

PyObject* change_or_none(PyObject* zone, int found, const Change& change) {
  // A negative `found` means an error and is passed on as null, while 0 is the ordinary answer
  // None: there is no change on that side.
  if (found < 0) return nullptr;
  if (found == 0) Py_RETURN_NONE;
  ModuleState* state = state_of(zone);
  if (!state) return nullptr;
  return new_transition(*state, zone, change);
}

PyType_Slot zone_state_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(state_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(state_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(state_hash)},
    {Py_tp_str, reinterpret_cast<void*>(state_str)},
    {Py_tp_doc, const_cast<char*>("The answers of a zone on one side of a transition.")},
    {Py_tp_richcompare, reinterpret_cast<void*>(state_richcompare)},
    {Py_tp_methods, state_methods},
    {Py_tp_members, state_members},
    {0, nullptr},
};

// Without the base-type flag the type cannot be subclassed, which record_state and the exact type
// checks rely on. Python code cannot call the type either, so states come from new_zone_state.
PyType_Spec zone_state_spec = {
    .name = "vantrel.horavik.ZoneState",
    .basicsize = sizeof(ZoneStateObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE |
             Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = zone_state_slots,
};

// There is no tp_clear slot: the getters use the zone without a null check, so it has to stay set
// until deallocation. A cycle through a transition must be broken at another object in it.
PyType_Slot transition_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(transition_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(transition_repr)},
    {Py_tp_hash, reinterpret_cast<void*>(transition_hash)},
    {Py_tp_doc, const_cast<char*>("A change of a zone's UTC offset, abbreviation or DST.")},
    {Py_tp_traverse, reinterpret_cast<void*>(transition_traverse)},
    {Py_tp_richcompare, reinterpret_cast<void*>(transition_richcompare)},
    {Py_tp_methods, transition_methods},
    {Py_tp_getset, transition_getset},
    {0, nullptr},
};

// The collector flag goes with PyObject_GC_New and PyObject_GC_Del: the object has a header in
// front of it, so the plain allocation calls used for ZoneState would not fit here.
PyType_Spec transition_spec = {
    .name = "vantrel.horavik.Transition",
    .basicsize = sizeof(TransitionObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE |
             Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = transition_slots,
};

PyType_Slot iterator_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(iterator_dealloc)},
    {Py_tp_traverse, reinterpret_cast<void*>(iterator_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(iterator_clear)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(iterator_next)},
    {0, nullptr},
};

// This type has a tp_clear, unlike Transition, because its methods cope with a null zone.
PyType_Spec iterator_spec = {
    .name = "vantrel.horavik._choravik.TransitionIterator",
    .basicsize = sizeof(TransitionIteratorObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE |
             Py_TPFLAGS_DISALLOW_INSTANTIATION,
    .slots = iterator_slots,
};

PyTypeObject* type_from_spec(PyObject* holder, PyType_Spec* spec) {
  return reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(holder, spec, nullptr));
}

}  // namespace

int make_record_types(PyObject* holder, ModuleState& state) {
  // The chain stops at the first type that cannot be made. Types made before it stay in `state`,
  // and the exception is left set for the caller.
  if (!(state.zone_state_type = type_from_spec(holder, &zone_state_spec)) ||
      !(state.transition_type = type_from_spec(holder, &transition_spec)) ||
      !(state.transition_iterator_type = type_from_spec(holder, &iterator_spec))) {
    return -1;
  }
  return 0;
}

void free_spare_transitions(ModuleState& state) {
  // The spares were untracked and had their zone released in transition_dealloc, so just their
  // memory is left to free. Calling the deallocator on them would drop a type reference they do
  // not hold.
  while (state.spare_count > 0) {
    PyObject_GC_Del(state.spare_transitions[--state.spare_count]);
  }
}

PyObject* zone_transitions(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"start", "end", nullptr};
  PyObject* start = Py_None;
  PyObject* end = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:transitions",
                                   const_cast<char**>(keywords), &start, &end)) {
    return nullptr;
  }
  // A change lies at a whole second: from `start` on means after the second
  // before it, unless `start` has a fraction.
  int64_t after = first_instant - 1;
  // With no arguments the window covers all instants from first_instant up to, but not including,
  // end_of_instants.
  int64_t limit = end_of_instants;
  int64_t seconds = 0;
  int32_t micro = 0;
  // A start of 100.0 gives after = 99, so a change at 100 is included. A start of 100.5 gives
  // after = 100, so the first candidate is 101.
  if (start != Py_None) {
    if (instant_of(self, start, "transitions() start", &seconds, &micro) < 0) {
      return nullptr;
    }
    after = micro ? seconds : seconds - 1;
  }
  if (end != Py_None) {
    if (instant_of(self, end, "transitions() end", &seconds, &micro) < 0) {
      return nullptr;
    }
    // The end is exclusive: 200.0 gives limit 200 and leaves out a change at 200, while 200.5
    // gives 201 and includes it. The minimum keeps a late end from reaching past the supported
    // range.
    limit = std::min(limit, micro ? seconds + 1 : seconds);
  }
  ModuleState* state = state_of(self);
  if (!state) return nullptr;
  auto* iterator =
      PyObject_GC_New(TransitionIteratorObject, state->transition_iterator_type);
  if (!iterator) return nullptr;
  // Every field is set before the object is tracked, because PyObject_GC_New does not initialise
  // them. No change is searched for yet; the first one is found in iterator_next.
  iterator->zone = Py_NewRef(self);
  iterator->after = after;
  iterator->limit = limit;
  iterator->memo = RuleYearMemo{};
  PyObject_GC_Track(iterator);
  return reinterpret_cast<PyObject*>(iterator);
}

PyObject* zone_next_transition(PyObject* self, PyObject* dt) {
  int64_t seconds = 0;
  int32_t micro = 0;
  if (instant_of(self, dt, "next_transition() argument", &seconds, &micro) < 0) {
    return nullptr;
  }
  RuleYearMemo memo;
  Change change{};
  // The result lies strictly after `dt`, and the fraction can be ignored: for both 100.0 and 100.5
  // the first whole second that qualifies is 101, which is what an exclusive bound of 100 gives.
  const int found =
      next_change(as_zone(self), seconds, end_of_instants, &change, &memo);
  return change_or_none(self, found, change);
}

PyObject* zone_previous_transition(PyObject* self, PyObject* dt) {
  int64_t seconds = 0;
  int32_t micro = 0;
  if (instant_of(self, dt, "previous_transition() argument", &seconds, &micro) <
      0) {
    return nullptr;
  }
  RuleYearMemo memo;
  // A change at a whole second lies before a moment with a fraction of it.
  const int64_t before = micro ? seconds + 1 : seconds;
  Change change{};
  // The upper bound is exclusive: 100.0 passes 100 and skips a change at 100, while 100.5 passes
  // 101 and can find it. The lower bound is exclusive as well, so first_instant itself is still in
  // reach.
  const int found =
      previous_change(as_zone(self), before, first_instant - 1, &change, &memo);
  return change_or_none(self, found, change);
}

}  // namespace horavik
