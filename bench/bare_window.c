/* The floor of the window's memory: a plain WebKitGTK window the size of Tarnwick's, showing the
   built page of the same build from its folder. The page gets a bridge that answers every call
   with null (nobody signed in, nothing remembered), so it paints the sign-in view as the window
   does, with nothing behind it. With --lean it runs on the window's own engine settings and
   environment (shell/lean_engine_webkitgtk.h); without, on the engine's defaults. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/lean_engine_webkitgtk.h"

static const char* page_folder;

static const char kBridge[] =
    "Object.defineProperty(window, '__TARNWICK__', {value: Object.freeze({"
    "invoke: () => Promise.resolve(null), serviceRoot: " BARE_SERVICE_ROOT_JS "})});";

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    g_print("loaded\n");
    fflush(stdout);
  }
}

static const char* mime_of(const char* path) {
  if (g_str_has_suffix(path, ".html")) return "text/html";
  if (g_str_has_suffix(path, ".js")) return "text/javascript";
  if (g_str_has_suffix(path, ".css")) return "text/css";
  if (g_str_has_suffix(path, ".svg")) return "image/svg+xml";
  if (g_str_has_suffix(path, ".png")) return "image/png";
  return "application/octet-stream";
}

/* bare://page/PATH answers the file PATH of the page's folder. */
static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || g_strcmp0(path, "/") == 0) path = "/index.html";
  char* file = g_build_filename(page_folder, path, NULL);
  char* bytes = NULL;
  gsize size = 0;
  GError* error = NULL;
  if (strstr(path, "..") || !g_file_get_contents(file, &bytes, &size, &error)) {
    if (!error) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, mime_of(path));
    g_object_unref(stream);
  }
  g_free(file);
}

int main(int argc, char** argv) {
  gboolean lean = argc == 3 && g_strcmp0(argv[1], "--lean") == 0;
  if (argc != 2 && !lean) {
    g_printerr("usage: bare_window [--lean] PAGE_FOLDER\n");
    return 2;
  }
  page_folder = argv[argc - 1];
  if (lean) tarnwick_set_engine_environment();
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  if (lean) tarnwick_lean_web_context(context);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "bare");
  webkit_web_context_register_uri_scheme(context, "bare", on_page_request, NULL, NULL);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridge, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  WebKitSettings* settings = webkit_settings_new();
  if (lean) tarnwick_lean_engine_settings(settings);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 820);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              content, "settings", settings, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://page/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
