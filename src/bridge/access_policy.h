#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/glob.h"
#include "base/json.h"
#include "base/result.h"

namespace halvora::bridge {

// Who is calling a command: a local page (served from the program's own
// asset origin) or a remote one, known by its URL.
class CallOrigin {
 public:
  [[nodiscard]] static CallOrigin Local() { return CallOrigin(std::nullopt); }
  [[nodiscard]] static CallOrigin Remote(std::string url) {
    return CallOrigin(std::move(url));
  }

  [[nodiscard]] bool is_local() const { return !url_.has_value(); }
  [[nodiscard]] bool is_remote() const { return url_.has_value(); }
  // The calling page's URL; empty for a local caller.
  [[nodiscard]] std::string_view url() const {
    return url_ ? std::string_view(*url_) : std::string_view();
  }

  friend bool operator==(const CallOrigin&, const CallOrigin&) = default;

 private:
  explicit CallOrigin(std::optional<std::string> url) : url_(std::move(url)) {}
  std::optional<std::string> url_;
};

// Tests a URL against one compiled URL pattern (all eight components:
// protocol, username, password, hostname, port, pathname, search, hash).
// The policy calls it from several threads at once, so it must not change
// shared state.
using UrlMatcher = std::function<bool(std::string_view url)>;

// Compiles the text of a URL pattern ("http://127.0.0.1:*/*") into its
// matcher; a pattern that does not compile is an error.
using UrlPatternCompiler =
    std::function<Result<UrlMatcher>(std::string_view pattern)>;

// A grant for local pages.
struct LocalContext {};

// A grant for remote pages whose URL the pattern accepts. Without a
// matcher the entry accepts no URL at all: a pattern nobody compiled must
// not open anything.
struct RemoteContext {
  std::string url_pattern;
  UrlMatcher matcher;
};

using GrantContext = std::variant<LocalContext, RemoteContext>;

// Local matches only a local context; a remote caller matches only a remote
// context whose pattern accepts its URL.
[[nodiscard]] bool ContextMatches(const GrantContext& context,
                                  const CallOrigin& origin);

// One entry of the allow or the deny table.
struct GrantEntry {
  GrantContext context;
  std::vector<Glob> windows;   // over window labels
  std::vector<Glob> webviews;  // over web-view labels
  std::optional<std::string> scope_id;

  // Compiles the label patterns; a pattern that does not compile is an
  // error naming it.
  [[nodiscard]] static Result<GrantEntry> Make(
      GrantContext context, const std::vector<std::string_view>& windows,
      const std::vector<std::string_view>& webviews = {},
      std::optional<std::string> scope_id = std::nullopt);

  [[nodiscard]] bool is_local() const {
    return std::holds_alternative<LocalContext>(context);
  }
  [[nodiscard]] bool is_remote() const {
    return std::holds_alternative<RemoteContext>(context);
  }
  // True when a webviews pattern matches `webview_label` or a windows
  // pattern matches `window_label`.
  [[nodiscard]] bool LabelsMatch(std::string_view window_label,
                                 std::string_view webview_label) const;
};

// What one permission does: the commands it allows and those it denies.
struct Permission {
  std::vector<std::string> allow;
  std::vector<std::string> deny;

  friend bool operator==(const Permission&, const Permission&) = default;
};

// The permissions a command namespace defines, and its default set: the
// identifiers granted together as "<namespace>:default". An entry of a
// default set is an identifier of the namespace itself ("allow-show") or
// another namespace's default set ("core:window:default").
struct PermissionManifest {
  std::vector<std::string> default_set;
  std::map<std::string, Permission, std::less<>> permissions;
};

// Maps keyed by full command name ("plugin:window|show", "set_badge"), in
// byte order.
using GrantTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;
// Scope values keyed by scope id.
using ScopeTable = std::map<std::string, std::vector<Json>, std::less<>>;
using PermissionCatalogue =
    std::map<std::string, PermissionManifest, std::less<>>;

// Which page may call which command. Built once on the context thread and
// never changed afterwards: every member function is const and reads only,
// so any number of threads may query one policy at the same time without a
// lock.
class AccessPolicy {
 public:
  struct Tables {
    PermissionCatalogue catalogue;
    GrantTable allow;
    GrantTable deny;
    ScopeTable command_scopes;
    ScopeTable global_scopes;
    // Whether the program ships a permission manifest for its own (bare)
    // commands.
    bool has_app_manifest = false;
  };

