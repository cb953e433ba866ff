// paravonix-file-dialog: one native file dialog, in a process of its own. The window starts it for each dialog so
// that the dialog's painting and main loop owe nothing to the window's process and its web view.
//
//   paravonix-file-dialog open|folder|save TITLE HAS_NAME NAME HAS_FILTER FILTER_NAME [EXTENSION...]
//
// HAS_NAME and HAS_FILTER are "1" or "0". The chosen path goes to standard output as its bytes and one NUL; a
// cancel writes nothing. Standard input is the window's hold on the dialog: when it closes (the window ends, or
// the window's process is gone) the dialog goes and the answer is a cancel.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Outcome {
  bool done = false;
  std::string path;
  bool chosen = false;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* out = static_cast<Outcome*>(data);
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* p = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      out->path = p;
      out->chosen = true;
      g_free(p);
    }
  }
  out->done = true;
  gtk_main_quit();
}

gboolean on_hold_released(gint, GIOCondition, gpointer data) {
  static_cast<Outcome*>(data)->done = true;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 7) {
    std::fputs("paravonix-file-dialog: open|folder|save TITLE HAS_NAME NAME HAS_FILTER FILTER_NAME [EXTENSION...]\n", stderr);
    return 2;
  }
  const std::string kind = argv[1];
  GtkFileChooserAction action;
  if (kind == "open") action = GTK_FILE_CHOOSER_ACTION_OPEN;
  else if (kind == "folder") action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  else if (kind == "save") action = GTK_FILE_CHOOSER_ACTION_SAVE;
  else {
    std::fprintf(stderr, "paravonix-file-dialog: unknown dialog kind %s\n", argv[1]);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("paravonix-file-dialog: cannot open the display\n", stderr);
    return 1;
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(argv[2], nullptr, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (std::strcmp(argv[3], "1") == 0) gtk_file_chooser_set_current_name(chooser, argv[4]);
  }
  if (std::strcmp(argv[5], "1") == 0 && argc > 7) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, argv[6]);
    for (int i = 7; i < argc; ++i) gtk_file_filter_add_pattern(filter, (std::string("*.") + argv[i]).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  Outcome out;
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), &out);
  // Nothing is ever written to standard input: readable means closed.
  g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_hold_released, &out);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  if (!out.done) gtk_main();
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
  g_object_unref(dialog);
  if (out.chosen && !(write_all(STDOUT_FILENO, out.path.c_str(), out.path.size() + 1))) return 1;
  return 0;
}
