// The application handle: every role the host's logic may ask of the desktop around it, in
// one object. The GTK backend implements it for the real application; tests use fakes. Code
// that needs only one or two roles names those roles instead (core names only its own), so a
// caller and its fake carry no more than it uses.
#pragma once

#include "core/state/managed_states.h"
#include "core/state/state_sink.h"
#include "core/task_hand_over.h"
#include "platform/app_lifecycle.h"
#include "platform/desktop_services.h"
#include "platform/window_control.h"

namespace quellora {

// The roles are virtual bases, so a fake may be put together from one fake per role.
class AppHandle : public StateSink,
                  public virtual ManagedStates,
                  public virtual TaskHandOver,
                  public virtual WindowControl,
                  public virtual AppLifecycle,
                  public virtual DesktopServices {};

}  // namespace quellora
