#include "sdk/frame/wide.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <unordered_map>

namespace sdk {
namespace {

// Error texts as the host's own conversion words them; they reach the log unchanged.
constexpr char kNoRows[] = "can not convert to wide series, input fields have no rows";
constexpr char kNullTime[] =
    "unable to process the data to wide series because input has null time values, make sure "
    "all time values are not null";
constexpr char kUnsorted[] =
    "unable to process the data because it is not sorted in ascending order by time, please "
    "updated your query to sort the data by time if possible";
constexpr char kNullLabel[] =
    "unexpected type, want a string or bool but got type <nil> for '<nil>'";

// Empty cells a wide frame may always hold, whatever its long frame's size (about 150 MB).
constexpr uint64_t kSparseAllowance = uint64_t{1} << 24;

bool IsLabelType(FieldType t) { return t == FieldType::kString || t == FieldType::kBool; }

// The slots of a time field read straight from its buffers: sorting and indexing read every
// time once or twice, which through the typed accessor costs a type check and a copy each.
class TimeSlots {
 public:
  explicit TimeSlots(const Field& field)
      : nanos_(reinterpret_cast<const int64_t*>(field.fixed_data())),
        valid_(field.validity_words()) {}

  std::optional<Time> operator[](size_t i) const {
    if (valid_ != nullptr && ((valid_[i >> 6] >> (i & 63)) & 1) == 0) return std::nullopt;
    return Time{nanos_[i]};
  }

 private:
  const int64_t* nanos_;
  const uint64_t* valid_;
};

// Label names and values of one combination, in label-field order.
using NamedLabels = std::vector<std::pair<std::string_view, std::string_view>>;

// Two label fields of the same name cannot both become a label of one field.
Status DuplicateLabelError(const NamedLabels& named) {
  for (size_t i = 1; i < named.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (named[i].first != named[j].first) continue;
      std::string tuples = "[";
      for (size_t k = 0; k < named.size(); ++k) {
        if (k > 0) tuples += ' ';
        tuples += '[';
        tuples.append(named[k].first);
        tuples += ' ';
        tuples.append(named[k].second);
        tuples += ']';
      }
      tuples += ']';
      return Error("duplicate key '" + std::string(named[j].second) + "' in lables: " + tuples);
    }
  }
  return Ok();
}

// The text of row `r`'s label in a text or bool field; nullopt for a null cell.
std::optional<std::string_view> LabelText(const Field& field, size_t r) {
  if (field.type() == FieldType::kString) return field.At<std::string_view>(r);
  const auto b = field.At<bool>(r);
  if (!b) return std::nullopt;
  return *b ? std::string_view("true") : std::string_view("false");
}

// Per label column, the text of each id, looked up per combination.
std::string_view LabelValue(std::span<const LongLabelColumn> labels,
                            const std::vector<uint32_t>& combo, size_t l) {
  return labels[l].texts[combo[l]];
}

// Finds the distinct times and the combinations of the long rows, and where each row goes in
// the wide frame, refusing null times, times out of order, null labels and combinations that
// name one label twice. Rows are met in order, so the first fault in row order is the one
// reported.
struct LongRows {
  std::vector<uint32_t> row_slot;   // wide row of each long row
  std::vector<uint32_t> row_combo;  // combination of each long row
};
Result<LongRows> IndexLongRows(std::span<const int64_t> nanos, const uint64_t* valid_words,
                               std::span<const LongLabelColumn> labels, WidePlan& plan) {
  const size_t rows = nanos.size();
  const size_t nlabels = labels.size();
  LongRows out;
  out.row_slot.resize(rows);
  out.row_combo.resize(rows);
  // One label column: its ids are the combinations, numbered here in first-seen order.
  std::vector<uint32_t> combo_of_id;
  if (nlabels == 1) combo_of_id.assign(labels[0].texts.size(), kNullLabelId);
  std::unordered_map<std::string, uint32_t> combo_of_key;
  std::vector<uint32_t> ids(nlabels);
  std::string key;

  for (size_t r = 0; r < rows; ++r) {
    if (valid_words != nullptr && ((valid_words[r >> 6] >> (r & 63)) & 1) == 0) {
      return Error(kNullTime);
    }
    const Time t{nanos[r]};
    if (plan.times.empty() || t > plan.times.back()) {
      plan.times.push_back(t);
    } else if (t < plan.times.back()) {
      return Error(kUnsorted);
    }
    out.row_slot[r] = static_cast<uint32_t>(plan.times.size() - 1);

    if (nlabels == 1) {
      // One label cannot be named twice.
      const uint32_t id = labels[0].ids[r];
      if (id == kNullLabelId) return Error(kNullLabel);
      uint32_t& combo = combo_of_id[id];
      if (combo == kNullLabelId) {
        combo = static_cast<uint32_t>(plan.combos.size());
        plan.combos.push_back({id});
      }
      out.row_combo[r] = combo;
      continue;
    }
    key.clear();
    for (size_t l = 0; l < nlabels; ++l) {
      ids[l] = labels[l].ids[r];
      if (ids[l] == kNullLabelId) return Error(kNullLabel);
      key.append(reinterpret_cast<const char*>(&ids[l]), sizeof(uint32_t));
    }
    auto found = combo_of_key.find(key);
    if (found == combo_of_key.end()) {
      NamedLabels named;
      for (size_t l = 0; l < nlabels; ++l) {
        named.emplace_back(labels[l].name, labels[l].texts[ids[l]]);
      }
      if (Status s = DuplicateLabelError(named); !s.ok()) return s.error();
      found = combo_of_key.emplace(key, static_cast<uint32_t>(plan.combos.size())).first;
      plan.combos.push_back(ids);
    }
    out.row_combo[r] = found->second;
  }
  return out;
}

// Every combination gets a cell at every time, so rows whose times and combinations rarely
// meet make the wide frame grow with their product: a few thousand rows of distinct times and
// labels would ask for gigabytes. Such a frame stays long once its empty cells outnumber the
// cells the rows fill and exceed a generous allowance.
Status TooSparseError(const WidePlan& plan, size_t rows, size_t value_fields) {
  const uint64_t values = value_fields;
  const uint64_t cells = static_cast<uint64_t>(plan.times.size()) * plan.combos.size() * values;
  const uint64_t filled = static_cast<uint64_t>(rows) * values;
  const uint64_t empty = cells > filled ? cells - filled : 0;
  if (empty > filled && empty > kSparseAllowance) {
    return Error(
        "can not convert to wide series, it would be too sparse: " + std::to_string(empty) +
        " of its " + std::to_string(cells) + " value cells would be empty");
  }
  return Ok();
}

// The long row of every wide cell, per combination; a later long row for the same time and
// combination wins.
std::vector<std::vector<size_t>> WideSources(const WidePlan& plan, const LongRows& index) {
  std::vector<std::vector<size_t>> source(plan.combos.size(),
                                          std::vector<size_t>(plan.times.size(), kNullRow));
  for (size_t r = 0; r < index.row_slot.size(); ++r) {
    source[index.row_combo[r]][index.row_slot[r]] = r;
  }
  return source;
}

// The wide value fields ordered by field name, then by label values in label-field order
// (ties in creation order: combination by first appearance, then value field).
std::vector<WidePlan::Value> WideValueOrder(const WidePlan& plan,
                                            std::span<const LongLabelColumn> labels,
                                            std::span<const std::string_view> value_names) {
  std::vector<WidePlan::Value> order;
  order.reserve(plan.combos.size() * value_names.size());
  for (size_t c = 0; c < plan.combos.size(); ++c) {
    for (size_t v = 0; v < value_names.size(); ++v) order.push_back({c, v});
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](const WidePlan::Value& a, const WidePlan::Value& b) {
                     const std::string_view an = value_names[a.value];
                     const std::string_view bn = value_names[b.value];
                     if (an != bn) return an < bn;
                     for (size_t l = 0; l < labels.size(); ++l) {
                       const std::string_view av = LabelValue(labels, plan.combos[a.combo], l);
                       const std::string_view bv = LabelValue(labels, plan.combos[b.combo], l);
                       if (av != bv) return av < bv;
                     }
                     return false;
                   });
  return order;
}

