// GTK's CLIPBOARD selection: the target is checked first so a text-only clipboard answers an
// empty list without asking the owner for data it does not have.
#include <gtk/gtk.h>

#include "base/gobject_ptr.h"
#include "platform/clipboard/clipboard.h"

namespace velmora::clipboard {

std::expected<std::optional<std::string>, std::string> read_uri_list() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    return std::unexpected(std::string("no display"));
  }
  GtkClipboard* board = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (board == nullptr) {
    return std::unexpected(std::string("no clipboard"));
  }
  GdkAtom target = gdk_atom_intern_static_string("text/uri-list");
  if (!gtk_clipboard_wait_is_target_available(board, target)) {
    return std::optional<std::string>{};
  }
  std::unique_ptr<GtkSelectionData, base::FreeWith<gtk_selection_data_free>> data(
      gtk_clipboard_wait_for_contents(board, target));
  if (data == nullptr) {
    return std::optional<std::string>{};
  }
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data.get(), &length);
  std::string text;
  if (bytes != nullptr && length > 0) {
    text.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  }
  return std::optional<std::string>(std::move(text));
}

}  // namespace velmora::clipboard
