// The Linux power assertions through the keep-awake state machine, against stand-in logind
// and screen-saver services on private buses: the logind descriptor stays open exactly while
// keep-awake is active, without any service the status reports the error, and under the
// start-up limit no bus or service that never answers holds an apply for longer.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "integration/keep_awake/silent_bus.h"
#include "platform/linux/system_power_registry.h"
#include "process/child_process.h"
#include "shell/keep_awake/keep_awake.h"
#include "support/temp_dir.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const char* const kSystemName = "Quellora: keep computer awake";
const char* const kDisplayName = "Quellora: prevent automatic screen lock";

// The stand-in services with their two buses; the environment points at them while it lives.
class Standin {
 public:
  explicit Standin(std::vector<std::string> args = {}) {
    SpawnOptions options;
    options.program = QUELLORA_SYSTEM_PYTHON;
    options.args = {QUELLORA_POWER_STANDIN};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = {"PATH=/usr/bin:/bin", "HOME=" + home_.path().string()};
    options.inherit_stderr = true;
    auto spawned = ChildProcess::spawn(options);
    if (!spawned.ok()) throw std::runtime_error(spawned.error_text());
    child_ = spawned.value();
    OutputEvent line = child_->next_event();
    if (line.kind != OutputEvent::Kind::stdout_line)
      throw std::runtime_error("the stand-in did not start");
    const json addresses = json::parse(line.bytes);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", addresses["system"].get<std::string>().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", addresses["session"].get<std::string>().c_str(), 1);
    session_address_ = addresses["session"].get<std::string>();
  }
  ~Standin() {
    child_->close_stdin();
    if (!child_->wait_exit(30s)) (void)child_->send_signal(SIGKILL);
  }

  void forget_inhibitors() {
    if (GVariant* reply = call("ForgetInhibitors", nullptr)) g_variant_unref(reply);
  }

  // What the services hold: logind inhibitors by reason, closed ones, screen-saver reasons.
  json state() {
    GVariant* reply = call("State", G_VARIANT_TYPE("(s)"));
    json out;
    if (reply != nullptr) {
      const char* text = nullptr;
      g_variant_get(reply, "(&s)", &text);
      out = json::parse(text);
      g_variant_unref(reply);
    }
    return out;
  }

 private:
  GVariant* call(const char* method, const GVariantType* reply_type) {
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        session_address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus == nullptr) return nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.quellora.PowerStandin", "/org/quellora/PowerStandin", "org.quellora.PowerStandin",
        method, nullptr, reply_type, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    g_object_unref(bus);
    return reply;
  }

  testing::TempDir home_;
  std::shared_ptr<ChildProcess> child_;
  std::string session_address_;
};

json list(std::initializer_list<const char*> names) {
  json out = json::array();
  for (const char* n : names) out.push_back(n);
  return out;
}

TEST(SystemPower, InhibitorsAreHeldWhileActiveAndClosedWhenOffAndAtExit) {
  Standin standin;
  auto registry = make_system_power_registry({"/nonexistent-power-supply", 10000});
  KeepAwakeRecord record;
  record.mode = KeepAwakeMode::always;
  record.prevent_lock = true;
  apply_keep_awake(record, *registry);
  KeepAwakeStatus s = keep_awake_status_bits(record);
  EXPECT_TRUE(s.active);
  EXPECT_TRUE(s.lock_prevention_active);
  EXPECT_FALSE(s.error);
  json state = standin.state();
  EXPECT_EQ(state["held"], list({kSystemName}));
  EXPECT_EQ(state["screensaver"], list({kDisplayName}));

  // Passes while nothing changes confirm the same inhibitors and take no new ones.
  for (int i = 0; i < 3; ++i) apply_keep_awake(record, *registry);
  state = standin.state();
  EXPECT_EQ(state["held"], list({kSystemName}));
  EXPECT_EQ(state["closed"], json::array());

  // logind forgets the inhibitor (as after a restart): the next pass takes a new one.
  standin.forget_inhibitors();
  apply_keep_awake(record, *registry);
  EXPECT_TRUE(keep_awake_status_bits(record).active);
  EXPECT_EQ(standin.state()["held"], list({kSystemName}));

  record.mode = KeepAwakeMode::off;
  apply_keep_awake(record, *registry);
  state = standin.state();
  EXPECT_EQ(state["held"], json::array());
  EXPECT_EQ(state["closed"], list({kSystemName}));
  EXPECT_EQ(state["screensaver"], json::array());
  EXPECT_FALSE(keep_awake_status_bits(record).error);

  // On again, then the exit.
  record.mode = KeepAwakeMode::ac_power;  // no power supply listed: mains
  apply_keep_awake(record, *registry);
  EXPECT_TRUE(keep_awake_status_bits(record).active);
  KeepAwake keep_awake;
  keep_awake.locked = std::make_shared<KeepAwakeLocked>(record, registry);
  shutdown_keep_awake(keep_awake);
  state = standin.state();
  EXPECT_EQ(state["held"], json::array());
  EXPECT_EQ(state["closed"], list({kSystemName, kSystemName}));
  EXPECT_EQ(state["screensaver"], json::array());
}

