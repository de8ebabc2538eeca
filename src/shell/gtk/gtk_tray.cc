/*
 * Creates the GTK backend's tray icon and picks, at creation time, one of two implementations
 * behind the same Tray interface. When the session bus answers and a StatusNotifierWatcher owns
 * its name, an SniTray exports a StatusNotifierItem object and a dbusmenu tree on that connection
 * and asks the watcher to show it. Otherwise an XEmbedTray draws a GtkStatusIcon with a GTK popup
 * menu. Both keep their TrayOptions and turn protocol callbacks into TrayEvent values and menu
 * ids, passed to options_.on_pointer and options_.on_menu. RemoveImpl can run twice, once
 * explicitly and once from the destructor, so each version zeroes what it has released.
 */
#include "shell/gtk/gtk_tray.h"

#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace halvora::shell::gtk {
namespace {

// Well-known names and object paths of the StatusNotifierItem protocol. The item object and the
// menu are exported at these fixed paths on the connection, and each tray is told apart by its bus
// name.
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";

// Introspection data for the item interface. Start() parses it and registers its first interface,
// so OnMethod and OnProperty are only called for the methods and properties listed here.
constexpr char kItemXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The tray protocols report less than a mouse does; this is how each of
// them becomes the tray events handlers expect:
//
//   StatusNotifierItem (the host draws the icon and its menu)
//     Activate (primary click)      -> Click Left Down, Click Left Up
//     SecondaryActivate (middle)    -> Click Middle Down, Click Middle Up
//     ContextMenu (secondary click) -> Click Right Down, Click Right Up; the
//                                      host then shows our exported menu
//   Hosts give no press/release split, no double click and no hover, so
//   those events never occur here. The host, not the item, decides which
//   click shows the menu: a left click activates instead of opening it.
//
//   XEmbed (we draw the icon and pop up the menu ourselves)
//     button press / release        -> Click <button> Down / Up
//     double press                  -> DoubleClick <button>
//     pointer entering the icon     -> Enter; moving -> Move; leaving -> Leave
//   The menu pops up on the release when that button is set to open it.
TrayEvent MakeEvent(const std::string& id, TrayEvent::Kind kind,
                    MouseButton button, MouseButtonState state, double x,
                    double y) {
  // Fields other than kind, button and state are set afterwards. The rect is a 1x1 box at the
  // truncated point: x 10.7, y 20.2 gives origin (10, 20).
  TrayEvent e{.kind = kind, .button = button, .button_state = state};
  e.x = x;
  e.y = y;
  e.rect = {{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}, {1, 1}};
  e.id = id;
  return e;
}

// SNI wants ARGB32 in network byte order; our image is RGBA.
GVariant* IconPixmapVariant(const std::optional<RgbaImage>& icon) {
  // With no icon the array stays empty; the ToolTip property sends its icon slot this way.
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  if (icon) {
    std::vector<std::uint8_t> argb(icon->pixels.size());
    // Each RGBA pixel R,G,B,A is written as A,R,G,B, which gives the byte order of big-endian
    // ARGB32. The i + 3 bound skips a trailing partial pixel, whose bytes stay zero.
    for (std::size_t i = 0; i + 3 < icon->pixels.size(); i += 4) {
      argb[i] = icon->pixels[i + 3];
      argb[i + 1] = icon->pixels[i];
      argb[i + 2] = icon->pixels[i + 1];
      argb[i + 3] = icon->pixels[i + 2];
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(),
                                                argb.size(), 1);
    // The @ay format takes the byte variant as it is; width and height are narrowed to int.
    g_variant_builder_add(&pixmaps, "(ii@ay)", static_cast<int>(icon->width),
                          static_cast<int>(icon->height), bytes);
  }
  return g_variant_builder_end(&pixmaps);
}

// StatusNotifierItem tray. Start() must run once after construction. The tray owns the bus
// reference passed in and releases it in RemoveImpl.
class SniTray final : public Tray {
 public:
  SniTray(GtkShell& shell, TrayOptions options, GDBusConnection* bus)
      : Tray(shell, options.id), options_(std::move(options)), bus_(bus) {}

  // RemoveImpl zeroes everything it releases, so running it again here after an explicit removal
  // does nothing.
  ~SniTray() override { (void)RemoveImpl(); }

