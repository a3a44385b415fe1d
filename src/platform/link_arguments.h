// Links handed to the host on its command line: the desktop starts the host with the link as
// an argument (the desktop entry declares the quellora and tambrix schemes). First and later
// launches turn them into an opened-links run event.
#pragma once

#include <string>
#include <vector>

namespace quellora {

// The arguments after the program path whose scheme is quellora or tambrix, in any letter
// case, in their order. Whether a link is acceptable is for the run-event handler to judge.
std::vector<std::string> link_arguments(const std::vector<std::string>& args);

}  // namespace quellora
