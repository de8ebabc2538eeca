/*
 * Builds the program's compiled-in access policy and answers its queries. BuildCatalogue turns a
 * static namespace table into manifests that hold an allow and a deny permission for each command,
 * plus a default set. BuildAccessPolicy then uses Expand to follow the granted references through
 * those default sets. It turns each reached permission's commands into local main-window entries
 * keyed by full command name, adds remote demo entries in the development profile, and hands the
 * tables to AccessPolicy. After that the policy's accessors only look up those tables, and Resolve
 * applies the deny-then-allow decision to one call.
 */
#include "bridge/access_policy.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace halvora::bridge {
namespace {

// One command namespace of the catalogue: its commands (alphabetical) and
// the commands whose allow permissions make up its default set, in the
// set's order.
struct NamespaceRow {
  std::string_view name;
  // Each command yields an "allow-" and a "deny-" permission; listing a command twice fails the
  // build.
  std::vector<std::string_view> commands;
  // Plain command names; each must also appear in commands, and each is stored as its allow
  // identifier.
  std::vector<std::string_view> defaults;
};

// Every namespace but "core", in catalogue order.
std::vector<NamespaceRow> NamespaceRows() {
  // Rebuilt on every call; BuildCatalogue calls it once.
  return {
      {"core:app",
       {"app_hide", "app_show", "bundle_type", "default_window_icon",
        "fetch_data_store_identifiers", "identifier", "name",
        "register_listener", "remove_data_store", "remove_listener",
        "set_app_theme", "set_dock_visibility", "shell_version",
        "supports_multiple_windows", "version"},
       {"version", "name", "shell_version", "identifier", "bundle_type",
        "register_listener", "remove_listener", "supports_multiple_windows"}},
      {"core:event",
       {"emit", "emit_to", "listen", "unlisten"},
       {"listen", "unlisten", "emit", "emit_to"}},
      {"core:image",
       {"from_bytes", "from_path", "new", "rgba", "size"},
       {"new", "from_bytes", "from_path", "rgba", "size"}},
      {"core:menu",
       {"append", "create_default", "get", "insert", "is_checked",
        "is_enabled", "items", "new", "popup", "prepend", "remove",
        "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu",
        "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled",
        "set_icon", "set_text", "text"},
       {"new", "append", "prepend", "insert", "remove", "remove_at", "items",
        "get", "popup", "create_default", "set_as_app_menu",
        "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled",
        "set_accelerator", "set_as_windows_menu_for_nsapp",
        "set_as_help_menu_for_nsapp", "is_checked", "set_checked",
        "set_icon"}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize",
        "resolve", "resolve_directory"},
       {"resolve_directory", "resolve", "normalize", "join", "dirname",
        "extname", "basename", "is_absolute"}},
      {"core:resources", {"close"}, {"close"}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon",
        "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title",
        "set_tooltip", "set_visible"},
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu",
        "set_tooltip", "set_title", "set_visible", "set_temp_dir_path",
        "set_icon_as_template", "set_icon_with_as_template",
        "set_show_menu_on_left_click"}},
      {"core:webview",
       {"clear_all_browsing_data", "create_webview", "create_webview_window",
        "get_all_webviews", "internal_toggle_devtools", "print", "reparent",
        "set_webview_auto_resize", "set_webview_background_color",
        "set_webview_focus", "set_webview_position", "set_webview_size",
        "set_webview_zoom", "webview_close", "webview_hide",
        "webview_position", "webview_show", "webview_size"},
       {"get_all_webviews", "webview_position", "webview_size",
        "internal_toggle_devtools"}},
      {"core:window",
       {"activity_name", "available_monitors", "center", "close", "create",
        "current_monitor", "cursor_position", "destroy", "get_all_windows",
        "hide", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
        "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
        "is_minimizable", "is_minimized", "is_resizable", "is_visible",
        "maximize", "minimize", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "request_user_attention",
        "scale_factor", "scene_identifier", "set_always_on_bottom",
        "set_always_on_top", "set_background_color", "set_badge_count",
        "set_badge_label", "set_closable", "set_content_protected",
        "set_cursor_grab", "set_cursor_icon", "set_cursor_position",
        "set_cursor_visible", "set_decorations", "set_effects", "set_enabled",
        "set_focus", "set_focusable", "set_fullscreen", "set_icon",
        "set_ignore_cursor_events", "set_max_size", "set_maximizable",
        "set_min_size", "set_minimizable", "set_overlay_icon", "set_position",
        "set_progress_bar", "set_resizable", "set_shadow",
        "set_simple_fullscreen", "set_size", "set_size_constraints",
        "set_skip_taskbar", "set_theme", "set_title", "set_title_bar_style",
        "set_visible_on_all_workspaces", "show", "start_dragging",
        "start_resize_dragging", "theme", "title", "toggle_maximize",
        "unmaximize", "unminimize"},
       {"get_all_windows", "scale_factor", "inner_position", "outer_position",
        "inner_size", "outer_size", "is_fullscreen", "is_minimized",
        "is_maximized", "is_focused", "is_decorated", "is_resizable",
        "is_maximizable", "is_minimizable", "is_closable", "is_visible",
        "is_enabled", "title", "current_monitor", "primary_monitor",
        "monitor_from_point", "available_monitors", "cursor_position",
        "theme", "is_always_on_top", "activity_name", "scene_identifier",
        "internal_toggle_maximize"}},
      {"deep-link",
       {"get_current", "is_registered", "register", "unregister"},
       {"get_current"}},
      {"global-shortcut",
       {"is_registered", "register", "register_all", "unregister",
        "unregister_all"},
       {}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel",
        "delete_channel", "get_active", "get_pending", "is_permission_granted",
        "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active",
        "request_permission", "show"},
       {"is_permission_granted", "request_permission", "notify",
        "register_action_types", "register_listener", "cancel", "get_pending",
        "remove_active", "get_active", "check_permissions", "show", "batch",
        "list_channels", "delete_channel", "create_channel",
        "permission_state"}},
      {"updater",
       {"check", "download", "download_and_install", "install"},
       {"check", "download", "install", "download_and_install"}},
      {"window-state",
       {"filename", "restore_state", "save_window_state"},
       {"filename", "restore_state", "save_window_state"}},
  };
}

