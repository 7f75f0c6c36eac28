// The dialog facility: the picker the page opens through "plugin:dialog|open".
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "common/json_value.h"
#include "lib/invocation.h"

namespace nimbra {

// Shows a native file or folder chooser, modal over `parent`, for the page's `options` object
// ("directory", "multiple", "title", "defaultPath"). Answers the chosen path (a list of paths
// with "multiple") or null for anything but an accepted choice. Main thread only.
void open_file_dialog(GtkWindow* parent, const JsonValue& options,
                      std::shared_ptr<Responder> responder);

}  // namespace nimbra
