// A shared library opened on first use instead of at start-up. Libraries needed only for rare
// work (an update, an instance switch) then cost no memory or relocation time until that work
// runs. The program is linked without them; the functions it calls are defined in this folder
// with the library's own declarations and forward to the library, opened at the first call.
#pragma once

#include <atomic>
#include <mutex>

namespace quellora {

class LibraryOnUse {
 public:
  explicit LibraryOnUse(const char* soname) : soname_(soname) {}
  LibraryOnUse(const LibraryOnUse&) = delete;
  LibraryOnUse& operator=(const LibraryOnUse&) = delete;

  // The address of `name` in the library, opened on the first call of any symbol; null when
  // the library or the symbol cannot be found. Any thread.
  void* symbol(const char* name);

  const char* soname() const { return soname_; }

  // True once the library was opened (tests: nothing opens it before a call).
  bool opened() const;

  // The symbol as a function of type F.
  template <class F>
  F* function(const char* name) {
    return reinterpret_cast<F*>(symbol(name));
  }

 private:
  const char* soname_;
  std::once_flag once_;
  std::atomic<void*> handle_{nullptr};
};

// The rare-work libraries of the host, each opened once per process.
LibraryOnUse& curl_library();
LibraryOnUse& sodium_library();
LibraryOnUse& archive_library();

}  // namespace quellora

// Defines the C function `name` (result `ret`, parameters `params`) that calls the same
// function of `library` with `args`, or answers `fallback` when the library cannot be opened
// (`(void)0` for a function without a result).
#define QUELLORA_FORWARD(library, ret, name, params, args, fallback)     \
  extern "C" ret name params {                                           \
    static auto* const real = (library).function<decltype(name)>(#name); \
    if (real == nullptr) return fallback;                                \
    return real args;                                                    \
  }
