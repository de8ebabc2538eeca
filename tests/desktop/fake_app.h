/*
 * A test double for shell::AppHandle that wraps a real headless shell and records what the code
 * under test asks of the app. Exit, ShowMainWindow and EmitEvent append short text entries to
 * calls, so tests can compare the exact order of requests. The other accessors return public
 * fields that a test sets before calling in. CleanUpAndExit writes the instance channel's sent
 * messages and a final marker line to stderr, then ends the process, and death tests match that
 * output.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "shell/headless/headless_shell.h"
#include "shell/service.h"

namespace halvora::desktop {

// An application handle over the headless shell that records what the
// desktop services ask of it, in order.
class FakeApp final : public shell::AppHandle {
 public:
  shell::headless::HeadlessShell& shell() override { return shell_; }
  // Returns exit_delivers after recording the request, so a test can set it to false to act as if
  // the loop no longer takes an exit.
  bool Exit(int status) override {
    calls.push_back("exit " + std::to_string(status));
    return exit_delivers;
  }
  // Linear search in which the first entry with a matching name wins; an unknown name gives
  // nullptr.
  const Json* ServiceSettings(std::string_view name) const override {
    for (const auto& [n, value] : settings) {
      if (n == name) return &value;
    }
    return nullptr;
  }
  void ShowMainWindow() override { calls.push_back("show"); }
  const std::optional<shell::RgbaImage>& DefaultWindowIcon() const override {
    return icon;
  }
  // Death tests read what happened from the error stream.
  [[noreturn]] void CleanUpAndExit(int status) override {
    for (const auto& message : shell_.instance_channel().sent()) {
      std::fprintf(stderr, "sent %u [%s]\n", message.marker,
                   message.bytes.c_str());
    }
    std::fputs("cleaned up\n", stderr);
    std::fflush(stderr);
    // _Exit neither flushes stdio nor runs destructors, so the fflush above is what makes the
    // lines reach the death test.
    std::_Exit(status);
  }
  Result<void> EmitEvent(std::string_view name, const Json& payload) override {
    calls.push_back("emit " + std::string(name) + " " + payload.dump());
    return {};
  }
  const std::vector<std::string>& Arguments() const override {
    return arguments;
  }
  std::string_view Identifier() const override { return "com.halvora.desktop"; }
  shell::Service* FindService(std::string_view name) override {
    for (const auto& service : services) {
      if (service->name() == name) return service.get();
    }
    return nullptr;
  }

  shell::headless::HeadlessShell shell_;
  // A 1x1 image holding a single RGBA pixel; tests reset it to cover the no-icon path.
  std::optional<shell::RgbaImage> icon = shell::RgbaImage{1, 1, {1, 2, 3, 4}};
  // The default settings give the deep-link service one desktop scheme, "halvora".
  std::vector<std::pair<std::string, Json>> settings = {
      {"deep-link",
       Json{{"desktop", Json{{"schemes", Json::array({"halvora"})}}}}}};
  std::vector<std::string> arguments;
  std::vector<std::unique_ptr<shell::Service>> services;
  std::vector<std::string> calls;
  bool exit_delivers = true;
};

}  // namespace halvora::desktop
