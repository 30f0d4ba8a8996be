// Writes a set of frames as Arrow IPC files into the directory given as the only argument,
// plus manifest.json describing what each file must decode to. The Node test
// tests/e2e/arrow_golden.test.js decodes the files with an independent Arrow implementation
// and compares them with the manifest.
//
// Manifest values: 64-bit integers and times (nanoseconds) as decimal strings so that they
// survive JSON exactly; floats as numbers ("NaN", "Infinity", "-Infinity" as strings); null
// for null slots.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "sdk/frame/arrow.h"
#include "sdk/frame/frame_json.h"
#include "sdk/frame/wide.h"
#include "sdk/json/value.h"
#include "sdk/json/writer.h"

namespace {

using sdk::Field;
using sdk::FieldType;
using sdk::Frame;
using sdk::Time;
namespace json = sdk::json;

// Builds a fixed set of frames, encodes each one as an Arrow file and records the expected content
// as JSON. One function per case returns a file name together with its frame; main gathers them in
// a vector, then encodes and describes them in that order, so manifest entries follow the order of
// the cases. Expected values are read back through the frame's own getters, so the manifest tests
// the encoding and not whether the frame stored what was set. A new case takes effect only once it
// is added to the list in main.
struct Case {
  std::string file;
  Frame frame;
};

// T must be the C++ type that belongs to the FieldType, because WriteValue picks the type to read
// from f.type() alone. A nullopt entry becomes a null slot, so callers that pass nullable as false
// give a value for every row.
template <typename T>
Field Column(std::string name, FieldType type, bool nullable,
             const std::vector<std::optional<T>>& v) {
  Field f(std::move(name), type, nullable, v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i]) {
      f.Set(i, *v[i]);
    } else {
      f.SetNull(i);
    }
  }
  return f;
}

// Each call adds two columns of three rows, which keeps all columns of the frame equally long. The
// middle value b reaches only the non-nullable column: for i8 the columns hold -128, 0, 127 and
// -128, null, 127. A value that must be tested in both columns therefore belongs in a or c.
template <typename T>
void AddBoth(Frame& fr, const std::string& base, FieldType type, T a, T b, T c) {
  fr.fields.push_back(Column<T>(base, type, false, {a, b, c}));
  fr.fields.push_back(Column<T>(base + "_nullable", type, true, {a, std::nullopt, c}));
}

Case AllTypes() {
  Frame fr;
  fr.name = "all_types";
  fr.ref_id = "A";
  AddBoth<int8_t>(fr, "i8", FieldType::kInt8, -128, 0, 127);
  AddBoth<int16_t>(fr, "i16", FieldType::kInt16, -32768, 1, 32767);
  AddBoth<int32_t>(fr, "i32", FieldType::kInt32, std::numeric_limits<int32_t>::min(), -2,
                   std::numeric_limits<int32_t>::max());
  AddBoth<int64_t>(fr, "i64", FieldType::kInt64, std::numeric_limits<int64_t>::min(), 3,
                   std::numeric_limits<int64_t>::max());
  AddBoth<uint8_t>(fr, "u8", FieldType::kUint8, 0, 1, 255);
  AddBoth<uint16_t>(fr, "u16", FieldType::kUint16, 0, 2, 65535);
  AddBoth<uint32_t>(fr, "u32", FieldType::kUint32, 0, 3, std::numeric_limits<uint32_t>::max());
  AddBoth<uint64_t>(fr, "u64", FieldType::kUint64, 0, 4, std::numeric_limits<uint64_t>::max());
  AddBoth<float>(fr, "f32", FieldType::kFloat32, 1.5f, -0.25f, 3.4e38f);
  // NaN is passed as c so that it lands in the nullable column too, where it must stay distinct
  // from the null beside it.
  AddBoth<double>(fr, "f64", FieldType::kFloat64, 0.1, -1e300, std::nan(""));
  AddBoth<std::string>(fr, "str", FieldType::kString, "a", "", "xyz");
  AddBoth<bool>(fr, "bool", FieldType::kBool, true, false, true);
  // The first time is above 2^53 and has non-zero nanosecond digits, so any detour through a
  // double would change it. Time{-1} is the nanosecond before the epoch.
  AddBoth<Time>(fr, "time", FieldType::kTime, Time{1714557600123456789}, Time{0}, Time{-1});
  return {"all_types.arrow", std::move(fr)};
}