  Result<void> Start() {
    // A process-wide counter plus the pid gives each tray its own bus name: pid 4242's second tray
    // becomes org.kde.StatusNotifierItem-4242-2. The counter is atomic, so trays created on
    // different threads still get different names.
    static std::atomic<int> counter = 0;
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                std::to_string(++counter);
    GError* error = nullptr;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, &error);
    // Failure frees the GError. On any early return the destructor still runs RemoveImpl, which
    // releases whatever was set up so far.
    if (node == nullptr) return Failure(error);
    // Static because GLib keeps this pointer for as long as the object stays registered. There is
    // no set_property entry because every property is read-only.
    static const GDBusInterfaceVTable vtable = {&SniTray::OnMethod, &SniTray::OnProperty,
                                                nullptr, {}};
    // this is the user data that every vtable callback casts back. No free function is given, so
    // the object must be unregistered before the tray dies, which RemoveImpl does.
    registration_ = g_dbus_connection_register_object(
        bus_, kItemPath, node->interfaces[0], &vtable, this, nullptr, &error);
    g_dbus_node_info_unref(node);
    if (registration_ == 0) return Failure(error);

    // The menu is built once from options_.menu. Later changes to the options do not reach the
    // exported tree.
    menu_server_ = dbusmenu_server_new(kMenuPath);
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const MenuItem& item : options_.menu.items) {
      DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, item.text.c_str());
      dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
      // The item's id travels with the menu entry and is freed with it; OnMenuItem reads it back.
      g_object_set_data_full(G_OBJECT(entry), "halvora-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(&SniTray::OnMenuItem), this);
      dbusmenu_menuitem_child_append(root, entry);
      // After the append the parent holds its own reference, so the local one is dropped. The root
      // is handled the same way after set_root.
      g_object_unref(entry);
    }
    dbusmenu_server_set_root(menu_server_, root);
    g_object_unref(root);

