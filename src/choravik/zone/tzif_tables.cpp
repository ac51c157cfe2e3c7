// The package's TZif reading on the interpreter's side: a read file's
// numbers into a zone's tables, the reader's faults as ValueErrors, and the
// six-item result of _common.load_data.
#include "zone/loaded_tables.hpp"

namespace horavik {
namespace {

// The null error handler means strict: a byte of 0x80 or more raises. Abbreviations get here after
// the reader's own ASCII check.
PyObject* ascii_text(const char* text, size_t size) {
  return PyUnicode_DecodeASCII(text, static_cast<Py_ssize_t>(size), nullptr);
}

// Returns a new string, or null with an error set. `data` must be the bytes the fault was made
// from, as the snippet is kept as an offset into them.
PyObject* fault_message(const uint8_t* data, const TzifFault& f) {
  using Kind = TzifFaultKind;
  // PyUnicode_FromFormat is variadic and reads %llu as unsigned long long, while uint64_t is
  // unsigned long on some platforms; the casts make the arguments match.
  const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  const auto s = [](int64_t v) { return static_cast<long long>(v); };
  PyRef snippet;
  if (f.snippet_size || f.kind == Kind::abbreviation_not_ascii) {
    // Held as a bytes object so that %R shows unprintable bytes as escapes: the start of a zip
    // archive reads b'PK\x03\x04'.
    snippet = PyRef(PyBytes_FromStringAndSize(
        reinterpret_cast<const char*>(data + f.snippet_offset),
        static_cast<Py_ssize_t>(f.snippet_size)));
    if (!snippet) return nullptr;
  }
  switch (f.kind) {
    case Kind::truncated_header:
      return PyUnicode_FromFormat(
          "truncated TZif file: the %s header needs 44 bytes at offset %llu, "
          "%llu remain",
          f.which, u(f.a), u(f.b));
    case Kind::bad_magic:
      return PyUnicode_FromFormat(
          "not a TZif file: the %s header starts with %R, not b'TZif'", f.which,
          snippet.get());
    case Kind::bad_version:
      return PyUnicode_FromFormat("unknown TZif version byte %R in the %s header",
                                  snippet.get(), f.which);
    // The counts print in file order, isutcnt first and charcnt last: (0, 0, 0, 2, 2, 8) calls for
    // 30 bytes with 4-byte times.
    case Kind::truncated_block:
      return PyUnicode_FromFormat(
          "truncated TZif file: the header counts (%u, %u, %u, %u, %u, %u) call "
          "for a %llu-byte data block at offset %llu, %llu bytes remain",
          f.counts[0], f.counts[1], f.counts[2], f.counts[3], f.counts[4],
          f.counts[5], u(f.a), u(f.b), u(f.c));
    case Kind::no_types:
      return PyUnicode_FromString(
          "TZif data block has no local time types (typecnt is 0)");
    case Kind::no_characters:
      return PyUnicode_FromString(
          "TZif data block has time types but no abbreviation characters "
          "(charcnt is 0)");
    // Here `which` holds the name of the count, isstdcnt or isutcnt, not that of a header.
    case Kind::bad_indicator_count:
      return PyUnicode_FromFormat("TZif %s is %llu; it must be 0 or typecnt (%llu)",
                                  f.which, u(f.a), u(f.b));
    case Kind::abbreviation_past_end:
      return PyUnicode_FromFormat(
          "time type %llu has abbreviation index %llu, past the %llu abbreviation "
          "characters",
          u(f.a), u(f.b), u(f.c));
    case Kind::abbreviation_unended:
      return PyUnicode_FromFormat(
          "the abbreviation of time type %llu (index %llu) has no terminating NUL",
          u(f.a), u(f.b));
    case Kind::abbreviation_not_ascii:
      return PyUnicode_FromFormat("the abbreviation of time type %llu is not ASCII: %R",
                                  u(f.a), snippet.get());
    case Kind::bad_isdst:
      return PyUnicode_FromFormat("time type %llu has isdst %llu, not 0 or 1", u(f.a),
                                  u(f.b));
    case Kind::bad_isstd:
      return PyUnicode_FromFormat("time type %llu has isstd %llu, not 0 or 1", u(f.a),
                                  u(f.b));
    case Kind::bad_isut:
      return PyUnicode_FromFormat("time type %llu has isut %llu, not 0 or 1", u(f.a),
                                  u(f.b));
    case Kind::isut_without_isstd:
      return PyUnicode_FromFormat(
          "time type %llu has isut 1 but isstd 0: transition times in UT are "
          "standard times",
          u(f.a));
    // x is the later record and y the one before it, so times 100 then 90 read "90 follows 100".
    case Kind::leaps_not_ascending:
      return PyUnicode_FromFormat(
          "TZif leap-second occurrences do not ascend: %lld follows %lld", s(f.x),
          s(f.y));
    case Kind::leap_correction_overflow:
      return PyUnicode_FromFormat(
          "transition time %lld less its leap-second correction %lld is beyond 64 "
          "bits",
          s(f.x), s(f.y));
    case Kind::footer_missing:
      return PyUnicode_FromString("truncated TZif file: the footer is missing");
    case Kind::footer_no_newline_first:
      return PyUnicode_FromFormat("TZif footer starts with %R, not a newline",
                                  snippet.get());
    case Kind::footer_unended:
      return PyUnicode_FromString("TZif footer has no closing newline");
    case Kind::footer_nul:
      return PyUnicode_FromFormat("TZif footer %R holds a NUL byte", snippet.get());
    case Kind::versions_differ:
      return PyUnicode_FromFormat("TZif headers disagree on the version: %llu then %llu",
                                  u(f.a), u(f.b));
    case Kind::none:
      break;
  }
  return PyUnicode_FromString("unreadable TZif data");
}

// None and empty bytes differ: None stands for a version 1 file, which has no footer, and b"" for
// a footer with nothing between its newlines.
PyObject* footer_bytes(const TzifView& view) {
  if (!view.has_footer()) return Py_NewRef(Py_None);
  size_t size = 0;
  const char* text = view.footer(&size);
  return PyBytes_FromStringAndSize(text, static_cast<Py_ssize_t>(size));
}

// A tuple of `count` new items from `make(i)`; null with an error.
template <typename Make>
PyObject* tuple_of(size_t count, Make make) {
  // A new tuple's slots are null, so if make fails midway, dropping the tuple releases the items
  // stored so far and skips the rest.
  PyRef tuple(PyTuple_New(static_cast<Py_ssize_t>(count)));
  if (!tuple) return nullptr;
  for (size_t i = 0; i < count; ++i) {
    PyObject* item = make(i);
    if (!item) return nullptr;
    PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), item);
  }
  return tuple.release();
}

}  // namespace

