// A short time limit for a test whose program must reach its hang before the limit ends it.
// The limit under test is meant to end a program that hangs, not one still starting up, which
// on a busy machine (a sanitizer build among other builds) can take longer than any short
// limit. So each attempt gets twice the limit of the one before until one got as far as its
// hang; on an idle machine the first does. Everything an attempt checks holds whether or not
// it got that far; only what needs the program's own steps waits for an attempt that did.
#pragma once

#include <chrono>

namespace quellora::testing {

// The last limit tried: far beyond any start-up, and still well below the hang bounds that
// tell "killed at its limit" from "ran to its own end" (those programs sleep ten minutes).
inline constexpr std::chrono::milliseconds kLongestGrowingLimit{64000};

// Calls `attempt(limit)`, from `first` and doubling, until it answers that its program reached
// its hang within that limit. False when not even kLongestGrowingLimit was enough.
template <class Attempt>
bool reached_within_a_growing_limit(std::chrono::milliseconds first, Attempt attempt) {
  for (auto limit = first;; limit *= 2) {
    if (attempt(limit)) return true;
    if (limit >= kLongestGrowingLimit) return false;
  }
}

}  // namespace quellora::testing
