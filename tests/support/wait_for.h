// Waiting for a condition that another process or thread brings about.
#pragma once

#include <chrono>
#include <thread>

// Checks `done` every `poll` until it holds; false when `limit` passes first. The limit is a
// guard against a hang, generous on purpose, never a timing target.
template <typename F>
bool WaitFor(F&& done, std::chrono::milliseconds limit = std::chrono::seconds(20),
             std::chrono::milliseconds poll = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}