TEST(SystemPower, WithoutServicesTheStatusShowsTheErrorAndNothingIsHeld) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool system_held, display_held;
  };
  const Case cases[] = {
      {"no logind", {"--no-logind"}, false, true},
      {"no screen saver", {"--no-screensaver"}, true, false},
      {"no services at all", {"--no-logind", "--no-screensaver"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Standin standin(c.args);
    auto registry = make_system_power_registry({"/nonexistent-power-supply", 10000});
    KeepAwakeRecord record;
    record.mode = KeepAwakeMode::always;
    record.prevent_lock = true;
    apply_keep_awake(record, *registry);
    apply_keep_awake(record, *registry);
    const KeepAwakeStatus s = keep_awake_status_bits(record);
    EXPECT_TRUE(s.error);
    EXPECT_EQ(s.active, c.system_held);
    EXPECT_FALSE(s.lock_prevention_active);
    EXPECT_EQ(record.system_sleep.state != AssertionState::none, c.system_held);
    EXPECT_EQ(record.display_sleep.state != AssertionState::none, c.display_held);
    shutdown_keep_awake(*[&] {
      auto k = std::make_shared<KeepAwake>();
      k->locked = std::make_shared<KeepAwakeLocked>(record, registry);
      return k;
    }());
  }
  // No bus at all.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session_bus_socket", 1);
  auto registry = make_system_power_registry({"/nonexistent-power-supply", 2000});
  KeepAwakeRecord record;
  record.mode = KeepAwakeMode::always;
  record.prevent_lock = true;
  apply_keep_awake(record, *registry);
  EXPECT_TRUE(keep_awake_status_bits(record).error);
  EXPECT_FALSE(keep_awake_status_bits(record).active);
}

// A bus that takes the connection and never answers (a stopped bus daemon): the registry gives
// up on it within its time limit instead of waiting for ever, on either bus.
TEST(SystemPower, ABusThatNeverAnswersHoldsUpNoAssertion) {
  struct Case {
    const char* name;
    const char* stuck_variable;  // the bus that never answers; the other one is missing
    const char* missing_variable;
  };
  const Case cases[] = {
      {"system bus", "DBUS_SYSTEM_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS"},
      {"session bus", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const std::string path = (dir.path() / "bus").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);  // connections wait in the backlog, never accepted
    setenv(c.stuck_variable, ("unix:path=" + path).c_str(), 1);
    setenv(c.missing_variable, "unix:path=/nonexistent/bus_socket", 1);

    auto registry = make_system_power_registry({"/nonexistent-power-supply", 300});
    auto record = std::make_shared<KeepAwakeRecord>();
    record->mode = KeepAwakeMode::always;
    record->prevent_lock = true;
    // On a thread of its own, so that a registry that waits for ever fails the test rather
    // than holding up the program.
    auto applied = std::make_shared<std::promise<void>>();
    std::future<void> done = applied->get_future();
    std::thread([registry, record, applied] {
      apply_keep_awake(*record, *registry);
      applied->set_value();
    }).detach();
    ASSERT_EQ(done.wait_for(120s), std::future_status::ready) << "the registry still waits";
    EXPECT_TRUE(keep_awake_status_bits(*record).error);
    EXPECT_FALSE(keep_awake_status_bits(*record).active);
    ::close(listener);
  }
}

// Every wait on one bus together, from the connect to the call, ends with the start-up limit
// (1 s here), whatever the calls' own limit (60 s here): a bus that never lets us in, one that
// never answers our Hello, and a logind that never answers on a working bus.
TEST(SystemPower, TheStartUpLimitBoundsAllWaitsOnABus) {
  struct Case {
    const char* name;
    const char* silent_bus;  // the mode of a silent system bus, or null
    bool silent_logind;      // a working bus whose logind never answers Inhibit
    bool prevent_lock;       // the display slot too (its session bus silent or missing)
  };
  const Case cases[] = {
      {"system bus lets nobody in", "handshake", false, false},
      {"system bus never answers Hello", "hello", false, false},
      {"logind never answers", nullptr, true, false},
      {"session bus never answers Hello", "hello", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Standin> standin;
    std::unique_ptr<testing::SilentBus> silent;
    if (c.silent_logind)
      standin = std::make_unique<Standin>(
          std::vector<std::string>{"--silent-logind", "--no-screensaver"});
    if (c.silent_bus != nullptr) {
      silent = std::make_unique<testing::SilentBus>(c.silent_bus);
      // The silent bus plays the bus of the slot under test; the other bus is missing.
      setenv(c.prevent_lock ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS",
             silent->address().c_str(), 1);
      setenv(c.prevent_lock ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS",
             "unix:path=/nonexistent/bus_socket", 1);
    }
    auto registry = make_system_power_registry({"/nonexistent-power-supply", 60000});
    auto record = std::make_shared<KeepAwakeRecord>();
    record->mode = KeepAwakeMode::always;
    record->prevent_lock = c.prevent_lock;
    auto applied = std::make_shared<std::promise<void>>();
    std::future<void> done = applied->get_future();
    std::thread([registry, record, applied] {
      registry->limit_waits(1s);
      apply_keep_awake(*record, *registry);
      registry->limit_waits(std::nullopt);
      applied->set_value();
    }).detach();
    // Far beyond the limit, far within what the calls' own limit or GIO's 25 s for an answer
    // to Hello would take.
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << "the apply still waits";
    const KeepAwakeStatus s = keep_awake_status_bits(*record);
    EXPECT_TRUE(s.error);
    EXPECT_FALSE(s.active);
    EXPECT_FALSE(s.lock_prevention_active);
  }
}

TEST(PowerSupply, TheProvidingSourceFromTheSupplyFolder) {
  struct Supply {
    const char* name;
    const char* type;
    const char* online;  // null: no such file
  };
  struct Case {
    const char* name;
    std::vector<Supply> supplies;
    const char* expected;
  };
  const Case cases[] = {
      {"no supplies: a desktop", {}, "AC Power"},
      {"battery only", {{"BAT0", "Battery", nullptr}}, "Battery Power"},
      {"battery and mains offline",
       {{"BAT0", "Battery", nullptr}, {"AC", "Mains", "0"}},
       "Battery Power"},
      {"battery and mains online",
       {{"BAT0", "Battery", nullptr}, {"AC", "Mains", "1"}},
       "AC Power"},
      {"usb-c power online", {{"BAT0", "Battery", nullptr}, {"ucsi", "USB_C", "1"}}, "AC Power"},
      {"usb power delivery online",
       {{"BAT1", "Battery", nullptr}, {"pd", "USB_PD", "1\n"}},
       "AC Power"},
      {"a mouse battery is no mains",
       {{"hid", "Battery", nullptr}, {"u", "UPS", "1"}},
       "Battery Power"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    for (const Supply& s : c.supplies) {
      std::filesystem::create_directories(dir.path() / s.name);
      std::ofstream(dir.path() / s.name / "type") << s.type << "\n";
      if (s.online) std::ofstream(dir.path() / s.name / "online") << s.online;
    }
    EXPECT_EQ(read_providing_power_source(dir.path()), c.expected);
  }
  EXPECT_EQ(read_providing_power_source("/nonexistent-power-supply"), "AC Power");
}

}  // namespace
}  // namespace quellora