// A label field's cells as ids, equal texts sharing one; the texts point into the field.
struct InternedLabels {
  std::vector<uint32_t> ids;
  std::vector<std::string_view> texts;
};
InternedLabels InternLabels(const Field& field) {
  const size_t rows = field.length();
  InternedLabels out;
  out.ids.resize(rows);
  std::unordered_map<std::string_view, uint32_t> id_of;
  for (size_t r = 0; r < rows; ++r) {
    const std::optional<std::string_view> v = LabelText(field, r);
    if (!v) {
      out.ids[r] = kNullLabelId;
      continue;
    }
    auto [it, inserted] = id_of.try_emplace(*v, static_cast<uint32_t>(out.texts.size()));
    if (inserted) out.texts.push_back(*v);
    out.ids[r] = it->second;
  }
  return out;
}

}  // namespace

TimeSeriesSchema Classify(const Frame& frame) {
  TimeSeriesSchema s;
  for (size_t i = 0; i < frame.fields.size(); ++i) {
    const FieldType t = frame.fields[i].type();
    if (t == FieldType::kTime && s.time_index < 0) {
      s.time_index = static_cast<int>(i);
    } else if (IsLabelType(t)) {
      s.label_indices.push_back(i);
    } else {
      s.value_indices.push_back(i);
    }
  }
  if (s.time_index < 0 || s.value_indices.empty()) return s;
  if (s.label_indices.empty()) {
    s.kind = TimeSeriesKind::kWide;
    s.name = "wide";
  } else {
    s.kind = TimeSeriesKind::kLong;
    s.name = "long";
  }
  return s;
}

