// File choosers (GtkFileChooserNative, so the desktop portal is used where one runs) and message
// boxes, both shown without a nested main loop; the answer arrives in the "response" handler.
#include "platform/shell/detail/gtk_parts.h"

namespace velmora::shell::detail {

namespace {

struct FileDialogState {
  // The chooser is no widget: it lives by this reference until it is answered.
  base::GObjectPtr<GtkFileChooserNative> dialog;
  FileDialogDone done;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FileDialogState> state(static_cast<FileDialogState*>(data));
  std::optional<std::vector<std::string>> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    paths.emplace();
    base::GSListPtr files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
    for (GSList* f = files.get(); f != nullptr; f = f->next) {
      paths->push_back(base::take_string(static_cast<gchar*>(f->data)));
    }
  }
  state->dialog.reset();
  state->done(std::move(paths));
}

struct MessageState {
  MessageDone done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<MessageState> state(static_cast<MessageState*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  state->done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
}

}  // namespace

void show_file_chooser(GtkWindow* parent, const FileDialogOptions& options, FileDialogDone done) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = "_Open";
  switch (options.mode) {
  case FileDialogMode::open_file:
  case FileDialogMode::open_files:
    break;
  case FileDialogMode::save_file:
    action = GTK_FILE_CHOOSER_ACTION_SAVE;
    accept = "_Save";
    break;
  case FileDialogMode::pick_folder:
  case FileDialogMode::pick_folders:
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
    break;
  }
  auto state = std::make_unique<FileDialogState>();
  state->dialog.reset(gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), parent, action, accept, "_Cancel"));
  state->done = std::move(done);
  GtkFileChooserNative* dialog = state->dialog.get();
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.mode == FileDialogMode::open_files ||
                                                    options.mode == FileDialogMode::pick_folders);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  }
  if (!options.default_path.empty()) {
    std::filesystem::path p(options.default_path);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    } else if (p.has_parent_path()) {
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    }
  }
  for (const auto& filter : options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    for (const auto& ext : filter.extensions) {
      gtk_file_filter_add_pattern(f, ext == "*" ? "*" : ("*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, f);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), state.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void show_message_box(GtkWindow* parent, const MessageOptions& options, MessageDone done) {
  GtkMessageType type = options.kind == MessageKind::error     ? GTK_MESSAGE_ERROR
                        : options.kind == MessageKind::warning ? GTK_MESSAGE_WARNING
                                                               : GTK_MESSAGE_INFO;
  GtkButtonsType buttons = options.buttons == MessageButtons::yes_no      ? GTK_BUTTONS_YES_NO
                           : options.buttons == MessageButtons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                                                                          : GTK_BUTTONS_OK;
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, parent ? GTK_DIALOG_DESTROY_WITH_PARENT : GtkDialogFlags(0),
                             type, buttons, "%s", options.message.c_str());
  if (!options.title.empty()) {
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
  }
  gtk_window_set_modal(GTK_WINDOW(dialog), parent != nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response),
                   new MessageState{std::move(done)});
  gtk_widget_show(dialog);
}

}  // namespace velmora::shell::detail