// No slot is ever set: the case relies on the slots of a nullable field starting out as null, as
// ManyRows does for the rows it skips.
Case AllNull() {
  Frame fr;
  fr.name = "all_null";
  const FieldType types[] = {FieldType::kInt8,    FieldType::kInt64,  FieldType::kUint64,
                             FieldType::kFloat64, FieldType::kString, FieldType::kBool,
                             FieldType::kTime};
  for (FieldType t : types) {
    fr.fields.push_back(Field::Nullable(std::string(sdk::FieldTypeName(t)), t, 4));
  }
  return {"all_null.arrow", std::move(fr)};
}

// No name, fields or meta, so the manifest entry has an empty fields array and a null meta.
Case Empty() { return {"empty.arrow", Frame{}}; }

Case ZeroRows() {
  Frame fr;
  fr.name = "zero_rows";
  fr.fields.push_back(Field::Nullable("t", FieldType::kTime, 0));
  fr.fields.push_back(Field::Nullable("s", FieldType::kString, 0));
  fr.fields.push_back(Field("v", FieldType::kFloat64, false, 0));
  // A default meta is present here, unlike in Empty, so the manifest holds an encoded meta object
  // instead of null.
  fr.meta = sdk::FrameMeta{};
  return {"zero_rows.arrow", std::move(fr)};
}

Case LabelsAndMeta() {
  Frame fr;
  fr.name = "labels & <meta>";
  fr.ref_id = "B";
  Field v = Column<double>("value", FieldType::kFloat64, true, {1.0, std::nullopt});
  // The quote inside the label value needs escaping wherever labels are stored as JSON.
  v.set_labels({{"host", "a\"b"}, {"region", "eu-west"}});
  v.set_config(json::Value::Object({{"unit", json::Value::String("percent")},
                                    {"displayName", json::Value::String("CPU")},
                                    {"decimals", json::Value::Number(2)}}));
  fr.fields.push_back(std::move(v));
  fr.fields.push_back(Column<std::string>("plain", FieldType::kString, true, {"x", "y"}));
  sdk::FrameMeta meta;
  // The list ends in a JSON null, which has to survive as an array element.
  meta.custom =
      json::Value::Object({{"gateway", json::Value::Object({{"rows", json::Value::Number(2)}})},
                           {"list", json::Value::Array({json::Value::Bool(true), json::Value()})}});
  meta.notices.push_back({sdk::NoticeSeverity::kWarning, "Failed to get data from 'S1': timeout",
                          "", sdk::InspectType::kError});
  meta.notices.push_back(
      {sdk::NoticeSeverity::kInfo, "see docs", "/docs", sdk::InspectType::kNone});
  fr.meta = std::move(meta);
  return {"labels_meta.arrow", std::move(fr)};
}

Case Wide() {
  Frame lf;
  lf.name = "cpu";
  // Rows are given out of time order. Sorted, time 1000 has a=1 and b=2, while time 2000 has b=4
  // and a null for a, so a null input value also goes through the conversion.
  lf.fields.push_back(Column<Time>("time_bucket", FieldType::kTime, true,
                                   {Time{2000}, Time{1000}, Time{1000}, Time{2000}}));
  lf.fields.push_back(
      Column<std::string>("ENTITY", FieldType::kString, true, {"b", "a", "b", "a"}));
  lf.fields.push_back(
      Column<double>("AVG(CPU)", FieldType::kFloat64, true, {4, 1, 2, std::nullopt}));
  lf.meta = sdk::FrameMeta{};
  lf.meta->custom = json::Value::Object({{"k", json::Value::String("v")}});
  sdk::SortByTime(lf);
  // The conversion can fail, and a Case cannot carry an error, so the program ends here; no file
  // has been written yet, since main builds all cases first.
  auto wide = sdk::LongToWide(lf);
  if (!wide.ok()) {
    std::fprintf(stderr, "long to wide failed: %s\n", wide.error().message().c_str());
    std::exit(1);
  }
  return {"wide.arrow", std::move(wide).value()};
}

