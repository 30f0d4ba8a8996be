// Writes random frames as Arrow IPC files, plus manifest.json with what each file must decode
// to, for the cross-language property test tests/e2e/arrow_property.test.js.
//
//   frame_random <seed> <count> <output directory>
//
// The same seed always gives the same frames. Every field type, nullable or not, with no, all
// or some nulls; 0, 1 or up to 300 rows; frames without fields; labels, config and meta
// (custom JSON, notices) holding multi-byte text; text cells filled in row order or out of
// order, overwritten, set and then nulled, and fields reordered or gathered, so that the
// writer meets text kept both as Arrow offsets and per slot, and text that does not lie back
// to back in the field's buffer.
//
// Expected values come from this program's own model of each frame, not from reading the
// frame back, so a fault in the frame's storage shows up as well as one in the writer. The
// model is checked against the frame's getters before writing; a mismatch exits with 1.
//
// Manifest values, chosen to survive JSON exactly: 8-, 16- and 32-bit integers as numbers;
// 64-bit integers and times (nanoseconds) as decimal strings; floats as the hexadecimal bit
// pattern (8 digits for float32, 16 for float64) so that NaN payloads, infinities and -0
// compare exactly; null for a null slot.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "sdk/frame/arrow.h"
#include "sdk/frame/frame.h"
#include "sdk/json/value.h"
#include "sdk/json/writer.h"

namespace {

using sdk::Field;
using sdk::FieldType;
using sdk::Frame;
using sdk::Time;
namespace json = sdk::json;

constexpr FieldType kAllTypes[] = {
    FieldType::kInt8,    FieldType::kInt16,   FieldType::kInt32,  FieldType::kInt64,
    FieldType::kUint8,   FieldType::kUint16,  FieldType::kUint32, FieldType::kUint64,
    FieldType::kFloat32, FieldType::kFloat64, FieldType::kString, FieldType::kBool,
    FieldType::kTime,
};

// One cell of the model. Integers of every width live in `i` (signed) or `u` (unsigned),
// float bit patterns in `u`, times in `i`.
struct Cell {
  bool valid = false;
  int64_t i = 0;
  uint64_t u = 0;
  bool b = false;
  std::string s;
};

struct Column {
  std::string name;
  FieldType type = FieldType::kInt8;
  bool nullable = false;
  sdk::Labels labels;
  std::optional<json::Value> config;
  std::vector<Cell> cells;
};

struct Notice {
  std::string severity;
  std::string text;
  std::string link;
  int inspect = 0;
};

struct Meta {
  std::string type;
  uint32_t version[2] = {0, 0};
  std::optional<json::Value> custom;  // null values are not written
  std::vector<Notice> notices;
  std::string preferred;
  std::string executed;
};

struct Model {
  std::string name;
  std::string ref_id;
  size_t rows = 0;
  std::vector<Column> columns;
  std::optional<Meta> meta;
};

class Gen {
 public:
  explicit Gen(uint64_t seed) : rng_(seed) {}

  uint64_t Bits() { return rng_(); }
  // Uniform in [lo, hi].
  uint64_t Range(uint64_t lo, uint64_t hi) {
    return std::uniform_int_distribution<uint64_t>(lo, hi)(rng_);
  }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  template <typename T>
  const T& Pick(const std::vector<T>& v) {
    return v[Range(0, v.size() - 1)];
  }

  // Text of 0..n pieces: ASCII, 2-, 3- and 4-byte UTF-8, characters JSON writers escape,
  // control characters and long runs; the empty string often.
  std::string Text(int max_pieces = 5) {
    static const std::vector<std::string> kPieces = {
        "a",     "host-7", "Grüße", "日本語",       "🎉",    "𝄞",       "é",      "ß",
        "\"",    "\\",     "<&>",   "\t\n\r",       "\x01", "\x7f",    "\u2028", "\u2029",
        "Ωμέγα", " ",      "{\"}",  "\xef\xbb\xbf", "𐍈 ",   "ä\u0308", "null",   "0",
    };
    if (Chance(0.12)) return "";
    std::string out;
    const int n = static_cast<int>(Range(1, max_pieces));
    for (int k = 0; k < n; ++k) {
      if (Chance(0.05)) {
        out += std::string(Range(1, 120), static_cast<char>('a' + Range(0, 25)));
      } else {
        out += Pick(kPieces);
      }
    }
    return out;
  }

