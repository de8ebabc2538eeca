/*
 * Tests the bridge's access policy. BuildAccessPolicy builds a permission catalogue of fifteen
 * namespaces, each command with an allow and a deny permission and a default set. From it comes a
 * release allow table in which every granted command has one local entry for the main window.
 * Resolve is also run over hand-made Tables to pin its rules: deny entries win, contexts match
 * only their own kind of caller, and window or web view label globs admit calls. The development
 * profile adds remote entries whose URL pattern is compiled through an injected
 * UrlPatternCompiler. Expected command lists are written out by hand and compared to what is
 * built.
 */
#include "bridge/access_policy.h"

#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace halvora::bridge {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Turns compiled globs back into their source text so matchers can compare them as strings.
std::vector<std::string> Patterns(const std::vector<Glob>& globs) {
  std::vector<std::string> out;
  for (const Glob& glob : globs) out.push_back(glob.pattern());
  return out;
}

// Command names in the table's own iteration order. Later order-sensitive comparisons against
// sorted lists require the tables to iterate in ascending key order.
std::vector<std::string> Keys(const GrantTable& table) {
  std::vector<std::string> out;
  for (const auto& [command, entries] : table) out.push_back(command);
  return out;
}

// ---------------------------------------------------------------------------
// The catalogue

class CatalogueTest : public ::testing::Test {
 protected:
  // false selects the release profile; the fixture relies on the build succeeding.
  AccessPolicy policy_ = BuildAccessPolicy(false).value();
  // This refers into policy_, so it must be declared after policy_ to be initialised after it.
  const PermissionCatalogue& catalogue_ = policy_.catalogue();
};

// Each command has an allow and a deny permission, so the 390 permissions are twice the 195
// commands.
TEST_F(CatalogueTest, HoldsFifteenNamespaces195Commands390Permissions) {
  EXPECT_EQ(catalogue_.size(), 15u);
  std::size_t permissions = 0;
  std::size_t default_sets = 0;
  std::set<std::string> commands;
  for (const auto& [name_space, manifest] : catalogue_) {
    permissions += manifest.permissions.size();
    ++default_sets;
    for (const auto& [id, permission] : manifest.permissions) {
      // The namespace is part of the key, so a command name that occurs in several namespaces,
      // such as new in core:image, core:menu and core:tray, counts once per namespace.
      for (const auto& c : permission.allow) commands.insert(name_space + " " + c);
    }
  }
  EXPECT_EQ(permissions, 390u);
  EXPECT_EQ(commands.size(), 195u);
  EXPECT_EQ(default_sets, 15u);
}

TEST_F(CatalogueTest, EachNamespaceHasItsCommandsAndDefaultSet) {
  struct Row {
    const char* name_space;
    std::size_t commands;
    std::size_t default_set;
  };
  // The command counts add up to 195. The core namespace has no commands, yet its default set has
  // nine entries.
  for (const Row& row : std::initializer_list<Row>{
           {"core", 0, 9},
           {"core:app", 15, 8},
           {"core:event", 4, 4},
           {"core:image", 5, 5},
           {"core:menu", 22, 22},
           {"core:path", 8, 8},
           {"core:resources", 1, 1},
           {"core:tray", 12, 12},
           {"core:webview", 18, 4},
           {"core:window", 78, 28},
           {"deep-link", 4, 1},
           {"global-shortcut", 5, 0},
           {"notification", 16, 16},
           {"updater", 4, 4},
           {"window-state", 3, 3},
       }) {
    const PermissionManifest* manifest = policy_.FindManifest(row.name_space);
    ASSERT_NE(manifest, nullptr) << row.name_space;
    // Two permissions per command, matching the rule checked in the next test.
    EXPECT_EQ(manifest->permissions.size(), 2 * row.commands) << row.name_space;
    EXPECT_EQ(manifest->default_set.size(), row.default_set) << row.name_space;
  }
}

