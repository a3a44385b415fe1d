#include "platform/linux/system_power_registry.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/bus_connect.h"

namespace quellora {
namespace {

constexpr const char* kSystemSleepType = "PreventUserIdleSystemSleep";
constexpr const char* kDisplaySleepType = "PreventUserIdleDisplaySleep";
constexpr const char* kInhibitorWho = "Quellora";

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";

// What a look at a held inhibitor found.
enum class Probe { alive, gone, unreadable };

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

// The service is not there (any more): nobody owns its name, or the bus itself is gone.
bool means_gone(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

// One private connection to a message bus, opened on demand. Private, so that a bus that goes
// away never ends the process (the shared connections of GIO exit on close).
class BusConnection {
 public:
  BusConnection(GBusType type, int limit_ms) : type_(type), limit_(limit_ms) {}
  ~BusConnection() {
    if (connection_ != nullptr) g_object_unref(connection_);
  }

  // While a budget is set, every wait on this bus (connecting, the greeting and the calls) ends
  // when it runs out, counted from the first of them.
  void set_budget(std::optional<std::chrono::milliseconds> budget) {
    budget_ = budget;
    deadline_.reset();
  }

  // A call within the time left; without a reply, the error says why (a bus that cannot be
  // reached counts as closed). `fds`, when given, receives the descriptors of the reply.
  VariantPtr call(const char* name, const char* path, const char* interface, const char* method,
                  GVariant* args, const GVariantType* reply_type, ErrorPtr& error,
                  GUnixFDList** fds = nullptr) {
    error.reset();
    GDBusConnection* bus = get();
    std::optional<std::chrono::milliseconds> left = bus ? patience() : std::nullopt;
    if (bus == nullptr || !left) {
      if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
      error.reset(bus == nullptr
                      ? g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "no bus")
                      : g_error_new_literal(G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "no time left"));
      return nullptr;
    }
    GError* raw = nullptr;
    const int timeout = static_cast<int>(left->count());
    GVariant* reply =
        fds != nullptr
            ? g_dbus_connection_call_with_unix_fd_list_sync(
                  bus, name, path, interface, method, args, reply_type, G_DBUS_CALL_FLAGS_NONE,
                  timeout, nullptr, fds, nullptr, &raw)
            : g_dbus_connection_call_sync(bus, name, path, interface, method, args, reply_type,
                                          G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, &raw);
    error.reset(raw);
    return VariantPtr(reply);
  }

 private:
  GDBusConnection* get() {
    if (connection_ != nullptr && !g_dbus_connection_is_closed(connection_)) return connection_;
    if (connection_ != nullptr) g_object_unref(connection_);
    connection_ = nullptr;
    // A bus that does not let us in is given no longer than a call is.
    if (std::optional<std::chrono::milliseconds> left = patience())
      connection_ = connect_to_bus(type_, *left);
    return connection_;
  }

  // How long the next wait may take: the call limit, or less when a budget runs out sooner;
  // none once it has run out.
  std::optional<std::chrono::milliseconds> patience() {
    if (!budget_) return limit_;
    const auto now = std::chrono::steady_clock::now();
    if (!deadline_) deadline_ = now + *budget_;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - now);
    if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
    return std::min(left, limit_);
  }

  GBusType type_;
  std::chrono::milliseconds limit_;
  std::optional<std::chrono::milliseconds> budget_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  GDBusConnection* connection_ = nullptr;
};

struct Inhibitor {
  std::string type;
  std::string name;
  std::int64_t level = kAssertionLevelOn;
  int fd = -1;               // system slot: the logind descriptor
  std::uint32_t cookie = 0;  // display slot: the screen-saver cookie
  std::string owner;         // display slot: the screen saver's unique name when inhibited
};

class SystemPowerRegistry : public PowerAssertionRegistry {
 public:
  explicit SystemPowerRegistry(SystemPowerOptions options) : options_(std::move(options)) {}
  ~SystemPowerRegistry() override {
    for (auto& [id, inhibitor] : inhibitors_)
      if (inhibitor.fd >= 0) ::close(inhibitor.fd);
  }

