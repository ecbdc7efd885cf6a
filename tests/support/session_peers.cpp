#include "support/session_peers.h"

#include <gio/gio.h>

#include <future>
#include <mutex>
#include <thread>

#include "support/desktop.h"

namespace tallox::test {

namespace {

// A connection to the bus whose exported objects are served on a thread of
// their own.
class BusPeer {
 public:
  using Setup = std::function<void(GDBusConnection*)>;

  // The constructor blocks until the thread has connected, exported its objects and asked for the
  // name, so ok() is settled and the objects are live when it returns.
  BusPeer(const std::string& address, const std::string& name, Setup setup) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    // ready is captured by reference; it stays valid because the constructor waits on its future
    // before returning.
    thread_ = std::thread([this, address, name, setup, &ready] {
      ctx_ = g_main_context_new();
      // Making ctx_ the thread's default before connecting makes the connection send its handler
      // calls to this context, and so to this thread.
      g_main_context_push_thread_default(ctx_);
      GError* err = nullptr;
      conn_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
      // A failed connection leaves conn_ null and ok false, yet the loop still runs so that the
      // destructor has a loop to quit.
      g_clear_error(&err);
      bool ok = false;
      if (conn_) {
        g_dbus_connection_set_exit_on_close(conn_, FALSE);
        // Objects are exported before the name is requested, so a client that sees the name appear
        // also finds the objects.
        setup(conn_);
        GVariant* r = g_dbus_connection_call_sync(
            conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        g_clear_error(&err);
        if (r) {
          guint32 code = 0;
          g_variant_get(r, "(u)", &code);
          ok = code == 1;  // primary owner
          g_variant_unref(r);
        }
      }
      // The loop is created before ready is set, so loop_ is in place by the time the destructor
      // can use it.
      loop_ = g_main_loop_new(ctx_, FALSE);
      ready.set_value(ok);
      g_main_loop_run(loop_);
      if (conn_) {
        g_dbus_connection_close_sync(conn_, nullptr, nullptr);
        g_object_unref(conn_);
      }
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(ctx_);
      g_main_context_unref(ctx_);
    });
    ok_ = started.get();
  }
  ~BusPeer() {
    // The quit is scheduled into the peer's own context, so it runs on the loop thread; the thread
    // then closes and frees the connection before join returns.
    g_main_context_invoke(
        ctx_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  bool ok() const { return ok_; }
  GDBusConnection* conn() const { return conn_; }

 private:
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  bool ok_ = false;
};

// Takes the first interface in the XML and keeps it alive with its own reference after the node
// info is freed; the caller must unref it.
GDBusInterfaceInfo* interfaceOf(const char* xml) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  GDBusInterfaceInfo* iface = g_dbus_interface_info_ref(node->interfaces[0]);
  g_dbus_node_info_unref(node);
  return iface;
}

const char* kWatcherXml = R"(<node><interface name='org.kde.StatusNotifierWatcher'>
  <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
  <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>
  <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
  <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
  <property name='ProtocolVersion' type='i' access='read'/>
  <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
  <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>
  <signal name='StatusNotifierHostRegistered'/>
</interface></node>)";

const char* kNotifyXml = R"(<node><interface name='org.freedesktop.Notifications'>
  <method name='GetCapabilities'><arg type='as' direction='out'/></method>
  <method name='Notify'>
    <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
    <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
    <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/>
  </method>
  <method name='CloseNotification'><arg type='u' direction='in'/></method>
  <method name='GetServerInformation'>
    <arg type='s' direction='out'/><arg type='s' direction='out'/>
    <arg type='s' direction='out'/><arg type='s' direction='out'/>
  </method>
  <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>
  <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>
</interface></node>)";

}  // namespace

// ---------------------------------------------------------------- tray host

struct StatusNotifierHost::Impl {
  std::mutex mu;
  std::string itemName;  // bus name of the registered item
  std::string itemPath;
  // Declared last, so it is destroyed first: the peer's thread is joined before mu and the item
  // fields, which its handlers use, go away.
  std::unique_ptr<BusPeer> peer;

