// The web view module (tallox-webview.so): the page in WebKitGTK. Loaded by
// the desktop module; where WebKitGTK is missing the module does not load and
// the page opens in the browser instead.
#include <webkit2/webkit2.h>

#include <string>

extern "C" __attribute__((visibility("default"))) GtkWidget* tallox_webview_new(
    const char* dataDir) {
  std::string base = dataDir;
  WebKitWebsiteDataManager* data =
      webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                      (base + "/cache").c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context);
  if (!view) return nullptr;
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // the page brings its own menus; the browser's context menu stays closed
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  return view;
}

extern "C" __attribute__((visibility("default"))) void tallox_webview_load(GtkWidget* view,
                                                                           const char* uri) {
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
}
