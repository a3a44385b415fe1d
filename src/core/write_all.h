// Writes every byte to a descriptor, going on after an interrupted or partial write.
#pragma once

#include <string_view>

namespace quellora {

// False when a write fails or writes nothing.
bool write_all(int fd, std::string_view bytes);

}  // namespace quellora
