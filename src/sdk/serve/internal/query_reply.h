// The QueryData reply as gRPC slices over the frames' own buffers.
//
// A frame of a million rows makes a reply of tens of megabytes. Encoding each frame into an
// Arrow file, putting the file into the reply message and serializing the message copies every
// column twice more and touches that much fresh memory. Here the reply's Protocol Buffers
// framing is written around the pieces of each Arrow file (ArrowPieces): the field buffers go
// to the socket as they lie, and the slices that refer to them keep the frames alive until
// gRPC has sent them.
//
// Plain functions of their arguments; safe to call from any thread.
#pragma once

#include <grpcpp/support/byte_buffer.h>

#include <memory>
#include <optional>

#include "pluginv2/backend.pb.h"
#include "sdk/backend/query_data.h"
#include "sdk/context/memory_budget.h"
#include "sdk/core/buffer_pool.h"
#include "sdk/core/result.h"

namespace sdk::serve {

// The serialized QueryDataResponse for `answer`, with the rules of WriteQueryDataReply (the
// refIds of frames, a frame that cannot be encoded failing its own query, the effective
// status). Frames asked for as JSON take WriteQueryDataReply's way. A large buffer of gathered
// bytes comes from `buffers` when given and goes back there once gRPC has sent it; `claim`,
// the call's share of the memory budget, is held as long as the reply's buffers.
Result<grpc::ByteBuffer> QueryDataReplyBuffer(Result<std::optional<QueryDataResponse>> answer,
                                              pluginv2::DataFrameFormat format,
                                              BufferPool* buffers = nullptr,
                                              std::shared_ptr<MemoryClaim> claim = nullptr);

}  // namespace sdk::serve
