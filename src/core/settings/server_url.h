// The parts of an absolute URL that the settings check looks at, parsed by the URL
// standard's rules for the schemes the host can meet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.h"

namespace quellora {

struct Ipv4Address {
  std::uint32_t value = 0;
  bool operator==(const Ipv4Address&) const = default;
};
struct Ipv6Address {
  std::array<std::uint16_t, 8> pieces{};
  bool operator==(const Ipv6Address&) const = default;
};
// A domain in its ASCII (lower-case, punycode) form, or an opaque host of another scheme.
struct DomainHost {
  std::string name;
  bool operator==(const DomainHost&) const = default;
};
using UrlHost = std::variant<std::monostate, DomainHost, Ipv4Address, Ipv6Address>;

struct ParsedUrl {
  std::string scheme;  // lower case
  bool has_username = false;
  bool has_password = false;
  UrlHost host;                       // monostate when the URL has none
  std::optional<std::uint16_t> port;  // as written (a default port is kept)
  // The serialised path of a special URL other than file: ("/" for an empty one), with dot
  // segments, percent-encoded ones too, resolved and "\\" read as "/". Empty for other schemes.
  std::string path;
  bool has_query = false;
  bool has_fragment = false;
};

// Parses `input` as an absolute URL with no base. None when the URL standard fails it.
std::optional<ParsedUrl> parse_absolute_url(std::string_view input);

// "localhost" (any case), 127.x.y.z, or ::1.
bool is_loopback_host(const UrlHost& host);

// The settings rules for a service origin, first failure wins: "quellora:server_url_invalid",
// "quellora:server_https_required" (https, or http to a loopback host),
// "quellora:server_credentials_forbidden", "quellora:server_components_forbidden".
// White space around the text is ignored.
Status check_server_url(std::string_view url);

}  // namespace quellora
