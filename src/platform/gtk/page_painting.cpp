#include "platform/gtk/page_painting.h"

#include <glib.h>

namespace quellora::gtk {

// WebKit paints composited layers with Skia through GL. Where that GL is Mesa's software
// renderer (no GPU, a remote or virtual display) its compiled shaders and caches held about
// 35 MiB more in the web process for this page than Skia's CPU painting, which looks the same.
// Compositing itself stays on, so the effects that need it (the dialogs' backdrop blur) stay.
void prefer_cpu_page_painting() {
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

}  // namespace quellora::gtk