  int64_t Signed(int bits) {
    const int64_t lo =
        bits == 64 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (bits - 1));
    const int64_t hi =
        bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
    switch (Range(0, 5)) {
      case 0:
        return lo;
      case 1:
        return hi;
      case 2:
        return static_cast<int64_t>(Range(0, 20)) - 10;
      default: {
        const uint64_t r = Bits();
        if (bits == 64) return static_cast<int64_t>(r);
        // Sign-extend the low `bits` bits.
        const uint64_t m = r & ((uint64_t{1} << bits) - 1);
        return static_cast<int64_t>(m << (64 - bits)) >> (64 - bits);
      }
    }
  }

  uint64_t Unsigned(int bits) {
    const uint64_t hi = bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1;
    switch (Range(0, 5)) {
      case 0:
        return 0;
      case 1:
        return hi;
      case 2:
        return Range(0, 20);
      default:
        return Bits() & hi;
    }
  }

  uint64_t Float64Bits() {
    static const std::vector<double> kSpecial = {
        0.0,
        -0.0,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::lowest(),
        0.1,
        1.0 / 3.0,
        9007199254740993.0,
    };
    switch (Range(0, 3)) {
      case 0:
        return std::bit_cast<uint64_t>(Pick(kSpecial));
      case 1:
        return Bits();  // any pattern: NaNs with payloads, subnormals
      default:
        return std::bit_cast<uint64_t>(std::uniform_real_distribution<double>(-1e6, 1e6)(rng_));
    }
  }

  uint32_t Float32Bits() {
    static const std::vector<float> kSpecial = {
        0.0f,
        -0.0f,
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::min(),
        std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<float>::max(),
        std::numeric_limits<float>::lowest(),
        0.1f,
    };
    switch (Range(0, 3)) {
      case 0:
        return std::bit_cast<uint32_t>(Pick(kSpecial));
      case 1:
        return static_cast<uint32_t>(Bits());
      default:
        return std::bit_cast<uint32_t>(std::uniform_real_distribution<float>(-1e4f, 1e4f)(rng_));
    }
  }