// Every command has exactly an allow and a deny permission named after it,
// each doing only that; default sets name allow permissions of their own
// namespace.
TEST_F(CatalogueTest, PermissionsFollowTheOneRule) {
  // Each permission must affect exactly one command, in allow or in deny but not both. Its id must
  // be derived from that command, and its opposite twin must exist and name the same command.
  for (const auto& [name_space, manifest] : catalogue_) {
    for (const auto& [id, permission] : manifest.permissions) {
      const bool allows = permission.allow.size() == 1 && permission.deny.empty();
      const bool denies = permission.deny.size() == 1 && permission.allow.empty();
      ASSERT_TRUE(allows || denies) << name_space << ":" << id;
      const std::string& command = allows ? permission.allow[0] : permission.deny[0];
      EXPECT_EQ(id, allows ? AllowPermissionId(command) : DenyPermissionId(command));
      const std::string twin =
          allows ? DenyPermissionId(command) : AllowPermissionId(command);
      const Permission* other = policy_.FindPermission(name_space, twin);
      ASSERT_NE(other, nullptr) << name_space << ":" << twin;
      // The twin must hold only this command, on the opposite side.
      EXPECT_EQ(allows ? other->deny : other->allow, std::vector{command});
    }
    // The default set of core names other namespaces' default sets, not allow- ids of its own, so
    // it is exempt from this check.
    if (name_space == "core") continue;
    for (const std::string& id : manifest.default_set) {
      ASSERT_TRUE(id.starts_with("allow-")) << name_space << ":" << id;
      EXPECT_NE(policy_.FindPermission(name_space, id), nullptr) << id;
    }
  }
}

TEST_F(CatalogueTest, PermissionIdsHyphenateTheCommand) {
  struct Case {
    const char* command;
    const char* allow;
    const char* deny;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"new", "allow-new", "deny-new"},
           {"set_focus", "allow-set-focus", "deny-set-focus"},
           {"set_as_help_menu_for_nsapp", "allow-set-as-help-menu-for-nsapp",
            "deny-set-as-help-menu-for-nsapp"},
           {"shell_version", "allow-shell-version", "deny-shell-version"},
       }) {
    // The id is the command with underscores turned into hyphens and the allow- or deny- prefix
    // added.
    EXPECT_EQ(AllowPermissionId(c.command), c.allow);
    EXPECT_EQ(DenyPermissionId(c.command), c.deny);
  }
  // Lookup is exact on the hyphenated id, so the underscore form of a real command finds nothing.
  EXPECT_EQ(policy_.FindPermission("core:menu", "allow-set_as_app_menu"), nullptr);
  const Permission* p =
      policy_.FindPermission("core:menu", "allow-set-as-help-menu-for-nsapp");
  ASSERT_NE(p, nullptr);
  EXPECT_THAT(p->allow, ElementsAre("set_as_help_menu_for_nsapp"));
}

TEST_F(CatalogueTest, TheShellVersionCommandCarriesTheShellsName) {
  const Permission* allow = policy_.FindPermission("core:app", "allow-shell-version");
  const Permission* deny = policy_.FindPermission("core:app", "deny-shell-version");
  ASSERT_TRUE(allow && deny);
  // Whole-struct equality: the designated initialiser leaves the other fields at their defaults,
  // so the allow permission must have an empty deny list and nothing else set.
  EXPECT_EQ(*allow, (Permission{.allow = {"shell_version"}}));
  EXPECT_EQ(*deny, (Permission{.deny = {"shell_version"}}));
}

TEST_F(CatalogueTest, DefaultSetsKeepTheirOrder) {
  const auto set = [&](const char* name_space) {
    return policy_.FindManifest(name_space)->default_set;
  };
  // ElementsAre is order-sensitive, so these checks pin the order in which each default set was
  // declared, not only its contents.
  EXPECT_THAT(set("core"),
              ElementsAre("core:path:default", "core:event:default",
                          "core:window:default", "core:webview:default",
                          "core:app:default", "core:image:default",
                          "core:resources:default", "core:menu:default",
                          "core:tray:default"));
  // core contributes only a default set made of other namespaces' default sets.
  EXPECT_TRUE(policy_.FindManifest("core")->permissions.empty());
  EXPECT_THAT(set("core:app"),
              ElementsAre("allow-version", "allow-name", "allow-shell-version",
                          "allow-identifier", "allow-bundle-type",
                          "allow-register-listener", "allow-remove-listener",
                          "allow-supports-multiple-windows"));
  EXPECT_THAT(set("updater"),
              ElementsAre("allow-check", "allow-download", "allow-install",
                          "allow-download-and-install"));
  EXPECT_THAT(set("core:webview"),
              ElementsAre("allow-get-all-webviews", "allow-webview-position",
                          "allow-webview-size", "allow-internal-toggle-devtools"));
  const auto window = set("core:window");
  ASSERT_EQ(window.size(), 28u);
  EXPECT_EQ(window.front(), "allow-get-all-windows");
  EXPECT_EQ(window[1], "allow-scale-factor");
  EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
  const auto menu = set("core:menu");
  ASSERT_EQ(menu.size(), 22u);
  EXPECT_EQ(menu.front(), "allow-new");
  EXPECT_EQ(menu.back(), "allow-set-icon");
  // global-shortcut has an empty default set, yet three of its commands are granted in release.
  EXPECT_THAT(set("global-shortcut"), IsEmpty());
  EXPECT_THAT(set("deep-link"), ElementsAre("allow-get-current"));
}

