// Managed objects of the running host, found by type (the shared state, keep-awake).
// Each type is managed at most once; the first registration stays until the registry closes,
// which the application does as it goes.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace quellora {

class StateRegistry {
 public:
  StateRegistry() = default;
  ~StateRegistry() { close(); }
  StateRegistry(const StateRegistry&) = delete;
  StateRegistry& operator=(const StateRegistry&) = delete;

  // Answers false, keeping the earlier object, when the type is already managed or the
  // registry is closed.
  template <class T>
  bool manage(std::shared_ptr<T> object) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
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

  // The managed object of type T, made on first use; null once the registry is closed.
  template <class T>
  std::shared_ptr<T> get_or_make() {
    std::lock_guard lock(mutex_);
    if (closed_) return nullptr;
    const std::type_index type(typeid(T));
    if (auto it = objects_.find(type); it != objects_.end())
      return std::static_pointer_cast<T>(it->second);
    auto made = std::make_shared<T>();
    objects_.emplace(type, made);
    return made;
  }

  // Lets go of every managed object and takes no new one. The objects go outside the lock:
  // their owned threads may still look something up meanwhile, and find nothing.
  void close() {
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      objects.swap(objects_);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
  bool closed_ = false;
};

}  // namespace quellora
