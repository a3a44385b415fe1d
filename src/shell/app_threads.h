// The application's owner of its long-lived threads and of the tasks it starts for itself
// (OwnedThreads), kept with its managed objects so that it goes with the application.
#pragma once

#include <memory>

namespace quellora {

class ManagedStates;
class OwnedThreads;

// Made on first use; null for an application that manages nothing, which can therefore start
// no thread or task of its own.
std::shared_ptr<OwnedThreads> app_threads(ManagedStates& app);

}  // namespace quellora