TEST_F(CatalogueTest, LookupsOfUnknownNamesFindNothing) {
  // Namespace names must be given in full: window without the core: prefix is unknown, and so is a
  // namespace such as core:shell that the catalogue never defined.
  EXPECT_EQ(policy_.FindManifest("window"), nullptr);
  EXPECT_EQ(policy_.FindManifest("core:shell"), nullptr);
  EXPECT_EQ(policy_.FindPermission("core:window", "allow-nosuch"), nullptr);
  EXPECT_EQ(policy_.FindPermission("nosuch", "allow-show"), nullptr);
  // A default set is not itself a permission, so default is not found as an id.
  EXPECT_EQ(policy_.FindPermission("core:window", "default"), nullptr);
}

TEST(FullCommandNameTest, DropsCoreFromBuiltInNamespaces) {
  // Built-in namespaces lose their core: prefix. Every name gains plugin: and a bar before the
  // command; plugin namespaces such as window-state are kept whole.
  EXPECT_EQ(FullCommandName("core:window", "show"), "plugin:window|show");
  EXPECT_EQ(FullCommandName("core:app", "shell_version"), "plugin:app|shell_version");
  EXPECT_EQ(FullCommandName("notification", "notify"), "plugin:notification|notify");
  EXPECT_EQ(FullCommandName("window-state", "filename"), "plugin:window-state|filename");
}

// ---------------------------------------------------------------------------
// The release policy