  std::optional<PowerAssertionId> create(std::string_view type, std::string_view name) override {
    std::lock_guard<std::mutex> guard(mutex_);
    Inhibitor inhibitor;
    inhibitor.type = type;
    inhibitor.name = name;
    bool made = false;
    if (type == kSystemSleepType) made = inhibit_sleep(inhibitor);
    if (type == kDisplaySleepType) made = inhibit_screen_saver(inhibitor);
    if (!made) return std::nullopt;
    const PowerAssertionId id = next_id_++;
    inhibitors_.emplace(id, std::move(inhibitor));
    return id;
  }

  std::optional<PowerAssertionProperties> copy_properties(PowerAssertionId id) override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = inhibitors_.find(id);
    if (it == inhibitors_.end() || probe(it) != Probe::alive) return std::nullopt;
    return PowerAssertionProperties{it->second.type, it->second.name, it->second.level};
  }

  PowerReturn set_level(PowerAssertionId id, std::int64_t level) override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = inhibitors_.find(id);
    if (it == inhibitors_.end()) return PowerReturn::not_found;
    switch (probe(it)) {
      case Probe::alive:
        it->second.level = level;
        return PowerReturn::success;
      case Probe::gone:
        return PowerReturn::not_found;
      case Probe::unreadable:
        return PowerReturn::failed;
    }
    return PowerReturn::failed;
  }

  PowerReturn release(PowerAssertionId id) override {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = inhibitors_.find(id);
    if (it == inhibitors_.end()) return PowerReturn::not_found;
    Inhibitor& inhibitor = it->second;
    if (inhibitor.fd >= 0) {
      ::close(inhibitor.fd);  // logind ends the inhibitor when its last descriptor closes
      inhibitors_.erase(it);
      return PowerReturn::success;
    }
    ErrorPtr error =
        call_screen_saver("UnInhibit", g_variant_new("(u)", inhibitor.cookie), nullptr);
    if (error && !means_gone(error.get())) return PowerReturn::failed;
    inhibitors_.erase(it);
    // An inhibition whose screen saver went away ended with it.
    return error ? PowerReturn::not_found : PowerReturn::success;
  }

  std::optional<std::string> providing_power_source() override {
    return read_providing_power_source(options_.power_supply_folder);
  }

  void limit_waits(std::optional<std::chrono::milliseconds> per_service) override {
    std::lock_guard<std::mutex> guard(mutex_);
    system_bus_.set_budget(per_service);
    session_bus_.set_budget(per_service);
  }

 private:
  using Iterator = std::map<PowerAssertionId, Inhibitor>::iterator;

  // Looks whether the service still holds the inhibitor; forgets one that is gone, so that a
  // dead descriptor is not kept open.
  Probe probe(Iterator it) {
    Probe found = it->second.fd >= 0 ? probe_sleep(it->second) : probe_screen_saver(it->second);
    if (found == Probe::gone) {
      if (it->second.fd >= 0) ::close(it->second.fd);
      inhibitors_.erase(it);
    }
    return found;
  }

  bool inhibit_sleep(Inhibitor& inhibitor) {
    GUnixFDList* fds = nullptr;
    ErrorPtr error;
    VariantPtr reply = system_bus_.call(
        kLogindName, kLogindPath, kLogindManager, "Inhibit",
        g_variant_new("(ssss)", "sleep:idle", kInhibitorWho, inhibitor.name.c_str(), "block"),
        G_VARIANT_TYPE("(h)"), error, &fds);
    if (!reply || fds == nullptr) {
      if (fds != nullptr) g_object_unref(fds);
      return false;
    }
    gint32 index = -1;
    g_variant_get(reply.get(), "(h)", &index);
    inhibitor.fd = g_unix_fd_list_get(fds, index, nullptr);  // a duplicate that we own
    g_object_unref(fds);                                     // closes the list's own copies
    return inhibitor.fd >= 0;
  }

  Probe probe_sleep(const Inhibitor& inhibitor) {
    ErrorPtr error;
    VariantPtr reply = system_bus_.call(kLogindName, kLogindPath, kLogindManager, "ListInhibitors",
                                        nullptr, G_VARIANT_TYPE("(a(ssssuu))"), error);
    if (!reply) return means_gone(error.get()) ? Probe::gone : Probe::unreadable;
    GVariantIter* list = nullptr;
    g_variant_get(reply.get(), "(a(ssssuu))", &list);
    const char *what, *who, *why, *mode;
    guint32 uid = 0, pid = 0;
    bool listed = false;
    while (!listed &&
           g_variant_iter_next(list, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid)) {
      listed = std::string_view(what) == "sleep:idle" && std::string_view(who) == kInhibitorWho &&
               inhibitor.name == why && std::string_view(mode) == "block" &&
               pid == static_cast<guint32>(::getpid());
    }
    g_variant_iter_free(list);
    return listed ? Probe::alive : Probe::gone;
  }

  bool inhibit_screen_saver(Inhibitor& inhibitor) {
    VariantPtr reply;
    ErrorPtr error =
        call_screen_saver("Inhibit", g_variant_new("(ss)", kInhibitorWho, inhibitor.name.c_str()),
                          &reply, G_VARIANT_TYPE("(u)"));
    if (error || !reply) return false;
    g_variant_get(reply.get(), "(u)", &inhibitor.cookie);
    std::optional<std::string> owner = screen_saver_owner(nullptr);
    if (!owner) {
      // Without its owner a later removal could not be seen; give the inhibition back.
      (void)call_screen_saver("UnInhibit", g_variant_new("(u)", inhibitor.cookie), nullptr);
      return false;
    }
    inhibitor.owner = *owner;
    return true;
  }

  Probe probe_screen_saver(const Inhibitor& inhibitor) {
    bool gone = false;
    std::optional<std::string> owner = screen_saver_owner(&gone);
    if (!owner) return gone ? Probe::gone : Probe::unreadable;
    // Another owner means the screen saver was restarted and forgot the inhibition.
    return *owner == inhibitor.owner ? Probe::alive : Probe::gone;
  }

  // The unique name that owns the screen-saver name now.
  std::optional<std::string> screen_saver_owner(bool* gone) {
    ErrorPtr error;
    VariantPtr reply = session_bus_.call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
        g_variant_new("(s)", kScreenSaverName), G_VARIANT_TYPE("(s)"), error);
    if (!reply) {
      if (gone != nullptr) *gone = means_gone(error.get());
      return std::nullopt;
    }
    const char* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return std::string(owner);
  }

  ErrorPtr call_screen_saver(const char* method, GVariant* args, VariantPtr* reply,
                             const GVariantType* reply_type = nullptr) {
    ErrorPtr error;
    VariantPtr answer = session_bus_.call(kScreenSaverName, kScreenSaverPath, kScreenSaverName,
                                          method, args, reply_type, error);
    if (answer && reply != nullptr) *reply = std::move(answer);
    return error;
  }

  SystemPowerOptions options_;
  std::mutex mutex_;
  BusConnection system_bus_{G_BUS_TYPE_SYSTEM, options_.call_timeout_ms};
  BusConnection session_bus_{G_BUS_TYPE_SESSION, options_.call_timeout_ms};
  std::map<PowerAssertionId, Inhibitor> inhibitors_;
  PowerAssertionId next_id_ = 1;
};

}  // namespace

std::shared_ptr<PowerAssertionRegistry> make_system_power_registry(SystemPowerOptions options) {
  return std::make_shared<SystemPowerRegistry>(std::move(options));
}

}  // namespace quellora