// "core" defines no command; its default set gathers the default sets of
// these built-in namespaces, in this order.
constexpr std::string_view kCoreNamespace = "core";
// Each must name a row as "core:<name>". Its set enters core's default set as
// "core:<name>:default".
constexpr std::string_view kCoreDefaultNamespaces[] = {
    "path", "event", "window", "webview", "app",
    "image", "resources", "menu", "tray"};

// The identifier that Expand reads as a whole set rather than one permission. No permission
// carries it, since every permission identifier starts with "allow-" or "deny-".
constexpr std::string_view kDefaultSetId = "default";

// What local pages of the main window are granted, as permission
// references "<namespace>:<identifier>".
constexpr std::string_view kGrantedPermissions[] = {
    "core:default",
    "core:window:allow-show",
    "core:window:allow-hide",
    "core:window:allow-set-focus",
    "core:window:allow-unminimize",
    "notification:default",
    "updater:default",
    "deep-link:default",
    "global-shortcut:allow-is-registered",
    "global-shortcut:allow-register",
    "global-shortcut:allow-unregister",
};

// Granted to local pages in the development profile only, so that the demo
// page and the end-to-end tests can reach commands the released program
// keeps from every page.
constexpr std::string_view kDevOnlyPermissions[] = {
    "deep-link:allow-register",
    "deep-link:allow-unregister",
    "deep-link:allow-is-registered",
};

// Example: "set_app_theme" becomes "set-app-theme".
std::string Hyphenated(std::string_view command) {
  std::string out(command);
  std::ranges::replace(out, '_', '-');
  return out;
}

