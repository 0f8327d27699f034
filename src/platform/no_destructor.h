#ifndef BROADCAST_NO_DESTRUCTOR_H_
#define BROADCAST_NO_DESTRUCTOR_H_

#include <utility>

namespace broadcast {

// Process-wide state that the library's threads may still touch while the
// process exits: constructed in place, never destroyed.
template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  constexpr explicit NoDestructor(Args&&... args) : value_(std::forward<Args>(args)...) {}
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  ~NoDestructor() {}

  T& operator*() { return value_; }
  T* operator->() { return &value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace broadcast

#endif  // BROADCAST_NO_DESTRUCTOR_H_
