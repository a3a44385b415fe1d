// A fake of what the shared state's operations need of the host: events, tray refreshes, the
// host's folders and the login item, each recorded by its role's fake.
#pragma once

#include "core/state/state_sink.h"
#include "support/fake_host_folders.h"
#include "support/fake_login_item.h"
#include "support/fake_page_events.h"
#include "support/fake_tray_refresher.h"

namespace quellora::testing {

class FakeStateSink : public StateSink,
                      public FakePageEvents,
                      public FakeTrayRefresher,
                      public FakeHostFolders,
                      public FakeLoginItem {};

}  // namespace quellora::testing
