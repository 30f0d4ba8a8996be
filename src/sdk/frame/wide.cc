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

// A long frame's rows as indices: the distinct times, the label combinations, and where each
// row goes in the wide frame. Label values are views into the frame's own buffers, interned per
// label field, so a row's combination is a short key of value ids and no cell is copied.
struct LongRows {
  std::vector<Time> times;                                  // distinct, ascending
  std::vector<std::vector<std::string_view>> label_values;  // per label field, by id
  std::vector<std::vector<uint32_t>> combos;                // label value ids per combination
  std::vector<uint32_t> row_slot;                           // wide row of each long row
  std::vector<uint32_t> row_combo;                          // combination of each long row

  std::string_view LabelValue(size_t combo, size_t l) const {
    return label_values[l][combos[combo][l]];
  }
};

// The text of row `r`'s label in a text or bool field; nullopt for a null cell.
std::optional<std::string_view> LabelText(const Field& field, size_t r) {
  if (field.type() == FieldType::kString) return field.At<std::string_view>(r);
  const auto b = field.At<bool>(r);
  if (!b) return std::nullopt;
  return *b ? std::string_view("true") : std::string_view("false");
}

// Interns the labels of every row, refusing null times, times out of order, null labels and
// combinations that name one label twice.
Result<LongRows> IndexLongRows(const Frame& frame, const TimeSeriesSchema& schema) {
  const size_t rows = frame.Rows();
  const TimeSlots time_field(frame.fields[schema.time_index]);
  const size_t nlabels = schema.label_indices.size();
  LongRows out;
  out.label_values.resize(nlabels);
  out.row_slot.resize(rows);
  out.row_combo.resize(rows);
  std::vector<std::unordered_map<std::string_view, uint32_t>> interned(nlabels);
  std::unordered_map<std::string, uint32_t> combo_of_key;
  std::vector<uint32_t> ids(nlabels);
  std::string key;

  for (size_t r = 0; r < rows; ++r) {
    const std::optional<Time> t = time_field[r];
    if (!t) return Error(kNullTime);
    if (out.times.empty() || *t > out.times.back()) {
      out.times.push_back(*t);
    } else if (*t < out.times.back()) {
      return Error(kUnsorted);
    }
    out.row_slot[r] = static_cast<uint32_t>(out.times.size() - 1);

    if (nlabels == 1) {
      // One label field: its value ids are the combinations, in the same first-seen order,
      // and one label cannot be named twice.
      const std::optional<std::string_view> v = LabelText(frame.fields[schema.label_indices[0]], r);
      if (!v) return Error(kNullLabel);
      auto [it, inserted] =
          interned[0].try_emplace(*v, static_cast<uint32_t>(out.label_values[0].size()));
      if (inserted) {
        out.label_values[0].push_back(*v);
        out.combos.push_back({it->second});
      }
      out.row_combo[r] = it->second;
      continue;
    }
    key.clear();
    for (size_t l = 0; l < nlabels; ++l) {
      const std::optional<std::string_view> v = LabelText(frame.fields[schema.label_indices[l]], r);
      if (!v) return Error(kNullLabel);
      auto [it, inserted] =
          interned[l].try_emplace(*v, static_cast<uint32_t>(out.label_values[l].size()));
      if (inserted) out.label_values[l].push_back(*v);
      ids[l] = it->second;
      key.append(reinterpret_cast<const char*>(&it->second), sizeof(uint32_t));
    }
    auto found = combo_of_key.find(key);
    if (found == combo_of_key.end()) {
      NamedLabels named;
      for (size_t l = 0; l < nlabels; ++l) {
        named.emplace_back(frame.fields[schema.label_indices[l]].name(),
                           out.label_values[l][ids[l]]);
      }
      if (Status s = DuplicateLabelError(named); !s.ok()) return s.error();
      found = combo_of_key.emplace(key, static_cast<uint32_t>(out.combos.size())).first;
      out.combos.push_back(ids);
    }
    out.row_combo[r] = found->second;
  }
  return out;
}

