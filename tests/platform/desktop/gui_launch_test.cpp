// Whole-process behaviour: the single-instance hand-over and the start-up
// stop without a display.
#include <gtest/gtest.h>
#include <gio/gio.h>

#include <csignal>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gui_fixture.h"

namespace {

// The environment variable can point to the probe's location; without it the program is started by
// its bare name.
const char* probe() {
  const char* path = std::getenv("TELVO_INSTANCE_PROBE");
  return path ? path : "desktop_instance_probe";
}

// `args` is taken by value and owns the text that `argv` points into, so it must live until the
// spawn call returns. The list ends with a null pointer as GLib requires. On failure the result is
// null and the caller has to stop; otherwise the caller owns the reference.
GSubprocess* spawn(GSubprocessLauncher* launcher, std::vector<std::string> args) {
  std::vector<const gchar*> argv;
  for (const auto& item : args) argv.push_back(item.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* child = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
  EXPECT_NE(child, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  return child;
}

// Blocks until a whole line or the end of the stream. The end is returned as `<end>`, which keeps
// it apart from an empty line.
std::string read_line(GDataInputStream* in) {
  gsize length = 0;
  gchar* line = g_data_input_stream_read_line_utf8(in, &length, nullptr, nullptr);
  std::string text = line ? line : "<end>";
  g_free(line);
  return text;
}

TEST(Launch, ASecondLaunchHandsOverItsArgumentsAndExitsZeroWithoutAWindow) {
  // The process id makes the instance name unique, so test runs side by side do not hand over to
  // each other's probes.
  std::string id = "org.telvo.Probe" + std::to_string(getpid());
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE);
  g_subprocess_launcher_setenv(launcher, "TELVO_PROBE_ID", id.c_str(), TRUE);
  GSubprocess* first = spawn(launcher, {probe()});
  ASSERT_NE(first, nullptr);
  GDataInputStream* first_out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(first));
  // The first probe must be up before the second starts, or the second could become the primary
  // instance itself.
  ASSERT_EQ(read_line(first_out), "ready");

  // Changes the directory only for later launches. The first probe keeps its own, so `/tmp` in its
  // report must have come from the second.
  g_subprocess_launcher_set_cwd(launcher, "/tmp");
  GSubprocess* second = spawn(launcher, {probe(), "telvo-remote://host#Code", "two words"});
  ASSERT_NE(second, nullptr);
  GDataInputStream* second_out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(second));
  ASSERT_TRUE(g_subprocess_wait(second, nullptr, nullptr));
  EXPECT_TRUE(g_subprocess_get_if_exited(second));
  EXPECT_EQ(g_subprocess_get_exit_status(second), 0);
  EXPECT_EQ(read_line(second_out), "<end>") << "the second launch never got to its set-up step";

  // The report is the word `second`, the directory and then each argument followed by the
  // separator 0x1f, so the space in `two words` does not split it. A hex escape takes in every hex
  // digit that follows: an argument starting with a to f or a digit would need its literal split.
  EXPECT_EQ(read_line(first_out), std::string("second|/tmp|") + probe() + "\x1ftelvo-remote://host#Code\x1ftwo words\x1f");
  // The first probe ends by itself after its report; if it stayed open, this wait would block.
  ASSERT_TRUE(g_subprocess_wait(first, nullptr, nullptr));
  EXPECT_EQ(g_subprocess_get_exit_status(first), 0);

  g_object_unref(second_out);
  g_object_unref(first_out);
  g_object_unref(second);
  g_object_unref(first);
  g_object_unref(launcher);
}

TEST(Launch, StopsWithTheToolkitErrorWithoutADisplay) {
  GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDERR_PIPE);
  // These changes apply to the child's environment only. Forcing the X11 backend while `DISPLAY`
  // is unset leaves GTK no display to open.
  g_subprocess_launcher_unsetenv(launcher, "DISPLAY");
  g_subprocess_launcher_unsetenv(launcher, "WAYLAND_DISPLAY");
  g_subprocess_launcher_setenv(launcher, "GDK_BACKEND", "x11", TRUE);
  GSubprocess* child = spawn(launcher, {probe()});
  ASSERT_NE(child, nullptr);
  GDataInputStream* err = g_data_input_stream_new(g_subprocess_get_stderr_pipe(child));
  std::string all;
  // Reads to the end of the stream before waiting, so a child with a lot to say cannot block on a
  // full pipe while the test waits for it to exit.
  for (std::string line = read_line(err); line != "<end>"; line = read_line(err)) all += line + "\n";
  ASSERT_TRUE(g_subprocess_wait(child, nullptr, nullptr));
  // The child dies from a signal and does not exit normally, so the signal is checked and not an
  // exit status.
  EXPECT_TRUE(g_subprocess_get_if_signaled(child));
  EXPECT_EQ(g_subprocess_get_term_sig(child), SIGABRT);
  EXPECT_NE(all.find("Failed to initialize gtk backend!: "), std::string::npos) << all;
  g_object_unref(err);
  g_object_unref(child);
  g_object_unref(launcher);
}

TEST(Launch, RunEndsWithStatusZeroWhenTheMainWindowCloses) {
  telvo::desktop::testing::TestApp test_app;
  ASSERT_TRUE(test_app.wait_for_loads("main", 1));
  test_app.app().with_webview("main", [](WebKitWebView* view) {
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The delay lets `run()` enter its loop first, so the window closes while it is running. The
    // callback removes its own source, so the window is destroyed only once.
    g_timeout_add(50, [](gpointer data) -> gboolean {
      gtk_widget_destroy(GTK_WIDGET(data));
      return G_SOURCE_REMOVE;
    }, window);
  });
  EXPECT_EQ(test_app.app().run(), 0);
  EXPECT_TRUE(test_app.app().finished());
  EXPECT_FALSE(test_app.app().has_window("main"));
}

}  // namespace
