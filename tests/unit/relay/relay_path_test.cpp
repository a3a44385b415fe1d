/*
 * Checks how compose_relay_path builds one colon-separated PATH from agent binaries, extra folders
 * and an optional host PATH. Each row gives these three inputs in that order along with the exact
 * string expected, so order and spelling both count.
 */
#include "relay/relay_path.h"

#include <gtest/gtest.h>

namespace quellora {
namespace {

TEST(RelayPath, KeepsGatheringOrderDropsRepeatsAndUnsafeEntries) {
  struct Case {
    const char* name;
    RelayPathInputs inputs;
    // In the first row the binary gives its folder /opt/tools/bin, then come the extra folder,
    // /usr/sbin and /sbin, and last the host's entries. When a gathered folder contains a colon,
    // only the host's usable entries remain, without /usr/sbin and /sbin.
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"agents first, then the fixed folders, then the host's own order",
       {{"/opt/tools/bin/codex", "", ""}, {"/home/u/.local/bin"}, "/usr/bin:/bin"},
       "/opt/tools/bin:/home/u/.local/bin:/usr/sbin:/sbin:/usr/bin:/bin"},
      {"the same folder written differently is one entry, the first spelling stays",
       {{}, {"/usr/local/bin/"}, "/usr//local/bin:/usr/local/./bin:/usr/local/bin"},
       "/usr/local/bin/:/usr/sbin:/sbin"},
      {"empty and relative entries never reach the Relay",
       {{"codex"}, {"", "bin"}, ":.:./x:/bin::"},
       "/usr/sbin:/sbin:/bin"},
      {"no host PATH", {{}, {}, std::nullopt}, "/usr/sbin:/sbin"},
      {"a folder with a colon falls back to the host's entries",
       {{}, {"/home/a:b/bin"}, "/opt/x::rel:/usr/bin"},
       "/opt/x:/usr/bin"},
      {"a colon and no host PATH gives the fixed list",
       {{"/srv/a:b/codex"}, {}, std::nullopt},
       kFallbackRelayPath},
      {"bytes that are not UTF-8 are replaced",
       {{}, {"/opt/\xFF"}, "/bin"},
       "/opt/\xEF\xBF\xBD:/usr/sbin:/sbin:/bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_relay_path(c.inputs), c.expected) << c.name;
}

}  // namespace
}  // namespace quellora
