#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"

namespace halvora {

// Runs `job` on a new thread with a stack of `stack_bytes` and the given
// name, waits for it, and returns its result. Fails, with the system's
// error, only when the thread cannot be created.
[[nodiscard]] Result<void> RunOnNewThread(const std::string& name,
                                          std::size_t stack_bytes,
                                          std::function<void()> job);

template <typename T>
[[nodiscard]] Result<T> RunOnNewThreadFor(const std::string& name,
                                          std::size_t stack_bytes,
                                          std::function<T()> job) {
  std::optional<T> value;
  auto ran = RunOnNewThread(name, stack_bytes,
                            [&] { value.emplace(job()); });
  if (!ran) return std::unexpected(std::move(ran.error()));
  return std::move(*value);
}

}  // namespace halvora
