#include "sdk/serve/serve.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/serve/internal/plugin_server.h"

namespace sdk {
namespace {

constexpr std::string_view kNotLaunchedByHost =
    "This binary is a plugin. These are not meant to be executed directly. Please execute the "
    "program that consumes these plugins, which will load any plugins automatically\n";

constexpr std::string_view kNoCommonProtocol =
    "This plugin speaks plugin protocol version 2, which the host does not offer "
    "(PLUGIN_PROTOCOL_VERSIONS)\n";

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// PLUGIN_PROTOCOL_VERSIONS is a comma-separated list of the versions the host speaks.
bool OffersVersion2(std::string_view list) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item == "2") return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A positive whole number from the environment variable `name`, or nullopt (with a warning
// naming `fallback` when the variable is set but holds something else).
std::optional<int> PositiveFromEnv(const char* name, int fallback, const Logger& logger) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return std::nullopt;
  const std::string_view s(text);
  long long value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc() && end == s.data() + s.size() && value > 0 && value <= INT_MAX) {
    return static_cast<int>(value);
  }
  logger.Warn("Ignoring invalid " + std::string(name), "value", s, "default", fallback);
  return std::nullopt;
}

// "[plugin.<id>] grpc_max_receive_bytes" and "max_concurrent_calls" in the host's
// configuration arrive as these variables.
serve::ServerConfig ConfigFromEnv(const Logger& logger) {
  serve::ServerConfig config;
  config.max_receive_bytes =
      PositiveFromEnv("GF_PLUGIN_GRPC_MAX_RECEIVE_BYTES", config.max_receive_bytes, logger)
          .value_or(config.max_receive_bytes);
  config.max_concurrent_calls =
      PositiveFromEnv("GF_PLUGIN_MAX_CONCURRENT_CALLS", config.max_concurrent_calls, logger)
          .value_or(config.max_concurrent_calls);
  return config;
}

// Signals. SIGTERM is blocked here, before gRPC starts any thread, so every thread inherits
// the block and the signal stays pending until WaitForStop reads it from a signalfd: no
// handler runs asynchronously and no global flag is needed. The signal mask and dispositions
// are process state by nature; nothing else here is global. SIGINT is ignored because a
// terminal's Ctrl-C reaches the whole process group and the host wants to stop its plugins
// itself. SIGTERM stays blocked after Serve returns, so a late one cannot turn a clean exit
// into a death by signal. Returns the set to read from a signalfd.
Result<sigset_t> TakeOverSignals() {
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &term, nullptr) != 0) {
    return Error("could not block SIGTERM");
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, nullptr);
  // Nothing in the host protocol tells a plugin that its host died; ask the kernel to.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  return term;
}

// Sleeps until SIGTERM arrives on `signals` or the host's Shutdown on `shutdown`; the reason.
const char* WaitForStop(int signals, int shutdown) {
  pollfd fds[2] = {{signals, POLLIN, 0}, {shutdown, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return "poll failed";
    }
    const bool term = fds[0].revents != 0;
    if (term) {
      signalfd_siginfo info;
      [[maybe_unused]] ssize_t n = ::read(signals, &info, sizeof info);
    }
    if (fds[1].revents != 0) return "Shutdown";
    if (term) return "SIGTERM";
  }
}

}  // namespace

bool CheckHandshakeEnv() {
  const char* cookie = std::getenv("grafana_plugin_type");
  if (cookie == nullptr || std::string_view(cookie) != "datasource") {
    WriteAll(STDERR_FILENO, kNotLaunchedByHost);
    return false;
  }
  const char* versions = std::getenv("PLUGIN_PROTOCOL_VERSIONS");
  if (versions != nullptr && *versions != '\0' && !OffersVersion2(versions)) {
    WriteAll(STDERR_FILENO, kNoCommonProtocol);
    return false;
  }
  return true;
}

Logger NewProcessLogger() {
  LogLevel level = LogLevel::kDebug;
  if (const char* text = std::getenv("GF_PLUGIN_LOG_LEVEL")) {
    level = ParseLogLevel(text).value_or(LogLevel::kDebug);
  }
  return Logger::Stderr(level);
}

Status Serve(const ServeOptions& options, const Logger& logger) {
  if (!CheckHandshakeEnv()) return Error("the plugin host did not start this process");
  Result<sigset_t> term = TakeOverSignals();
  if (!term.ok()) return term.error();
  const Fd signals(signalfd(-1, &*term, SFD_CLOEXEC));
  const Fd shutdown(eventfd(0, EFD_CLOEXEC));
  if (signals.get() < 0 || shutdown.get() < 0) {
    return Error("could not set up signal handling");
  }

  auto started =
      serve::PluginServer::Start(options, logger, ConfigFromEnv(logger), [fd = shutdown.get()] {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
      });
  if (!started.ok()) return started.error();
  std::unique_ptr<serve::PluginServer> server = std::move(started).value();

  const std::string address = "127.0.0.1:" + std::to_string(server->port());
  if (!WriteAll(STDOUT_FILENO, "1|2|tcp|" + address + "|grpc|\n")) {
    server->Stop();
    return Error("could not write the handshake line to stdout");
  }
  logger.Debug("Serving plugin calls", "address", address, "pluginId", options.plugin_id);

  const char* reason = WaitForStop(signals.get(), shutdown.get());
  logger.Debug("Stopping plugin server", "reason", reason);
  server->Stop();
  return Ok();
}

}  // namespace sdk