// Written out independently of the catalogue: what local pages of the main
// window may call, by service.
std::vector<std::string> ExpectedAllowedCommands() {
  struct Group {
    const char* service;
    std::initializer_list<const char*> commands;
  };
  // The counts add up to 120. window grants 32 of its 78 commands, four more than its default set
  // of 28. global-shortcut grants three commands with an empty default set.
  const std::initializer_list<Group> groups = {
      {"app", {"bundle_type", "identifier", "name", "register_listener",
               "remove_listener", "shell_version", "supports_multiple_windows",
               "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked",
                "is_enabled", "items", "new", "popup", "prepend", "remove",
                "remove_at", "set_accelerator", "set_as_app_menu",
                "set_as_help_menu_for_nsapp", "set_as_window_menu",
                "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled",
                "set_icon", "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join",
                "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon",
                "set_icon_as_template", "set_icon_with_as_template", "set_menu",
                "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
                "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools",
                   "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor",
                  "cursor_position", "get_all_windows", "hide",
                  "inner_position", "inner_size", "internal_toggle_maximize",
                  "is_always_on_top", "is_closable", "is_decorated",
                  "is_enabled", "is_focused", "is_fullscreen",
                  "is_maximizable", "is_maximized", "is_minimizable",
                  "is_minimized", "is_resizable", "is_visible",
                  "monitor_from_point", "outer_position", "outer_size",
                  "primary_monitor", "scale_factor", "scene_identifier",
                  "set_focus", "show", "theme", "title", "unminimize"}},
      {"notification", {"batch", "cancel", "check_permissions",
                        "create_channel", "delete_channel", "get_active",
                        "get_pending", "is_permission_granted", "list_channels",
                        "notify", "permission_state", "register_action_types",
                        "register_listener", "remove_active",
                        "request_permission", "show"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"deep-link", {"get_current"}},
      {"global-shortcut", {"is_registered", "register", "unregister"}},
  };
  // A set removes duplicates and sorts the names, so the vector comes back in ascending order, as
  // the order-sensitive table comparisons require.
  std::set<std::string> names;
  for (const Group& group : groups) {
    for (const char* command : group.commands) {
      names.insert(std::string("plugin:") + group.service + "|" + command);
    }
  }
  return {names.begin(), names.end()};
}

// The catalogue's commands that no grant reaches, by service.
std::vector<std::string> ExpectedUngrantedCommands() {
  struct Group {
    const char* service;
    std::initializer_list<const char*> commands;
  };
  // These 75 names plus the 120 allowed ones cover all 195 commands. All three window-state
  // commands are ungranted even though its default set names three permissions, so the release
  // grants are not the union of every default set.
  const std::initializer_list<Group> groups = {
      {"app", {"app_hide", "app_show", "default_window_icon",
               "fetch_data_store_identifiers", "remove_data_store",
               "set_app_theme", "set_dock_visibility"}},
      {"webview", {"clear_all_browsing_data", "create_webview",
                   "create_webview_window", "print", "reparent",
                   "set_webview_auto_resize", "set_webview_background_color",
                   "set_webview_focus", "set_webview_position",
                   "set_webview_size", "set_webview_zoom", "webview_close",
                   "webview_hide", "webview_show"}},
      {"window", {"center", "close", "create", "destroy", "maximize",
                  "minimize", "request_user_attention", "set_always_on_bottom",
                  "set_always_on_top", "set_background_color",
                  "set_badge_count", "set_badge_label", "set_closable",
                  "set_content_protected", "set_cursor_grab",
                  "set_cursor_icon", "set_cursor_position",
                  "set_cursor_visible", "set_decorations", "set_effects",
                  "set_enabled", "set_focusable", "set_fullscreen", "set_icon",
                  "set_ignore_cursor_events", "set_max_size",
                  "set_maximizable", "set_min_size", "set_minimizable",
                  "set_overlay_icon", "set_position", "set_progress_bar",
                  "set_resizable", "set_shadow", "set_simple_fullscreen",
                  "set_size", "set_size_constraints", "set_skip_taskbar",
                  "set_theme", "set_title", "set_title_bar_style",
                  "set_visible_on_all_workspaces", "start_dragging",
                  "start_resize_dragging", "toggle_maximize", "unmaximize"}},
      {"deep-link", {"is_registered", "register", "unregister"}},
      {"global-shortcut", {"register_all", "unregister_all"}},
      {"window-state", {"filename", "restore_state", "save_window_state"}},
  };
  // A vector, not a set, so that a name listed twice is kept and is caught by the duplicate check
  // in the next test.
  std::vector<std::string> names;
  for (const Group& group : groups) {
    for (const char* command : group.commands) {
      names.push_back(std::string("plugin:") + group.service + "|" + command);
    }
  }
  return names;
}

TEST_F(CatalogueTest, NamesExactlyTheGrantedAndTheUngrantedCommands) {
  std::set<std::string> catalogued;
  for (const auto& [name_space, manifest] : catalogue_) {
    for (const auto& [id, permission] : manifest.permissions) {
      // Each command has exactly one allow permission, so gathering the allow lists yields every
      // command once.
      for (const auto& c : permission.allow) {
        catalogued.insert(FullCommandName(name_space, c));
      }
    }
  }
  std::set<std::string> expected;
  for (auto list : {ExpectedAllowedCommands(), ExpectedUngrantedCommands()}) {
    for (const std::string& name : list) {
      // Flags any name listed twice, or listed both as allowed and as ungranted.
      EXPECT_TRUE(expected.insert(name).second) << name;
    }
  }
  // 120 allowed plus 75 ungranted.
  EXPECT_EQ(expected.size(), 195u);
  EXPECT_THAT(catalogued, ElementsAreArray(expected));
}

class ReleasePolicyTest : public ::testing::Test {
 protected:
  AccessPolicy policy_ = BuildAccessPolicy(false).value();
};

TEST_F(ReleasePolicyTest, AllowsExactlyThe120CommandsOfLocalMainWindowPages) {
  const std::vector<std::string> expected = ExpectedAllowedCommands();
  ASSERT_EQ(expected.size(), 120u);
  // Table keys come out sorted, as does the expected list, so this checks both the key set and its
  // order.
  EXPECT_THAT(Keys(policy_.allow_table()), ElementsAreArray(expected));
}

TEST_F(ReleasePolicyTest, EveryEntryIsOneLocalGrantForTheMainWindow) {
  for (const auto& [command, entries] : policy_.allow_table()) {
    ASSERT_EQ(entries.size(), 1u) << command;
    const GrantEntry& entry = entries[0];
    EXPECT_TRUE(entry.is_local()) << command;
    EXPECT_THAT(Patterns(entry.windows), ElementsAre("main")) << command;
    EXPECT_THAT(entry.webviews, IsEmpty()) << command;
    // No release grant names a command scope.
    EXPECT_FALSE(entry.scope_id) << command;
  }
}

TEST_F(ReleasePolicyTest, DeniesNothingHasNoScopesAndNoManifestOfItsOwn) {
  EXPECT_THAT(policy_.deny_table(), IsEmpty());
  EXPECT_THAT(policy_.command_scopes(), IsEmpty());
  EXPECT_THAT(policy_.global_scopes(), IsEmpty());
  // With no scopes defined, lookups find nothing, even with an empty id.
  EXPECT_EQ(policy_.CommandScopeValues(""), nullptr);
  EXPECT_EQ(policy_.GlobalScopeValues("main"), nullptr);
  EXPECT_FALSE(policy_.has_app_manifest());
  // set_badge is granted only in the development profile.
  EXPECT_EQ(policy_.AllowEntries("set_badge"), nullptr);
  EXPECT_EQ(policy_.DenyEntries("plugin:window|show"), nullptr);
}

TEST_F(ReleasePolicyTest, LeavesOutWhatNoDefaultSetOrExtraGrantNames) {
  for (const char* command :
       {"plugin:window|close", "plugin:window|create", "plugin:window|set_title",
        "plugin:window|destroy", "plugin:webview|create_webview_window",
        "plugin:webview|print", "plugin:app|app_hide",
        "plugin:window-state|save_window_state",
        "plugin:window-state|restore_state", "plugin:window-state|filename",
        "plugin:global-shortcut|register_all",
        "plugin:global-shortcut|unregister_all",
        "plugin:deep-link|register", "plugin:core|show", "plugin:core:window|show",
        "show", "set_badge"}) {
    // Keys exist only in the plugin:service|command form, so a bare command, a form that keeps
    // core, or core given as the service are all missing.
    EXPECT_EQ(policy_.AllowEntries(command), nullptr) << command;
  }
}

// One call as the router hands it over, and whether it is granted.
struct Call {
  const char* command;
  const char* window;
  const char* webview;
  CallOrigin origin;
  // The expected outcome: true means Resolve returns at least one entry.
  bool granted;
};

void ExpectDecisions(const AccessPolicy& policy, std::initializer_list<Call> calls) {
  for (const Call& call : calls) {
    const auto entries =
        policy.Resolve(call.command, call.window, call.webview, call.origin);
    // A call counts as granted exactly when Resolve returns a non-empty list of entries.
    EXPECT_EQ(!entries.empty(), call.granted)
        << call.command << " from " << (call.origin.is_local() ? "local" : "remote ")
        << call.origin.url() << " in window " << call.window << ", web view "
        << call.webview;
  }
}

const CallOrigin kLocal = CallOrigin::Local();
// A hosted page over HTTPS; no profile's pattern accepts it.
const CallOrigin kWebApp = CallOrigin::Remote("https://app.halvora.com/");
// A loopback page that the development profile's pattern accepts, as Demo below imitates.
const CallOrigin kDemo = CallOrigin::Remote("http://127.0.0.1:47800/");

TEST_F(ReleasePolicyTest, GrantsOnlyLocalPagesOfTheMainWindow) {
  // Command names and window labels are matched case-sensitively and in whole: Window, Main and
  // main2 are refused, and so is an empty label.
  ExpectDecisions(policy_, {
      {"plugin:window|show", "main", "main", kLocal, true},
      {"plugin:notification|notify", "main", "main", kLocal, true},
      {"plugin:updater|check", "main", "main", kLocal, true},
      {"plugin:event|listen", "main", "main", kLocal, true},
      {"plugin:app|shell_version", "main", "main", kLocal, true},
      {"plugin:global-shortcut|register", "main", "main", kLocal, true},
      {"plugin:global-shortcut|register_all", "main", "main", kLocal, false},
      {"plugin:window|close", "main", "main", kLocal, false},
      {"plugin:window-state|save_window_state", "main", "main", kLocal, false},
      {"plugin:nosuch|x", "main", "main", kLocal, false},
      {"plugin:Window|show", "main", "main", kLocal, false},
      // The windows pattern decides; the web view's own label does not.
      {"plugin:window|show", "main", "other", kLocal, true},
      {"plugin:window|show", "other", "main", kLocal, false},
      {"plugin:window|show", "other", "other", kLocal, false},
      {"plugin:window|show", "Main", "Main", kLocal, false},
      {"plugin:window|show", "main2", "main2", kLocal, false},
      {"plugin:window|show", "", "", kLocal, false},
      // The hosted web app and the demo page are remote: no grant at all.
      {"plugin:notification|notify", "main", "main", kWebApp, false},
      {"plugin:window|show", "main", "main", kWebApp, false},
      {"set_badge", "main", "main", kWebApp, false},
      {"plugin:window|show", "main", "main", kDemo, false},
      {"set_badge", "main", "main", kDemo, false},
  });
}

TEST_F(ReleasePolicyTest, AGrantCarriesItsEntry) {
  // A grant yields the matching table entry itself, so a caller can read its context, labels and
  // scope.
  const auto entries = policy_.Resolve("plugin:window|show", "main", "main", kLocal);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].is_local());
  EXPECT_THAT(Patterns(entries[0].windows), ElementsAre("main"));
}

