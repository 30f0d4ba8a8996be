// Threads of the process's own (a pool's reaper, a connection closer) that never take a signal
// meant for the process.
//
// The server reads SIGTERM and the parent-death signal from a signalfd, with the signal blocked
// in every thread it knows; the kernel delivers a process-directed signal to any thread that
// does not block it, where its default action would end the process. A thread started here
// begins with every signal blocked, whenever and wherever it is started.
#pragma once

#include <functional>
#include <thread>

namespace sdk {

std::thread StartBackgroundThread(std::function<void()> body);

}  // namespace sdk
