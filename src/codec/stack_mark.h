// StackMark: the part of a reader's stack that one array or object scan added.
//
// The JSON readers push the elements (or entries) of the containers they are inside onto
// one stack per reader and make each container when it closes, in a single allocation of
// its exact size: growing a vector per container would reallocate and move its elements
// repeatedly, and leave most containers with unused room. The mark hands the added items
// over on success and drops them on every other way out.
#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

namespace codec::detail {

template <typename T>
class StackMark {
 public:
  explicit StackMark(std::vector<T>& stack) : stack_(stack), first_(stack.size()) {}
  ~StackMark() { drop(); }
  StackMark(const StackMark&) = delete;
  StackMark& operator=(const StackMark&) = delete;

  // The added items, moved into a vector of their exact size.
  std::vector<T> take() {
    std::vector<T> items(std::make_move_iterator(added()), std::make_move_iterator(stack_.end()));
    drop();
    return items;
  }

 private:
  typename std::vector<T>::iterator added() {
    return stack_.begin() + static_cast<std::ptrdiff_t>(first_);
  }
  void drop() { stack_.erase(added(), stack_.end()); }

  std::vector<T>& stack_;
  std::size_t first_;
};

}  // namespace codec::detail
