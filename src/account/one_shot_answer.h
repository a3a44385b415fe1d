// Reading what a one-shot Relay action printed: its whole standard output is one JSON value
// with nothing but white space (blank, tab, line feed, carriage return) around it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quellora {

// The members of the records at one depth (1: the outermost object's members) that may occur
// only once in their object; other names are ignored by the readers, repeated or not.
struct UniqueMembers {
  int depth = 1;
  std::vector<std::string_view> names;
};

// The value, or nothing when the text is not one JSON value, nests deeper than
// kMaxAnswerDepth or repeats a unique member.
std::optional<nlohmann::json> read_one_shot_answer(std::string_view output,
                                                   const std::vector<UniqueMembers>& unique);

// The one value of a one-member record: the member `name` of an object (which must not repeat
// it; other members are ignored), or the only element of an array. `deeper` lists the unique
// members of records inside that value.
std::optional<nlohmann::json> read_one_member_answer(std::string_view output, std::string_view name,
                                                     std::vector<UniqueMembers> deeper = {});

}  // namespace quellora
