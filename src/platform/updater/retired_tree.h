// The end of a program tree that an update took out of use: after the exchange of names the old
// tree sits beside the program folder, and a program whose working folder was inside it (a
// terminal in share/) may still write there. Only what the tree's own marker lists goes.
#pragma once

#include <filesystem>

namespace quellora {

// Removes from `tree` what its marker lists (never through a link, a folder only once empty),
// then the marker and the tree itself. Anything else stays where it is and is named on the
// standard error; the marker then stays too, so the next start tries again (and names it again)
// until the tree holds nothing of the user's. A tree without a marker holds nothing of the
// program's any more: it goes only when empty.
void remove_retired_tree(const std::filesystem::path& tree);

}  // namespace quellora
