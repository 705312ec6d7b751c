// Waiting for conditions with generous bounds: a test never sleeps a fixed time and hopes.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

namespace harness {

// Long enough for a loaded two-core machine under a sanitizer; a condition that holds returns at
// once, so only a failing test ever waits this long.
inline constexpr std::chrono::milliseconds kGenerousWait = std::chrono::seconds(10);

// Polls `done` until it returns true or the time-out expires; returns its last value.
template <typename Predicate>
bool WaitUntil(Predicate&& done, std::chrono::milliseconds timeout = kGenerousWait) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return done();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs `call` and returns its result. A call that has not returned within the time-out cannot be
// abandoned while it runs inside the library, so the process ends with a message instead of
// hanging: the runner then reports the test as failed.
template <typename Call>
auto ReturnsWithin(const char* what, std::chrono::milliseconds timeout, Call&& call) {
  auto result = std::async(std::launch::async, std::forward<Call>(call));
  if (result.wait_for(timeout) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return within %lld ms\n", what,
                 static_cast<long long>(timeout.count()));
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  return result.get();
}

}  // namespace harness