  // Any instant a Time holds, both ends and around the epoch included.
  int64_t TimeNanos() {
    switch (Range(0, 5)) {
      case 0:
        return std::numeric_limits<int64_t>::min();
      case 1:
        return std::numeric_limits<int64_t>::max();
      case 2:
        return static_cast<int64_t>(Range(0, 4'000'000)) - 2'000'000;
      case 3:  // 2000..2040, whole milliseconds
        return static_cast<int64_t>(Range(946'684'800'000, 2'208'988'800'000)) * 1'000'000;
      default:
        return static_cast<int64_t>(Bits());
    }
  }

  // Any JSON value with unique object keys; numbers are exact in a double and never -0.
  json::Value Json(int depth) {
    const uint64_t kind = Range(0, depth > 0 ? 6 : 4);
    switch (kind) {
      case 0:
        return json::Value();
      case 1:
        return json::Value::Bool(Chance(0.5));
      case 2: {
        double d = Chance(0.5)
                       ? static_cast<double>(static_cast<int64_t>(Range(0, 2'000'000)) - 1'000'000)
                       : std::uniform_real_distribution<double>(-1e12, 1e12)(rng_);
        if (d == 0) d = 0;  // no -0
        return json::Value::Number(d);
      }
      case 3:
      case 4:
        return json::Value::String(Text());
      case 5: {
        std::vector<json::Value> items;
        const size_t n = Range(0, 4);
        for (size_t k = 0; k < n; ++k) items.push_back(Json(depth - 1));
        return json::Value::Array(std::move(items));
      }
      default:
        return Object(depth - 1);
    }
  }

  json::Value Object(int depth) {
    std::vector<json::Value::Member> members;
    std::vector<std::string> keys;
    const size_t n = Range(0, 4);
    for (size_t k = 0; k < n; ++k) {
      std::string key = Text(2);
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
      keys.push_back(key);
      members.emplace_back(std::move(key), Json(depth));
    }
    return json::Value::Object(std::move(members));
  }

 private:
  std::mt19937_64 rng_;
};

int Width(FieldType t) {
  switch (t) {
    case FieldType::kInt8:
    case FieldType::kUint8:
      return 8;
    case FieldType::kInt16:
    case FieldType::kUint16:
      return 16;
    case FieldType::kInt32:
    case FieldType::kUint32:
    case FieldType::kFloat32:
      return 32;
    default:
      return 64;
  }
}

bool IsSigned(FieldType t) {
  return t == FieldType::kInt8 || t == FieldType::kInt16 || t == FieldType::kInt32 ||
         t == FieldType::kInt64;
}

bool IsUnsigned(FieldType t) {
  return t == FieldType::kUint8 || t == FieldType::kUint16 || t == FieldType::kUint32 ||
         t == FieldType::kUint64;
}

Cell RandomCell(Gen& g, FieldType t) {
  Cell c;
  c.valid = true;
  if (IsSigned(t)) {
    c.i = g.Signed(Width(t));
  } else if (IsUnsigned(t)) {
    c.u = g.Unsigned(Width(t));
  } else if (t == FieldType::kFloat32) {
    c.u = g.Float32Bits();
  } else if (t == FieldType::kFloat64) {
    c.u = g.Float64Bits();
  } else if (t == FieldType::kString) {
    c.s = g.Text();
  } else if (t == FieldType::kBool) {
    c.b = g.Chance(0.5);
  } else {
    c.i = g.TimeNanos();
  }
  return c;
}

bool SetCell(Field& f, size_t i, const Cell& c) {
  switch (f.type()) {
    case FieldType::kInt8:
      return f.Set(i, static_cast<int8_t>(c.i));
    case FieldType::kInt16:
      return f.Set(i, static_cast<int16_t>(c.i));
    case FieldType::kInt32:
      return f.Set(i, static_cast<int32_t>(c.i));
    case FieldType::kInt64:
      return f.Set(i, static_cast<int64_t>(c.i));
    case FieldType::kUint8:
      return f.Set(i, static_cast<uint8_t>(c.u));
    case FieldType::kUint16:
      return f.Set(i, static_cast<uint16_t>(c.u));
    case FieldType::kUint32:
      return f.Set(i, static_cast<uint32_t>(c.u));
    case FieldType::kUint64:
      return f.Set(i, static_cast<uint64_t>(c.u));
    case FieldType::kFloat32:
      return f.Set(i, std::bit_cast<float>(static_cast<uint32_t>(c.u)));
    case FieldType::kFloat64:
      return f.Set(i, std::bit_cast<double>(c.u));
    case FieldType::kString:
      return f.Set(i, std::string_view(c.s));
    case FieldType::kBool:
      return f.Set(i, c.b);
    case FieldType::kTime:
      return f.Set(i, Time{c.i});
  }
  return false;
}

// Whether the frame's getter returns the model's cell.
bool SameCell(const Field& f, size_t i, const Cell& c) {
  if (f.IsNull(i) != !c.valid) return false;
  if (!c.valid) return true;
  switch (f.type()) {
    case FieldType::kInt8:
      return f.At<int8_t>(i) == static_cast<int8_t>(c.i);
    case FieldType::kInt16:
      return f.At<int16_t>(i) == static_cast<int16_t>(c.i);
    case FieldType::kInt32:
      return f.At<int32_t>(i) == static_cast<int32_t>(c.i);
    case FieldType::kInt64:
      return f.At<int64_t>(i) == c.i;
    case FieldType::kUint8:
      return f.At<uint8_t>(i) == static_cast<uint8_t>(c.u);
    case FieldType::kUint16:
      return f.At<uint16_t>(i) == static_cast<uint16_t>(c.u);
    case FieldType::kUint32:
      return f.At<uint32_t>(i) == static_cast<uint32_t>(c.u);
    case FieldType::kUint64:
      return f.At<uint64_t>(i) == c.u;
    case FieldType::kFloat32:
      return std::bit_cast<uint32_t>(*f.At<float>(i)) == static_cast<uint32_t>(c.u);
    case FieldType::kFloat64:
      return std::bit_cast<uint64_t>(*f.At<double>(i)) == c.u;
    case FieldType::kString:
      return f.At<std::string_view>(i) == std::string_view(c.s);
    case FieldType::kBool:
      return f.At<bool>(i) == c.b;
    case FieldType::kTime:
      return f.At<Time>(i) == Time{c.i};
  }
  return false;
}

std::vector<size_t> Permutation(Gen& g, size_t n) {
  std::vector<size_t> p(n);
  for (size_t k = 0; k < n; ++k) p[k] = k;
  for (size_t k = n; k > 1; --k) std::swap(p[k - 1], p[g.Range(0, k - 1)]);
  return p;
}

// Builds one column of the model and the field holding it.
Field RandomField(Gen& g, size_t rows, Column& col) {
  col.type = kAllTypes[g.Range(0, std::size(kAllTypes) - 1)];
  col.nullable = g.Chance(0.6);
  col.name = g.Text(3);
  if (g.Chance(0.4)) {
    const size_t n = g.Range(1, 4);
    for (size_t k = 0; k < n; ++k) col.labels[g.Text(2)] = g.Text(3);
  }
  if (g.Chance(0.3)) col.config = g.Object(2);

  // Null pattern: none, all, or each slot with a random probability.
  enum { kNone, kAll, kSome } pattern = kNone;
  double density = 0;
  if (col.nullable) {
    pattern = static_cast<decltype(pattern)>(g.Range(0, 2));
    density = static_cast<double>(g.Range(1, 9)) / 10;
  }
  col.cells.resize(rows);
  for (size_t r = 0; r < rows; ++r) {
    const bool null = pattern == kAll || (pattern == kSome && g.Chance(density));
    if (!null) col.cells[r] = RandomCell(g, col.type);
  }

  Field f(col.name, col.type, col.nullable, rows);
  f.set_labels(col.labels);
  if (col.config) f.set_config(*col.config);
  // Slots filled in row order (as frame builders do) or in random order; some text
  // overwritten first, some null slots written and then nulled, so that the text buffer holds
  // dead bytes and rows out of order.
  std::vector<size_t> order(rows);
  std::iota(order.begin(), order.end(), size_t{0});
  if (g.Chance(0.5)) order = Permutation(g, rows);
  for (size_t r : order) {
    const Cell& c = col.cells[r];
    if (c.valid) {
      if (col.type == FieldType::kString && g.Chance(0.2)) SetCell(f, r, RandomCell(g, col.type));
      SetCell(f, r, c);
    } else if (g.Chance(0.3)) {
      SetCell(f, r, RandomCell(g, col.type));
      f.SetNull(r);
    }
  }
  return f;
}

Model RandomModel(Gen& g, Frame& fr) {
  Model m;
  m.name = g.Text(3);
  m.ref_id = g.Chance(0.7) ? g.Text(1) : "";
  const uint64_t shape = g.Range(0, 19);
  size_t nfields = shape == 0 ? 0 : g.Range(1, 8);
  m.rows = nfields == 0 ? 0 : shape <= 3 ? 0 : shape <= 6 ? 1 : g.Range(2, 300);
  fr.name = m.name;
  fr.ref_id = m.ref_id;
  for (size_t k = 0; k < nfields; ++k) {
    Column col;
    fr.fields.push_back(RandomField(g, m.rows, col));
    m.columns.push_back(std::move(col));
  }

  // A whole-frame reorder (as a time sort does), or one field gathered with missing rows.
  if (m.rows > 1 && g.Chance(0.25)) {
    const auto order = Permutation(g, m.rows);
    for (size_t k = 0; k < nfields; ++k) {
      fr.fields[k].Reorder(order);
      std::vector<Cell> moved(m.rows);
      for (size_t j = 0; j < m.rows; ++j) moved[j] = m.columns[k].cells[order[j]];
      m.columns[k].cells = std::move(moved);
    }
  }
  if (m.rows > 0 && nfields > 0 && g.Chance(0.2)) {
    const size_t k = g.Range(0, nfields - 1);
    std::vector<size_t> rows(m.rows);
    for (size_t& r : rows) r = g.Chance(0.2) ? sdk::kNullRow : g.Range(0, m.rows - 1);
    const bool missing = std::count(rows.begin(), rows.end(), sdk::kNullRow) > 0;
    Column& col = m.columns[k];
    fr.fields[k] = fr.fields[k].Gather(rows);
    col.nullable = col.nullable || missing;
    std::vector<Cell> gathered(m.rows);
    for (size_t j = 0; j < m.rows; ++j) {
      if (rows[j] != sdk::kNullRow) gathered[j] = col.cells[rows[j]];
    }
    col.cells = std::move(gathered);
  }

  if (g.Chance(0.5)) {
    static const std::vector<std::string> kTypes = {"", "", "timeseries-wide", "timeseries-long",
                                                    "table"};
    static const std::vector<std::string> kVis = {"", "", "graph", "table", "logs", "trace"};
    static const std::vector<std::string> kSeverity = {"info", "warning", "error"};
    Meta meta;
    meta.type = g.Pick(kTypes);
    meta.version[0] = static_cast<uint32_t>(g.Range(0, 2));
    meta.version[1] = static_cast<uint32_t>(g.Chance(0.2) ? 4294967295u : g.Range(0, 3));
    if (g.Chance(0.6)) meta.custom = g.Chance(0.8) ? g.Object(3) : g.Json(3);
    const size_t notices = g.Range(0, 3);
    for (size_t k = 0; k < notices; ++k) {
      Notice n;
      n.severity = g.Pick(kSeverity);
      n.text = g.Text();
      n.link = g.Chance(0.3) ? "/d/" + g.Text(2) : "";
      n.inspect = static_cast<int>(g.Range(0, 4));
      meta.notices.push_back(std::move(n));
    }
    meta.preferred = g.Pick(kVis);
    meta.executed = g.Chance(0.3) ? g.Text() : "";

    sdk::FrameMeta fm;
    fm.type = meta.type;
    fm.type_version = {meta.version[0], meta.version[1]};
    fm.custom = meta.custom;
    for (const Notice& n : meta.notices) {
      const sdk::NoticeSeverity sev = n.severity == "info"      ? sdk::NoticeSeverity::kInfo
                                      : n.severity == "warning" ? sdk::NoticeSeverity::kWarning
                                                                : sdk::NoticeSeverity::kError;
      fm.notices.push_back({sev, n.text, n.link, static_cast<sdk::InspectType>(n.inspect)});
    }
    fm.preferred_visualisation = meta.preferred;
    fm.executed_query_string = meta.executed;
    fr.meta = std::move(fm);
    m.meta = std::move(meta);
  }
  return m;
}

// Writes a JSON value with members in the order given (keys are unique).
void WriteJson(json::JsonWriter& w, const json::Value& v) {
  switch (v.kind()) {
    case json::Value::Kind::kNull:
      w.Null();
      break;
    case json::Value::Kind::kBool:
      w.Bool(v.as_bool());
      break;
    case json::Value::Kind::kNumber:
      w.Double(v.as_double());
      break;
    case json::Value::Kind::kString:
      w.String(v.as_string());
      break;
    case json::Value::Kind::kArray:
      w.BeginArray();
      for (const auto& item : v.as_array()) WriteJson(w, item);
      w.EndArray();
      break;
    case json::Value::Kind::kObject:
      w.BeginObject();
      for (const auto& [k, item] : v.as_object()) {
        w.Key(k);
        WriteJson(w, item);
      }
      w.EndObject();
      break;
  }
}

std::string Hex(uint64_t v, int digits) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%0*" PRIx64, digits, v);
  return buf;
}

void WriteCell(json::JsonWriter& w, FieldType t, const Cell& c) {
  if (!c.valid) {
    w.Null();
    return;
  }
  switch (t) {
    case FieldType::kInt8:
    case FieldType::kInt16:
    case FieldType::kInt32:
      w.Int(c.i);
      break;
    case FieldType::kUint8:
    case FieldType::kUint16:
    case FieldType::kUint32:
      w.Uint(c.u);
      break;
    case FieldType::kInt64:
    case FieldType::kTime:
      w.String(std::to_string(c.i));
      break;
    case FieldType::kUint64:
      w.String(std::to_string(c.u));
      break;
    case FieldType::kFloat32:
      w.String(Hex(c.u, 8));
      break;
    case FieldType::kFloat64:
      w.String(Hex(c.u, 16));
      break;
    case FieldType::kString:
      w.String(c.s);
      break;
    case FieldType::kBool:
      w.Bool(c.b);
      break;
  }
}

void WriteEntry(json::JsonWriter& w, const std::string& file, const Model& m) {
  w.BeginObject();
  w.Key("file").String(file);
  w.Key("name").String(m.name);
  w.Key("refId").String(m.ref_id);
  w.Key("rows").Uint(m.rows);
  w.Key("meta");
  if (!m.meta) {
    w.Null();
  } else {
    // The host's frame meta object: empty members left out, typeVersion always there.
    const Meta& meta = *m.meta;
    w.BeginObject();
    if (!meta.type.empty()) w.Key("type").String(meta.type);
    w.Key("typeVersion").BeginArray().Uint(meta.version[0]).Uint(meta.version[1]).EndArray();
    if (meta.custom && !meta.custom->is_null()) {
      w.Key("custom");
      WriteJson(w, *meta.custom);
    }
    if (!meta.notices.empty()) {
      w.Key("notices").BeginArray();
      for (const Notice& n : meta.notices) {
        w.BeginObject();
        w.Key("severity").String(n.severity);
        w.Key("text").String(n.text);
        if (!n.link.empty()) w.Key("link").String(n.link);
        if (n.inspect != 0) w.Key("inspect").Int(n.inspect);
        w.EndObject();
      }
      w.EndArray();
    }
    if (!meta.preferred.empty()) w.Key("preferredVisualisationType").String(meta.preferred);
    if (!meta.executed.empty()) w.Key("executedQueryString").String(meta.executed);
    w.EndObject();
  }
  w.Key("fields").BeginArray();
  for (const Column& col : m.columns) {
    w.BeginObject();
    w.Key("name").String(col.name);
    w.Key("type").String(sdk::FieldTypeName(col.type));
    w.Key("nullable").Bool(col.nullable);
    w.Key("labels");
    if (col.labels.empty()) {
      w.Null();
    } else {
      w.BeginObject();
      for (const auto& [k, v] : col.labels) w.Key(k).String(v);
      w.EndObject();
    }
    w.Key("config");
    if (col.config) {
      WriteJson(w, *col.config);
    } else {
      w.Null();
    }
    w.Key("values").BeginArray();
    for (const Cell& c : col.cells) WriteCell(w, col.type, c);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

// The frame as built must hold what the model says, or the manifest would test nothing.
bool FrameMatchesModel(const Frame& fr, const Model& m, std::string& why) {
  if (fr.fields.size() != m.columns.size()) {
    why = "field count";
    return false;
  }
  for (size_t k = 0; k < fr.fields.size(); ++k) {
    const Field& f = fr.fields[k];
    const Column& col = m.columns[k];
    if (f.length() != m.rows || f.nullable() != col.nullable || f.type() != col.type) {
      why = "field " + std::to_string(k) + ": shape";
      return false;
    }
    for (size_t r = 0; r < m.rows; ++r) {
      if (!SameCell(f, r, col.cells[r])) {
        why = "field " + std::to_string(k) + " row " + std::to_string(r);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <seed> <count> <output directory>\n", argv[0]);
    return 2;
  }
  const uint64_t seed = std::strtoull(argv[1], nullptr, 10);
  const long count = std::strtol(argv[2], nullptr, 10);
  const std::string dir = argv[3];
  if (count < 0) {
    std::fprintf(stderr, "count must not be negative\n");
    return 2;
  }

  Gen g(seed);
  std::string manifest;
  json::JsonWriter w(manifest);
  w.BeginArray();
  for (long n = 0; n < count; ++n) {
    char file[32];
    std::snprintf(file, sizeof file, "frame_%05ld.arrow", n);
    Frame fr;
    const Model m = RandomModel(g, fr);
    std::string why;
    if (!FrameMatchesModel(fr, m, why)) {
      std::fprintf(stderr, "seed %" PRIu64 ", %s: frame differs from its model (%s)\n", seed, file,
                   why.c_str());
      return 1;
    }
    auto bytes = sdk::TryEncodeArrowFile(fr);
    if (!bytes.ok()) {
      std::fprintf(stderr, "seed %" PRIu64 ", %s: %s\n", seed, file,
                   bytes.error().message().c_str());
      return 1;
    }
    std::ofstream out(dir + "/" + file, std::ios::binary);
    out << *bytes;
    if (!out) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), file);
      return 1;
    }
    WriteEntry(w, file, m);
  }
  w.EndArray();
  std::ofstream out(dir + "/manifest.json", std::ios::binary);
  out << manifest;
  return out ? 0 : 1;
}