// Every combination gets a cell at every time, so rows whose times and combinations rarely
// meet make the wide frame grow with their product: a few thousand rows of distinct times and
// labels would ask for gigabytes. Such a frame stays long once its empty cells outnumber the
// cells the rows fill and exceed a generous allowance.
Status TooSparseError(const LongRows& index, size_t value_fields) {
  const uint64_t values = value_fields;
  const uint64_t cells = static_cast<uint64_t>(index.times.size()) * index.combos.size() * values;
  const uint64_t filled = static_cast<uint64_t>(index.row_slot.size()) * values;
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
std::vector<std::vector<size_t>> WideSources(const LongRows& index) {
  std::vector<std::vector<size_t>> source(index.combos.size(),
                                          std::vector<size_t>(index.times.size(), kNullRow));
  for (size_t r = 0; r < index.row_slot.size(); ++r) {
    source[index.row_combo[r]][index.row_slot[r]] = r;
  }
  return source;
}

// One wide value field: a long value field over one combination.
struct WideValue {
  size_t combo;
  size_t value_index;
};

// The wide value fields ordered by field name, then by label values in label-field order
// (ties in creation order: combination by first appearance, then value field).
std::vector<WideValue> WideValueOrder(const Frame& frame, const TimeSeriesSchema& schema,
                                      const LongRows& index) {
  std::vector<WideValue> order;
  order.reserve(index.combos.size() * schema.value_indices.size());
  for (size_t c = 0; c < index.combos.size(); ++c) {
    for (size_t v : schema.value_indices) order.push_back({c, v});
  }
  const size_t nlabels = schema.label_indices.size();
  std::stable_sort(order.begin(), order.end(), [&](const WideValue& a, const WideValue& b) {
    const std::string& an = frame.fields[a.value_index].name();
    const std::string& bn = frame.fields[b.value_index].name();
    if (an != bn) return an < bn;
    for (size_t l = 0; l < nlabels; ++l) {
      const std::string_view av = index.LabelValue(a.combo, l);
      const std::string_view bv = index.LabelValue(b.combo, l);
      if (av != bv) return av < bv;
    }
    return false;
  });
  return order;
}

// The wide frame's name, meta and time field, without value fields.
Frame WideFrameWithTimes(const Frame& frame, const Field& time_field,
                         const std::vector<Time>& times) {
  Frame wide;
  wide.name = frame.name;
  wide.ref_id = frame.ref_id;
  wide.meta = frame.meta ? *frame.meta : FrameMeta{};
  wide.meta->type = std::string(kFrameTypeTimeSeriesWide);
  wide.meta->type_version = {0, 1};
  Field time_out(time_field.name(), FieldType::kTime, false, times.size());
  for (size_t j = 0; j < times.size(); ++j) time_out.Set(j, times[j]);
  wide.fields.push_back(std::move(time_out));
  return wide;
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

Result<Frame> LongToWide(const Frame& frame, const WideAdmission& admit) {
  const TimeSeriesSchema schema = Classify(frame);
  if (schema.kind != TimeSeriesKind::kLong) {
    return Error("can not convert to wide series, expected long format series input but got " +
                 std::string(schema.name) + " series");
  }
  if (Status s = frame.Validate(); !s.ok()) return s.error();
  if (frame.Rows() == 0) return Error(kNoRows);

  auto index = IndexLongRows(frame, schema);
  if (!index.ok()) return index.error();
  if (Status s = TooSparseError(*index, schema.value_indices.size()); !s.ok()) {
    return s.error();
  }
  if (admit) {
    const size_t fields = 1 + schema.value_indices.size() * index->combos.size();
    if (Status s = admit(fields, index->times.size()); !s.ok()) return s.error();
  }
  const std::vector<std::vector<size_t>> source = WideSources(*index);

  Frame wide = WideFrameWithTimes(frame, frame.fields[schema.time_index], index->times);
  const std::vector<WideValue> order = WideValueOrder(frame, schema, *index);
  wide.fields.reserve(1 + order.size());
  for (const WideValue& w : order) {
    Field f = frame.fields[w.value_index].Gather(source[w.combo], /*force_nullable=*/true);
    Labels labels;
    for (size_t l = 0; l < schema.label_indices.size(); ++l) {
      labels.emplace(frame.fields[schema.label_indices[l]].name(), index->LabelValue(w.combo, l));
    }
    f.set_labels(std::move(labels));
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