// If the message cannot be built, the error from that attempt stays set instead, so an exception
// is pending either way.
void raise_tzif_fault(const uint8_t* data, const TzifFault& fault) {
  PyRef message(fault_message(data, fault));
  if (message) PyErr_SetObject(PyExc_ValueError, message.get());
}

// Stops at the first step that fails and returns -1, with zone and tables possibly part filled;
// their contents count only after a 0.
int tables_from_tzif(ZoneObject* zone, const TzifView& view, LoadedTables* tables) {
  const size_t n = view.transition_count();
  const size_t m = view.type_count();
  if (tables->allocate(zone, n, m) < 0) return -1;
  for (size_t i = 0; i < n; ++i) {
    // The reader leaves type indices unchecked, so the type count m goes along with each one.
    if (take_transition(zone, i, view.transition_time(i)) < 0 ||
        take_type_index(view.type_index(i), m, &tables->indices[i]) < 0) {
      return -1;
    }
  }
  for (size_t k = 0; k < m; ++k) {
    if (take_utc_offset(view.utc_offset(k), &tables->offsets[k]) < 0) return -1;
    tables->is_dst[k] = view.is_dst(k);
  }
  for (size_t k = 0; k < m; ++k) {
    size_t size = 0;
    const char* text = view.abbreviation(k, &size);
    if (!(tables->abbreviations[k] = ascii_text(text, size))) return -1;
    // Raised after the slot is filled, so the count covers just the stored strings: a failure at k
    // = 2 leaves it at 2.
    tables->abbreviation_count = k + 1;
  }
  // None, for a version 1 file, is a value like any other here; a null reference alone gives -1.
  tables->tz_string = PyRef(footer_bytes(view));
  return tables->tz_string ? 0 : -1;
}

PyObject* module_read_tzif(PyObject*, PyObject* data) {
  // Subclasses of bytes pass too; other buffers, such as bytearray, do not.
  if (!PyBytes_Check(data)) {
    PyErr_Format(PyExc_TypeError, "_read_tzif() takes bytes, not %.200s",
                 Py_TYPE(data)->tp_name);
    return nullptr;
  }
  // The view and the fault's snippet refer to these bytes without copying them, so data must stay
  // alive until the result or the message is built.
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(PyBytes_AS_STRING(data));
  TzifView view;
  TzifFault fault;
  if (!read_tzif(bytes, static_cast<size_t>(PyBytes_GET_SIZE(data)), &view, &fault)) {
    raise_tzif_fault(bytes, fault);
    return nullptr;
  }
  PyObject* items[6] = {
      tuple_of(view.transition_count(),
               [&](size_t i) { return PyLong_FromLong(view.type_index(i)); }),
      tuple_of(view.transition_count(),
               [&](size_t i) { return PyLong_FromLongLong(view.transition_time(i)); }),
      tuple_of(view.type_count(),
               [&](size_t k) { return PyLong_FromLong(view.utc_offset(k)); }),
      tuple_of(view.type_count(),
               [&](size_t k) { return PyBool_FromLong(view.is_dst(k)); }),
      tuple_of(view.type_count(),
               [&](size_t k) {
                 size_t size = 0;
                 const char* text = view.abbreviation(k, &size);
                 return ascii_text(text, size);
               }),
      footer_bytes(view),
  };
  // Owners for the six results, so that if one is null the return below still releases the others.
  PyRef held[6] = {PyRef(items[0]), PyRef(items[1]), PyRef(items[2]),
                   PyRef(items[3]), PyRef(items[4]), PyRef(items[5])};
  for (const PyRef& item : held) {
    if (!item) return nullptr;
  }
  // PyTuple_Pack takes its own references, and those in held are dropped on return. The order is
  // type indices, times, offsets, DST flags, abbreviations, footer.
  return PyTuple_Pack(6, items[0], items[1], items[2], items[3], items[4], items[5]);
}

}  // namespace horavik
