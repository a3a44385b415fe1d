/*
 * Turns one line of Relay output into a typed event and back into JSON. parse_child_event checks
 * the shape: it picks the variant by the "event" member, then demands exactly that variant's
 * fields. is_plausible then judges the values, which parsing leaves unbounded, so a caller needs
 * both before it trusts an event. child_event_to_value writes the same member names and shares the
 * name tables with the parser, so a field or name added on one side must be added on the other.
 */
#include "diagnostics/performance_event.h"

#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>

namespace quellora {
namespace {

using json = nlohmann::json;

// These tables are indexed by the enumerators' values, so their order must match the enums in the
// header. For example "polling" is entry 5 here and StartupStage::polling is 5, while in the next
// table it is entry 4, as in OperationKind. Inserting a name in one place only would silently
// shift the meaning of those after it.
constexpr std::array<std::string_view, 7> kStageNames = {
    "bootstrap", "local_state", "agents", "registration", "initial_sync", "polling", "hooks"};
constexpr std::array<std::string_view, 11> kOperationNames = {
    "local_state",  "agents",       "registration",       "initial_sync",
    "polling",      "hooks",        "history_read",       "catalog_sync",
    "remote_fetch", "history_warm", "attachment_recovery"};
constexpr std::array<std::string_view, 2> kStatusNames = {"ok", "failed"};

constexpr std::uint64_t kMaxBytes = 1099511627776ULL;  // 2^40
constexpr double kThirtyOneDaysMs = 2678400000.0;
constexpr double kSevenDaysMs = 604800000.0;

Error invalid() {
  return Error{"invalid performance line"};
}

// Parses one flat object and refuses a repeated member at its top level.
std::optional<json> parse_flat_object(std::string_view text) {
  // The reader takes a NUL byte for the end of its input; JSON text never holds a raw one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // The parsed object keeps one value per key, so a repeat would be invisible afterwards; the
  // callback sees each key as it is read. Depth 1 means a member of the outermost object.
  // Returning true keeps the value, and the repeat is judged after parsing.
  bool repeated = false;
  std::set<std::string> seen;
  auto callback = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 &&
        !seen.insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  // With exceptions off, malformed text, including anything left over after the object, yields a
  // discarded value instead of a throw.
  json doc = json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (doc.is_discarded() || repeated || !doc.is_object()) return std::nullopt;
  return doc;
}

bool read_integer(const json& doc, const char* name, std::uint64_t& out) {
  const auto it = doc.find(name);
  // Integer tokens only: a fraction or an exponent makes a float, which is the wrong type.
  if (it == doc.end() || !it->is_number_integer()) return false;
  // The parser stores integers without a minus sign as unsigned, so only signed ones need the sign
  // test: -1 is refused. An integer too large for 64 bits was already read as a float and fails
  // the test above.
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return false;
  out = it->get<std::uint64_t>();
  return true;
}

// Takes integer tokens as well as floats, so 5 and 5.0 both serve for a duration. The range is
// left to is_plausible.
bool read_number(const json& doc, const char* name, double& out) {
  const auto it = doc.find(name);
  if (it == doc.end() || !it->is_number()) return false;
  out = it->get<double>();
  return true;
}

// Matches the exact, case-sensitive name and turns its position into the enumerator. An unknown
// name leaves the output untouched.
template <class Enum, std::size_t N>
bool read_enum(const json& doc, const char* name, const std::array<std::string_view, N>& names,
               Enum& out) {
  const auto it = doc.find(name);
  if (it == doc.end() || !it->is_string()) return false;
  const auto& text = it->get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) {
      out = static_cast<Enum>(i);
      return true;
    }
  }
  return false;
}

// Both ends are inclusive. The finite test is what refuses NaN, because each comparison with NaN
// is false and the two negated ones would let it through.
bool within(double value, double low, double high) {
  return std::isfinite(value) && !(value < low) && !(value > high);
}

}  // namespace