// ---------------------------------------------------------------------------
// Resolution over hand-made tables

// Accepts exactly the URLs that start with `prefix`; stands in for a
// compiled URL pattern.
UrlMatcher PrefixMatcher(std::string prefix) {
  // The prefix is moved into the closure, so the matcher owns its copy.
  return [prefix = std::move(prefix)](std::string_view url) {
    return url.starts_with(prefix);
  };
}

GrantEntry Entry(GrantContext context, std::vector<std::string_view> windows,
                 std::vector<std::string_view> webviews = {},
                 std::optional<std::string> scope_id = std::nullopt) {
  // Test tables use only patterns that compile; patterns that fail are tested in GrantEntryTest.
  return GrantEntry::Make(std::move(context), windows, webviews,
                          std::move(scope_id))
      .value();
}

RemoteContext Demo() {
  // The pattern text has the same form as the development profile's, but only the matcher decides
  // which URLs are admitted.
  return {.url_pattern = "http://127.0.0.1:*/*",
          .matcher = PrefixMatcher("http://127.0.0.1:")};
}

TEST(ResolveTest, AMatchingDenyEntryWinsWhateverItsLabels) {
  AccessPolicy::Tables tables;
  tables.allow["cmd"].push_back(Entry(LocalContext{}, {"main"}));
  tables.allow["cmd"].push_back(Entry(Demo(), {"main"}));
  // Deny entries are matched on the caller alone, not on labels.
  tables.deny["cmd"].push_back(Entry(LocalContext{}, {"other"}));
  const AccessPolicy policy(std::move(tables));
  ExpectDecisions(policy, {
      {"cmd", "main", "main", kLocal, false},
      {"cmd", "other", "other", kLocal, false},
      // The local deny entry does not match a remote caller.
      {"cmd", "main", "main", kDemo, true},
  });
}