    // No acquired or lost callbacks are given. The watcher learns the name string through
    // OnWatcherAppeared.
    owner_id_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(),
                                             G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                             nullptr, nullptr, nullptr);
    // Registers now if a watcher runs, and again whenever one (re)starts,
    // the way an icon comes back after the panel restarts.
    watch_id_ = g_bus_watch_name_on_connection(bus_, kWatcherName,
                                               G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &SniTray::OnWatcherAppeared, nullptr,
                                               this, nullptr);
    return {};
  }

 protected:
  Result<void> SetTooltipImpl(const std::string& tooltip) override {
    // A page may set the same badge over and over; an unchanged text needs
    // no signal to the tray host.
    if (tooltip == options_.tooltip) return {};
    options_.tooltip = tooltip;
    // Signals go out only while the object is exported. Title and ToolTip both read
    // options_.tooltip, so both change signals are sent and the host re-reads the properties.
    if (registration_ != 0) {
      g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface,
                                    "NewToolTip", nullptr, nullptr);
      g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface,
                                    "NewTitle", nullptr, nullptr);
    }
    return {};
  }

  // Releases in the reverse order of setup: stop watching, drop the name, unregister the object,
  // free the menu server. Zeroing the ids and nulling the pointers makes a second call a no-op.
  Result<void> RemoveImpl() override {
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    if (owner_id_ != 0) g_bus_unown_name(owner_id_);
    if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
    if (menu_server_ != nullptr) g_object_unref(menu_server_);
    watch_id_ = owner_id_ = registration_ = 0;
    menu_server_ = nullptr;
    if (bus_ != nullptr) {
      // Let the bus see the name go before the process does.
      g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
      bus_ = nullptr;
    }
    return {};
  }

 private:
  // Takes ownership of error, which may be null, and frees it after copying its message.
  static Result<void> Failure(GError* error) {
    std::string message = error != nullptr ? error->message : "D-Bus error";
    if (error != nullptr) g_error_free(error);
    return Fail("cannot create the tray icon: " + message);
  }

  // GLib calls this when the watch starts if the watcher already exists, and again each time the
  // watcher reappears. The call is fire-and-forget and has no reply handler.
  static void OnWatcherAppeared(GDBusConnection* bus, const gchar*, const gchar*,
                                gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName,
                           "RegisterStatusNotifierItem",
                           g_variant_new("(s)", tray->bus_name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // Runs when the host activates an exported entry. It ignores entries without an id, and does
  // nothing when the tray has no on_menu.
  static void OnMenuItem(DbusmenuMenuitem* item, guint, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "halvora-id"));
    if (id != nullptr && tray->options_.on_menu) tray->options_.on_menu(id);
  }

  // Hosts report only a finished click, so a Down and an Up with the same coordinates are sent
  // back to back.
  void Pointer(MouseButton button, int x, int y) {
    if (!options_.on_pointer) return;
    options_.on_pointer(MakeEvent(id(), TrayEvent::Kind::kClick, button,
                                  MouseButtonState::kDown, x, y));
    options_.on_pointer(MakeEvent(id(), TrayEvent::Kind::kClick, button,
                                  MouseButtonState::kUp, x, y));
  }

  static void OnMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* params,
                       GDBusMethodInvocation* invocation, gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    int x = 0;
    int y = 0;
    const std::string name = method;
    // Scroll carries (is) rather than (ii), so its parameters are not unpacked. It is answered
    // like the other methods but produces no event.
    if (name != "Scroll") g_variant_get(params, "(ii)", &x, &y);
    // Answer first: the handlers may take a while (showing a window).
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (name == "Activate") {
      tray->Pointer(MouseButton::kLeft, x, y);
    } else if (name == "SecondaryActivate") {
      tray->Pointer(MouseButton::kMiddle, x, y);
    } else if (name == "ContextMenu") {
      tray->Pointer(MouseButton::kRight, x, y);
    }
  }

  // Each read builds the property afresh from the current options, so SetTooltipImpl only has to
  // signal a change. Unknown names return null.
  static GVariant* OnProperty(GDBusConnection*, const gchar*, const gchar*,
                              const gchar*, const gchar* property, GError**,
                              gpointer self) {
    auto* tray = static_cast<SniTray*>(self);
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(tray->id().c_str());
    if (name == "Title") return g_variant_new_string(tray->options_.tooltip.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    // An empty IconName leaves IconPixmap as the only icon source.
    if (name == "IconName") return g_variant_new_string("");
    if (name == "IconPixmap") return IconPixmapVariant(tray->options_.icon);
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    // ToolTip is (icon name, icon pixmaps, title, description). The tooltip text goes in the title
    // slot and no icon is sent.
    if (name == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", IconPixmapVariant(std::nullopt),
                           tray->options_.tooltip.c_str(), "");
    }
    return nullptr;
  }

  TrayOptions options_;
  GDBusConnection* bus_;
  std::string bus_name_;
  guint registration_ = 0;
  guint owner_id_ = 0;
  guint watch_id_ = 0;
  DbusmenuServer* menu_server_ = nullptr;
};

