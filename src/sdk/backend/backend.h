// The host calls a data-source plugin answers, in the plugin layer's own types, and the
// interface a data-source instance implements. Nothing here knows about gRPC.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/backend/settings.h"
#include "sdk/context/context.h"
#include "sdk/core/result.h"
#include "sdk/frame/frame.h"

namespace sdk {

struct PluginContext {
  int64_t org_id = 0;
  std::string plugin_id;
  std::optional<User> user;
  std::optional<DataSourceInstanceSettings> datasource;
  std::map<std::string, std::string> grafana_config;
  std::string plugin_version;
  std::string user_agent;
};

struct TimeRange {
  int64_t from_ms = 0;
  int64_t to_ms = 0;
};

struct DataQuery {
  std::string ref_id;
  std::string query_type;
  int64_t max_data_points = 0;
  int64_t interval_ms = 0;
  TimeRange time_range;
  // The panel's query object, as JSON text.
  std::string json;
};

struct QueryDataRequest {
  PluginContext plugin_context;
  std::map<std::string, std::string> headers;
  std::vector<DataQuery> queries;
};

// One query's answer. status 0 means "not set": the plugin layer sends 200, or 500 when
// there is an error.
struct DataResponse {
  std::vector<Frame> frames;
  std::optional<std::string> error;
  int32_t status = 0;
  std::string error_source;
};

struct QueryDataResponse {
  std::map<std::string, DataResponse> responses;
};

struct CallResourceRequest {
  PluginContext plugin_context;
  std::string path;
  std::string method;
  std::string url;
  std::map<std::string, std::vector<std::string>> headers;
  std::string body;
};

struct CallResourceResponse {
  int32_t status = 0;
  std::map<std::string, std::vector<std::string>> headers;
  std::string body;
};

// Sends resource answers back to the host; the first message's status and headers count.
class CallResourceResponseSender {
 public:
  virtual ~CallResourceResponseSender() = default;
  virtual Status Send(const CallResourceResponse& response) = 0;
};

struct CheckHealthRequest {
  PluginContext plugin_context;
  std::map<std::string, std::string> headers;
};

enum class HealthStatus { kUnknown = 0, kOk = 1, kError = 2 };

struct CheckHealthResult {
  HealthStatus status = HealthStatus::kUnknown;
  std::string message;
  // A JSON object, or empty.
  std::string json_details;
};

// Values match the protocol's SubscribeStreamResponse.Status / PublishStreamResponse.Status.
enum class StreamStatus { kOk = 0, kNotFound = 1, kPermissionDenied = 2 };

struct StreamRequest {
  PluginContext plugin_context;
  std::string path;
  std::string data;
  std::map<std::string, std::string> headers;
};
using SubscribeStreamRequest = StreamRequest;
using PublishStreamRequest = StreamRequest;
using RunStreamRequest = StreamRequest;

struct SubscribeStreamResponse {
  StreamStatus status = StreamStatus::kOk;
  std::string data;
};

struct PublishStreamResponse {
  StreamStatus status = StreamStatus::kOk;
  std::string data;
};

class StreamSender {
 public:
  virtual ~StreamSender() = default;
  // Sends one packet of JSON.
  virtual Status SendJson(const std::string& json) = 0;
};

// One data-source instance. Handlers may be called concurrently from several threads.
// A handler may throw only through a fault guard; the plugin layer turns an escaping
// exception into a failed call.
class Instance {
 public:
  virtual ~Instance() = default;

  // nullopt with no error is a protocol violation the plugin layer reports as an error.
  virtual Result<std::optional<QueryDataResponse>> QueryData(const Context& ctx,
                                                             const QueryDataRequest& req) = 0;
  virtual Status CallResource(const Context& ctx, const CallResourceRequest& req,
                              CallResourceResponseSender& sender) = 0;
  virtual Result<CheckHealthResult> CheckHealth(const Context& ctx,
                                                const CheckHealthRequest& req) = 0;
  virtual Result<SubscribeStreamResponse> SubscribeStream(const Context& ctx,
                                                          const SubscribeStreamRequest& req) = 0;
  virtual Status RunStream(const Context& ctx, const RunStreamRequest& req,
                           StreamSender& sender) = 0;
  virtual Result<PublishStreamResponse> PublishStream(const Context& ctx,
                                                      const PublishStreamRequest& req) = 0;
};

// Builds an instance from a data source's settings. ctx carries the process logger.
using InstanceFactory = std::function<Result<std::shared_ptr<Instance>>(
    const Context& ctx, const DataSourceInstanceSettings& settings)>;

struct ServeOptions {
  std::string plugin_id;
  InstanceFactory factory;
};

}  // namespace sdk