TEST(ResolveTest, ARemoteDenyEntryStopsOnlyTheRemoteCallersItAccepts) {
  AccessPolicy::Tables tables;
  tables.allow["cmd"].push_back(Entry(LocalContext{}, {"main"}));
  tables.allow["cmd"].push_back(
      Entry(RemoteContext{.url_pattern = "any", .matcher = PrefixMatcher("http")},
            {"main"}));
  // A deny entry with no labels at all still matches, because labels play no part in deny
  // matching.
  tables.deny["cmd"].push_back(Entry(Demo(), {}));
  const AccessPolicy policy(std::move(tables));
  ExpectDecisions(policy, {
      {"cmd", "main", "main", kLocal, true},
      {"cmd", "main", "main", kDemo, false},
      {"cmd", "main", "main", CallOrigin::Remote("http://example.com/"), true},
  });
}

TEST(ResolveTest, ContextsMatchOnlyTheirOwnKindOfCaller) {
  AccessPolicy::Tables tables;
  tables.allow["local"].push_back(Entry(LocalContext{}, {"main"}));
  tables.allow["remote"].push_back(Entry(Demo(), {"main"}));
  tables.allow["unmatched"].push_back(
      Entry(RemoteContext{.url_pattern = "http://127.0.0.1:*/*"}, {"main"}));
  const AccessPolicy policy(std::move(tables));
  ExpectDecisions(policy, {
      {"local", "main", "main", kLocal, true},
      {"local", "main", "main", kDemo, false},
      {"remote", "main", "main", kDemo, true},
      {"remote", "main", "main", kLocal, false},
      {"remote", "main", "main", kWebApp, false},
      {"remote", "main", "main", CallOrigin::Remote(""), false},
      // A remote entry whose pattern nobody compiled admits no URL.
      {"unmatched", "main", "main", kDemo, false},
      {"unmatched", "main", "main", kLocal, false},
  });
}

TEST(ResolveTest, WebviewOrWindowPatternsAdmitTheCall) {
  AccessPolicy::Tables tables;
  // An entry admits a call if either its windows or its web views pattern matches. This one has
  // only a web view pattern, so the window label is irrelevant.
  tables.allow["by-webview"].push_back(Entry(LocalContext{}, {}, {"main"}));
  // [ab]? matches two-character labels that begin with a or b: bz is admitted and cz is not.
  // main-* needs the hyphen, so a bare main is refused.
  tables.allow["by-glob"].push_back(Entry(LocalContext{}, {"main-*", "[ab]?"}));
  // With no patterns on either side, nothing can match, so the entry never admits.
  tables.allow["by-nothing"].push_back(Entry(LocalContext{}, {}, {}));
  const AccessPolicy policy(std::move(tables));
  ExpectDecisions(policy, {
      {"by-webview", "main", "main", kLocal, true},
      {"by-webview", "other", "main", kLocal, true},
      {"by-webview", "main", "other", kLocal, false},
      {"by-glob", "main-2", "x", kLocal, true},
      {"by-glob", "bz", "x", kLocal, true},
      {"by-glob", "main", "main", kLocal, false},
      {"by-glob", "cz", "x", kLocal, false},
      {"by-nothing", "main", "main", kLocal, false},
  });
}

