/*
 * Opens a native GTK chooser set up from the page's options and answers the page once the player
 * responds. The responder and the "multiple" flag travel to the response handler in a heap
 * PendingDialog, which the signal's destroy notifier frees. The handler turns the choice into
 * JSON, resolves the responder and releases the dialog.
 */
#include "shell/dialogs.h"

#include <string>

#include "common/json_writer.h"
#include "common/path.h"

namespace nimbra {

namespace {

struct PendingDialog {
  std::shared_ptr<Responder> responder;
  bool multiple;
};

// The chosen files as the page expects them: one path text, or a list with "multiple".
std::string chosen_files_json(GtkFileChooser* chooser, bool multiple) {
  // GTK returns a new list of newly allocated strings, both freed below with g_slist_free_full.
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  JsonWriter w;
  if (multiple) w.begin_array();
  for (GSList* f = files; f; f = f->next) {
    w.string(Path(static_cast<const char*>(f->data)).display());
    // Without "multiple" only the first file is written, as a single JSON string rather than a
    // list.
    if (!multiple) break;
  }
  if (multiple) w.end_array();
  bool none = files == nullptr;
  g_slist_free_full(files, g_free);
  // No file chosen answers null for a single choice and [] with "multiple".
  return none && !multiple ? std::string("null") : w.take();
}

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  // Anything but an accepted choice is a cancel: the page gets null.
  std::string answer = "null";
  // Cancel, close or any other response code leaves the answer null.
  if (response == GTK_RESPONSE_ACCEPT)
    answer = chosen_files_json(GTK_FILE_CHOOSER(native), pending->multiple);
  pending->responder->resolve(std::move(answer));
  // Releases the reference that gtk_file_chooser_native_new returned in open_file_dialog.
  g_object_unref(native);
}

}  // namespace

void open_file_dialog(GtkWindow* parent, const JsonValue& options,
                      std::shared_ptr<Responder> responder) {
  auto flag = [&](const char* key) {
    const JsonValue* v = options.find(key);
    // Only a JSON true counts: a missing key, another type or false leaves the flag off.
    return v && v->kind() == JsonValue::Kind::Bool && v->as_bool();
  };
  auto text = [&](const char* key) -> const std::string* {
    const JsonValue* v = options.find(key);
    return v && v->is_string() ? &v->as_string() : nullptr;
  };
  bool directory = flag("directory");
  bool multiple = flag("multiple");
  const std::string* title = text("title");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title ? title->c_str() : nullptr, parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple);
  // defaultPath sets the starting folder, not a preselected file.
  if (const std::string* start = text("defaultPath"))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
  // The destroy notifier deletes the PendingDialog when the handler is disconnected, so each
  // call's heap data is freed with its connection.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(on_response),
      new PendingDialog{std::move(responder), multiple},
      +[](gpointer data, GClosure*) { delete static_cast<PendingDialog*>(data); },
      G_CONNECT_DEFAULT);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace nimbra
