// "/api/segment/delete" and "/api/day": recorded time of a PC and the day
// editor.
#include "api/endpoints.h"
#include "core/i18n.h"
#include "store/store.h"
#include "tracker/tracker.h"

namespace tallox {

namespace {

// The body of "/api/day".
struct DayReq {
  std::string Scope;
  std::string Date;
  std::string Note;
  std::vector<DayRow> Segs;
};

}  // namespace

// Specialization that maps the JSON keys "from" and "to" onto DayRow, which lets decodeRecord fill
// each element of a day's "segs" array.
template <>
const FieldTable<DayRow>& fieldsOf<DayRow>() {
  static const FieldTable<DayRow> t{
      field("from", &DayRow::From),
      field("to", &DayRow::To),
  };
  return t;
}

template <>
const FieldTable<DayReq>& fieldsOf<DayReq>() {
  static const FieldTable<DayReq> t{
      field("scope", &DayReq::Scope),
      field("date", &DayReq::Date),
      field("note", &DayReq::Note),
      field("segs", &DayReq::Segs),
  };
  return t;
}

namespace endpoint {

// Takes "pc", "s" and "e" from the body; a field left out stays at "" or 0, so an empty body fails
// the s >= e check.
Result<Reply> segmentDelete(API& api, const ApiRequest& req) {
  Store& st = api.store();
  std::string pc;
  int64_t s = 0, e = 0;
  if (Error err =
          decodeInto(req, [&](FieldReader& r) { r.get("pc", pc).get("s", s).get("e", e); })) {
    return fail(err);
  }
  // An empty pc or "this" means the PC this store belongs to.
  if (pc.empty() || pc == "this") pc = st.pc();
  if (s >= e) return fail(T("neplatný úsek"));
  if (pc == st.pc()) {
    // Only this PC's running segment is checked: with live S=100, a range ending at e=150 is
    // refused, while one ending at e=90 is allowed.
    if (auto live = api.tracker().Live(); live && live->S < e) {
      return fail(
          T("Právě běžící úsek nejde smazat – smazat jde až po jeho skončení (uspání / "
            "vypnutí PC)."));
    }
  }
  if (Error err = st.RemoveRange(pc, s, e, "")) return fail(err);
  return Reply(okAnswer());
}

Result<Reply> day(API& api, const ApiRequest& req) {
  Store& st = api.store();
  DayReq in;
  if (Error err = decodeRecord(req, in)) return fail(err);
  // An empty scope, "this" or this PC's own name is accepted; any other PC's day is refused.
  if (!in.Scope.empty() && in.Scope != "this" && in.Scope != st.pc()) {
    return fail(
        T("Upravit jde jen den tohoto PC – data jiného PC uprav na tom PC (každé PC "
          "zapisuje jen do své složky)."));
  }
  if (Error err = st.SaveDay(in.Date, in.Segs, in.Note)) return fail(err);
  return Reply(okAnswer());
}

}  // namespace endpoint
}  // namespace tallox
