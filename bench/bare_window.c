/* The baseline for the window's memory: a WebKitGTK window with every engine setting left at its
   default, the size of Tarnwick's window, showing the HTML file named on the command line. With
   --software it draws without the GPU (hardware acceleration policy "never"), the engine's floor
   for a window that draws in software as Tarnwick's does. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    g_print("loaded\n");
    fflush(stdout);
  }
}

int main(int argc, char** argv) {
  gboolean software = argc == 3 && g_strcmp0(argv[1], "--software") == 0;
  if (argc != 2 && !software) {
    g_printerr("usage: bare_window [--software] FILE.html\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 480, 820);
  GtkWidget* view = webkit_web_view_new();
  if (software) {
    webkit_settings_set_hardware_acceleration_policy(
        webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  GFile* file = g_file_new_for_commandline_arg(argv[argc - 1]);
  char* uri = g_file_get_uri(file);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  g_object_unref(file);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