Labels WidePlan::LabelsOf(size_t combo, std::span<const LongLabelColumn> labels) const {
  Labels out;
  for (size_t l = 0; l < labels.size(); ++l) {
    out.emplace(labels[l].name, LabelValue(labels, combos[combo], l));
  }
  return out;
}

Result<WidePlan> PlanWide(std::span<const int64_t> nanos, const uint64_t* valid_words,
                          std::span<const LongLabelColumn> labels,
                          std::span<const std::string_view> value_names) {
  if (nanos.empty()) return Error(kNoRows);
  WidePlan plan;
  auto index = IndexLongRows(nanos, valid_words, labels, plan);
  if (!index.ok()) return index.error();
  if (Status s = TooSparseError(plan, nanos.size(), value_names.size()); !s.ok()) {
    return s.error();
  }
  plan.sources = WideSources(plan, *index);
  plan.order = WideValueOrder(plan, labels, value_names);
  return plan;
}

Frame WideFrameWithTimes(std::string name, std::string ref_id, std::optional<FrameMeta> meta,
                         const std::string& time_name, std::span<const Time> times) {
  Frame wide;
  wide.name = std::move(name);
  wide.ref_id = std::move(ref_id);
  wide.meta = meta ? std::move(*meta) : FrameMeta{};
  wide.meta->type = std::string(kFrameTypeTimeSeriesWide);
  wide.meta->type_version = {0, 1};
  Field time_out(time_name, FieldType::kTime, false, times.size());
  for (size_t j = 0; j < times.size(); ++j) time_out.Set(j, times[j]);
  wide.fields.push_back(std::move(time_out));
  return wide;
}

Result<Frame> LongToWide(const Frame& frame) {
  const TimeSeriesSchema schema = Classify(frame);
  if (schema.kind != TimeSeriesKind::kLong) {
    return Error("can not convert to wide series, expected long format series input but got " +
                 std::string(schema.name) + " series");
  }
  if (Status s = frame.Validate(); !s.ok()) return s.error();
  if (frame.Rows() == 0) return Error(kNoRows);

  const Field& time_field = frame.fields[schema.time_index];
  std::vector<InternedLabels> interned;
  std::vector<LongLabelColumn> labels;
  interned.reserve(schema.label_indices.size());
  for (const size_t i : schema.label_indices) {
    interned.push_back(InternLabels(frame.fields[i]));
    labels.push_back({frame.fields[i].name(), interned.back().ids, interned.back().texts});
  }
  std::vector<std::string_view> value_names;
  for (const size_t i : schema.value_indices) value_names.push_back(frame.fields[i].name());
  auto plan = PlanWide(
      std::span<const int64_t>(reinterpret_cast<const int64_t*>(time_field.fixed_data()),
                               time_field.length()),
      time_field.validity_words(), labels, value_names);
  if (!plan.ok()) return plan.error();

  Frame wide = WideFrameWithTimes(frame.name, frame.ref_id, frame.meta, time_field.name(),
                                  plan->times);
  wide.fields.reserve(1 + plan->order.size());
  for (const WidePlan::Value& w : plan->order) {
    Field f = frame.fields[schema.value_indices[w.value]].Gather(plan->sources[w.combo],
                                                                 /*force_nullable=*/true);
    f.set_labels(plan->LabelsOf(w.combo, labels));
    f.clear_config();
    wide.fields.push_back(std::move(f));
  }
  return wide;
}

void SortByTime(Frame& frame) {
  const Field* time_field = nullptr;
  for (const Field& f : frame.fields) {
    if (f.type() == FieldType::kTime) {
      time_field = &f;
      break;
    }
  }
  if (time_field == nullptr) return;
  const size_t n = time_field->length();
  if (n < 2 || !frame.Validate().ok()) return;

  // A null time counts as the earliest instant, before every time a field can hold.
  const auto not_before = [](const std::optional<Time>& a, const std::optional<Time>& b) {
    return !b || (a && *a >= *b);
  };
  const TimeSlots slots(*time_field);
  bool in_order = true;
  std::optional<Time> previous = slots[0];
  for (size_t i = 1; i < n && in_order; ++i) {
    const std::optional<Time> t = slots[i];
    in_order = not_before(t, previous);
    previous = t;
  }
  if (in_order) return;
  std::vector<int64_t> when(n);
  std::vector<uint8_t> valid(n);
  for (size_t i = 0; i < n; ++i) {
    const auto t = slots[i];
    valid[i] = t.has_value();
    when[i] = t ? t->unix_nanos : 0;
  }
  std::vector<size_t> order(n);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (valid[a] != valid[b]) return valid[a] < valid[b];
    return valid[a] && when[a] < when[b];
  });
  bool identity = true;
  for (size_t i = 0; i < n && identity; ++i) identity = order[i] == i;
  if (identity) return;
  for (Field& f : frame.fields) f.Reorder(order);
}

}  // namespace sdk
