// The fault guard: runs a host call, the instance factory or the process entry and, when a
// fault escapes it, writes "Panic detected" on the process logger and lets the same fault
// continue to the plugin layer, which fails the call. Faults are never swallowed here.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "sdk/log/log.h"

namespace tessel {

// The current call stack as text, one frame per line.
std::string CurrentStack();

// Writes the "Panic detected" line for a fault escaping `handler`.
void LogPanic(const sdk::Logger& process_logger, std::string_view handler, std::string_view error);

// Runs fn(); on an escaping exception logs it and rethrows it unchanged.
template <typename Fn>
auto Guarded(const sdk::Logger& process_logger, std::string_view handler, Fn&& fn)
    -> decltype(fn()) {
  try {
    return std::forward<Fn>(fn)();
  } catch (const std::exception& e) {
    LogPanic(process_logger, handler, e.what());
    throw;
  } catch (...) {
    LogPanic(process_logger, handler, "unknown fault");
    throw;
  }
}

}  // namespace tessel