// Resolve returns every matching allow entry in table order. Entries whose window or context does
// not match are skipped, so only first and second remain here.
TEST(ResolveTest, KeepsEveryMatchingEntryWithItsScope) {
  AccessPolicy::Tables tables;
  tables.allow["cmd"].push_back(Entry(LocalContext{}, {"main"}, {}, "first"));
  tables.allow["cmd"].push_back(Entry(LocalContext{}, {"other"}, {}, "skipped"));
  tables.allow["cmd"].push_back(Entry(Demo(), {"main"}, {}, "remote"));
  tables.allow["cmd"].push_back(Entry(LocalContext{}, {"*"}, {}, "second"));
  tables.command_scopes["first"] = {Json{{"path", "$APPDATA/*"}}};
  const AccessPolicy policy(std::move(tables));
  const auto entries = policy.Resolve("cmd", "main", "main", kLocal);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].scope_id, "first");
  EXPECT_EQ(entries[1].scope_id, "second");
  const auto* scope = policy.CommandScopeValues("first");
  ASSERT_NE(scope, nullptr);
  EXPECT_EQ(scope->at(0).at("path"), "$APPDATA/*");
  // A scope id with no command_scopes entry yields null, not an empty list.
  EXPECT_EQ(policy.CommandScopeValues("second"), nullptr);
}

TEST(ResolveTest, TheEmptyPolicyGrantsNothing) {
  // A default-constructed policy has empty tables and an empty catalogue.
  const AccessPolicy policy;
  EXPECT_THAT(policy.Resolve("plugin:window|show", "main", "main", kLocal), IsEmpty());
  EXPECT_FALSE(policy.has_app_manifest());
  EXPECT_THAT(policy.catalogue(), IsEmpty());
}

TEST(GrantEntryTest, ALabelPatternThatDoesNotCompileIsAnError) {
  // Each case has a pattern that fails to compile: an unclosed bracket, a trailing backslash (the
  // literal holds one), or a reversed range. One bad pattern fails the entry even beside a valid
  // one.
  for (const auto& [windows, webviews] :
       std::initializer_list<std::pair<std::vector<std::string_view>,
                                       std::vector<std::string_view>>>{
           {{"main", "[main"}, {}},
           {{}, {"main\\"}},
           {{"[z-a]"}, {"main"}},
       }) {
    auto entry = GrantEntry::Make(LocalContext{}, windows, webviews);
    ASSERT_FALSE(entry);
    EXPECT_THAT(entry.error().message, HasSubstr("label pattern \""));
  }
}

// ---------------------------------------------------------------------------
// The development profile's grants

TEST(DevPolicyTest, AddsOneRemoteEntryPerAllowedCommandSetBadgeAndTheDevCommands) {
  // Both profiles are built without a URL compiler here; the structure is checked, not URL
  // matching.
  const AccessPolicy release = BuildAccessPolicy(false).value();
  const AccessPolicy dev = BuildAccessPolicy(true).value();
  const std::vector<std::string> dev_only = {"plugin:deep-link|is_registered",
                                             "plugin:deep-link|register",
                                             "plugin:deep-link|unregister"};
  std::vector<std::string> expected = ExpectedAllowedCommands();
  // These three commands exist only in the development profile and get only the remote entry.
  expected.insert(expected.end(), {"set_badge", "dev_echo", "dev_stream"});
  expected.insert(expected.end(), dev_only.begin(), dev_only.end());
  // Sorted to match the ascending key order of the table.
  std::ranges::sort(expected);
  EXPECT_THAT(Keys(dev.allow_table()), ElementsAreArray(expected));

  std::size_t remote_entries = 0;
  for (const auto& [command, entries] : dev.allow_table()) {
    const auto* released = release.AllowEntries(command);
    // The 120 release commands and the three deep-link commands added for development carry a
    // local entry before the remote one.
    const bool local_grant = released || std::ranges::count(dev_only, command) > 0;
    const std::size_t local = local_grant ? 1 : 0;
    ASSERT_EQ(entries.size(), local + 1) << command;
    if (local_grant) {
      EXPECT_TRUE(entries[0].is_local()) << command;
    }
    // The remote entry is always the last.
    const GrantEntry& remote = entries.back();
    ASSERT_TRUE(remote.is_remote()) << command;
    ++remote_entries;
    EXPECT_EQ(std::get<RemoteContext>(remote.context).url_pattern,
              "http://127.0.0.1:*/*");
    EXPECT_THAT(Patterns(remote.windows), ElementsAre("main")) << command;
    EXPECT_THAT(remote.webviews, IsEmpty());
    EXPECT_FALSE(remote.scope_id);
  }
  // 120 release commands, three development-only deep-link commands, and set_badge, dev_echo and
  // dev_stream.
  EXPECT_EQ(remote_entries, 126u);
  EXPECT_THAT(dev.deny_table(), IsEmpty());
  EXPECT_FALSE(dev.has_app_manifest());
  // The development profile adds grants, not namespaces.
  EXPECT_EQ(dev.catalogue().size(), release.catalogue().size());
}