Case Times() {
  Frame fr;
  fr.name = "times";
  const int64_t mn = std::numeric_limits<int64_t>::min();
  const int64_t mx = std::numeric_limits<int64_t>::max();
  // Both ends of the int64 range, plus a time one second and one nanosecond before the epoch,
  // which shows up wrong rounding if a negative time is split into seconds and a remainder.
  fr.fields.push_back(Column<Time>("exact", FieldType::kTime, false,
                                   {Time{mn}, Time{-1'000'000'001}, Time{1}, Time{mx}}));
  Field clipped = Field::Nullable("clipped", FieldType::kTime, 4);
  clipped.Set(0, sdk::TimeFromUnix(-62135596800, 0));  // 0001-01-01: out of range, null
  clipped.Set(1, sdk::TimeFromUnix(1714557600, 999999999));
  // Out of range at the upper end: 9223372036854775 ms times 1,000,000 is about 9.2e21 ns, while
  // int64 ends near 9.2e18.
  clipped.Set(2, sdk::TimeFromUnixMillis(std::numeric_limits<int64_t>::max() / 1000));
  clipped.Set(3, sdk::TimeFromUnixMillis(-1));
  fr.fields.push_back(std::move(clipped));
  return {"times.arrow", std::move(fr)};
}

Case Utf8() {
  Frame fr;
  fr.name = "utf8 ☃";
  Field s = Field::Nullable("text", FieldType::kString, 5);
  // Filled out of order, one slot overwritten: the writer must gather, not copy the buffer.
  s.Set(4, "日本語");
  s.Set(0, "Grüße");
  s.Set(2, "emoji 🎉");
  s.Set(1, "old");
  // Row 1 must decode as an empty string, neither "old" nor null.
  s.Set(1, "");
  s.Set(3, "tab\tnewline\n");
  fr.fields.push_back(std::move(s));
  fr.fields.push_back(Column<int32_t>("n", FieldType::kInt32, false, {5, 4, 3, 2, 1}));
  return {"utf8.arrow", std::move(fr)};
}

Case ManyRows() {
  Frame fr;
  fr.name = "many_rows";
  const size_t n = 130;  // bitmaps spanning three 64-bit words
  Field i = Field::Nullable("i", FieldType::kInt64, n);
  Field b = Field::Nullable("b", FieldType::kBool, n);
  Field s = Field::Nullable("s", FieldType::kString, n);
  // The periods 3, 5 and 7 give each column its own null pattern, so mixed-up bitmaps are noticed.
  // Rows 0 and 105 are null in all three; row 6 is null only in i, with b true and s "row6".
  for (size_t r = 0; r < n; ++r) {
    if (r % 3 != 0) i.Set(r, static_cast<int64_t>(r) * 1000);
    if (r % 5 != 0) b.Set(r, r % 2 == 0);
    if (r % 7 != 0) s.Set(r, "row" + std::to_string(r));
  }
  fr.fields.push_back(std::move(i));
  fr.fields.push_back(std::move(b));
  fr.fields.push_back(std::move(s));
  return {"many_rows.arrow", std::move(fr)};
}

// Writes exactly one JSON value per slot, which keeps the position in the values array equal to
// the row number. The null test comes first because the code below dereferences the result of At.
// A new FieldType needs its own case here, or its slots would write nothing.
void WriteValue(json::JsonWriter& w, const Field& f, size_t i) {
  if (f.IsNull(i)) {
    w.Null();
    return;
  }
  // JSON has no literal for NaN or the infinities, hence the strings. A float32 is widened to
  // double on the way in, which is exact, so the reader has to compare against the widened value.
  auto fl = [&](double d) {
    if (std::isnan(d)) {
      w.String("NaN");
    } else if (std::isinf(d)) {
      w.String(d > 0 ? "Infinity" : "-Infinity");
    } else {
      w.Double(d);
    }
  };
  switch (f.type()) {
    case FieldType::kInt8:
      w.Int(*f.At<int8_t>(i));
      break;
    case FieldType::kInt16:
      w.Int(*f.At<int16_t>(i));
      break;
    case FieldType::kInt32:
      w.Int(*f.At<int32_t>(i));
      break;
    case FieldType::kInt64:
      w.String(std::to_string(*f.At<int64_t>(i)));
      break;
    case FieldType::kUint8:
      w.Uint(*f.At<uint8_t>(i));
      break;
    case FieldType::kUint16:
      w.Uint(*f.At<uint16_t>(i));
      break;
    case FieldType::kUint32:
      w.Uint(*f.At<uint32_t>(i));
      break;
    case FieldType::kUint64:
      w.String(std::to_string(*f.At<uint64_t>(i)));
      break;
    case FieldType::kFloat32:
      fl(*f.At<float>(i));
      break;
    case FieldType::kFloat64:
      fl(*f.At<double>(i));
      break;
    case FieldType::kString:
      w.String(*f.At<std::string_view>(i));
      break;
    case FieldType::kBool:
      w.Bool(*f.At<bool>(i));
      break;
    case FieldType::kTime:
      w.String(std::to_string(f.At<Time>(i)->unix_nanos));
      break;
  }
}

// Meta, labels and config are written as null when absent, and an empty label set counts as
// absent. Meta and labels come from the SDK's own encoders as ready JSON text, so they are
// inserted raw; passing them to String would quote them a second time.
void WriteManifestEntry(json::JsonWriter& w, const Case& c) {
  const Frame& fr = c.frame;
  w.BeginObject();
  w.Key("file").String(c.file);
  w.Key("name").String(fr.name);
  w.Key("refId").String(fr.ref_id);
  w.Key("rows").Uint(fr.Rows());
  w.Key("meta");
  if (fr.meta) {
    w.Raw(sdk::EncodeFrameMetaJson(*fr.meta));
  } else {
    w.Null();
  }
  w.Key("fields").BeginArray();
  for (const Field& f : fr.fields) {
    w.BeginObject();
    w.Key("name").String(f.name());
    w.Key("type").String(sdk::FieldTypeName(f.type()));
    w.Key("nullable").Bool(f.nullable());
    w.Key("labels");
    if (f.labels().empty()) {
      w.Null();
    } else {
      w.Raw(sdk::EncodeLabelsJson(f.labels()));
    }
    w.Key("config");
    if (f.config()) {
      json::Write(w, *f.config());
    } else {
      w.Null();
    }
    w.Key("values").BeginArray();
    for (size_t i = 0; i < f.length(); ++i) WriteValue(w, f, i);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  std::vector<Case> cases;
  cases.push_back(AllTypes());
  cases.push_back(AllNull());
  cases.push_back(Empty());
  cases.push_back(ZeroRows());
  cases.push_back(LabelsAndMeta());
  cases.push_back(Wide());
  cases.push_back(Times());
  cases.push_back(Utf8());
  cases.push_back(ManyRows());

  std::string manifest;
  // The writer fills the manifest string, which therefore has to outlive it.
  json::JsonWriter w(manifest);
  w.BeginArray();
  for (const Case& c : cases) {
    // An encoding failure stops the run with 1 before the manifest is written, though files of
    // earlier cases may already be in the directory.
    auto bytes = sdk::TryEncodeArrowFile(c.frame);
    if (!bytes.ok()) {
      std::fprintf(stderr, "%s: %s\n", c.file.c_str(), bytes.error().message().c_str());
      return 1;
    }
    // The directory must already exist, as ofstream does not create one. Binary mode prevents
    // newline translation of the Arrow bytes, and the temporary stream is flushed and closed at
    // the end of the statement.
    std::ofstream(dir + "/" + c.file, std::ios::binary) << *bytes;
    WriteManifestEntry(w, c);
  }
  w.EndArray();
  std::ofstream(dir + "/manifest.json", std::ios::binary) << manifest;
  return 0;
}
