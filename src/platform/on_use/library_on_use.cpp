#include "platform/on_use/library_on_use.h"

#include <dlfcn.h>

namespace quellora {

void* LibraryOnUse::symbol(const char* name) {
  // Local: the library's symbols must not take the place of the forwarders defined here.
  std::call_once(once_, [this] { handle_.store(dlopen(soname_, RTLD_NOW | RTLD_LOCAL)); });
  void* handle = handle_.load();
  return handle != nullptr ? dlsym(handle, name) : nullptr;
}

bool LibraryOnUse::opened() const {
  return handle_.load() != nullptr;
}

LibraryOnUse& curl_library() {
  static LibraryOnUse library(QUELLORA_CURL_SONAME);
  return library;
}

LibraryOnUse& sodium_library() {
  static LibraryOnUse library(QUELLORA_SODIUM_SONAME);
  return library;
}

LibraryOnUse& archive_library() {
  static LibraryOnUse library(QUELLORA_ARCHIVE_SONAME);
  return library;
}

}  // namespace quellora
