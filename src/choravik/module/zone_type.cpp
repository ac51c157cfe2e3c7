// The Horavik type object: its slots, method table, key member, text forms
// and deallocation.
#include "module/state.hpp"

namespace horavik {
namespace {

// What a zone without a key was made from: the file object's repr, the TZ
// string or the VTIMEZONE block.
PyObject* from_file_text(PyObject* self) {
  // Callers reach this only with a non-null file_description. The zone's origin picks the
  // constructor named in the text, and an origin that matches neither test below is shown as
  // from_file.
  const ZoneObject* zone = as_zone(self);
  if (zone->origin == ORIGIN_TZ_STRING) {
    // %R quotes and escapes the stored string, so a zone made from EST5EDT reads
    // vantrel.horavik.Horavik.from_tz_string('EST5EDT').
    return PyUnicode_FromFormat("%s.from_tz_string(%R)", Py_TYPE(self)->tp_name,
                                zone->file_description);
  }
  if (zone->origin == ORIGIN_VTIMEZONE) {
    // The whole block is quoted as one string literal, its line ends shown as escapes, so the text
    // stays on one line however long the block is.
    return PyUnicode_FromFormat("%s.from_vtimezone(%R)", Py_TYPE(self)->tp_name,
                                zone->file_description);
  }
  // %U inserts the description as it stands, because it is already a repr; %R here would quote it
  // a second time. %U also requires file_description to be a str.
  return PyUnicode_FromFormat("%s.from_file(%U)", Py_TYPE(self)->tp_name,
                              zone->file_description);
}

// A key other than None wins even when a description is stored, so a zone read from a file but
// labelled with a key shows the key alone. With neither, the text ends in (key=None). A subclass
// written in Python shows its bare class name, since its tp_name has no module prefix.
PyObject* zone_repr(PyObject* self) {
  ZoneObject* zone = as_zone(self);
  if (zone->key == Py_None && zone->file_description) {
    return from_file_text(self);
  }
  return PyUnicode_FromFormat("%s(key=%R)", Py_TYPE(self)->tp_name, zone->key);
}

// Follows the same choice as zone_repr, but a keyed zone gives the plain str() of its key:
// Europe/Paris, with no class name or quotes. The key need not be a str, hence the call to
// PyObject_Str, which may run the key's own __str__ and fail with its exception.
PyObject* zone_str(PyObject* self) {
  ZoneObject* zone = as_zone(self);
  if (zone->key == Py_None && zone->file_description) {
    return from_file_text(self);
  }
  return PyObject_Str(zone->key);
}

void zone_dealloc(PyObject* self) {
  ZoneObject* zone = as_zone(self);
  // Read now because the object's memory is gone after tp_free, while the type must still be
  // released after it.
  PyTypeObject* type = Py_TYPE(self);
  // Must come before any field is released: dropping references can run other code and start a
  // collection, which must not traverse a half-dismantled zone.
  PyObject_GC_UnTrack(self);
  // Weak reference callbacks can run Python code here, so this happens while the tables and the
  // key are still in place.
  if (zone->weak_references) PyObject_ClearWeakRefs(self);
  release_zone_tables(zone);
  // The key may already be null, since zone_clear empties it when the collector breaks a cycle;
  // the X form accepts that.
  Py_XDECREF(zone->key);
  Py_XDECREF(zone->file_description);
  type->tp_free(self);
  // An instance of a heap type holds a reference to it.
  Py_DECREF(type);
}

// A key given to from_file can be any object, one that refers back to its
// zone among them; the collector sees through the key to break such cycles.
int zone_traverse(PyObject* self, visitproc visit, void* arg) {
  // Each instance owns a reference to its heap type, so the collector has to be told of it;
  // otherwise a cycle through the type could not be recognised as garbage.
  Py_VISIT(Py_TYPE(self));
  Py_VISIT(as_zone(self)->key);
  return 0;
}

int zone_clear(PyObject* self) {
  // Py_CLEAR nulls the field before dropping the reference, so code run by the key's destruction
  // finds null rather than a dangling pointer. The reference to the type is left for zone_dealloc
  // to drop.
  Py_CLEAR(as_zone(self)->key);
  return 0;
}

PyObject* zone_copy(PyObject* self, PyObject*) { return Py_NewRef(self); }
PyObject* zone_deepcopy(PyObject* self, PyObject*) { return Py_NewRef(self); }

// The part up to the "--" line is the signature, which the interpreter splits off for
// __text_signature__; __doc__ holds only what follows. The name before the parenthesis must match
// the last part of the type's name for this to work.
const char zone_doc[] =
    "Horavik(key)\n--\n\n"
    "A time zone of the IANA database, read from its TZif file.\n\n"
    "Horavik(key) returns the same object for the same key while it is in\n"
    "use; Horavik.no_cache(key) always reads the file anew, and\n"
    "Horavik.from_file(fobj, key=None) reads the TZif data of a binary file\n"
    "object.";

// Casts for the method table's generic signatures.
template <typename F>
PyCFunction method(F function) {
  // The detour through void (*)() avoids the compiler's warning about incompatible function types.
  // It also hides real mismatches: the interpreter picks the call's signature from the entry's
  // METH_ flags, so these must fit the function that is cast.
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Three arguments reach such a function: the class, a tuple and a dict of keywords that may be
// null. The class is the one the call was made on, so a subclass gets itself and not Horavik.
constexpr int class_kw = METH_VARARGS | METH_KEYWORDS | METH_CLASS;

// Entries without method() already have the plain two-argument signature. METH_O passes the single
// argument bare, with no tuple to build or parse. The descriptors made from this table point into
// it, so it must outlive the type, and the null entry marks its end.
PyMethodDef zone_methods[] = {
    {"clear_cache", method(zone_clear_cache), class_kw,
     "clear_cache($cls, /, *, only_keys=None)\n--\n\n"
     "Clear the Horavik cache."},
    {"no_cache", method(zone_no_cache), class_kw,
     "no_cache($cls, /, key)\n--\n\n"
     "Get a new instance of Horavik, bypassing the cache."},
    {"from_file", method(zone_from_file), class_kw,
     "from_file($cls, fobj, /, key=None)\n--\n\n"
     "Create a Horavik file from a file object."},
    {"from_tz_string", method(zone_from_tz_string), class_kw,
     "from_tz_string($cls, text, /, key=None)\n--\n\n"
     "A zone that follows the POSIX TZ string text (such as\n"
     "'EST5EDT,M3.2.0,M11.1.0') at all times, read as a TZif footer is;\n"
     "key labels it."},
    {"from_vtimezone", method(zone_from_vtimezone), class_kw,
     "from_vtimezone($cls, text, /, tzid=None)\n--\n\n"
     "A zone from the iCalendar (RFC 5545) VTIMEZONE block in text, or the\n"
     "one whose TZID is tzid among several: its offsets, abbreviations and\n"
     "DST exactly as its sub-components' onsets give them. Its key is None;\n"
     "its repr and pickling carry the block. Anything that cannot be read\n"
     "exactly raises ValueError naming the line."},
    {"_from_vtimezone_data", zone_from_vtimezone_data, METH_VARARGS | METH_CLASS,
     "_from_vtimezone_data($cls, data, block, /)\n--\n\n"
     "Private: the zone of TZif data read from a VTIMEZONE block."},
    {"to_vtimezone", method(zone_to_vtimezone), METH_VARARGS | METH_KEYWORDS,
     "to_vtimezone($self, /, start=None, end=None, *, tzid=None)\n--\n\n"
     "The zone as an iCalendar (RFC 5545) VTIMEZONE block, CRLF line ends and\n"
     "lines folded at 75 octets, exact over [start, end): years or aware\n"
     "datetimes; by default the transitions from 1970 on and the rule for\n"
     "ever. TZID is the key unless tzid is given; a zone without a key\n"
     "needs tzid."},
    {"utcoffset", zone_utcoffset, METH_O,
     "utcoffset($self, dt, /)\n--\n\n"
     "Retrieve a timedelta representing the UTC offset in a zone at the "
     "given datetime."},
    {"dst", zone_dst, METH_O,
     "dst($self, dt, /)\n--\n\n"
     "Retrieve a timedelta representing the amount of DST applied in a zone "
     "at the given datetime."},
    {"tzname", zone_tzname, METH_O,
     "tzname($self, dt, /)\n--\n\n"
     "Retrieve a string containing the abbreviation for the time zone that "
     "applies in a zone at a given datetime."},
    {"fromutc", zone_fromutc, METH_O,
     "fromutc($self, dt, /)\n--\n\n"
     "Given a datetime with local time in UTC, retrieve an adjusted datetime "
     "in local time."},
    {"transitions", method(zone_transitions), METH_VARARGS | METH_KEYWORDS,
     "transitions($self, /, start=None, end=None)\n--\n\n"
     "Iterate, in ascending order, over the changes of UTC offset, "
     "abbreviation or DST whose instant lies in [start, end): aware datetimes, "
     "by default the zone's first change and the end of year 9999."},
    {"next_transition", zone_next_transition, METH_O,
     "next_transition($self, dt, /)\n--\n\n"
     "The first transition after the instant of the aware datetime dt, or "
     "None."},
    {"previous_transition", zone_previous_transition, METH_O,
     "previous_transition($self, dt, /)\n--\n\n"
     "The last transition before the instant of the aware datetime dt, or "
     "None."},
    {"is_ambiguous", zone_is_ambiguous, METH_O,
     "is_ambiguous($self, dt, /)\n--\n\n"
     "Whether the wall time of dt (naive or on this zone) occurs twice."},
    {"is_nonexistent", zone_is_nonexistent, METH_O,
     "is_nonexistent($self, dt, /)\n--\n\n"
     "Whether the wall time of dt (naive or on this zone) falls in a gap."},
    {"resolve", method(zone_resolve), METH_VARARGS | METH_KEYWORDS,
     "resolve($self, dt, /, *, ambiguous='raise', nonexistent='raise')\n--\n\n"
     "The aware datetime on this zone, with its fold set, of the one instant "
     "that the wall time of dt names. A repeated wall time takes "
     "ambiguous='earlier' or 'later', unless dt is on this zone with fold=1, "
     "which names the later instant (fold=0, every datetime's default, names "
     "neither); a skipped one takes "
     "nonexistent='earlier', 'later', 'shift_forward' or 'shift_backward'. "
     "'raise' raises AmbiguousTimeError or NonExistentTimeError."},
    {"utcoffsets", method(zone_utcoffsets), METH_VARARGS | METH_KEYWORDS,
     "utcoffsets($self, /, instants, *, unit=None, out=None)\n--\n\n"
     "The UTC offset in seconds (int32) at each UTC instant of a buffer of "
     "int64 timestamps in unit 's', 'ms', 'us' or 'ns'. "
     "An exception from a signal handler (Ctrl-C's KeyboardInterrupt) stops "
     "a long conversion within milliseconds, leaving out partly written."},
    {"to_local", method(zone_to_local), METH_VARARGS | METH_KEYWORDS,
     "to_local($self, /, instants, *, unit=None, out=None)\n--\n\n"
     "The wall-clock timestamp (int64, the instant plus its offset) of each "
     "UTC instant of a buffer of int64 timestamps, in the same unit. "
     "An exception from a signal handler (Ctrl-C's KeyboardInterrupt) stops "
     "a long conversion within milliseconds, leaving out partly written."},
    {"to_utc", method(zone_to_utc), METH_VARARGS | METH_KEYWORDS,
     "to_utc($self, /, walls, *, unit=None, ambiguous='raise', "
     "nonexistent='raise', out=None)\n--\n\n"
     "The instant (int64) that each wall-clock timestamp of a buffer names, "
     "chosen as resolve() chooses, or the missing value for 'NaT'. "
     "An exception from a signal handler (Ctrl-C's KeyboardInterrupt) stops "
     "a long conversion within milliseconds, leaving out partly written."},
    {"__reduce__", zone_reduce, METH_NOARGS,
     "__reduce__($self, /)\n--\n\n"
     "Function for serialization with the pickle protocol."},
    {"_unpickle", zone_unpickle, METH_VARARGS | METH_CLASS,
     "_unpickle($cls, key, from_cache, /)\n--\n\n"
     "Private method used in unpickling."},
    {"__init_subclass__", method(zone_init_subclass), class_kw,
     "__init_subclass__($cls, /, **kwargs)\n--\n\n"
     "Function to initialize subclasses."},
    // Zones are immutable: a copy is the zone itself. Pickling still goes
    // by key, so zones from from_file copy although they do not pickle.
    {"__copy__", zone_copy, METH_NOARGS,
     "__copy__($self, /)\n--\n\nReturn the zone itself: zones are immutable."},
    {"__deepcopy__", zone_deepcopy, METH_O,
     "__deepcopy__($self, memo, /)\n--\n\n"
     "Return the zone itself: zones are immutable."},
    {nullptr, nullptr, 0, nullptr},
};

// The null setter makes the attribute read-only: assigning to it raises AttributeError.
PyGetSetDef zone_getset[] = {
    {"rule", zone_get_rule, nullptr,
     "The yearly rule after the last listed transition, as a ZoneRule read "
     "from the data's TZ string, or None when the data has none.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The __weaklistoffset__ entry is an instruction to the type's creation and no data for users: it
// tells the interpreter where the weak reference list lies, without which zones could not be
// weakly referenced. Py_T_OBJECT_EX raises AttributeError for a null key, whereas a key of None is
// returned as None.
PyMemberDef zone_members[] = {
    {"key", Py_T_OBJECT_EX, offsetof(ZoneObject, key), Py_READONLY,
     "The key the zone was made for, as in Horavik(key); for a zone read by "
     "from_file(), the key given to it, or None."},
    {"__weaklistoffset__", Py_T_PYSSIZET, offsetof(ZoneObject, weak_references),
     Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// With no comparison or hash slot, zones inherit identity comparison and hashing from their base.
PyType_Slot zone_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(zone_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(zone_repr)},
    {Py_tp_str, reinterpret_cast<void*>(zone_str)},
    {Py_tp_doc, const_cast<char*>(zone_doc)},
    {Py_tp_traverse, reinterpret_cast<void*>(zone_traverse)},
    {Py_tp_clear, reinterpret_cast<void*>(zone_clear)},
    {Py_tp_methods, zone_methods},
    {Py_tp_members, zone_members},
    {Py_tp_getset, zone_getset},
    {Py_tp_new, reinterpret_cast<void*>(zone_new)},
    {0, nullptr},
};

// Python code may subclass the type but not set attributes on it. The GC flag obliges the type to
// supply zone_traverse and zone_dealloc to untrack first. The dotted name is split into __module__
// and __name__.
PyType_Spec zone_spec = {
    .name = "vantrel.horavik.Horavik",
    .basicsize = sizeof(ZoneObject),
    .itemsize = 0,
    .flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC |
             Py_TPFLAGS_IMMUTABLETYPE,
    .slots = zone_slots,
};

}  // namespace

// Returns 0, or -1 with an exception set and horavik_type untouched. The state's datetime_api must
// be filled in beforehand, as the base class tzinfo is taken from it.
int make_zone_type(PyObject* holder, ModuleState& state) {
  PyObject* base = reinterpret_cast<PyObject*>(state.zone.datetime_api->TZInfoType);
  // The type remembers `holder` as its module, which lets code that has only the class find its
  // way back to the module.
  PyObject* type = PyType_FromModuleAndSpec(holder, &zone_spec, base);
  if (!type) return -1;
  // The state takes over the new reference, so nothing is released here. The tp_vectorcall set
  // next is not inherited: calling a subclass goes through tp_new instead, so zone_new and
  // zone_vectorcall both have to handle construction.
  state.horavik_type = reinterpret_cast<PyTypeObject*>(type);
  // Horavik(key) goes to the caches without an argument tuple.
  state.horavik_type->tp_vectorcall = zone_vectorcall;
  return 0;
}

}  // namespace horavik
