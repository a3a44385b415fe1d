// How WebKit's web process paints the page.
#pragma once

namespace quellora::gtk {

// Has the web process paint the page's layers on the CPU unless the user's environment says
// otherwise. Call before the first web view is made and before other threads start: the web
// process inherits the host's environment when it is spawned.
void prefer_cpu_page_painting();

}  // namespace quellora::gtk
