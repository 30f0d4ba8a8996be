#include "sdk/frame/arrow.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "arrow_fbs/File_generated.h"
#include "arrow_fbs/Message_generated.h"
#include "arrow_fbs/Schema_generated.h"
#include "sdk/core/huge_pages.h"
#include "sdk/frame/frame_json.h"
#include "sdk/json/writer.h"

namespace sdk {
namespace {

namespace fb = org::apache::arrow::flatbuf;

// Values and bitmaps are copied as they lie in memory; Arrow wants them little-endian.
static_assert(std::endian::native == std::endian::little);

constexpr char kMagic[] = "ARROW1";  // 6 bytes; padded to 8 at the start of the file
constexpr uint32_t kContinuation = 0xFFFFFFFF;
constexpr size_t kAlign = 8;

size_t Align(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// What the writer needs to know about one field before touching its values.
struct FieldPlan {
  size_t null_count = 0;
  size_t validity_bytes = 0;  // 0 when there are no nulls: readers treat all rows as valid
  size_t value_bytes = 0;     // fixed-width values, bool bits, or text bytes
  size_t offset_bytes = 0;    // text fields: (rows + 1) 32-bit offsets
  size_t made_offsets = 0;    // text fields: offset bytes the writer makes (not the field's own)
  bool contiguous = true;     // text fields: valid rows' bytes lie back to back, in order
  uint64_t text_start = 0;    // text fields: where those bytes begin when contiguous
  std::string labels_json;
  std::string config_json;
};

std::string_view TsType(FieldType t) {
  switch (t) {
    case FieldType::kTime:
      return "time";
    case FieldType::kString:
      return "string";
    case FieldType::kBool:
      return "boolean";
    default:
      return "number";
  }
}

// Text kept as (offset, size) per slot: the valid slots' bytes, and whether they lie back to
// back so that they can go out as they are.
Result<uint64_t> PlanRefText(const Field& f, FieldPlan& p) {
  uint64_t total = 0;
  bool first = true;
  uint64_t next = 0;
  for (size_t i = 0; i < f.length(); ++i) {
    if (f.IsNull(i)) continue;
    const Field::StringRef r = f.TextRef(i);
    if (first) {
      p.text_start = r.offset;
      next = r.offset;
      first = false;
    }
    if (r.offset != next) p.contiguous = false;
    next = r.offset + r.size;
    total += r.size;
  }
  if (total > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return Error("field '" + f.name() + "' holds more than 2 GiB of text");
  }
  return total;
}

Result<FieldPlan> PlanField(const Field& f) {
  FieldPlan p;
  const size_t n = f.length();
  p.null_count = f.NullCount();
  if (p.null_count > 0) p.validity_bytes = (n + 7) / 8;
  if (f.type() == FieldType::kString) {
    p.offset_bytes = (n + 1) * 4;
    if (const auto offsets = f.text_offsets(); !offsets.empty()) {
      // Laid out as Arrow wants it already: only slots past the last written need offsets.
      p.made_offsets = (n + 1 - offsets.size()) * 4;
      p.value_bytes = static_cast<size_t>(offsets.back());
    } else {
      auto total = PlanRefText(f, p);
      if (!total.ok()) return total.error();
      p.made_offsets = p.offset_bytes;
      p.value_bytes = *total;
    }
  } else {
    p.value_bytes = f.fixed_bytes();
  }
  if (!f.labels().empty()) p.labels_json = EncodeLabelsJson(f.labels());
  if (f.config()) {
    json::JsonWriter w(p.config_json);
    json::Write(w, *f.config());
  }
  return p;
}

flatbuffers::Offset<fb::KeyValue> KeyValue(flatbuffers::FlatBufferBuilder& b, std::string_view k,
                                           std::string_view v) {
  auto ko = b.CreateString(k.data(), k.size());
  auto vo = b.CreateString(v.data(), v.size());
  return fb::CreateKeyValue(b, ko, vo);
}

flatbuffers::Offset<fb::Field> BuildField(flatbuffers::FlatBufferBuilder& b, const Field& f,
                                          const FieldPlan& p) {
  auto name = b.CreateString(f.name());
  fb::Type type_type = fb::Type::NONE;
  flatbuffers::Offset<void> type;
  switch (f.type()) {
    case FieldType::kInt8:
    case FieldType::kInt16:
    case FieldType::kInt32:
    case FieldType::kInt64:
    case FieldType::kUint8:
    case FieldType::kUint16:
    case FieldType::kUint32:
    case FieldType::kUint64: {
      const bool is_signed = f.type() <= FieldType::kInt64;
      type_type = fb::Type::Int;
      type =
          fb::CreateInt(b, static_cast<int32_t>(FieldTypeWidth(f.type()) * 8), is_signed).Union();
      break;
    }
    case FieldType::kFloat32:
    case FieldType::kFloat64:
      type_type = fb::Type::FloatingPoint;
      type = fb::CreateFloatingPoint(
                 b, f.type() == FieldType::kFloat32 ? fb::Precision::SINGLE : fb::Precision::DOUBLE)
                 .Union();
      break;
    case FieldType::kString:
      type_type = fb::Type::Utf8;
      type = fb::CreateUtf8(b).Union();
      break;
    case FieldType::kBool:
      type_type = fb::Type::Bool;
      type = fb::CreateBool(b).Union();
      break;
    case FieldType::kTime:
      // No time zone: the host turns every timestamp into a UTC instant from nanoseconds.
      type_type = fb::Type::Timestamp;
      type = fb::CreateTimestamp(b, fb::TimeUnit::NANOSECOND).Union();
      break;
  }
  std::vector<flatbuffers::Offset<fb::KeyValue>> md;
  if (!p.labels_json.empty()) md.push_back(KeyValue(b, "labels", p.labels_json));
  if (!p.config_json.empty()) md.push_back(KeyValue(b, "config", p.config_json));
  md.push_back(KeyValue(b, "tstype", TsType(f.type())));
  auto md_vec = b.CreateVector(md);
  auto children = b.CreateVector(std::vector<flatbuffers::Offset<fb::Field>>{});
  return fb::CreateField(b, name, f.nullable(), type_type, type, 0, children, md_vec);
}

flatbuffers::Offset<fb::Schema> BuildSchema(flatbuffers::FlatBufferBuilder& b, const Frame& frame,
                                            const std::vector<FieldPlan>& plans,
                                            const std::string& meta_json) {
  std::vector<flatbuffers::Offset<fb::Field>> fields;
  fields.reserve(frame.fields.size());
  for (size_t k = 0; k < frame.fields.size(); ++k) {
    fields.push_back(BuildField(b, frame.fields[k], plans[k]));
  }
  auto fields_vec = b.CreateVector(fields);
  std::vector<flatbuffers::Offset<fb::KeyValue>> md;
  md.push_back(KeyValue(b, "name", frame.name));
  md.push_back(KeyValue(b, "refId", frame.ref_id));
  if (frame.meta) md.push_back(KeyValue(b, "meta", meta_json));
  auto md_vec = b.CreateVector(md);
  return fb::CreateSchema(b, fb::Endianness::Little, fields_vec, md_vec);
}

// Collects the file as pieces: bytes the writer makes (message headers, text offsets,
// padding, footer) go into one buffer of its own; field buffers are referred to, not copied.
class PieceWriter {
 public:
  // Large made bytes (offsets of text kept per slot) come from the frame's pool, as its fields do;
  // every byte kept is written by Made, so a reused buffer need not be zeroed first.
  PieceWriter(size_t made_hint, BufferPool* buffers)
      : made_(ZeroedAllocator<char>(buffers, /*zero_reused=*/false)) {
    made_.reserve(made_hint);
    AdviseHugePages(made_.data(), made_hint);
  }

  void Made(const void* data, size_t n) {
    if (n == 0) return;
    const char* p = static_cast<const char*>(data);
    if (!parts_.empty() && parts_.back().external == nullptr) {
      parts_.back().size += n;
    } else {
      parts_.push_back({nullptr, made_.size(), n});
    }
    made_.insert(made_.end(), p, p + n);
  }
  void Zeros(size_t n) {
    static constexpr char kZeros[kAlign] = {};
    while (n > 0) {
      const size_t k = std::min(n, kAlign);
      Made(kZeros, k);
      n -= k;
    }
  }
  void U32(uint32_t v) {
    char b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    Made(b, 4);
  }
  void View(const void* data, size_t n) {
    if (n > 0) parts_.push_back({static_cast<const char*>(data), 0, n});
  }
  // One buffer of the body: its bytes, then zeros up to the alignment.
  void Buffer(const void* data, size_t n) {
    View(data, n);
    Zeros(Align(n) - n);
  }

  ArrowPieces Finish() && {
    ArrowPieces out;
    out.made = std::move(made_);
    out.pieces.reserve(parts_.size());
    for (const Part& p : parts_) {
      const char* at = p.external != nullptr ? p.external : out.made.data() + p.offset;
      out.pieces.emplace_back(at, p.size);
      out.size += p.size;
    }
    return out;
  }

 private:
  struct Part {
    const char* external;  // nullptr: in made_ at offset
    size_t offset;
    size_t size;
  };
  ZeroedVector<char> made_;
  std::vector<Part> parts_;
};

// One encapsulated message's metadata: continuation marker, padded length, flatbuffer,
// padding.
void AppendMessage(PieceWriter& out, const flatbuffers::FlatBufferBuilder& b) {
  const size_t padded = Align(8 + b.GetSize()) - 8;
  out.U32(kContinuation);
  out.U32(static_cast<uint32_t>(padded));
  out.Made(b.GetBufferPointer(), b.GetSize());
  out.Zeros(padded - b.GetSize());
}

// Offsets go out in chunks from a small stack buffer, not one append per row.
class OffsetChunks {
 public:
  explicit OffsetChunks(PieceWriter& out) : out_(out) {}
  ~OffsetChunks() { out_.Made(chunk_, used_ * 4); }
  OffsetChunks(const OffsetChunks&) = delete;
  OffsetChunks& operator=(const OffsetChunks&) = delete;

  void Add(int32_t offset) {
    chunk_[used_++] = offset;
    if (used_ == kChunk) {
      out_.Made(chunk_, used_ * 4);
      used_ = 0;
    }
  }

 private:
  static constexpr size_t kChunk = 1024;
  PieceWriter& out_;
  int32_t chunk_[kChunk];
  size_t used_ = 0;
};

void AppendTextBuffers(PieceWriter& out, const Field& f, const FieldPlan& p) {
  const size_t n = f.length();
  const std::string_view bytes = f.string_bytes();

  if (const auto offsets = f.text_offsets(); !offsets.empty()) {
    out.View(offsets.data(), offsets.size() * 4);
    {
      OffsetChunks tail(out);
      for (size_t i = offsets.size(); i <= n; ++i) tail.Add(offsets.back());
    }
    out.Zeros(Align(p.offset_bytes) - p.offset_bytes);
    out.Buffer(bytes.data(), p.value_bytes);
    return;
  }

  {
    OffsetChunks chunks(out);
    int32_t pos = 0;
    chunks.Add(0);
    for (size_t i = 0; i < n; ++i) {
      if (!f.IsNull(i)) pos += static_cast<int32_t>(f.TextRef(i).size);
      chunks.Add(pos);
    }
  }
  out.Zeros(Align(p.offset_bytes) - p.offset_bytes);

  if (p.contiguous) {
    out.Buffer(bytes.data() + p.text_start, p.value_bytes);
    return;
  }
  for (size_t i = 0; i < n; ++i) {
    if (f.IsNull(i)) continue;
    const Field::StringRef r = f.TextRef(i);
    out.Made(bytes.data() + r.offset, r.size);
  }
  out.Zeros(Align(p.value_bytes) - p.value_bytes);
}

Result<std::vector<FieldPlan>> PlanFields(const Frame& frame) {
  std::vector<FieldPlan> plans;
  plans.reserve(frame.fields.size());
  for (const Field& f : frame.fields) {
    SDK_ASSIGN_OR_RETURN(FieldPlan plan, PlanField(f));
    plans.push_back(std::move(plan));
  }
  return plans;
}

// Where each field's buffers lie in the record batch's body: every buffer starts 8-byte
// aligned, relative to the body's start.
struct BodyLayout {
  std::vector<fb::FieldNode> nodes;
  std::vector<fb::Buffer> buffers;
  int64_t body = 0;  // the body's length
};

BodyLayout LayOutBody(const Frame& frame, const std::vector<FieldPlan>& plans, size_t rows) {
  BodyLayout out;
  auto add_buffer = [&](size_t len) {
    out.buffers.emplace_back(out.body, static_cast<int64_t>(len));
    out.body += static_cast<int64_t>(Align(len));
  };
  for (size_t k = 0; k < frame.fields.size(); ++k) {
    const FieldPlan& p = plans[k];
    out.nodes.emplace_back(static_cast<int64_t>(rows), static_cast<int64_t>(p.null_count));
    add_buffer(p.validity_bytes);
    if (frame.fields[k].type() == FieldType::kString) add_buffer(p.offset_bytes);
    add_buffer(p.value_bytes);
  }
  return out;
}

void FinishSchemaMessage(flatbuffers::FlatBufferBuilder& b, const Frame& frame,
                         const std::vector<FieldPlan>& plans, const std::string& meta_json) {
  auto schema = BuildSchema(b, frame, plans, meta_json);
  b.Finish(
      fb::CreateMessage(b, fb::MetadataVersion::V5, fb::MessageHeader::Schema, schema.Union(), 0));
}

void FinishBatchMessage(flatbuffers::FlatBufferBuilder& b, const BodyLayout& layout, size_t rows) {
  auto nodes_vec = b.CreateVectorOfStructs(layout.nodes);
  auto buffers_vec = b.CreateVectorOfStructs(layout.buffers);
  auto batch = fb::CreateRecordBatch(b, static_cast<int64_t>(rows), nodes_vec, buffers_vec);
  b.Finish(fb::CreateMessage(b, fb::MetadataVersion::V5, fb::MessageHeader::RecordBatch,
                             batch.Union(), layout.body));
}

// The file's footer: the schema again and where the one record batch lies.
void FinishFooter(flatbuffers::FlatBufferBuilder& b, const Frame& frame,
                  const std::vector<FieldPlan>& plans, const std::string& meta_json,
                  const fb::Block& block) {
  auto schema = BuildSchema(b, frame, plans, meta_json);
  auto dictionaries = b.CreateVectorOfStructs(std::vector<fb::Block>{});
  auto batches = b.CreateVectorOfStructs(&block, 1);
  b.Finish(fb::CreateFooter(b, fb::MetadataVersion::V5, schema, dictionaries, batches));
}

// Each field's buffers in body order; the fields' own bytes are referred to, not copied.
void AppendBodies(PieceWriter& out, const Frame& frame, const std::vector<FieldPlan>& plans) {
  for (size_t k = 0; k < frame.fields.size(); ++k) {
    const Field& f = frame.fields[k];
    const FieldPlan& p = plans[k];
    // Little-endian words hold the bitmap in Arrow's bit order, so the bytes go out as they are.
    if (p.validity_bytes > 0) out.Buffer(f.validity_words(), p.validity_bytes);
    if (f.type() == FieldType::kString) {
      AppendTextBuffers(out, f, p);
    } else {
      out.Buffer(f.fixed_data(), p.value_bytes);
    }
  }
}

}  // namespace

Result<ArrowPieces> TryEncodeArrowPieces(const Frame& frame) {
  SDK_RETURN_IF_ERROR(frame.Validate());
  const size_t rows = frame.Rows();
  SDK_ASSIGN_OR_RETURN(const std::vector<FieldPlan> plans, PlanFields(frame));
  const std::string meta_json = frame.meta ? EncodeFrameMetaJson(*frame.meta) : std::string();
  const BodyLayout layout = LayOutBody(frame, plans, rows);

  flatbuffers::FlatBufferBuilder schema_msg(1024);
  FinishSchemaMessage(schema_msg, frame, plans, meta_json);
  flatbuffers::FlatBufferBuilder batch_msg(256 + 48 * layout.buffers.size());
  FinishBatchMessage(batch_msg, layout, rows);
  const size_t schema_size = 8 + Align(8 + schema_msg.GetSize()) - 8;
  const size_t batch_meta_size = 8 + Align(8 + batch_msg.GetSize()) - 8;
  flatbuffers::FlatBufferBuilder footer(1024);
  FinishFooter(footer, frame, plans, meta_json,
               fb::Block(static_cast<int64_t>(8 + schema_size),
                         static_cast<int32_t>(batch_meta_size), layout.body));

  // What the writer makes itself: headers, footer, text offsets (and text that is not
  // contiguous, rarely).
  size_t made_hint = 8 + schema_size + batch_meta_size + 8 + footer.GetSize() + 4 + 6;
  for (size_t k = 0; k < frame.fields.size(); ++k) made_hint += Align(plans[k].made_offsets) + 16;
  PieceWriter out(made_hint, frame.fields.empty() ? nullptr : frame.fields.front().buffers());
  out.Made(kMagic, 6);
  out.Zeros(2);
  AppendMessage(out, schema_msg);
  AppendMessage(out, batch_msg);
  AppendBodies(out, frame, plans);
  out.U32(kContinuation);  // end of stream
  out.U32(0);
  out.Made(footer.GetBufferPointer(), footer.GetSize());
  out.U32(static_cast<uint32_t>(footer.GetSize()));
  out.Made(kMagic, 6);
  return std::move(out).Finish();
}

Result<std::string> TryEncodeArrowFile(const Frame& frame) {
  auto pieces = TryEncodeArrowPieces(frame);
  if (!pieces.ok()) return pieces.error();
  std::string out;
  out.reserve(pieces->size);
  for (std::string_view piece : pieces->pieces) out.append(piece);
  return out;
}

std::string EncodeArrowFile(const Frame& frame) {
  auto r = TryEncodeArrowFile(frame);
  if (!r.ok()) return {};
  return std::move(r).value();
}

}  // namespace sdk
