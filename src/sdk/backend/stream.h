// Streams (Grafana Live): the host asks whether a user may subscribe to a channel path
// (SubscribeStream), runs one RunStream call per path for as long as anyone listens, sending
// its packets to every subscriber, and asks whether a user may publish to a path
// (PublishStream).
#pragma once

#include <map>
#include <string>

#include "sdk/backend/plugin_context.h"
#include "sdk/context/context.h"
#include "sdk/core/result.h"

namespace sdk {

// Values match the protocol's SubscribeStreamResponse.Status / PublishStreamResponse.Status.
enum class StreamStatus { kOk = 0, kNotFound = 1, kPermissionDenied = 2 };

struct StreamRequest {
  PluginContext plugin_context;
  // The channel path after the data source's part, e.g. "updates".
  std::string path;
  // JSON the subscriber or publisher sent, or empty.
  std::string data;
  std::map<std::string, std::string> headers;
};
using SubscribeStreamRequest = StreamRequest;
using PublishStreamRequest = StreamRequest;
using RunStreamRequest = StreamRequest;

struct SubscribeStreamResponse {
  StreamStatus status = StreamStatus::kOk;
  // Initial data for the subscriber (JSON), or empty.
  std::string data;
};

struct PublishStreamResponse {
  StreamStatus status = StreamStatus::kOk;
  // JSON the host publishes into the channel when status is kOk, or empty.
  std::string data;
};

// Sends packets of a RunStream call. Valid only during that call, on its thread.
class StreamSender {
 public:
  virtual ~StreamSender() = default;
  // Sends one packet of JSON. Fails when the host has ended the stream.
  virtual Status SendJson(const std::string& json) = 0;
};

class StreamHandler {
 public:
  virtual ~StreamHandler() = default;
  virtual Result<SubscribeStreamResponse> SubscribeStream(const Context& ctx,
                                                          const SubscribeStreamRequest& req) = 0;
  // Runs until the stream ends: returns when ctx is cancelled (nobody listens any more) or on
  // failure.
  virtual Status RunStream(const Context& ctx, const RunStreamRequest& req,
                           StreamSender& sender) = 0;
  virtual Result<PublishStreamResponse> PublishStream(const Context& ctx,
                                                      const PublishStreamRequest& req) = 0;
};

}  // namespace sdk