Result<PermissionCatalogue> BuildCatalogue() {
  PermissionCatalogue catalogue;
  for (const NamespaceRow& row : NamespaceRows()) {
    PermissionManifest manifest;
    for (std::string_view command : row.commands) {
      // Because of &&, the deny emplace runs only if the allow one inserted. A repeated command
      // already has its allow identifier, so fresh is false. Example: "is_registered" gives
      // "allow-is-registered" and "deny-is-registered".
      const bool fresh =
          manifest.permissions
              .emplace(AllowPermissionId(command),
                       Permission{.allow = {std::string(command)}})
              .second &&
          manifest.permissions
              .emplace(DenyPermissionId(command),
                       Permission{.deny = {std::string(command)}})
              .second;
      if (!fresh) {
        return Fail(fmt::format("{} lists the command {} twice", row.name,
                                command));
      }
    }
    for (std::string_view command : row.defaults) {
      // Example: the defaults of core:event become allow-listen, allow-unlisten, allow-emit and
      // allow-emit-to, in that order.
      std::string id = AllowPermissionId(command);
      if (!manifest.permissions.contains(id)) {
        return Fail(fmt::format("the default set of {} names {}, which it lacks",
                                row.name, command));
      }
      manifest.default_set.push_back(std::move(id));
    }
    if (!catalogue.emplace(row.name, std::move(manifest)).second) {
      return Fail(fmt::format("the namespace {} is listed twice", row.name));
    }
  }
  // core defines no permission. Its default set holds full references such as "core:path:default",
  // which Expand follows without adding a prefix.
  PermissionManifest core;
  for (std::string_view name : kCoreDefaultNamespaces) {
    const std::string name_space = fmt::format("{}:{}", kCoreNamespace, name);
    if (!catalogue.contains(name_space)) {
      return Fail(fmt::format("the core default set names {}, which is no "
                              "namespace", name_space));
    }
    core.default_set.push_back(fmt::format("{}:{}", name_space, kDefaultSetId));
  }
  // Added only after the loop above, so that loop's contains checks see the rows alone.
  catalogue.emplace(kCoreNamespace, std::move(core));
  return catalogue;
}

// A permission reached from a grant, with the namespace that defines it.
struct ReachedPermission {
  // Points at the catalogue key, not at the reference text, which may be a temporary built inside
  // Expand.
  std::string_view name_space;
  // Points into a node of the catalogue map and stays valid only while that map lives.
  const Permission* permission;
};

// Collects the permissions that `reference` ("<namespace>:<identifier>")
// stands for, following default sets into the sets they name.
Result<void> Expand(const PermissionCatalogue& catalogue,
                    std::string_view reference, int depth,
                    std::vector<ReachedPermission>& out) {
  // Sets nest one level here ("core:default"); a deeper chain is a loop.
  if (depth > 4) return Fail(fmt::format("default sets loop at {}", reference));
  // rfind splits at the last colon. So "core:window:allow-show" gives namespace "core:window" and
  // identifier "allow-show", and "core:default" gives "core" and "default".
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) {
    return Fail(fmt::format("permission reference {} has no namespace",
                            reference));
  }
  const std::string_view name_space = reference.substr(0, colon);
  const std::string_view id = reference.substr(colon + 1);
  const auto manifest = catalogue.find(name_space);
  if (manifest == catalogue.end()) {
    return Fail(fmt::format("permission {} names no namespace", reference));
  }
  if (id == kDefaultSetId) {
    for (const std::string& entry : manifest->second.default_set) {
      // An entry with a colon is already a full reference (core's entries are). A bare entry gets
      // this namespace, so "allow-listen" in core:event becomes "core:event:allow-listen". Trace:
      // core:default at depth 0 reaches core:window:default at depth 1, then
      // core:window:allow-title at depth 2.
      const std::string inner = entry.contains(':')
                                    ? entry
                                    : fmt::format("{}:{}", name_space, entry);
      // The first failing reference stops the expansion; entries already pushed to out stay there.
      if (auto expanded = Expand(catalogue, inner, depth + 1, out); !expanded) {
        return expanded;
      }
    }
    return {};
  }
  const auto permission = manifest->second.permissions.find(id);
  if (permission == manifest->second.permissions.end()) {
    return Fail(fmt::format("unknown permission {}", reference));
  }
  // A permission reached twice is pushed twice; AddEntry later collapses the repeat.
  out.push_back({manifest->first, &permission->second});
  return {};
}

// Adds `entry` for `command` unless an entry of the same kind is there
// already: a command reached through two permissions still holds one grant.
void AddEntry(GrantTable& table, std::string command, GrantEntry entry) {
  // operator[] creates an empty list for a command not yet present.
  auto& entries = table[std::move(command)];
  const bool present = std::ranges::any_of(entries, [&](const GrantEntry& e) {
    // Only the kind (local or remote) is compared. A second entry of the same kind is therefore
    // dropped even if its labels or URL pattern differ, so each command keeps at most one entry of
    // each kind.
    return e.context.index() == entry.context.index();
  });
  if (!present) entries.push_back(std::move(entry));
}

