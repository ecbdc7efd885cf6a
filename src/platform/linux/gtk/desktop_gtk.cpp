// The desktop module (tallox-desktop.so): the GTK side of the shell. A
// StatusNotifier icon through AppIndicator, or, where no StatusNotifier host
// runs, an XEmbed icon of our own (left click opens the window, right click
// the menu, with a tooltip); libnotify notifications; the window with the web
// view of the web view module; the file chooser, message boxes, and the
// desktop's default handlers through GIO.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/linux/desktop_module.h"

// GtkStatusIcon is the XEmbed icon; GTK 3 marks it deprecated in favour of
// the StatusNotifier protocol, which is used whenever a host runs.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tallox::platform::gtk {

namespace {

using WebViewNewFn = GtkWidget* (*)(const char* dataDir);
using WebViewLoadFn = void (*)(GtkWidget* view, const char* uri);

// The one live module, set by the constructor. GTK callbacks here are captureless lambdas turned
// into plain function pointers, so they reach the module only through this.
class GtkModule;
GtkModule* theModule = nullptr;

// Calls a heap std::function from a GLib source.
gboolean runTask(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  // A one-shot idle source: it is removed after running, and GLib then calls dropTask to delete
  // the heap function.
  return G_SOURCE_REMOVE;
}
void dropTask(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}
// The timeout stays while fn returns true; once it returns false the source is removed and
// dropRepeat frees fn.
gboolean runRepeat(gpointer data) {
  return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}
void dropRepeat(gpointer data) {
  delete static_cast<std::function<bool()>*>(data);
}

// The program's mark: a spruce square with rounded corners carrying two white
// bars and an amber one, drawn at `size` pixels.
GdkPixbuf* drawMark(int size) {
  // Drawn in a 64-unit space scaled to size, so at 32 pixels every coordinate is halved. The
  // caller owns the returned pixbuf.
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surf);
  cairo_scale(cr, size / 64.0, size / 64.0);
  // One rounded rectangle as a sub-path: four quarter arcs clockwise from the top-right corner, r
  // being the corner radius.
  auto rounded = [cr](double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
  };
  rounded(0, 0, 64, 64, 15);
  cairo_set_source_rgb(cr, 0x0f / 255.0, 0x6b / 255.0, 0x52 / 255.0);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  rounded(13, 16.5, 24, 7, 3.5);
  rounded(22, 28.5, 29, 7, 3.5);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0xf0 / 255.0, 0xa5 / 255.0, 0);
  rounded(17, 40.5, 19, 7, 3.5);
  cairo_fill(cr);
  cairo_destroy(cr);
  GdkPixbuf* pb = gdk_pixbuf_get_from_surface(surf, 0, 0, size, size);
  cairo_surface_destroy(surf);
  return pb;
}

// The mark as a PNG file in the user's runtime folder: a StatusNotifier host
// reads the icon from a path.
std::string markFile() {
  // The per-user folder in the runtime directory has the uid in its name and mode 0700; the PNG is
  // written anew on each start.
  std::string dir = std::string(g_get_user_runtime_dir()) + "/tallox-" + std::to_string(getuid());
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string path = dir + "/tallox.png";
  GdkPixbuf* pb = drawMark(64);
  gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return path;
}

// An AppIndicator whose fallback (no StatusNotifier host) is an XEmbed icon
// of ours instead of the library's, so that a left click opens the window
// and the tooltip shows.
struct TalloxIndicator {
  // The parent struct must be the first member so that GObject casts between the two types work.
  AppIndicator parent;
};
struct TalloxIndicatorClass {
  AppIndicatorClass parent_class;
};
GType tallox_indicator_get_type();
// G_DEFINE_TYPE generates tallox_indicator_get_type and expects the class_init and init functions
// defined below.
G_DEFINE_TYPE(TalloxIndicator, tallox_indicator, APP_INDICATOR_TYPE)

GtkStatusIcon* indicatorFallback(AppIndicator*);
void indicatorUnfallback(AppIndicator*, GtkStatusIcon* icon);

