#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/config.h"
#include "base/result.h"
#include "bridge/access_policy.h"

namespace halvora::app {

// A file of the packaged front end, served from the program's own origin.
struct Asset {
  std::string_view mime_type;
  std::string_view bytes;
};

class AssetTable {
 public:
  void Add(std::string path, Asset asset) {
    entries_.emplace_back(std::move(path), asset);
  }
  // The asset at `path` ("/index.html"), or nullptr.
  [[nodiscard]] const Asset* Find(std::string_view path) const;
  [[nodiscard]] const std::vector<std::pair<std::string, Asset>>& entries()
      const {
    return entries_;
  }

 private:
  std::vector<std::pair<std::string, Asset>> entries_;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string description;
};

// Everything compiled in, built once at start-up.
struct Context {
  AppConfig config;
  AssetTable assets;
  PackageInfo package;
  // Which page may call which command; never changed after start-up.
  bridge::AccessPolicy policy;
};

[[nodiscard]] Result<Context> BuildContext();

}  // namespace halvora::app
