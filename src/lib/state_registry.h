// Managed state kept by type: one value per type, registered once and then read by reference
// for the rest of the process. Registration and lookup are thread-safe; the states themselves
// guard their own data.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace nimbra {

class StateRegistry {
 public:
  // Registers `value` under its type. Returns false (and drops `value`) when a state of that
  // type is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return states_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered state of type T, or nullptr. The pointer stays valid for the process's life.
  template <class T>
  T* try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;  // guarded by mutex_
};

}  // namespace nimbra
