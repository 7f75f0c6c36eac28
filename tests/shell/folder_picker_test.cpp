// The folder picker the page opens: a modal folder chooser over the launcher's window, starting
// in the given folder; the chosen folder or null comes back to the page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <list>
#include <vector>

#include "common/json_writer.h"
#include "shell/page_harness.h"
#include "support/temp_dir.h"

namespace nimbra::test {
namespace {

// What the tick reads from each visible file chooser dialog the first time it finds it; the
// assertions after the run check these values.
struct SeenDialog {
  std::string title;
  bool modal = false;
  std::string transient_for;  // the title of the window it belongs to
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  bool multiple = true;
  std::string start_folder;
};

TEST(FolderPicker, AnswersTheChosenFolderOrNull) {
  TempDir root;
  Path start = root / "start here";
  Path chosen = root / "chosen \"ü\"";
  make_dirs(start);
  make_dirs(chosen);

  // Each dialog is answered over several ticks: the chooser loads folders asynchronously.
  struct Driving {
    // Cleared to null by a weak pointer once the dialog is destroyed, so later ticks skip it.
    GtkWidget* dialog;
    size_t seen_index;
    // 0: not yet moved; 1: the chosen folder has been set and the tick waits for the chooser to
    // report it; -1: answered, never touched again.
    int step;
  };
  std::vector<SeenDialog> seen;
  std::list<Driving> driving;  // stable addresses: each holds a weak pointer to its dialog
  // Empty while the chooser has no current folder yet; the returned string is freed here.
  auto current_folder = [](GtkFileChooser* chooser) {
    std::string out;
    if (char* folder = gtk_file_chooser_get_current_folder(chooser)) {
      out = folder;
      g_free(folder);
    }
    return out;
  };
  PageRun run;
  // Runs on every main-loop tick: first records any new visible chooser, then advances each one it
  // drives.
  run.tick = [&] {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
      GtkWidget* widget = GTK_WIDGET(l->data);
      if (!GTK_IS_FILE_CHOOSER_DIALOG(widget) || !gtk_widget_get_visible(widget)) continue;
      bool known = false;
      for (const Driving& d : driving) known = known || d.dialog == widget;
      if (known) continue;
      GtkWindow* dialog = GTK_WINDOW(widget);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(widget);
      SeenDialog s;
      s.title = gtk_window_get_title(dialog);
      s.modal = gtk_window_get_modal(dialog);
      if (GtkWindow* parent = gtk_window_get_transient_for(dialog))
        s.transient_for = gtk_window_get_title(parent);
      s.action = gtk_file_chooser_get_action(chooser);
      s.multiple = gtk_file_chooser_get_select_multiple(chooser);
      s.start_folder = current_folder(chooser);
      seen.push_back(s);
      driving.push_back({widget, seen.size() - 1, 0});
      // Must point into the list node, not a copy, so the weak pointer clears the field that the
      // loop below reads.
      g_object_add_weak_pointer(G_OBJECT(widget),
                                reinterpret_cast<gpointer*>(&driving.back().dialog));
    }
    g_list_free(toplevels);
    for (Driving& d : driving) {
      if (d.step < 0 || d.dialog == nullptr) continue;
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(d.dialog);
      SeenDialog& s = seen[d.seen_index];
      // The folder may still be loading when the dialog is first seen, so it is read again on
      // later ticks, and nothing is answered until it is known.
      if (s.start_folder.empty()) s.start_folder = current_folder(chooser);
      if (s.start_folder.empty()) continue;
      // Cancelling makes the page's first pick answer null.
      if (s.title == "Cancel me") {
        d.step = -1;
        gtk_dialog_response(GTK_DIALOG(d.dialog), GTK_RESPONSE_CANCEL);
      } else if (d.step == 0) {
        d.step = 1;
        gtk_file_chooser_set_current_folder(chooser, chosen.c_str());
      } else if (current_folder(chooser) == chosen.bytes()) {
        d.step = -1;
        gtk_dialog_response(GTK_DIALOG(d.dialog), GTK_RESPONSE_ACCEPT);
      }
    }
  };
  // Two picks with the same options, then a call with no options, which must be rejected without
  // opening a dialog.
  run.files = page_running(
      "const pick = (title) => core.invoke('plugin:dialog|open', { options: Object.freeze({\n"
      "  directory: true, multiple: false, defaultPath: " +
      json_quote(start.bytes()) +
      ", title }) });\n"
      "let noOptions;\n"
      "try { await core.invoke('plugin:dialog|open', {}); } catch (e) { noOptions = e; }\n"
      "return { cancelled: await pick('Cancel me'), chosen: await pick('Choose me'), noOptions };");

  PageResult result = run_page(run);
  // Dialogs still alive after the run keep a weak pointer into `driving`, which is destroyed when
  // the test ends; removing it avoids a write into freed memory.
  for (Driving& d : driving) {
    if (d.dialog)
      g_object_remove_weak_pointer(G_OBJECT(d.dialog), reinterpret_cast<gpointer*>(&d.dialog));
  }

  EXPECT_EQ(result.report,
            "{\"value\":{\"cancelled\":null,\"chosen\":" + json_quote(chosen.bytes()) +
                ",\"noOptions\":\"command plugin:dialog|open missing required key "
                "options\"}}");
  // Two dialogs: the call without options opened none.
  ASSERT_EQ(seen.size(), 2u);
  for (const SeenDialog& s : seen) {
    EXPECT_TRUE(s.modal) << s.title;
    EXPECT_EQ(s.transient_for, "shell test") << s.title;
    EXPECT_EQ(s.action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER) << s.title;
    EXPECT_FALSE(s.multiple) << s.title;
    EXPECT_EQ(s.start_folder, start.bytes()) << s.title;
  }
  EXPECT_EQ(seen[0].title, "Cancel me");
  EXPECT_EQ(seen[1].title, "Choose me");
}

}  // namespace
}  // namespace nimbra::test
