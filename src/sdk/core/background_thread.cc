#include "sdk/core/background_thread.h"

#include <pthread.h>

#include <csignal>
#include <utility>

namespace sdk {

std::thread StartBackgroundThread(std::function<void()> body) {
  // The new thread inherits the mask in force when it is created: no window in which it could
  // take a signal before blocking it itself.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  struct Restore {
    sigset_t* mask;
    ~Restore() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restore{&before};
  return std::thread(std::move(body));
}

}  // namespace sdk