TEST(DevPolicyTest, TheReleasePolicyHasNoRemoteEntryAndCompilesNoPattern) {
  int compiled = 0;
  // The count is the test's only concern, so the matcher it returns never matters.
  const UrlPatternCompiler counting = [&](std::string_view) -> Result<UrlMatcher> {
    ++compiled;
    return PrefixMatcher("");
  };
  const AccessPolicy release = BuildAccessPolicy(false, counting).value();
  // The release profile compiles no URL pattern at all.
  EXPECT_EQ(compiled, 0);
  for (const auto& [command, entries] : release.allow_table()) {
    for (const GrantEntry& entry : entries) EXPECT_FALSE(entry.is_remote()) << command;
  }
}

TEST(DevPolicyTest, TheDemoPageReachesWhatLocalPagesMayCall) {
  std::vector<std::string> compiled;
  const UrlPatternCompiler compiler =
      [&](std::string_view pattern) -> Result<UrlMatcher> {
    compiled.emplace_back(pattern);
    return PrefixMatcher("http://127.0.0.1:");
  };
  const AccessPolicy dev = BuildAccessPolicy(true, compiler).value();
  // Exactly one compile call, so the one pattern is compiled once for all 126 remote entries.
  EXPECT_THAT(compiled, ElementsAre("http://127.0.0.1:*/*"));
  ExpectDecisions(dev, {
      {"plugin:window|show", "main", "main", kDemo, true},
      {"plugin:notification|notify", "main", "main", kDemo, true},
      {"set_badge", "main", "main", kDemo, true},
      {"plugin:window|close", "main", "main", kDemo, false},
      {"plugin:global-shortcut|register_all", "main", "main", kDemo, false},
      {"plugin:window|show", "other", "other", kDemo, false},
      {"plugin:window|show", "main", "main", kWebApp, false},
      {"set_badge", "main", "main", kWebApp, false},
      {"plugin:window|show", "main", "main", kLocal, true},
      {"plugin:deep-link|register", "main", "main", kLocal, true},
      {"plugin:deep-link|register", "main", "main", kDemo, true},
  });
  // Only the remote entry admits the demo page.
  const auto entries = dev.Resolve("plugin:window|show", "main", "main", kDemo);
  // The local entry does not match a remote caller, so only one entry comes back.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].is_remote());
}

TEST(DevPolicyTest, WithoutACompiledPatternTheDemoPageGetsNothing) {
  const AccessPolicy dev = BuildAccessPolicy(true).value();
  // Without a compiler, the remote entries have no matcher and admit nothing, but local grants are
  // unaffected and the build still succeeds.
  ExpectDecisions(dev, {
      {"plugin:window|show", "main", "main", kDemo, false},
      {"set_badge", "main", "main", kDemo, false},
      {"plugin:window|show", "main", "main", kLocal, true},
  });
}

TEST(DevPolicyTest, APatternThatDoesNotCompileFailsTheBuild) {
  const UrlPatternCompiler failing = [](std::string_view) -> Result<UrlMatcher> {
    return Fail("bad pattern");
  };
  auto dev = BuildAccessPolicy(true, failing);
  ASSERT_FALSE(dev);
  // The compiler's failure aborts the build, and its message is prefixed with the quoted pattern.
  EXPECT_EQ(dev.error().message,
            "URL pattern \"http://127.0.0.1:*/*\": bad pattern");
}

}  // namespace
}  // namespace halvora::bridge