  // The empty policy: grants nothing.
  AccessPolicy() = default;
  explicit AccessPolicy(Tables tables) : tables_(std::move(tables)) {}

  // The entries of `command` (full name) in the allow or deny table, or
  // nullptr when the table does not name it.
  [[nodiscard]] const std::vector<GrantEntry>* AllowEntries(
      std::string_view command) const;
  [[nodiscard]] const std::vector<GrantEntry>* DenyEntries(
      std::string_view command) const;

  // The scope values of `scope_id`, or nullptr when there are none.
  [[nodiscard]] const std::vector<Json>* CommandScopeValues(
      std::string_view scope_id) const;
  [[nodiscard]] const std::vector<Json>* GlobalScopeValues(
      std::string_view scope_id) const;

  [[nodiscard]] bool has_app_manifest() const {
    return tables_.has_app_manifest;
  }

  // The access decision for one call of `command` (full name, as the page
  // gave it) from the web view `webview_label` in the window
  // `window_label`. A deny entry whose context matches the caller refuses
  // the call whatever its labels. Otherwise the result is every allow entry
  // whose context matches the caller and whose labels match; an empty
  // result means no grant. The entries are copies, so that they can travel
  // with the call to whichever thread handles it.
  [[nodiscard]] std::vector<GrantEntry> Resolve(
      std::string_view command, std::string_view window_label,
      std::string_view webview_label, const CallOrigin& origin) const;

  // The permission catalogue, by namespace and identifier.
  [[nodiscard]] const PermissionCatalogue& catalogue() const {
    return tables_.catalogue;
  }
  [[nodiscard]] const PermissionManifest* FindManifest(
      std::string_view name_space) const;
  [[nodiscard]] const Permission* FindPermission(
      std::string_view name_space, std::string_view identifier) const;

  [[nodiscard]] const GrantTable& allow_table() const { return tables_.allow; }
  [[nodiscard]] const GrantTable& deny_table() const { return tables_.deny; }
  [[nodiscard]] const ScopeTable& command_scopes() const {
    return tables_.command_scopes;
  }
  [[nodiscard]] const ScopeTable& global_scopes() const {
    return tables_.global_scopes;
  }

 private:
  Tables tables_;
};

// The program's own command, which no service owns.
inline constexpr std::string_view kSetBadgeCommand = "set_badge";
// Commands that only development builds have (the end-to-end tests' and
// the benchmarks'): the development grants open them to the demo pages.
inline constexpr std::string_view kDevOnlyCommands[] = {"dev_echo", "dev_stream"};
// The window whose local pages hold the grants.
inline constexpr std::string_view kMainWindowLabel = "main";
// The demo page's pages in the development profile: http on 127.0.0.1,
// any port, any path.
inline constexpr std::string_view kDevUrlPattern = "http://127.0.0.1:*/*";

// The full name of `command` of namespace `name_space`: "plugin:" + the
// namespace without a leading "core:" + "|" + the command.
[[nodiscard]] std::string FullCommandName(std::string_view name_space,
                                          std::string_view command);

// The identifier of the allow or deny permission of `command`: the prefix
// and the command with hyphens for underscores.
[[nodiscard]] std::string AllowPermissionId(std::string_view command);
[[nodiscard]] std::string DenyPermissionId(std::string_view command);

// The program's compiled-in policy. With `dev_grants`, local pages also
// get the deep-link registration commands ("register", "unregister",
// "is_registered"), and each command that a local page of the main window
// may call (every allowed command, "set_badge" and the development-only
// commands) also gets one remote entry for kDevUrlPattern in the main
// window. `compile_url_pattern` compiles the URL patterns of remote entries
// when the policy is built; without it they keep no matcher and accept no
// URL. Fails only for a fault of the compiled-in tables or a pattern that
// does not compile.
[[nodiscard]] Result<AccessPolicy> BuildAccessPolicy(
    bool dev_grants, const UrlPatternCompiler& compile_url_pattern = {});

}  // namespace halvora::bridge
