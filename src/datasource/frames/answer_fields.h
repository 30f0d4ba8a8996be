// Frame fields read straight from the gateway's answer columns.
#pragma once

#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datasource/gateway/metrics_wire.h"
#include "sdk/core/buffer_pool.h"
#include "sdk/frame/frame.h"

namespace tessel {

// The nullable field of one answer column over the answer's `rows` rows, filled in one pass
// per buffer from the answer's bytes: null indices become the validity bitmap, milliseconds
// nanoseconds (a time the field cannot hold stays empty), texts are copied once. A column
// without a single value gives the all-empty Int8 field. nullopt for a text column whose
// texts are to be read as times (`texts_are_times`): that takes a decision per cell. The
// field's large buffers come from `buffers` when given.
std::optional<sdk::Field> FieldFromColumn(const WireColumn& column, size_t rows,
                                          const std::string& name, bool texts_are_times,
                                          sdk::BufferPool* buffers = nullptr);

// The cells of one name over every row of an answer: in each row, the kind and value of the
// last column of that name with a value there (a later column wins, as for any cell). Rows
// are read at random, so a field can be gathered through any list of rows, each buffer
// written in one pass. One instance serves name after name; its buffers are sized once and
// only the per-row kinds are reset per name. Texts point into the answer.
class AnswerCells {
 public:
  // The per-row arrays come from `scratch`, which must outlive the instance.
  explicit AnswerCells(std::pmr::memory_resource* scratch = std::pmr::new_delete_resource())
      : scratch_(scratch) {}
  ~AnswerCells() { Release(); }
  AnswerCells(const AnswerCells&) = delete;
  AnswerCells& operator=(const AnswerCells&) = delete;

  // A text to be read as a time that does not parse.
  struct Unparsed {
    size_t row;
    std::string_view text;
    std::string error;
  };

  // Reads every column named `name`; with `texts_are_times`, text cells are parsed as times.
  void Read(const MetricsAnswer& answer, std::string_view name, bool texts_are_times);

  // Whether any column had the name.
  bool found() const { return found_; }
  // The texts that did not parse as times, by row.
  const std::vector<Unparsed>& unparsed() const { return unparsed_; }

  // The type of the field over `rows`: the first of them with a cell decides; nullopt when
  // none has one.
  std::optional<sdk::FieldType> TypeOf(std::span<const size_t> rows) const;
  // The nullable field of `type` whose slot i is the cell of rows[i]; a cell of another kind
  // than the type stays empty, as does a time the field cannot hold. Int8 gives all empty.
  sdk::Field FieldOver(const std::string& name, sdk::FieldType type,
                       std::span<const size_t> rows) const;
  // The instant a row gives in a time field; nullopt when its slot stays empty.
  std::optional<int64_t> TimeNanos(size_t row) const {
    const Cell c = cells_[row];
    if (c != Cell::kTime && c != Cell::kTextTime) return std::nullopt;
    return static_cast<int64_t>(bits_[row]);
  }
  // The text of a row whose cell is plain text; empty otherwise.
  std::string_view PlainText(size_t row) const {
    return cells_[row] == Cell::kText ? texts_[row].View() : std::string_view();
  }

 private:
  enum class Cell : uint8_t {
    kNone,
    kInt,
    kFloat,
    kTime,         // a timestamp cell, nanoseconds in `bits_`
    kTimeOut,      // a timestamp cell the field cannot hold
    kText,         // text kept as text
    kTextTime,     // text read as a time: nanoseconds in `bits_`, the text kept too
    kTextTimeOut,  // text read as a time the field cannot hold
    kTextNotTime,  // text to be read as a time that did not parse
  };
  // Left uninitialised: a slot is read only where its row's kind says it was written.
  struct Text {
    const char* data;
    size_t size;
    std::string_view View() const { return {data, size}; }
  };
  static bool IsText(Cell c) { return c >= Cell::kText; }
  void Release();

  std::pmr::memory_resource* scratch_;
  // `capacity_` slots each; only cells_ is written for every row, the others where it says so.
  Cell* cells_ = nullptr;
  uint64_t* bits_ = nullptr;
  Text* texts_ = nullptr;
  size_t capacity_ = 0;
  bool found_ = false;
  std::vector<Unparsed> unparsed_;
};

}  // namespace tessel