template <typename Map>
const typename Map::mapped_type* FindIn(const Map& map, std::string_view key) {
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

bool ContextMatches(const GrantContext& context, const CallOrigin& origin) {
  if (origin.is_local()) return std::holds_alternative<LocalContext>(context);
  const auto* remote = std::get_if<RemoteContext>(&context);
  // A remote context without a compiled matcher matches no URL, and its empty function is never
  // called.
  return remote != nullptr && remote->matcher && remote->matcher(origin.url());
}

Result<GrantEntry> GrantEntry::Make(GrantContext context,
                                    const std::vector<std::string_view>& windows,
                                    const std::vector<std::string_view>& webviews,
                                    std::optional<std::string> scope_id) {
  GrantEntry entry{.context = std::move(context),
                   .scope_id = std::move(scope_id)};
  // One loop compiles windows into entry.windows and webviews into entry.webviews. The first
  // pattern that fails stops the build, with that pattern named in the error.
  for (const auto& [patterns, globs] :
       {std::pair{&windows, &entry.windows},
        std::pair{&webviews, &entry.webviews}}) {
    for (std::string_view pattern : *patterns) {
      auto glob = Glob::Compile(pattern);
      if (!glob) {
        return Fail(glob.error().WithContext(
            fmt::format("label pattern \"{}\"", pattern)));
      }
      globs->push_back(std::move(*glob));
    }
  }
  return entry;
}

bool GrantEntry::LabelsMatch(std::string_view window_label,
                             std::string_view webview_label) const {
  const auto any_matches = [](const std::vector<Glob>& globs,
                              std::string_view label) {
    return std::ranges::any_of(
        globs, [&](const Glob& glob) { return glob.Matches(label); });
  };
  // An entry with no patterns in either list matches no call. Entries built by BuildAccessPolicy
  // list only the window "main" and no web view, so they match any web view in that window.
  return any_matches(webviews, webview_label) ||
         any_matches(windows, window_label);
}

const std::vector<GrantEntry>* AccessPolicy::AllowEntries(
    std::string_view command) const {
  // The pointer refers into the policy's own tables and is valid only as long as the policy is.
  return FindIn(tables_.allow, command);
}

const std::vector<GrantEntry>* AccessPolicy::DenyEntries(
    std::string_view command) const {
  return FindIn(tables_.deny, command);
}

const std::vector<Json>* AccessPolicy::CommandScopeValues(
    std::string_view scope_id) const {
  return FindIn(tables_.command_scopes, scope_id);
}

const std::vector<Json>* AccessPolicy::GlobalScopeValues(
    std::string_view scope_id) const {
  return FindIn(tables_.global_scopes, scope_id);
}

const PermissionManifest* AccessPolicy::FindManifest(
    std::string_view name_space) const {
  return FindIn(tables_.catalogue, name_space);
}

const Permission* AccessPolicy::FindPermission(
    std::string_view name_space, std::string_view identifier) const {
  const PermissionManifest* manifest = FindManifest(name_space);
  return manifest ? FindIn(manifest->permissions, identifier) : nullptr;
}

std::vector<GrantEntry> AccessPolicy::Resolve(std::string_view command,
                                              std::string_view window_label,
                                              std::string_view webview_label,
                                              const CallOrigin& origin) const {
  if (const auto* denied = DenyEntries(command)) {
    for (const GrantEntry& entry : *denied) {
      if (ContextMatches(entry.context, origin)) return {};
    }
  }
  // A command in neither table gets an empty result, which means no grant.
  std::vector<GrantEntry> kept;
  if (const auto* allowed = AllowEntries(command)) {
    for (const GrantEntry& entry : *allowed) {
      if (ContextMatches(entry.context, origin) &&
          entry.LabelsMatch(window_label, webview_label)) {
        kept.push_back(entry);
      }
    }
  }
  return kept;
}

std::string FullCommandName(std::string_view name_space,
                            std::string_view command) {
  std::string_view name = name_space;
  // Example: ("core:window", "show") gives "plugin:window|show", and ("deep-link", "get_current")
  // gives "plugin:deep-link|get_current". The 5 is the length of "core:".
  if (name.starts_with("core:")) name.remove_prefix(5);
  return fmt::format("plugin:{}|{}", name, command);
}

std::string AllowPermissionId(std::string_view command) {
  // Example: "remove_at" gives "allow-remove-at".
  return "allow-" + Hyphenated(command);
}

std::string DenyPermissionId(std::string_view command) {
  return "deny-" + Hyphenated(command);
}

Result<AccessPolicy> BuildAccessPolicy(
    bool dev_grants, const UrlPatternCompiler& compile_url_pattern) {
  // A fault in the static tables surfaces here as an error, before any grant is read.
  auto catalogue = BuildCatalogue();
  if (!catalogue) return Fail(catalogue.error());

  std::vector<std::string_view> granted(std::begin(kGrantedPermissions),
                                        std::end(kGrantedPermissions));
  // The development references go after the standard ones, so they expand last.
  if (dev_grants) {
    granted.insert(granted.end(), std::begin(kDevOnlyPermissions),
                   std::end(kDevOnlyPermissions));
  }
  // Filled by every reference in turn. Its pointers into *catalogue are read below, before the
  // catalogue moves into the tables.
  std::vector<ReachedPermission> reached;
  for (std::string_view reference : granted) {
    if (auto expanded = Expand(*catalogue, reference, 0, reached); !expanded) {
      return Fail(expanded.error());
    }
  }

  AccessPolicy::Tables tables{.has_app_manifest = false};
  // Each entry built here names only the window "main", with no web view and no scope id.
  const auto main_window_entry =
      [](GrantContext context) -> Result<GrantEntry> {
    return GrantEntry::Make(std::move(context), {kMainWindowLabel});
  };
  for (const auto& [name_space, permission] : reached) {
    // Each pair, taken by value, holds two pointers: one to the permission's command list and one
    // to the matching table. With the grants listed above, every reached permission is an allow
    // permission, so the deny table stays empty.
    for (auto [commands, table] : {std::pair{&permission->allow, &tables.allow},
                                   std::pair{&permission->deny, &tables.deny}}) {
      for (const std::string& command : *commands) {
        // A fresh entry for each command, since AddEntry takes ownership of it.
        auto entry = main_window_entry(LocalContext{});
        if (!entry) return Fail(entry.error());
        // Example: allow-show reached in core:window enters the allow table as
        // "plugin:window|show".
        AddEntry(*table, FullCommandName(name_space, command),
                 std::move(*entry));
      }
    }
  }

  if (dev_grants) {
    RemoteContext demo{.url_pattern = std::string(kDevUrlPattern)};
    // Without a compiler, demo keeps an empty matcher, so its entries match no remote URL.
    if (compile_url_pattern) {
      auto matcher = compile_url_pattern(kDevUrlPattern);
      if (!matcher) {
        return Fail(matcher.error().WithContext(
            fmt::format("URL pattern \"{}\"", kDevUrlPattern)));
      }
      demo.matcher = std::move(*matcher);
    }
    std::vector<std::string> commands{std::string(kSetBadgeCommand)};
    for (std::string_view dev : kDevOnlyCommands) commands.emplace_back(dev);
    // Every entry in the allow table is local at this point, so this collects every allowed
    // command. The scan finishes before AddEntry adds to the same map below.
    for (const auto& [command, entries] : tables.allow) {
      if (std::ranges::any_of(entries, &GrantEntry::is_local)) {
        commands.push_back(command);
      }
    }
    for (std::string& command : commands) {
      // Each entry gets its own copy of demo, matcher included.
      auto entry = main_window_entry(demo);
      if (!entry) return Fail(entry.error());
      // An existing command keeps its local entry and gains the remote one beside it. set_badge
      // and the development commands get only the remote one.
      AddEntry(tables.allow, std::move(command), std::move(*entry));
    }
  }

  // Moved last, after the loops above have stopped reading the reached pointers into it.
  tables.catalogue = std::move(*catalogue);
  return AccessPolicy(std::move(tables));
}

}  // namespace halvora::bridge