  // Handles every method on the watcher object; each call, whether it registers an item or not,
  // gets an empty reply, so callers are never left waiting for a timeout.
  static void onCall(GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                     gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      std::string s = service ? service : "";
      {
        std::lock_guard<std::mutex> lk(self->mu);
        // the service is a bus name, or an object path on the caller's name
        if (!s.empty() && s[0] == '/') {
          // Example: caller :1.42 registering "/Tray" is stored as name :1.42 and path /Tray;
          // registering "org.x.Item" gives that name with path /StatusNotifierItem.
          self->itemName = sender;
          self->itemPath = s;
        } else {
          self->itemName = s;
          self->itemPath = "/StatusNotifierItem";
        }
      }
      // The signal carries the string exactly as the caller sent it, not the stored name and path.
      g_dbus_connection_emit_signal(conn, nullptr, "/StatusNotifierWatcher",
                                    "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", service), nullptr);
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  static GVariant* onGet(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                         const gchar* prop, GError**, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Two properties are constants; only the item list reads shared state, and it does so under
    // the lock.
    if (g_strcmp0(prop, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(prop, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    std::lock_guard<std::mutex> lk(self->mu);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    if (!self->itemName.empty()) {
      // The list has at most one entry, the name followed directly by the path, e.g. ":1.42/Tray";
      // it is empty until an item registers.
      g_variant_builder_add(&b, "s", (self->itemName + self->itemPath).c_str());
    }
    return g_variant_builder_end(&b);
  }

  // Returns copies made under the lock, so the test thread never keeps references into state that
  // the bus thread writes.
  std::pair<std::string, std::string> item() {
    std::lock_guard<std::mutex> lk(mu);
    return {itemName, itemPath};
  }

  // Makes a blocking call from the calling thread on the peer's connection with a 5 s timeout. Any
  // error, including a reply of a type other than replyType, gives null, and the error details are
  // dropped.
  GVariant* call(const std::string& name, const std::string& path, const char* iface,
                 const char* method, GVariant* args, const char* replyType) {
    GError* err = nullptr;
    GVariant* r =
        g_dbus_connection_call_sync(peer->conn(), name.c_str(), path.c_str(), iface, method, args,
                                    replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    g_clear_error(&err);
    return r;
  }
};

StatusNotifierHost::StatusNotifierHost(const std::string& busAddress)
    : impl_(std::make_unique<Impl>()) {
  // self is captured as a raw pointer; it outlives the peer because impl_ owns the peer.
  Impl* self = impl_.get();
  impl_->peer = std::make_unique<BusPeer>(
      busAddress, "org.kde.StatusNotifierWatcher", [self](GDBusConnection* conn) {
        // Static because GDBus keeps this pointer for as long as the object stays registered;
        // onGet serves every property and there is no setter.
        static const GDBusInterfaceVTable vtable{Impl::onCall, Impl::onGet, nullptr, {}};
        GDBusInterfaceInfo* iface = interfaceOf(kWatcherXml);
        g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", iface, &vtable, self,
                                          nullptr, nullptr);
        g_dbus_interface_info_unref(iface);
      });
}

StatusNotifierHost::~StatusNotifierHost() = default;

bool StatusNotifierHost::ok() const {
  return impl_->peer->ok();
}

bool StatusNotifierHost::waitItem(int ms) {
  // True once any item has registered, whether or not that item is still on the bus.
  return waitFor([&] { return !impl_->item().first.empty(); }, ms);
}

bool StatusNotifierHost::waitItemGone(int ms) {
  // Checks the bus name the item registered under; with no item registered there is nothing to
  // wait for.
  auto [name, path] = impl_->item();
  if (name.empty()) return true;
  return waitFor(
      [&] {
        GVariant* r =
            impl_->call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)");
        // A failed query counts as not gone yet, so the waiting goes on.
        if (!r) return false;
        gboolean has = TRUE;
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
        return !has;
      },
      ms);
}

// Reads one StatusNotifierItem property through the standard Properties interface; only string and
// object-path values are returned, and any other value or any failure gives "".
std::string StatusNotifierHost::property(const std::string& prop) {
  auto [name, path] = impl_->item();
  if (name.empty()) return "";
  GVariant* r =
      impl_->call(name, path, "org.freedesktop.DBus.Properties", "Get",
                  g_variant_new("(ss)", "org.kde.StatusNotifierItem", prop.c_str()), "(v)");
  if (!r) return "";
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  std::string out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
    out = g_variant_get_string(v, nullptr);
  }
  g_variant_unref(v);
  g_variant_unref(r);
  return out;
}

std::vector<HostMenuEntry> StatusNotifierHost::menu() {
  std::vector<HostMenuEntry> out;
  auto [name, path] = impl_->item();
  // Menu holds the object path of the item's dbusmenu.
  std::string menuPath = property("Menu");
  if (name.empty() || menuPath.empty()) return out;
  // AboutToShow is sent before the layout is read; its reply, or its failure, is ignored.
  if (GVariant* r = impl_->call(name, menuPath, "com.canonical.dbusmenu", "AboutToShow",
                                g_variant_new("(i)", 0), nullptr)) {
    g_variant_unref(r);
  }
  const gchar* none[] = {nullptr};
  // Root id 0, depth 1 and an empty property list: the root's direct children with all their
  // properties.
  GVariant* r = impl_->call(name, menuPath, "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii^as)", 0, 1, none), "(u(ia{sv}av))");
  if (!r) return out;
  // The reply is (revision, layout); layout is (id, properties, children), and each child is a
  // variant that boxes the same layout shape.
  GVariant* layout = g_variant_get_child_value(r, 1);
  GVariant* kids = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(kids); ++i) {
    GVariant* boxed = g_variant_get_child_value(kids, i);
    GVariant* kid = g_variant_get_variant(boxed);
    HostMenuEntry e;
    GVariant* props = nullptr;
    g_variant_get(kid, "(i@a{sv}av)", &e.id, &props, nullptr);
    const gchar* s = nullptr;
    gboolean b = TRUE;
    gint32 n = 0;
    // A key that is missing leaves the HostMenuEntry default in place.
    if (g_variant_lookup(props, "type", "&s", &s)) e.separator = g_strcmp0(s, "separator") == 0;
    if (g_variant_lookup(props, "label", "&s", &s)) e.label = s;
    if (g_variant_lookup(props, "enabled", "b", &b)) e.enabled = b;
    if (g_variant_lookup(props, "toggle-type", "&s", &s))
      e.checkmark = g_strcmp0(s, "checkmark") == 0;
    // Only toggle-state 1 counts as checked.
    if (g_variant_lookup(props, "toggle-state", "i", &n)) e.checked = n == 1;
    bool visible = true;
    if (g_variant_lookup(props, "visible", "b", &b)) visible = b;
    // Hidden entries are left out, so positions in the result need not match ids; click() takes
    // the id.
    if (visible) out.push_back(e);
    g_variant_unref(props);
    g_variant_unref(kid);
    g_variant_unref(boxed);
  }
  g_variant_unref(kids);
  g_variant_unref(layout);
  g_variant_unref(r);
  return out;
}