// Replaces AppIndicator's fallback and unfallback virtuals, which the library calls when no
// StatusNotifier host is available and when one appears again.
void tallox_indicator_class_init(TalloxIndicatorClass* klass) {
  AppIndicatorClass* ai = APP_INDICATOR_CLASS(klass);
  ai->fallback = indicatorFallback;
  ai->unfallback = indicatorUnfallback;
}
void tallox_indicator_init(TalloxIndicator*) {}

class GtkModule final : public Module {
 public:
  // theModule is set first because every signal handler connected below goes through it. A web
  // view module that fails to load or lacks either symbol leaves viewNew_ or viewLoad_ null, so
  // webViewAvailable is false and the window is never created.
  GtkModule(const ModuleHooks& hooks, const std::string& webviewModule, const std::string& tip)
      : hooks_(hooks), tip_(tip) {
    theModule = this;
    mainThread_ = g_thread_self();
    if (void* lib = dlopen(webviewModule.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      viewNew_ = reinterpret_cast<WebViewNewFn>(dlsym(lib, "tallox_webview_new"));
      viewLoad_ = reinterpret_cast<WebViewLoadFn>(dlsym(lib, "tallox_webview_load"));
    }
    notify_init("Tallox");
    iconPixbuf_ = drawMark(64);
    iconPath_ = markFile();
    menu_ = GTK_MENU(gtk_menu_new());
    // The new menu is floating; sinking it gives the module the reference, so it survives being
    // set on the indicator and rebuilt.
    g_object_ref_sink(menu_);
    // menuShown_ follows the menu's show and hide so that rebuildMenu leaves the items alone while
    // the menu is open.
    g_signal_connect(menu_, "show",
                     G_CALLBACK(+[](GtkWidget*, gpointer) { theModule->menuShown_ = true; }),
                     nullptr);
    g_signal_connect(menu_, "hide",
                     G_CALLBACK(+[](GtkWidget*, gpointer) { theModule->menuShown_ = false; }),
                     nullptr);
    rebuildMenu();
    // The PNG path from markFile is passed as the icon name, since a StatusNotifier host reads the
    // icon from a path.
    indicator_ = APP_INDICATOR(g_object_new(tallox_indicator_get_type(), "id", "tallox", "category",
                                            "ApplicationStatus", "icon-name", iconPath_.c_str(),
                                            "title", tip_.c_str(), nullptr));
    // On each connect or disconnect the menu server may have a new root, so the AboutToShow hook
    // is renewed, and the menu is rebuilt because its layout of tabbed entries depends on
    // connected_.
    g_signal_connect(indicator_, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                     G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer) {
                       theModule->connected_ = connected;
                       theModule->hookAboutToShow();
                       theModule->rebuildMenu();
                     }),
                     nullptr);
    app_indicator_set_menu(indicator_, menu_);
    hookAboutToShow();
    // a lost display ends the session: the program stores its time first
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(onDisplayLost);
  }

  // --- any thread
  bool post(std::function<void()> task) override {
    // Once ended_ is set no task is queued and false is returned; otherwise the task goes to the
    // default main context as an idle source, which runs on the window thread.
    if (ended_) return false;
    g_idle_add_full(G_PRIORITY_DEFAULT, runTask, new std::function<void()>(std::move(task)),
                    dropTask);
    return true;
  }
  void quit() override {
    // ended_ and the loop's end are set on the window thread; if this runs before run has created
    // loop_, ended_ alone makes run skip the loop.
    post([this] {
      ended_ = true;
      if (loop_) g_main_loop_quit(loop_);
    });
  }
  void setTip(const std::string& text) override {
    post([this, text] {
      // tip_ is also read when an XEmbed icon is made later, so it keeps the latest text.
      tip_ = text;
      // the figures of the menu change with the tooltip
      rebuildMenu();
      app_indicator_set_title(indicator_, text.c_str());
      if (statusIcon_) gtk_status_icon_set_tooltip_text(statusIcon_, text.c_str());
    });
  }
  void notify(const std::string& title, const std::string& text, const std::string& action,
              std::function<void()> onAction) override {
    // Captured by value, since the strings and the callback are used later on the window thread.
    post([title, text, action, onAction] {
      NotifyNotification* n =
          notify_notification_new(title.c_str(), text.c_str(), "dialog-information");
      if (!action.empty() && onAction) {
        // The notification owns a heap copy of onAction and frees it through dropTask when the
        // notification itself is freed.
        notify_notification_add_action(
            n, "default", action.c_str(),
            +[](NotifyNotification*, char*, gpointer data) {
              (*static_cast<std::function<void()>*>(data))();
            },
            new std::function<void()>(onAction), dropTask);
      }
      // the notification lives until it is closed, so that its action can
      // still arrive
      g_signal_connect(
          n, "closed",
          G_CALLBACK(+[](NotifyNotification* self, gpointer) { g_object_unref(self); }), nullptr);
      GError* err = nullptr;
      // A notification that was never shown gets no "closed" signal, so its reference is dropped
      // here instead.
      if (!notify_notification_show(n, &err)) {
        // no notification service: nothing is shown
        g_clear_error(&err);
        g_object_unref(n);
      }
    });
  }
  bool openDefault(const std::string& target) override {
    std::string uri = target;
    if (!target.empty() && target[0] == '/') {
      GFile* f = g_file_new_for_path(target.c_str());
      char* u = g_file_get_uri(f);
      uri = u;
      g_free(u);
      g_object_unref(f);
    }
    GError* err = nullptr;
    bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err);
    g_clear_error(&err);
    return ok;
  }

  // --- window thread
  void run() override {
    // The indicator is active only while the loop runs; afterwards it turns passive and the XEmbed
    // icon, if any, is hidden. ended_ is set so later posts are refused.
    loop_ = g_main_loop_new(nullptr, FALSE);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    if (!ended_) g_main_loop_run(loop_);
    ended_ = true;
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
    if (statusIcon_) gtk_status_icon_set_visible(statusIcon_, FALSE);
    // let the icon's removal reach the tray before the process ends
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    gdk_display_flush(gdk_display_get_default());
  }
  void every(int ms, std::function<bool()> fn) override {
    g_timeout_add_full(G_PRIORITY_DEFAULT, ms, runRepeat, new std::function<bool()>(std::move(fn)),
                       dropRepeat);
  }
  // gtk-xft-dpi is in 1024ths of a dot per inch, so 98304 gives 96; zero or a negative value
  // (unset) falls back to 96.
  int dpi() override {
    gint xftDpi = 0;
    g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &xftDpi, nullptr);
    int d = xftDpi > 0 ? xftDpi / 1024 : 96;
    return d;
  }
  // The work area of the primary monitor, or of the first monitor when none is primary; an empty
  // rectangle when there are no monitors.
  ScreenRect screen() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (!m) return {};
    GdkRectangle g;
    gdk_monitor_get_workarea(m, &g);
    return {g.x, g.y, g.width, g.height};
  }
  // Full monitor geometries, unlike screen, which gives a work area.
  std::vector<ScreenRect> monitors() override {
    std::vector<ScreenRect> out;
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle g;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
      out.push_back({g.x, g.y, g.width, g.height});
    }
    return out;
  }
  bool webViewAvailable() override { return viewNew_ && viewLoad_; }
  // The window is made hidden and centred; normal_ starts as the requested size at 0,0 until the
  // first configure event records the real one.
  bool createWindow(const std::string& title, int w, int h, const std::string& dataDir) override {
    if (!webViewAvailable()) return false;
    GtkWidget* view = viewNew_(dataDir.c_str());
    if (!view) return false;
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    view_ = view;
    gtk_window_set_title(window_, title.c_str());
    gtk_window_set_default_size(window_, w, h);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_icon(window_, iconPixbuf_);
    gtk_container_add(GTK_CONTAINER(window_), view);
    // Returning TRUE stops GTK from destroying the window, so a handled close only hides it and an
    // unhandled one lets the destroy handler below end the loop.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                       return theModule->hooks_.closeRequested() ? TRUE : FALSE;
                     }),
                     nullptr);
    // Once the window is destroyed the pointers are cleared, so windowExists turns false, and the
    // loop ends through quit.
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                       theModule->window_ = nullptr;
                       theModule->view_ = nullptr;
                       theModule->quit();
                     }),
                     nullptr);
    // the keys go to the page whenever the window becomes active
    g_signal_connect(window_, "focus-in-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       if (theModule->view_) gtk_widget_grab_focus(theModule->view_);
                       return FALSE;
                     }),
                     nullptr);
    // state_ keeps the latest state bits; iconified, placement and noteNormal read them.
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer) -> gboolean {
                       theModule->state_ = e->new_window_state;
                       return FALSE;
                     }),
                     nullptr);
    // Every move or resize passes through noteNormal, which keeps the rectangle only while the
    // window is in its normal state.
    g_signal_connect(window_, "configure-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                       theModule->noteNormal();
                       return FALSE;
                     }),
                     nullptr);
    gtk_widget_show(view);
    normal_ = {0, 0, w, h, false};
    return true;
  }
  bool windowExists() override { return window_ != nullptr; }
  void setMinSize(int w, int h) override {
    if (!window_) return;
    GdkGeometry g{};
    g.min_width = w;
    g.min_height = h;
    gtk_window_set_geometry_hints(window_, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  // normal_ takes the rectangle with Max cleared, so a window restored from maximised comes back
  // to this rectangle.
  void applyPlacement(const SavedWindow& w) override {
    if (!window_) return;
    gtk_window_set_position(window_, GTK_WIN_POS_NONE);
    gtk_window_move(window_, w.X, w.Y);
    gtk_window_resize(window_, w.W, w.H);
    normal_ = w;
    normal_.Max = false;
    if (w.Max) gtk_window_maximize(window_);
  }
  void navigate(const std::string& url) override {
    if (view_) viewLoad_(view_, url.c_str());
  }
  void showWindow() override {
    if (!window_) return;
    // The first show keeps GTK's centring; later shows move the window to normal_, which
    // hideWindow recorded.
    if (shownOnce_) {
      // shown again where it was hidden, not centred anew
      gtk_window_set_position(window_, GTK_WIN_POS_NONE);
      gtk_window_move(window_, normal_.X, normal_.Y);
    }
    gtk_widget_show(GTK_WIDGET(window_));
    shownOnce_ = true;
  }
  void hideWindow() override {
    if (!window_) return;
    // Recorded while still visible so that showWindow can put the window back in the same place.
    noteNormal();
    gtk_widget_hide(GTK_WIDGET(window_));
  }
  bool iconified() override { return window_ && (state_ & GDK_WINDOW_STATE_ICONIFIED); }
  void restore() override {
    if (window_) gtk_window_deiconify(window_);
  }
  void present() override {
    if (window_) gtk_window_present(window_);
  }
  // The rectangle comes from normal_ and Max from state_, so a window maximised from 100,50
  // 800x600 reports {100, 50, 800, 600, true}.
  std::optional<SavedWindow> placement() override {
    if (!window_ || !gtk_widget_get_visible(GTK_WIDGET(window_)) || iconified()) {
      return std::nullopt;
    }
    noteNormal();
    SavedWindow w = normal_;
    w.Max = (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return w;
  }
  SaveAnswer saveDialog(const std::string& title, const std::string& name,
                        const std::string& typeName, const std::string& pattern,
                        const std::string& folder) override {
    // The window is the parent only while visible; keep-above and centring make up for a dialog
    // with no parent. g_dgettext with "gtk30" takes GTK's own translations of the button labels.
    GtkWidget* dlg = gtk_file_chooser_dialog_new(
        title.c_str(), window_ && gtk_widget_get_visible(GTK_WIDGET(window_)) ? window_ : nullptr,
        GTK_FILE_CHOOSER_ACTION_SAVE, g_dgettext("gtk30", "_Cancel"), GTK_RESPONSE_CANCEL,
        g_dgettext("gtk30", "_Save"), GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    gtk_file_chooser_set_local_only(fc, TRUE);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, typeName.c_str());
    gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(fc, filter);
    if (!folder.empty()) gtk_file_chooser_set_current_folder(fc, folder.c_str());
    gtk_file_chooser_set_current_name(fc, name.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
    gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
    SaveAnswer answer;
    // gtk_dialog_run runs a nested loop, so the window thread keeps handling events meanwhile. A
    // chosen place with no local path gives a null filename, reported as notLocal.
    if (gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
      if (char* path = gtk_file_chooser_get_filename(fc)) {
        answer.path = path;
        g_free(path);
      } else {
        answer.notLocal = true;
      }
    }
    gtk_widget_destroy(dlg);
    return answer;
  }
  // The parent may be null when no window exists; warning selects the warning icon, otherwise the
  // error icon. The call returns before the user answers.
  void messageBox(const std::string& text, bool warning) override {
    GtkWidget* dlg = gtk_message_dialog_new(window_, GTK_DIALOG_DESTROY_WITH_PARENT,
                                            warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), "Tallox");
    gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
    gtk_window_set_icon(GTK_WINDOW(dlg), iconPixbuf_);
    // shown without blocking the loop; it goes with its button
    g_signal_connect(dlg, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dlg);
  }

  // --- the icon and its menu (window thread)
  GtkStatusIcon* makeStatusIcon() {
    // A left click (activate) calls the shell's activate hook; a right click (popup-menu) rebuilds
    // the shared menu and pops it up at the icon.
    statusIcon_ = gtk_status_icon_new_from_pixbuf(iconPixbuf_);
    gtk_status_icon_set_name(statusIcon_, "tallox");
    gtk_status_icon_set_title(statusIcon_, "Tallox");
    gtk_status_icon_set_tooltip_text(statusIcon_, tip_.c_str());
    g_signal_connect(statusIcon_, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer) {
                       if (theModule->hooks_.shell.activate) theModule->hooks_.shell.activate();
                     }),
                     nullptr);
    g_signal_connect(statusIcon_, "popup-menu",
                     G_CALLBACK(+[](GtkStatusIcon* icon, guint button, guint time, gpointer) {
                       theModule->rebuildMenu();
                       gtk_menu_popup(theModule->menu_, nullptr, nullptr,
                                      gtk_status_icon_position_menu, icon, button, time);
                     }),
                     nullptr);
    gtk_status_icon_set_visible(statusIcon_, TRUE);
    return statusIcon_;
  }
  // Hides and releases the icon the library hands back, and forgets it when it is the current one.
  void dropStatusIcon(GtkStatusIcon* icon) {
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
    if (icon == statusIcon_) statusIcon_ = nullptr;
  }

 private:
  // Xlib ends the process after this handler returns, so the handler lets the shell's sessionEnd
  // hook run first and then leaves with _exit(0), without atexit handlers or destructors.
  static int onDisplayLost(Display*) {
    if (theModule && theModule->hooks_.shell.sessionEnd) theModule->hooks_.shell.sessionEnd();
    _exit(0);
  }

  // A StatusNotifier host asks before it opens the menu (AboutToShow): the
  // menu is built anew then. The menu's exported root exists once the
  // indicator has a menu server.
  void hookAboutToShow() {
    // g_object_get returns new references to the server and root; both are released at the end.
    // hookedRoot_ keeps the handler from being connected twice to the same root.
    DbusmenuServer* server = nullptr;
    g_object_get(indicator_, "dbus-menu-server", &server, nullptr);
    if (!server) return;
    DbusmenuMenuitem* root = nullptr;
    g_object_get(server, DBUSMENU_SERVER_PROP_ROOT_NODE, &root, nullptr);
    if (root && root != hookedRoot_) {
      hookedRoot_ = root;
      g_signal_connect(root, DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                       G_CALLBACK(+[](DbusmenuMenuitem*, gpointer) -> gboolean {
                         theModule->rebuildMenu();
                         return FALSE;
                       }),
                       nullptr);
    }
    if (root) g_object_unref(root);
    g_object_unref(server);
  }

  // Only a window that is not maximised, iconified or fullscreen is recorded, so normal_ holds the
  // last restored rectangle.
  void noteNormal() {
    if (!window_ || (state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED |
                               GDK_WINDOW_STATE_FULLSCREEN))) {
      return;
    }
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(window_, &x, &y);
    gtk_window_get_size(window_, &w, &h);
    normal_ = {x, y, w, h, false};
  }

  // Fills the menu from the program's current data. Not while it is open.
  void rebuildMenu() {
    // With no menu hook the menu is left as it is. Otherwise all items are destroyed and the
    // entries from the hook are appended in order.
    if (menuShown_ || !hooks_.shell.menu) return;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(menu_));
    for (GList* k = kids; k; k = k->next) gtk_widget_destroy(GTK_WIDGET(k->data));
    g_list_free(kids);
    for (const MenuEntry& e : hooks_.shell.menu()) {
      GtkWidget* item = nullptr;
      if (e.separator) {
        item = gtk_separator_menu_item_new();
      } else {
        item = e.checkable ? gtk_check_menu_item_new() : gtk_menu_item_new();
        size_t tab = e.text.find('\t');
        // Without a StatusNotifier host the GTK menu is shown by this process, so "Today\t3 h"
        // becomes a box with "Today" left-aligned and "3 h" at the right end.
        if (tab != std::string::npos && !connected_) {
          // the figure right-aligned beside the name
          GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 24);
          GtkWidget* name = gtk_label_new(e.text.substr(0, tab).c_str());
          GtkWidget* figure = gtk_label_new(e.text.substr(tab + 1).c_str());
          gtk_label_set_xalign(GTK_LABEL(name), 0);
          gtk_box_pack_start(GTK_BOX(box), name, TRUE, TRUE, 0);
          gtk_box_pack_end(GTK_BOX(box), figure, FALSE, FALSE, 0);
          gtk_container_add(GTK_CONTAINER(item), box);
        } else {
          // a StatusNotifier host gets the text whole; hosts show what
          // follows the tab right-aligned
          gtk_menu_item_set_label(GTK_MENU_ITEM(item), e.text.c_str());
          // The default entry is shown in bold through markup; the text is escaped so that
          // characters such as < or & show as they are.
          if (e.isDefault) {
            GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
            char* markup = g_markup_printf_escaped("<b>%s</b>", e.text.c_str());
            gtk_label_set_markup(GTK_LABEL(label), markup);
            g_free(markup);
          }
        }
        if (e.checkable) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), e.checked);
        gtk_widget_set_sensitive(item, e.enabled);
        // Disabled entries and command 0 get no handler; the command number travels as the
        // signal's pointer-sized data.
        if (e.enabled && e.command != 0) {
          g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                             int command = GPOINTER_TO_INT(data);
                             // after the menu has closed, as a chosen command
                             theModule->post([command] {
                               if (theModule->hooks_.shell.command) {
                                 theModule->hooks_.shell.command(command);
                               }
                             });
                           }),
                           GINT_TO_POINTER(e.command));
        }
      }
      gtk_widget_show_all(item);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
  }

  ModuleHooks hooks_;
  std::string tip_;
  GThread* mainThread_ = nullptr;
  // Atomic because post reads it on any thread while the window thread sets it.
  std::atomic<bool> ended_{false};
  GMainLoop* loop_ = nullptr;
  WebViewNewFn viewNew_ = nullptr;
  WebViewLoadFn viewLoad_ = nullptr;
  GdkPixbuf* iconPixbuf_ = nullptr;
  std::string iconPath_;
  AppIndicator* indicator_ = nullptr;
  GtkStatusIcon* statusIcon_ = nullptr;
  GtkMenu* menu_ = nullptr;
  bool menuShown_ = false;
  // True while a StatusNotifier host is connected; it chooses between the boxed and the whole-text
  // layout of tabbed entries.
  bool connected_ = false;
  // The root already given the AboutToShow handler; not owned.
  DbusmenuMenuitem* hookedRoot_ = nullptr;
  GtkWindow* window_ = nullptr;
  GtkWidget* view_ = nullptr;
  // False until the first show, which is left to GTK's centring.
  bool shownOnce_ = false;
  GdkWindowState state_ = GdkWindowState(0);
  // The last rectangle seen in the normal state, with Max always false.
  SavedWindow normal_;
};

// The icon returned here is the one the library later passes to unfallback.
GtkStatusIcon* indicatorFallback(AppIndicator*) {
  return theModule ? theModule->makeStatusIcon() : nullptr;
}

void indicatorUnfallback(AppIndicator*, GtkStatusIcon* icon) {
  if (theModule && icon) theModule->dropStatusIcon(icon);
}

}  // namespace

}  // namespace tallox::platform::gtk

// Exported with C linkage and default visibility so that the program's dlsym finds it by name. GTK
// is initialised without arguments; nullptr when no display can be opened.
extern "C" __attribute__((visibility("default"))) tallox::platform::gtk::Module*
tallox_desktop_open(const tallox::platform::gtk::ModuleHooks* hooks, const char* webviewModule,
                    const char* tip) {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return new tallox::platform::gtk::GtkModule(*hooks, webviewModule, tip);
}
