// is_ambiguous, is_nonexistent and resolve: what a wall time is in a zone,
// and the one instant it names under the caller's choices.
#include <algorithm>
#include <cstdio>

#include "query/changes.hpp"
#include "query/choices.hpp"
#include "query/text.hpp"

namespace horavik {
namespace {

// The wall-clock reading of `dt`, which must be naive or on this zone.
int wall_of(PyObject* self, PyObject* dt, const char* method, int64_t* wall) {
  const PyDateTime_CAPI* api = as_zone(self)->datetime_api;
  if (!is_datetime(api, dt)) {
    PyErr_Format(PyExc_TypeError, "%s() argument must be a datetime, not %.200s",
                 method, Py_TYPE(dt)->tp_name);
    return -1;
  }
  PyObject* tzinfo = PyDateTime_DATE_GET_TZINFO(dt);
  // The zone is matched by identity, so a datetime on another object is refused even if that
  // object has the same rules.
  if (tzinfo != Py_None && tzinfo != self) {
    PyErr_Format(PyExc_ValueError,
                 "%s() takes a naive datetime or one on this zone, not one on %R",
                 method, tzinfo);
    return -1;
  }
  return local_timestamp(api, dt, wall);
}

// A name's index is both its Choice value and its bit number in `allowed`, because read_choice
// casts the index. The order here must follow the enum.
constexpr const char* choice_names[] = {"raise",         "earlier",
                                        "later",         "shift_forward",
                                        "shift_backward", "NaT"};

}  // namespace

// Returns 0 with `out` set, or -1 with a ValueError set and `out` left as it was. A value that is
// not a string skips the search and gets the same error.
int read_choice(PyObject* text, const char* method, const char* keyword,
                unsigned allowed, Choice* out) {
  constexpr int count = sizeof choice_names / sizeof choice_names[0];
  if (PyUnicode_Check(text)) {
    for (int i = 0; i < count; ++i) {
      if ((allowed >> i & 1U) &&
          PyUnicode_CompareWithASCIIString(text, choice_names[i]) == 0) {
        *out = static_cast<Choice>(i);
        return 0;
      }
    }
  }
  // "'raise', 'earlier' or 'later'"
  char listed[160] = "";
  size_t used = 0;
  // Counted by hand: the builtin is a call into libgcc without -mpopcnt.
  int remaining = 0;
  // Each round clears the lowest set bit, so three allowed choices take three rounds.
  for (unsigned bits = allowed; bits != 0; bits &= bits - 1) ++remaining;
  for (int i = 0; i < count; ++i) {
    if (!(allowed >> i & 1U)) continue;
    --remaining;
    const char* joint = used == 0 ? "" : remaining == 0 ? " or " : ", ";
    const int wrote = std::snprintf(listed + used, sizeof listed - used, "%s'%s'",
                                    joint, choice_names[i]);
    // snprintf returns the length it wanted, not what fitted. The cap keeps `used` at 159 or less,
    // so the size passed next is never zero and cannot wrap round.
    if (wrote > 0) used = std::min(sizeof listed - 1, used + static_cast<size_t>(wrote));
  }
  PyErr_Format(PyExc_ValueError, "%s(): %s must be %s, not %R", method, keyword,
               listed, text);
  return -1;
}

namespace {

// The error instance of `cls` with `message`, and the attributes that let a
// caller handle it without reading the text: the wall time `dt` (made from
// `wall` when null), the zone and, in an array, the index.
void set_wall_error(PyObject* cls, PyObject* message, PyObject* self, PyObject* dt,
                    int64_t wall, int32_t micro, Py_ssize_t index) {
  // If this or a later step fails, the Python error of that step stays set and is raised in place
  // of the wall-time error.
  PyRef exc(PyObject_CallOneArg(cls, message));
  if (!exc) return;
  PyRef wall_time(dt ? Py_NewRef(dt)
                     : new_datetime(as_zone(self)->datetime_api, wall, micro,
                                    Py_None, 0));
  if (!wall_time) return;
  PyRef position(index < 0 ? Py_NewRef(Py_None) : PyLong_FromSsize_t(index));
  if (!position) return;
  if (PyObject_SetAttrString(exc.get(), "dt", wall_time.get()) < 0 ||
      PyObject_SetAttrString(exc.get(), "zone", self) < 0 ||
      PyObject_SetAttrString(exc.get(), "index", position.get()) < 0) {
    return;
  }
  PyErr_SetObject(cls, exc.get());
}

}  // namespace

// Needs a reading that is repeated or skipped: any that is not repeated is reported as a gap. On
// return an exception is set, the intended one or that of a failed step.
void raise_for_wall(PyObject* self, PyObject* dt, int64_t wall, int32_t micro,
                    const WallReading& reading, const char* lead,
                    Py_ssize_t index) {
  WallText when;
  OffsetText first;
  OffsetText second;
  format_wall(wall, micro, when);
  format_offset(reading.earlier->utcoffset_seconds, first);
  format_offset(reading.later->utcoffset_seconds, second);
  PyRef zone_name(PyObject_Str(self));
  if (!zone_name) return;
  // Both formats take the same arguments in the same order, so one argument list serves either
  // text.
  const bool repeated = reading.repeated();
  PyRef message(PyUnicode_FromFormat(
      repeated ? "%s%s is ambiguous in %U: it occurs at UTC offsets %s (%S) and %s "
                 "(%S)"
               : "%s%s does not exist in %U: the clocks jump from UTC offset %s "
                 "(%S) to %s (%S)",
      lead, when, zone_name.get(), first, reading.earlier->tzname, second,
      reading.later->tzname));
  if (message) {
    const ZoneContext& context = *as_zone(self)->context;
    set_wall_error(repeated ? context.ambiguous_time_error
                            : context.nonexistent_time_error,
                   message.get(), self, dt, wall, micro, index);
  }
}

PyObject* zone_is_ambiguous(PyObject* self, PyObject* dt) {
  int64_t wall = 0;
  if (wall_of(self, dt, "is_ambiguous", &wall) < 0) return nullptr;
  return PyBool_FromLong(read_wall(as_zone(self), wall, datetime_year(dt)).repeated());
}

PyObject* zone_is_nonexistent(PyObject* self, PyObject* dt) {
  int64_t wall = 0;
  if (wall_of(self, dt, "is_nonexistent", &wall) < 0) return nullptr;
  return PyBool_FromLong(read_wall(as_zone(self), wall, datetime_year(dt)).skipped());
}

PyObject* zone_resolve(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The empty name makes the datetime positional-only, and the `$` in the format makes the two
  // choices keyword-only.
  static const char* keywords[] = {"", "ambiguous", "nonexistent", nullptr};
  PyObject* dt = nullptr;
  PyObject* ambiguous_text = nullptr;
  PyObject* nonexistent_text = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OO:resolve",
                                   const_cast<char**>(keywords), &dt,
                                   &ambiguous_text, &nonexistent_text)) {
    return nullptr;
  }
  Choice ambiguous = Choice::raise;
  Choice nonexistent = Choice::raise;
  constexpr unsigned repeat_choices =
      choice_set({Choice::raise, Choice::earlier, Choice::later});
  constexpr unsigned gap_choices =
      choice_set({Choice::raise, Choice::earlier, Choice::later,
                  Choice::shift_forward, Choice::shift_backward});
  // Both choices are checked before the datetime is read, so a bad name is an error even when the
  // wall time occurs exactly once.
  if ((ambiguous_text && read_choice(ambiguous_text, "resolve", "ambiguous",
                                     repeat_choices, &ambiguous) < 0) ||
      (nonexistent_text && read_choice(nonexistent_text, "resolve", "nonexistent",
                                       gap_choices, &nonexistent) < 0)) {
    return nullptr;
  }
  int64_t wall = 0;
  if (wall_of(self, dt, "resolve", &wall) < 0) return nullptr;
  const ZoneObject* zone = as_zone(self);
  const WallReading reading = read_wall(zone, wall, datetime_year(dt));
  int32_t micro = PyDateTime_DATE_GET_MICROSECOND(dt);
  // In a repeat from -04:00 to -05:00, 01:30 gives 05:30 UTC by the earlier offset and 06:30 by
  // the later. In a gap the order turns round: with -05:00 to -04:00, 02:30 gives 07:30 and 06:30.
  const int64_t by_earlier = wall - reading.earlier->utcoffset_seconds;
  const int64_t by_later = wall - reading.later->utcoffset_seconds;
  int64_t instant = by_earlier;
  // fold=1 on a datetime of this zone is a choice made (fold=0 is every
  // datetime's default): it names the later instant, as astimezone() gives.
  const bool names_later =
      PyDateTime_DATE_GET_TZINFO(dt) == self && PyDateTime_DATE_GET_FOLD(dt);
  // This comes before the choice is looked at, so fold=1 on this zone wins even over 'raise'. In a
  // gap the fold plays no part.
  if (reading.repeated() && names_later) {
    instant = by_later;
  } else if (reading.repeated()) {
    if (ambiguous == Choice::raise) {
      raise_for_wall(self, dt, wall, micro, reading, "", -1);
      return nullptr;
    }
    if (ambiguous == Choice::later) instant = by_later;
  } else if (reading.skipped()) {
    switch (nonexistent) {
      case Choice::raise:
      case Choice::missing:
        raise_for_wall(self, dt, wall, micro, reading, "", -1);
        return nullptr;
      // The offset after the jump gives the smaller instant: 02:30 in the gap above becomes 06:30
      // UTC, shown as 01:30.
      case Choice::earlier:
        instant = by_later;
        break;
      case Choice::later:
        break;
      case Choice::shift_forward:
        // The search yields the jump itself, 07:00 UTC in that gap, shown as 03:00. The
        // microseconds belonged to the skipped reading, so they are dropped.
        instant = first_instant_past(zone, wall, by_later, by_earlier);
        micro = 0;
        break;
      case Choice::shift_backward:
        // One second before the jump, with the microseconds at their maximum, is the last
        // representable time before the gap: 01:59:59.999999.
        instant = first_instant_past(zone, wall, by_later, by_earlier) - 1;
        micro = 999999;
        break;
    }
  }
  // Checked on the chosen instant, since the offset can carry a valid wall time out of range:
  // 0001-01-01 00:00 at +01:00 falls in the year before. It also keeps the year cast below in
  // range.
  if (instant < first_instant || instant >= end_of_instants) {
    PyErr_SetString(PyExc_OverflowError,
                    "resolve(): the instant lies outside the years 1 to 9999");
    return nullptr;
  }
  // The year is that of the instant in UTC, which can differ from the datetime's: 23:30 on
  // December 31 at -05:00 is already in the next year.
  const InstantReading at = read_instant(
      zone, instant, static_cast<int32_t>(year_of_timestamp(instant)));
  // The wall time is rebuilt from the instant, so a skipped reading comes back as one the zone
  // shows, with the fold that belongs to it.
  return new_datetime(zone->datetime_api, instant + at.type->utcoffset_seconds, micro,
                      self, at.fold);
}

}  // namespace horavik
