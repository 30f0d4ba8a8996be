// The gateway answers the benchmarks decode: a table answer of n rows x 8 columns (2
// timestamp, 2 int64, 2 float64, 2 text; about 10% nulls) and a time-series answer (agents x
// entities x buckets rows of time_bucket, originnode, ENTITY, AVG(CPU)).
//
// bench/e2e/bodies.js builds the same messages with protobufjs for the end-to-end benchmark;
// both encoders write fields in number order, so the bytes match (scripts/bench compares the
// sizes and digests). Keep the two in step.
#pragma once

#include <cstdint>
#include <string>

#include "v1/metrics.pb.h"

namespace bench {

// MurmurHash3's 32-bit finaliser: a cheap, well-spread function both languages compute alike.
inline uint32_t Mix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85ebca6bU;
  h ^= h >> 13;
  h *= 0xc2b2ae35U;
  h ^= h >> 16;
  return h;
}

inline constexpr int64_t kBaseMillis = 1'700'000'000'000;

// Column k (0..7) of row i is null when this holds.
inline bool TableCellIsNull(uint32_t i, uint32_t k) { return Mix32(i * 8 + k) % 10 == 0; }

inline tessel::v1::MetricsResponse TableAnswer(uint32_t rows) {
  tessel::v1::MetricsResponse m;
  m.set_status("success");
  tessel::v1::TimestampColumn* t[2] = {m.add_timestamp_columns(), m.add_timestamp_columns()};
  tessel::v1::Int64Column* n[2] = {m.add_int64_columns(), m.add_int64_columns()};
  tessel::v1::Float64Column* f[2] = {m.add_float64_columns(), m.add_float64_columns()};
  tessel::v1::StringColumn* s[2] = {m.add_string_columns(), m.add_string_columns()};
  t[0]->set_name("T1");
  t[1]->set_name("T2");
  n[0]->set_name("I1");
  n[1]->set_name("I2");
  f[0]->set_name("F1");
  f[1]->set_name("F2");
  s[0]->set_name("S1");
  s[1]->set_name("S2");
  const int64_t half = rows / 2;
  for (uint32_t i = 0; i < rows; ++i) {
    const int64_t r = i;
    for (uint32_t c = 0; c < 2; ++c) {
      if (TableCellIsNull(i, c)) {
        t[c]->add_null_indices(static_cast<int32_t>(i));
      } else {
        t[c]->add_values(kBaseMillis + r * 1000 + c * 500);
        t[c]->add_timezone_offsets_seconds(c == 0 ? 0 : 3600);
      }
    }
    if (TableCellIsNull(i, 2))
      n[0]->add_null_indices(static_cast<int32_t>(i));
    else
      n[0]->add_values(r * 7);
    if (TableCellIsNull(i, 3))
      n[1]->add_null_indices(static_cast<int32_t>(i));
    else
      n[1]->add_values(r - half);
    if (TableCellIsNull(i, 4))
      f[0]->add_null_indices(static_cast<int32_t>(i));
    else
      f[0]->add_values(static_cast<double>(r) * 0.5);
    if (TableCellIsNull(i, 5))
      f[1]->add_null_indices(static_cast<int32_t>(i));
    else
      f[1]->add_values(static_cast<double>(r) * 0.125 - 3.75);
    if (TableCellIsNull(i, 6))
      s[0]->add_null_indices(static_cast<int32_t>(i));
    else
      s[0]->add_values("agent-" + std::to_string(i % 5000));
    if (TableCellIsNull(i, 7))
      s[1]->add_null_indices(static_cast<int32_t>(i));
    else
      s[1]->add_values("entity-" + std::to_string(i % 97));
  }
  return m;
}

// Rows in bucket order, then agent, then entity; about 5% of the values are null.
inline tessel::v1::MetricsResponse TimeSeriesAnswer(uint32_t agents, uint32_t entities,
                                                    uint32_t buckets) {
  tessel::v1::MetricsResponse m;
  m.set_status("success");
  tessel::v1::TimestampColumn* time = m.add_timestamp_columns();
  tessel::v1::StringColumn* agent = m.add_string_columns();
  tessel::v1::StringColumn* entity = m.add_string_columns();
  tessel::v1::Float64Column* value = m.add_float64_columns();
  time->set_name("time_bucket");
  agent->set_name("originnode");
  entity->set_name("ENTITY");
  value->set_name("AVG(CPU)");
  uint32_t i = 0;
  for (uint32_t b = 0; b < buckets; ++b) {
    for (uint32_t a = 0; a < agents; ++a) {
      for (uint32_t e = 0; e < entities; ++e, ++i) {
        time->add_values(kBaseMillis + int64_t{b} * 60'000);
        time->add_timezone_offsets_seconds(0);
        agent->add_values("host-" + std::to_string(a) + ":LZ");
        entity->add_values("entity-" + std::to_string(e));
        if (Mix32(i) % 20 == 0)
          value->add_null_indices(static_cast<int32_t>(i));
        else
          value->add_values(static_cast<double>(i % 1000) * 0.25);
      }
    }
  }
  return m;
}

// The query columns a table query asks for to get every column of TableAnswer.
inline const char* const kTableColumns[] = {"T1", "T2", "I1", "I2", "F1", "F2", "S1", "S2"};

}  // namespace bench
