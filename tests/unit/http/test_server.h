// A tiny HTTP/1.1 server on 127.0.0.1 for the client tests: keep-alive capable, one thread
// per connection, records every request and which connection it came on, and notices when
// the client closes a connection. Stops itself when destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/context/context.h"

namespace sdk::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  Headers headers;
  std::string body;
  int connection = 0;  // 1, 2, ... in accept order

  // First value of a header (case-insensitive), or nullopt.
  std::optional<std::string> Header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) return v;
    }
    return std::nullopt;
  }
  int Count(std::string_view name) const {
    int n = 0;
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() && strncasecmp(k.data(), name.data(), k.size()) == 0) ++n;
    }
    return n;
  }
};

struct Reply {
  int status = 200;
  Headers headers;
  std::string body;
  // Sent as it is instead of status, headers and body.
  std::optional<std::string> raw;
  // Send nothing; keep the connection open until the client closes it.
  bool stall = false;
};

inline Reply Respond(int status, Headers headers = {}, std::string body = {}) {
  Reply r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = std::move(body);
  return r;
}

class TestServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  explicit TestServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~TestServer() {
    stop_ = true;
    acceptor_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(conn_threads_);
    }
    for (auto& t : threads) t.join();
    ::close(listen_fd_);
  }

  int port() const { return port_; }
  std::string Url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int connections() const {
    std::lock_guard lock(mu_);
    return accepted_;
  }
  int closed_by_client() const {
    std::lock_guard lock(mu_);
    return closed_by_client_;
  }
  // Waits (up to a generous bound) until `done` holds; returns whether it did.
  // `done` runs without the server's lock held, so it may call the accessors above.
  bool WaitUntil(const std::function<bool()>& done) const {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      std::unique_lock lock(mu_);
      changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      int id = ++accepted_;
      conn_threads_.emplace_back([this, fd, id] { Serve(fd, id); });
      changed_.notify_all();
    }
  }

  // Reads more bytes; false when the peer closed or the server stops.
  bool ReadMore(int fd, std::string& buf, bool* peer_closed) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        *peer_closed = true;
        return false;
      }
      buf.append(chunk, static_cast<size_t>(n));
      return true;
    }
    return false;
  }

  void Serve(int fd, int id) {
    std::string buf;
    bool peer_closed = false;
    for (;;) {
      size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(fd, buf, &peer_closed)) return Finish(fd, peer_closed);
      }
      RecordedRequest req = ParseHead(buf.substr(0, end));
      req.connection = id;
      buf.erase(0, end + 4);
      size_t length = 0;
      if (auto cl = req.Header("Content-Length")) length = std::stoul(*cl);
      while (buf.size() < length) {
        if (!ReadMore(fd, buf, &peer_closed)) return Finish(fd, peer_closed);
      }
      req.body = buf.substr(0, length);
      buf.erase(0, length);
      Reply reply = handler_(req);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
        changed_.notify_all();
      }
      if (reply.stall) {
        while (ReadMore(fd, buf, &peer_closed)) {
        }
        return Finish(fd, peer_closed);
      }
      std::string out = reply.raw ? *reply.raw : Render(reply);
      ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
  }

  void Finish(int fd, bool peer_closed) {
    ::close(fd);
    std::lock_guard lock(mu_);
    if (peer_closed) ++closed_by_client_;
    changed_.notify_all();
  }

  static RecordedRequest ParseHead(const std::string& head) {
    RecordedRequest req;
    size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    size_t sp1 = first.find(' ');
    size_t sp2 = first.find(' ', sp1 + 1);
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      if (next == std::string::npos) next = head.size();
      std::string line = head.substr(pos, next - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        req.headers.emplace_back(line.substr(0, colon), line.substr(v));
      }
      pos = next + 2;
    }
    return req;
  }

  static std::string Render(const Reply& r) {
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " Status\r\n";
    for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
    out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
    return out + r.body;
  }

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::thread> conn_threads_;
  std::vector<RecordedRequest> requests_;
  int accepted_ = 0;
  int closed_by_client_ = 0;
};

}  // namespace sdk::testing
