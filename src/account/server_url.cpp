#include "account/server_url.h"

#include <arpa/inet.h>

#include <optional>
#include <string>

#include "core/settings/server_url.h"

namespace quellora {
namespace {

std::string_view trim(std::string_view text) {
  const char* space = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The URL standard's host serialisation: a domain as parsed, IPv4 dotted, IPv6 compressed in
// brackets (inet_ntop writes the same compressed form for the addresses that matter here).
std::string host_text(const UrlHost& host) {
  if (const auto* domain = std::get_if<DomainHost>(&host)) return domain->name;
  if (const auto* v4 = std::get_if<Ipv4Address>(&host)) {
    const std::uint32_t v = v4->value;
    return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
           std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
  }
  const auto& pieces = std::get<Ipv6Address>(host).pieces;
  in6_addr address{};
  for (size_t i = 0; i < pieces.size(); ++i) {
    address.s6_addr[2 * i] = static_cast<std::uint8_t>(pieces[i] >> 8);
    address.s6_addr[2 * i + 1] = static_cast<std::uint8_t>(pieces[i] & 255);
  }
  char written[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &address, written, sizeof written);
  return "[" + std::string(written) + "]";
}

}  // namespace

Result<std::string> normalize_server_url(std::string_view input) {
  const std::string text(trim(input));
  const std::optional<ParsedUrl> url = parse_absolute_url(text);
  if (!url || std::holds_alternative<std::monostate>(url->host)) {
    return error_code("server_url_invalid");
  }
  // Scheme, credentials, query and fragment: the rules the settings check applies too.
  if (Status checked = check_server_url(text); !checked) return checked.error();
  // An origin carries no path of its own: "/" (or what resolves to it) only.
  if (url->path != "/") return error_code("server_components_forbidden");
  std::string origin = url->scheme + "://" + host_text(url->host);
  const std::uint16_t default_port = url->scheme == "https" ? 443 : 80;
  if (url->port && *url->port != default_port) origin += ":" + std::to_string(*url->port);
  return origin;
}

}  // namespace quellora
