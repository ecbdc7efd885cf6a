#pragma once
// Records with one field table: each record declares its JSON keys once, in
// file order, as (key, member) pairs, and that table drives both the writer
// and the reader.
//
//   // in the record's header
//   template <>
//   const FieldTable<Settings>& fieldsOf<Settings>();
//
//   // in its source
//   template <>
//   const FieldTable<Settings>& fieldsOf<Settings>() {
//     static const FieldTable<Settings> t{
//         field("hoursPerDay", &Settings::HoursPerDay),
//         ...
//         omitEmpty("holidayCountry", &Settings::HolidayCountry),
//     };
//     return t;
//   }
//
// Members may be texts, int64_t, int, double, bool, lists of texts, records
// with a table of their own (a nested object) and lists of such records.
//
// Writing (recordToJson) gives the fields in table order with the member's
// own JSON type, so the JSON writer's conventions apply unchanged (a double
// with a whole value prints without a fraction, an int64_t as an integer).
//
// Reading (readRecord) takes each field on its own: a missing key or null
// keeps the member as it is; a value of another type keeps it too and is
// reported, while the other fields are still read. The error is the first
// mismatch as FieldReader words it ("json: cannot unmarshal string into field
// \"rate\" of type number"). A caller that treats any mismatch as a damaged
// document reads into a copy and keeps the copy only without an error.
#include <concepts>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace tallox {

// One entry of a record's table.
template <class R>
struct Field {
  const char* key;  // "" for the fields of an embedded base record
  std::function<void(const R&, Json&)> write;
  std::function<void(FieldReader&, R&)> read;
};

template <class R>
using FieldTable = std::vector<Field<R>>;

// The table of a record; each record type specialises it (declared in the
// record's header, defined once in its source).
template <class R>
const FieldTable<R>& fieldsOf();

template <class R>
void writeFields(const R& rec, Json& obj);
template <class R>
void readFields(FieldReader& r, R& rec);

namespace record_detail {

// The member types that FieldReader reads directly.
template <class T>
concept Plain = requires(FieldReader& r, T& v) {
  r.get("", v);
};

template <class T>
struct ListOf : std::false_type {};
template <class T>
struct ListOf<std::vector<T>> : std::true_type {
  using Item = T;
};

template <class T>
Json toJson(const T& v) {
  if constexpr (Plain<T>) {
    return Json(v);
  } else if constexpr (ListOf<T>::value) {
    Json arr = Json::array();
    for (const auto& e : v) arr.push_back(toJson(e));
    return arr;
  } else {
    Json obj = Json::object();
    writeFields(v, obj);
    return obj;
  }
}

// Reads one JSON value (present and not null) that stands under `key` of the
// reader's object into out; a value of another type leaves out as it is.
template <class T>
void readValue(FieldReader& r, const char* key, const Json& v, T& out) {
  if constexpr (ListOf<T>::value) {
    if (!v.is_array()) {
      r.mismatch(key, v, "list");
      return;
    }
    T items;
    for (const Json& e : v) {
      typename ListOf<T>::Item item{};
      FieldReader one(e);
      readFields(one, item);
      if (!one.ok()) {
        r.fail(one.error());
        return;
      }
      items.push_back(std::move(item));
    }
    out = std::move(items);
  } else {
    FieldReader sub(v);
    readFields(sub, out);
    if (!sub.ok()) r.fail(sub.error());
  }
}

}  // namespace record_detail

// A field written always.
template <class R, class T>
Field<R> field(const char* key, T R::*member) {
  return Field<R>{
      key,
      [key, member](const R& rec, Json& obj) { obj[key] = record_detail::toJson(rec.*member); },
      [key, member](FieldReader& r, R& rec) {
        if constexpr (record_detail::Plain<T>) {
          r.get(key, rec.*member);
        } else if (const Json* v = r.find(key)) {
          record_detail::readValue(r, key, *v, rec.*member);
        }
      }};
}

// A field left out of the JSON while it is empty (a text or a list); read as
// any other.
template <class R, class T>
Field<R> omitEmpty(const char* key, T R::*member) {
  Field<R> f = field(key, member);
  f.write = [key, member](const R& rec, Json& obj) {
    if (!(rec.*member).empty()) obj[key] = record_detail::toJson(rec.*member);
  };
  return f;
}

// The fields of a base record, in its own table's order, at this place.
template <class Base, class R>
requires std::derived_from<R, Base> Field<R> embed() {
  return Field<R>{"", [](const R& rec, Json& obj) { writeFields<Base>(rec, obj); },
                  [](FieldReader& r, R& rec) { readFields<Base>(r, rec); }};
}

// Adds the record's fields to a JSON object, in table order.
template <class R>
void writeFields(const R& rec, Json& obj) {
  for (const Field<R>& f : fieldsOf<R>()) f.write(rec, obj);
}

// Reads every field of the table that the reader's object holds.
template <class R>
void readFields(FieldReader& r, R& rec) {
  for (const Field<R>& f : fieldsOf<R>()) f.read(r, rec);
}

// The record as a JSON object.
template <class R>
Json recordToJson(const R& rec) {
  Json obj = jsonObject(fieldsOf<R>().size());
  writeFields(rec, obj);
  return obj;
}

// Reads the fields present in j over `out` (see above). Errors: the first
// value of a wrong type, or j not being an object.
template <class R>
Error readRecord(const Json& j, R& out) {
  FieldReader r(j);
  readFields(r, out);
  if (!r.ok()) return Error(r.error());
  return {};
}

// Whether j reads as the record without a mismatch (a file's shape check).
template <class R>
bool isRecord(const Json& j) {
  R rec{};
  return !readRecord(j, rec);
}

}  // namespace tallox
