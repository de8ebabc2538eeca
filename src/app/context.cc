/*
 * Assembles the start-up Context: the configuration, the table of packaged pages served from the
 * asset origin, the package identity taken from the configuration, and the access policy compiled
 * from the compiled-in grants. A failure in any step is returned with a note naming that step.
 */
#include "app/context.h"

#include "app/deployment.h"
#include "base/url_pattern.h"
#include "embedded/dist_files.h"
#if defined(HALVORA_DEV_ASSETS)
#include "embedded/dev_assets.h"
#endif

namespace halvora::app {
namespace {

// Remote grants name their callers by URL pattern, matched over all eight
// components of the caller's address.
Result<bridge::UrlMatcher> CompileUrlPattern(std::string_view pattern) {
  auto compiled = UrlPattern::Create(std::string(pattern));
  if (!compiled) return Fail(compiled.error().WithContext(std::string(pattern)));
  // A pattern whose Test reports an error counts as not matching, the same as a plain false.
  return bridge::UrlMatcher([compiled = std::move(*compiled)](std::string_view url) {
    auto matched = compiled.Test(std::string(url));
    return matched && *matched;
  });
}

}  // namespace

const Asset* AssetTable::Find(std::string_view path) const {
  // Scans in insertion order, so a path added twice resolves to its first entry.
  for (const auto& [p, asset] : entries_) {
    if (p == path) return &asset;
  }
  return nullptr;
}

Result<Context> BuildContext() {
  auto config = BuildAppConfig();
  if (!config) return Fail(config.error());
  Context context{.config = std::move(*config)};
  context.assets.Add("/index.html", {"text/html", dist::kIndexHtml});
#if defined(HALVORA_DEV_ASSETS)
  // Development builds only: the end-to-end tests' local page.
  context.assets.Add("/e2e.html", {"text/html", dist::kDevAgentHtml});
#endif
  context.package = {.name = context.config.product_name,
                     .version = context.config.version.ToString(),
                     .description = context.config.package_description};
  // Each grant's URL pattern goes through CompileUrlPattern, and one that does not compile fails
  // the whole build under "access policy".
  auto policy = bridge::BuildAccessPolicy(deployment::kDevGrants, CompileUrlPattern);
  if (!policy) return Fail(policy.error().WithContext("access policy"));
  context.policy = std::move(*policy);
  return context;
}

}  // namespace halvora::app
