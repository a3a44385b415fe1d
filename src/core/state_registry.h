// Managed objects of the running host, found by type (the shared state, keep-awake).
// Each type is managed at most once; the first registration stays for the process's life.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace quellora {

class StateRegistry {
 public:
  // Answers false, keeping the earlier object, when the type is already managed.
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    return objects_.emplace(std::type_index(typeid(T)), std::move(object)).second;
  }

  // The managed object of type T, or null while none is managed.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(std::type_index(typeid(T)));
    if (it == objects_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace quellora