bool StatusNotifierHost::click(int id) {
  auto [name, path] = impl_->item();
  std::string menuPath = property("Menu");
  if (name.empty() || menuPath.empty()) return false;
  // Sends a "clicked" event with an int32 0 payload and timestamp 0; true means only that the call
  // returned, not that the item acted on it.
  GVariant* r =
      impl_->call(name, menuPath, "com.canonical.dbusmenu", "Event",
                  g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (!r) return false;
  g_variant_unref(r);
  return true;
}

// ---------------------------------------------------------------- notifications

struct NotificationServer::Impl {
  std::mutex mu;
  std::vector<ShownNotification> shown;
  std::unique_ptr<BusPeer> peer;

  // Notify ids count up from 1 in arrival order and are never reused; CloseNotification and any
  // other method get an empty reply.
  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                     gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(ssss)", "tallox-test", "tallox", "1", "1.2"));
    } else if (g_strcmp0(method, "Notify") == 0) {
      ShownNotification n;
      const gchar *summary = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      // Only summary, body and actions are kept; the other five arguments are skipped by passing
      // null.
      g_variant_get(params, "(&su&s&s&sas@a{sv}i)", nullptr, nullptr, nullptr, &summary, &body,
                    &actions, nullptr, nullptr);
      n.summary = summary;
      n.body = body;
      const gchar* a = nullptr;
      while (g_variant_iter_next(actions, "&s", &a)) n.actions.push_back(a);
      g_variant_iter_free(actions);
      {
        std::lock_guard<std::mutex> lk(self->mu);
        n.id = static_cast<uint32_t>(self->shown.size() + 1);
        self->shown.push_back(n);
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", n.id));
    } else {
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }
};

NotificationServer::NotificationServer(const std::string& busAddress)
    : impl_(std::make_unique<Impl>()) {
  Impl* self = impl_.get();
  impl_->peer = std::make_unique<BusPeer>(
      busAddress, "org.freedesktop.Notifications", [self](GDBusConnection* conn) {
        static const GDBusInterfaceVTable vtable{Impl::onCall, nullptr, nullptr, {}};
        GDBusInterfaceInfo* iface = interfaceOf(kNotifyXml);
        g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", iface, &vtable,
                                          self, nullptr, nullptr);
        g_dbus_interface_info_unref(iface);
      });
}

NotificationServer::~NotificationServer() = default;

bool NotificationServer::ok() const {
  return impl_->peer->ok();
}

// Returns a copy made under the lock, so the test can look at it while the bus thread keeps
// appending.
std::vector<ShownNotification> NotificationServer::shown() {
  std::lock_guard<std::mutex> lk(impl_->mu);
  return impl_->shown;
}

void NotificationServer::invoke(uint32_t id, const std::string& key) {
  // Broadcasts ActionInvoked with no destination from the server's object path, as a real server
  // does when the user picks action key on notification id.
  g_dbus_connection_emit_signal(impl_->peer->conn(), nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "ActionInvoked",
                                g_variant_new("(us)", id, key.c_str()), nullptr);
}

}  // namespace tallox::test