// Silences deprecation warnings for the GtkStatusIcon calls up to the matching end macro.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// The XEmbed tray, for desktops without a StatusNotifierWatcher. GTK marks
// GtkStatusIcon deprecated, but it is the only XEmbed tray client it has.
class XEmbedTray final : public Tray {
 public:
  // Builds the whole icon and menu in the constructor; there is no separate start step and no
  // failure path.
  XEmbedTray(GtkShell& shell, TrayOptions options)
      : Tray(shell, options.id), options_(std::move(options)) {
    icon_ = gtk_status_icon_new();
    if (options_.icon) {
      // Pixels are read as tightly packed 8-bit RGBA with alpha, width*4 bytes per row: a 22 px
      // wide icon gives 88-byte rows.
      GBytes* bytes = g_bytes_new(options_.icon->pixels.data(), options_.icon->pixels.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
          bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(options_.icon->width),
          static_cast<int>(options_.icon->height), static_cast<int>(options_.icon->width * 4));
      gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
      g_object_unref(pixbuf);
      g_bytes_unref(bytes);
    }
    gtk_status_icon_set_tooltip_text(icon_, options_.tooltip.c_str());
    menu_ = gtk_menu_new();
    // Sinks the floating menu so this tray holds a reference. The reference is released only in
    // the destructor, after RemoveImpl, so the menu outlives the icon.
    g_object_ref_sink(menu_);
    for (const MenuItem& item : options_.menu.items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
      gtk_widget_set_sensitive(entry, item.enabled);
      g_object_set_data_full(G_OBJECT(entry), "halvora-id", g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(&XEmbedTray::OnMenuItem), this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
    }
    // The entries are shown now, so a popup only has to map the menu.
    gtk_widget_show_all(menu_);
    // Both signals go to OnButton, which tells a press from a release by the event type.
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&XEmbedTray::OnButton), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(&XEmbedTray::OnButton), this);
    gtk_status_icon_set_visible(icon_, TRUE);
  }

  ~XEmbedTray() override {
    (void)RemoveImpl();
    g_object_unref(menu_);
  }

 protected:
  Result<void> SetTooltipImpl(const std::string& tooltip) override {
    // GTK re-parses and re-announces even an unchanged tooltip, and a page
    // may set the same badge over and over.
    if (tooltip == options_.tooltip) return {};
    options_.tooltip = tooltip;
    if (icon_ != nullptr) gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
    return {};
  }

  // Disconnecting every handler that carries this pointer means no icon signal reaches the object
  // afterwards. A null icon_ makes a second call a no-op.
  Result<void> RemoveImpl() override {
    if (icon_ == nullptr) return {};
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
    icon_ = nullptr;
    return {};
  }

 private:
  // GDK numbers 1 and 2 are left and middle. Every other number, 3 and beyond, is reported as
  // right.
  static MouseButton ButtonOf(guint button) {
    return button == 1 ? MouseButton::kLeft
                       : button == 2 ? MouseButton::kMiddle : MouseButton::kRight;
  }

  // GDK sends a plain press for each press and a 2BUTTON press after the second one. A double
  // click therefore gives Down, Up, Down, DoubleClick, Up, and triple presses are swallowed. Every
  // path returns TRUE, so GTK does no further handling.
  static gboolean OnButton(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
    auto* tray = static_cast<XEmbedTray*>(self);
    const MouseButton button = ButtonOf(event->button);
    const auto emit = [&](TrayEvent::Kind kind, MouseButtonState state) {
      if (tray->options_.on_pointer) {
        tray->options_.on_pointer(
            MakeEvent(tray->id(), kind, button, state, event->x_root, event->y_root));
      }
    };
    if (event->type == GDK_2BUTTON_PRESS) {
      emit(TrayEvent::Kind::kDoubleClick, MouseButtonState::kDown);
      return TRUE;
    }
    if (event->type == GDK_3BUTTON_PRESS) return TRUE;
    if (event->type == GDK_BUTTON_PRESS) {
      emit(TrayEvent::Kind::kClick, MouseButtonState::kDown);
      return TRUE;
    }
    // Any event reaching this point is a release, the only other connected signal.
    emit(TrayEvent::Kind::kClick, MouseButtonState::kUp);
    const bool menu = (button == MouseButton::kLeft && tray->options_.menu_on_left_click) ||
                      (button == MouseButton::kRight && tray->options_.menu_on_right_click);
    // The popup takes its position from the release event. Once the icon has been removed, the
    // menu no longer pops up.
    if (menu && tray->icon_ != nullptr) {
      gtk_menu_popup_at_pointer(GTK_MENU(tray->menu_), reinterpret_cast<GdkEvent*>(event));
    }
    return TRUE;
  }

  static void OnMenuItem(GtkMenuItem* item, gpointer self) {
    auto* tray = static_cast<XEmbedTray*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "halvora-id"));
    if (id != nullptr && tray->options_.on_menu) tray->options_.on_menu(id);
  }

  TrayOptions options_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

G_GNUC_END_IGNORE_DEPRECATIONS

bool WatcherRunning(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean has_owner = FALSE;
  g_variant_get(reply, "(b)", &has_owner);
  g_variant_unref(reply);
  return has_owner != FALSE;
}

}  // namespace

Result<std::unique_ptr<Tray>> CreateGtkTray(GtkShell& shell, TrayOptions options) {
  // The session connection is taken without error details; a null bus goes straight to XEmbed.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus != nullptr && WatcherRunning(bus)) {
    // The tray takes over the bus reference. If Start fails, dropping the tray runs RemoveImpl,
    // which releases it.
    auto tray = std::make_unique<SniTray>(shell, std::move(options), bus);
    if (auto started = tray->Start(); !started) return Fail(started.error());
    return std::unique_ptr<Tray>(std::move(tray));
  }
  // Without a watcher the connection is not kept.
  if (bus != nullptr) g_object_unref(bus);
  return std::unique_ptr<Tray>(std::make_unique<XEmbedTray>(shell, std::move(options)));
}

}  // namespace halvora::shell::gtk
