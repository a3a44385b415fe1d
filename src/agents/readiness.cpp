/*
 * Decides how usable one agent program is through a chain of tests that stops at the first
 * failure: find the program, run it with --version, pick the version out of its output, compare
 * that with the provider's minimum, and only then probe the sign-in. The record returned carries
 * the minimum in all cases, and the version once one has been read.
 */
#include "agents/readiness.h"

#include <charconv>
#include <cstdint>

#include "agents/agent_program.h"
#include "agents/search_path.h"
#include "agents/sign_in_probes.h"
#include "agents/timed_run.h"

namespace quellora::agents {
namespace {

bool is_u64(std::string_view piece) {
  if (piece.empty()) return false;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // The number must fill the whole piece and fit in 64 bits; an overlong row of digits is refused
  // here rather than cut short.
  return ec == std::errc() && end == piece.data() + piece.size();
}

bool signed_in(AgentProvider provider, const std::string& executable) {
  switch (provider) {
    case AgentProvider::codex:
      return exit_succeeded(run_with_timeout(executable, {"login", "status"}));
    case AgentProvider::kimi:
      return kimi_signed_in();
    case AgentProvider::claude:
      return claude_signed_in(executable);
    case AgentProvider::mcode:
      return mcode_acp_ready(executable);
    // These two have no sign-in probe, so passing the version test is enough to make them ready.
    case AgentProvider::opencode:
    case AgentProvider::zcode:
      return true;
  }
  return false;
}

}  // namespace

std::string_view minimum_version(AgentProvider provider) {
  switch (provider) {
    case AgentProvider::codex:
      return "0.143.0";
    case AgentProvider::kimi:
      return "0.38.0";
    case AgentProvider::claude:
      return "2.1.177";
    case AgentProvider::opencode:
      return "1.18.29";
    case AgentProvider::zcode:
      return "0.16.5";
    case AgentProvider::mcode:
      return "0.5.5";
  }
  return "";
}

AgentAvailability new_agent_availability(AgentProvider provider, AgentReadiness status,
                                         std::optional<std::string> version,
                                         std::string_view minimum) {
  return AgentAvailability{provider, status, std::move(version), std::string(minimum)};
}

std::optional<std::string> find_version(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto in_run = [&](std::size_t k) {
      return (text[k] >= '0' && text[k] <= '9') || text[k] == '.';
    };
    if (!in_run(i)) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && in_run(end)) ++end;
    const std::string_view run = text.substr(i, end - i);
    // The scan moves past the whole run before judging it. A refused run such as ".1.2.3", whose
    // first piece is empty, is therefore skipped and not tried again from its second character.
    i = end;
    std::string_view pieces[3];
    std::size_t start = 0;
    int count = 0;
    for (; count < 3; ++count) {
      const std::size_t dot = run.find('.', start);
      pieces[count] =
          run.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      if (dot == std::string_view::npos) {
        ++count;
        break;
      }
      start = dot + 1;
    }
    if (count < 3 || !is_u64(pieces[0]) || !is_u64(pieces[1]) || !is_u64(pieces[2])) continue;
    return std::string(pieces[0]) + "." + std::string(pieces[1]) + "." + std::string(pieces[2]);
  }
  return std::nullopt;
}

std::string zcode_runtime_text(const std::string& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::size_t lead = 0;
    while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t' || line[lead] == '\v' ||
                                  line[lead] == '\f' || line[lead] == '\r'))
      ++lead;
    // Leading blanks are ignored for the match but stay in the returned line. The caller then
    // searches this line alone, so a version number on an earlier line cannot be taken for the
    // runtime's.
    if (line.substr(lead).starts_with("zcode-runtime ")) return std::string(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  return text;
}

AgentAvailability check_agent_availability(const RelayConfig& config, AgentProvider provider) {
  const std::string_view minimum = minimum_version(provider);
  auto executable = find_agent_program(config, provider);
  if (!executable)
    return new_agent_availability(provider, AgentReadiness::not_installed, std::nullopt, minimum);
  auto run = run_with_timeout(*executable, {"--version"});
  // This test has to come before the output is read, because *run is used below without another
  // check.
  if (!exit_succeeded(run))
    return new_agent_availability(provider, AgentReadiness::broken, std::nullopt, minimum);
  std::string text = combined_output_text(*run);
  if (provider == AgentProvider::zcode) text = zcode_runtime_text(text);
  auto version = find_version(text);
  if (!version)
    return new_agent_availability(provider, AgentReadiness::broken, std::nullopt, minimum);
  // The pieces compare as numbers: for codex, 0.9.0 is outdated against 0.143.0 because 9 is less
  // than 143. A version equal to the minimum passes.
  if (compare_versions(*version, minimum) == std::strong_ordering::less)
    return new_agent_availability(provider, AgentReadiness::outdated, version, minimum);
  const AgentReadiness status =
      signed_in(provider, *executable) ? AgentReadiness::ready : AgentReadiness::not_logged_in;
  return new_agent_availability(provider, status, version, minimum);
}

}  // namespace quellora::agents
