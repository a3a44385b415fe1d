// What the shared state's operations need of the host around them: events to the page, tray
// refreshes, the login item and the host's folders. The application handle provides it.
#pragma once

#include "core/host_folders.h"
#include "core/login_item.h"
#include "core/page_events.h"
#include "core/state/tray_refresher.h"

namespace quellora {

class StateSink : public virtual PageEvents,
                  public virtual TrayRefresher,
                  public virtual HostFolders,
                  public virtual LoginItem {};

}  // namespace quellora
