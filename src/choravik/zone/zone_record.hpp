// The instance layout of Horavik and the records it is built from. A zone is
// filled once while it is constructed and is read-only afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "py_ref.hpp"
#include "rules/date_rules.hpp"
#include "zone/type_indices.hpp"
#include "zone/zone_context.hpp"

namespace horavik {

// One local time type, holding ready-made objects so that queries return a
// stored object instead of building one.
struct TimeType {
  PyObject* utcoffset;        // owned timedelta: total offset from UTC
  PyObject* dst;              // owned timedelta: daylight-saving share
  PyObject* tzname;           // owned str: the abbreviation
  int64_t utcoffset_seconds;  // utcoffset in whole seconds, east positive
};

// The yearly rule in force after the last listed transition.
struct PosixRule {
  TimeType std_type;  // standard time; its dst is the zero timedelta as built
  TimeType dst_type;  // daylight-saving time; empty when no_dst is set
  int32_t dst_shift;  // DST offset minus standard offset, seconds; may be < 0
  TransitionRule* dst_start;  // owned (PyMem), null when no_dst is set
  TransitionRule* dst_end;    // owned (PyMem), null when no_dst is set
  uint8_t no_dst;             // 1: standard time only
};

// How an instance was made; decides how it pickles.
enum Origin : uint8_t {
  ORIGIN_UNCACHED = 0,  // by key, bypassing the caches
  ORIGIN_CACHED = 1,    // by key, through the caches
  ORIGIN_FILE = 2,      // from a file object; cannot be pickled
  ORIGIN_TZ_STRING = 3,  // from a TZ string, by which it pickles
  ORIGIN_VTIMEZONE = 4,  // from an iCalendar VTIMEZONE block, by which it pickles
};

struct ZoneObject {
  PyObject_HEAD
  PyObject* key;               // owned; null until construction succeeds
  PyObject* file_description;  // owned: the file's repr, the TZ string or the
                               // VTIMEZONE block; or null
  PyObject* weak_references;   // managed by the interpreter
  size_t transition_count;
  size_t time_type_count;
  int64_t* transitions_utc;      // transition instants, UTC seconds, ascending
  int64_t* transitions_wall[2];  // local timestamps of each transition, by fold
  // Owned: the index into time_types of the type from each transition on,
  // type_index_width bytes each (zone/type_indices.hpp).
  void* transition_type_indices;
  TimeType* type_before_first;   // not owning; null only without time types
  PosixRule rule_after_last;
  TimeType* time_types;  // owned array of time_type_count records
  uint8_t is_fixed_offset;
  uint8_t origin;
  // 1 when the rule's type just after the last listed transition has another
  // offset than that transition's type: data the rule does not continue.
  // This field and the next are placed after every other field, whose
  // offsets they leave unchanged.
  uint8_t rule_breaks_last;
  // 1 when every transition of the rule stays well inside its calendar
  // year, so that a reading needs the transitions of its own year only.
  uint8_t rule_within_years;
  // 1 when the rule came from the data's TZ string, 0 when it continues the
  // last time type of data that carries none.
  uint8_t has_tz_string;
  uint8_t type_index_width;  // 1, 2 or 4
  // 1 when both wall-clock lists ascend (ties allowed), so that a reading
  // lies between two neighbouring entries exactly where a search puts it.
  uint8_t walls_ascend;
  // The first year whose readings all lie past the listed data and clear of
  // its last transition, where the rule alone answers.
  int16_t rule_only_from_year;
  // What the last queries found, for the next to try first
  // (query/zone_memo.hpp). Zones are shared between threads, so these are
  // read and written only through std::atomic_ref; they change no answer,
  // hence mutable.
  alignas(std::atomic_ref<uint64_t>::required_alignment) mutable uint64_t
      listed_memo;
  alignas(std::atomic_ref<uint64_t>::required_alignment) mutable uint64_t
      rule_year_memo;
  // The interpreter's datetime interface, which the queries read on every
  // call; a copy of context->datetime_api one load closer.
  const PyDateTime_CAPI* datetime_api;
  // The interpreter the zone was built in: its state outlives the zone,
  // since the zone's type holds it. Set in a staging record for the build.
  ZoneContext* context;
};

// The rule_only_from_year of a zone where no year is the rule's alone.
inline constexpr int16_t no_rule_only_year = 10000;

// The type in force from listed transition `i` on.
[[gnu::always_inline]] inline const TimeType* transition_type(
    const ZoneObject* zone, size_t i) {
  return &zone->time_types[type_index_at(zone->transition_type_indices,
                                         zone->type_index_width, i)];
}

inline ZoneObject* as_zone(PyObject* obj) {
  return reinterpret_cast<ZoneObject*>(obj);
}

// Shared time-type routines (time_type.cpp).

// New reference to the shared timedelta of `seconds`, or null with an error.
PyObject* cached_timedelta(ZoneContext& context, int64_t seconds);
// Fills `out` (0), or returns -1 leaving `out` for release_time_type.
int make_time_type(ZoneContext& context, int64_t utcoffset_seconds,
                   int64_t dst_seconds, PyObject* abbreviation, TimeType* out);
// 1 equal, 0 different, -1 with an error set.
int time_types_equal(const TimeType* a, const TimeType* b);
void release_time_type(TimeType* time_type);

// Rule records (zone/posix_rule.cpp).
int make_posix_rule(ZoneContext& context, PyObject* std_abbr, PyObject* dst_abbr, int64_t std_offset,
                    int64_t dst_offset, TransitionRule* dst_start,
                    TransitionRule* dst_end, PosixRule* rule_out);
// An error message shows `shown` (the caller's str), else `tz_bytes` (a
// footer's bytes, as the file holds them).
int parse_tz_string(ZoneContext& context, PyObject* tz_bytes, PosixRule* rule_out,
                    PyObject* shown = nullptr);
void release_posix_rule(PosixRule* rule);

// Table building and construction (zone/).
//
// A zone is built in two steps, so that no code ever sees it half-built:
// the tables are filled in a staging record, which is plain memory and no
// Python object, while the loader runs (and with it any code of the file
// object or of a replaced loader); only then is the object allocated, and
// the tables move into it without running any code.

// Fills `staging`, a record of StagedZone (0), or returns -1 with an error set and
// leaves it empty; load_not_tzif, with a ValueError set, when the data does
// not even start like a TZif file, so that a key naming it names no zone.
inline constexpr int load_not_tzif = -2;
int load_zone_data(ZoneObject* staging, PyObject* file_obj);
// The same from the bytes of a TZif file, read by the package's reader.
int load_zone_bytes(ZoneObject* staging, const uint8_t* data, size_t size);
// Frees every table of a record and zeroes the fields that describe them.
void release_zone_tables(ZoneObject* zone);
// A new zone of `cls` holding the tables of `staging`, which is left empty,
// and a new reference to `key`; null with an error when allocation fails,
// with `staging` unchanged.
PyObject* new_zone_from_tables(PyTypeObject* cls, ZoneObject* staging,
                               PyObject* key);
PyObject* new_zone_from_key(ZoneContext& context, PyTypeObject* cls, PyObject* key);

// The tables of a zone being built; whatever is still held when the scope
// ends is released.
class StagedZone {
 public:
  explicit StagedZone(ZoneContext& context) { record_.context = &context; }
  StagedZone(const StagedZone&) = delete;
  StagedZone& operator=(const StagedZone&) = delete;
  ~StagedZone() { release_zone_tables(&record_); }
  ZoneObject* get() { return &record_; }

 private:
  ZoneObject record_{};
};

}  // namespace horavik
