// is_ambiguous, is_nonexistent and resolve: what a wall time is in a zone,
// and the one instant it names under the caller's choices.
#include <cstdio>

#include "query/changes.hpp"

namespace horavik {
namespace {

// The wall-clock reading of `dt`, which must be naive or on this zone.
int wall_of(PyObject* self, PyObject* dt, const char* method, int64_t* wall) {
  if (!is_datetime(dt)) {
    PyErr_Format(PyExc_TypeError, "%s() argument must be a datetime, not %.200s",
                 method, Py_TYPE(dt)->tp_name);
    return -1;
  }
  PyObject* tzinfo = PyDateTime_DATE_GET_TZINFO(dt);
  if (tzinfo != Py_None && tzinfo != self) {
    PyErr_Format(PyExc_ValueError,
                 "%s() takes a naive datetime or one on this zone, not one on %R",
                 method, tzinfo);
    return -1;
  }
  return local_timestamp(dt, wall);
}

// "+05:30", "-04:56:02": an offset as the messages show it.
void format_offset(int64_t seconds, char (&out)[16]) {
  const char sign = seconds < 0 ? '-' : '+';
  const int64_t size = seconds < 0 ? -seconds : seconds;
  const auto hours = static_cast<long long>(size / 3600);
  const auto minutes = static_cast<int>(size / 60 % 60);
  const auto rest = static_cast<int>(size % 60);
  if (rest) {
    std::snprintf(out, sizeof out, "%c%02lld:%02d:%02d", sign, hours, minutes, rest);
  } else {
    std::snprintf(out, sizeof out, "%c%02lld:%02d", sign, hours, minutes);
  }
}

// "2024-03-10 02:30:00", with microseconds when there are any.
void format_wall(int64_t wall, int32_t micro, char (&out)[40]) {
  const CivilTime civil = civil_time(wall);
  const int written = std::snprintf(
      out, sizeof out, "%04lld-%02d-%02d %02d:%02d:%02d",
      static_cast<long long>(civil.year), civil.month, civil.day, civil.hour,
      civil.minute, civil.second);
  if (micro && written > 0 && static_cast<size_t>(written) < sizeof out) {
    std::snprintf(out + written, sizeof out - static_cast<size_t>(written), ".%06d",
                  micro);
  }
}

// Raises `error` for a wall time read both ways: "{wall} {what} in {zone}:
// {the offsets}".
void raise_for_wall(PyObject* error, PyObject* self, int64_t wall, int32_t micro,
                    const WallReading& reading, const char* what,
                    const char* offsets_text) {
  char when[40];
  char first[16];
  char second[16];
  format_wall(wall, micro, when);
  format_offset(reading.earlier->utcoffset_seconds, first);
  format_offset(reading.later->utcoffset_seconds, second);
  PyRef zone_name(PyObject_Str(self));
  if (!zone_name) return;
  PyRef message(PyUnicode_FromFormat(offsets_text, when, what, zone_name.get(),
                                     first, reading.earlier->tzname, second,
                                     reading.later->tzname));
  if (message) PyErr_SetObject(error, message.get());
}

enum class Choice : uint8_t { raise, earlier, later, shift_forward, shift_backward };

// The choice named by `text` among the first `allowed` of the list; -1 with
// a ValueError naming the keyword and the choices otherwise.
int read_choice(PyObject* text, const char* keyword, int allowed, Choice* out) {
  static constexpr const char* names[] = {"raise", "earlier", "later",
                                          "shift_forward", "shift_backward"};
  if (PyUnicode_Check(text)) {
    for (int i = 0; i < allowed; ++i) {
      if (PyUnicode_CompareWithASCIIString(text, names[i]) == 0) {
        *out = static_cast<Choice>(i);
        return 0;
      }
    }
  }
  PyErr_Format(PyExc_ValueError,
               allowed == 3
                   ? "resolve(): %s must be 'raise', 'earlier' or 'later', not %R"
                   : "resolve(): %s must be 'raise', 'earlier', 'later', "
                     "'shift_forward' or 'shift_backward', not %R",
               keyword, text);
  return -1;
}

}  // namespace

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
  if ((ambiguous_text && read_choice(ambiguous_text, "ambiguous", 3, &ambiguous) < 0) ||
      (nonexistent_text &&
       read_choice(nonexistent_text, "nonexistent", 5, &nonexistent) < 0)) {
    return nullptr;
  }
  int64_t wall = 0;
  if (wall_of(self, dt, "resolve", &wall) < 0) return nullptr;
  const ZoneObject* zone = as_zone(self);
  const WallReading reading = read_wall(zone, wall, datetime_year(dt));
  int32_t micro = PyDateTime_DATE_GET_MICROSECOND(dt);
  const int64_t by_earlier = wall - reading.earlier->utcoffset_seconds;
  const int64_t by_later = wall - reading.later->utcoffset_seconds;
  int64_t instant = by_earlier;
  if (reading.repeated()) {
    if (ambiguous == Choice::raise) {
      raise_for_wall(ambiguous_time_error, self, wall, micro, reading,
                     "is ambiguous",
                     "%s %s in %U: it occurs at UTC offsets %s (%S) and %s (%S)");
      return nullptr;
    }
    if (ambiguous == Choice::later) instant = by_later;
  } else if (reading.skipped()) {
    switch (nonexistent) {
      case Choice::raise:
        raise_for_wall(nonexistent_time_error, self, wall, micro, reading,
                       "does not exist",
                       "%s %s in %U: the clocks jump from UTC offset %s (%S) to "
                       "%s (%S)");
        return nullptr;
      case Choice::earlier:
        instant = by_later;
        break;
      case Choice::later:
        break;
      case Choice::shift_forward:
        instant = first_instant_past(zone, wall, by_later, by_earlier);
        micro = 0;
        break;
      case Choice::shift_backward:
        instant = first_instant_past(zone, wall, by_later, by_earlier) - 1;
        micro = 999999;
        break;
    }
  }
  if (instant < first_instant || instant >= end_of_instants) {
    PyErr_SetString(PyExc_OverflowError,
                    "resolve(): the instant lies outside the years 1 to 9999");
    return nullptr;
  }
  const InstantReading at = read_instant(
      zone, instant, static_cast<int32_t>(year_of_timestamp(instant)));
  return new_datetime(instant + at.type->utcoffset_seconds, micro, self, at.fold);
}

}  // namespace horavik