Result<ChildEvent> parse_child_event(std::string_view text) {
  const auto parsed = parse_flat_object(text);
  if (!parsed) return invalid();
  const json& doc = *parsed;
  const auto event = doc.find("event");
  if (event == doc.end() || !event->is_string()) return invalid();
  const std::string& name = event->get_ref<const std::string&>();

  if (name == "relay_sample") {
    RelaySample s;
    // Nine members are "event" and the eight fields read below. As each of those must be found,
    // the exact count leaves no room for an unknown one; the counts 6 and 4 further down work the
    // same way. A new field must raise its count.
    if (doc.size() != 9 || !read_integer(doc, "rss_bytes", s.rss_bytes) ||
        !read_integer(doc, "heap_used_bytes", s.heap_used_bytes) ||
        !read_integer(doc, "heap_total_bytes", s.heap_total_bytes) ||
        !read_integer(doc, "external_bytes", s.external_bytes) ||
        !read_number(doc, "cpu_percent", s.cpu_percent) ||
        !read_number(doc, "event_loop_delay_max_ms", s.event_loop_delay_max_ms) ||
        !read_number(doc, "uptime_ms", s.uptime_ms) ||
        !read_number(doc, "sample_interval_ms", s.sample_interval_ms))
      return invalid();
    return ChildEvent{s};
  }
  if (name == "operation_timing") {
    OperationTiming t;
    if (doc.size() != 6 || !read_enum(doc, "operation", kOperationNames, t.operation) ||
        !read_integer(doc, "count", t.count) || !read_integer(doc, "failed", t.failed) ||
        !read_number(doc, "total_ms", t.total_ms) || !read_number(doc, "max_ms", t.max_ms))
      return invalid();
    return ChildEvent{t};
  }
  if (name == "startup_phase") {
    StartupPhase p;
    if (doc.size() != 4 || !read_enum(doc, "phase", kStageNames, p.phase) ||
        !read_number(doc, "duration_ms", p.duration_ms) ||
        !read_enum(doc, "status", kStatusNames, p.status))
      return invalid();
    return ChildEvent{p};
  }
  return invalid();
}

bool is_plausible(const ChildEvent& event) {
  if (const auto* s = std::get_if<RelaySample>(&event)) {
    for (std::uint64_t bytes :
         {s->rss_bytes, s->heap_used_bytes, s->heap_total_bytes, s->external_bytes})
      if (bytes > kMaxBytes) return false;
    // Used heap may equal the total but not exceed it. The processor share may go above 100.
    return s->heap_used_bytes <= s->heap_total_bytes && within(s->cpu_percent, 0, 100000) &&
           within(s->event_loop_delay_max_ms, 0, kThirtyOneDaysMs) &&
           within(s->uptime_ms, 0, 316224000000.0) &&
           within(s->sample_interval_ms, 0, kThirtyOneDaysMs);
  }
  if (const auto* t = std::get_if<OperationTiming>(&event)) {
    // A timing covers at least one run, and failures are part of the count: count 3 with failed 4
    // is refused. The longest run cannot exceed the sum, so max_ms 50 with total_ms 40 is refused
    // too.
    return t->count >= 1 && t->count <= 10000000 && t->failed <= t->count &&
           within(t->total_ms, 0, 31622400000.0) && within(t->max_ms, 0, kSevenDaysMs) &&
           !(t->max_ms > t->total_ms);
  }
  // Reached only when the other two types are ruled out. A fourth alternative in ChildEvent would
  // make this get throw until it has a branch of its own, here and in child_event_to_value.
  const auto& p = std::get<StartupPhase>(event);
  return within(p.duration_ms, 0, kSevenDaysMs);
}

json child_event_to_value(const ChildEvent& event) {
  json out = json::object();
  if (const auto* s = std::get_if<RelaySample>(&event)) {
    out["event"] = "relay_sample";
    out["rss_bytes"] = s->rss_bytes;
    out["heap_used_bytes"] = s->heap_used_bytes;
    out["heap_total_bytes"] = s->heap_total_bytes;
    out["external_bytes"] = s->external_bytes;
    out["cpu_percent"] = s->cpu_percent;
    out["event_loop_delay_max_ms"] = s->event_loop_delay_max_ms;
    out["uptime_ms"] = s->uptime_ms;
    out["sample_interval_ms"] = s->sample_interval_ms;
  } else if (const auto* t = std::get_if<OperationTiming>(&event)) {
    out["event"] = "operation_timing";
    out["operation"] = kOperationNames[static_cast<std::size_t>(t->operation)];
    out["count"] = t->count;
    out["failed"] = t->failed;
    out["total_ms"] = t->total_ms;
    out["max_ms"] = t->max_ms;
  } else {
    const auto& p = std::get<StartupPhase>(event);
    out["event"] = "startup_phase";
    out["phase"] = kStageNames[static_cast<std::size_t>(p.phase)];
    out["duration_ms"] = p.duration_ms;
    out["status"] = kStatusNames[static_cast<std::size_t>(p.status)];
  }
  return out;
}

}  // namespace quellora
