// A pairing heap of intrusive nodes, smallest on top: the queue's producers
// that have records, ordered by the stamp of their oldest. Self-contained: a
// node type with `child` and `sibling` pointers and an order on it is all it
// needs. Insert is O(1), removing the top O(log n) amortised; nothing is
// allocated. One thread only (the queue's consumer).
#ifndef BROADCAST_QUEUE_PRODUCER_HEAP_H_
#define BROADCAST_QUEUE_PRODUCER_HEAP_H_

#include <utility>

namespace broadcast {

// `Less(a, b)`: whether node `a` goes before node `b`.
template <typename Node, typename Less>
class ProducerHeap {
 public:
  Node* top() const { return top_; }
  bool empty() const { return top_ == nullptr; }

  void Insert(Node* node) {
    node->child = nullptr;
    node->sibling = nullptr;
    top_ = Meld(top_, node);
  }

  // The top node, taken out; null when empty.
  Node* PopTop() {
    Node* top = top_;
    if (top == nullptr) return nullptr;
    top_ = MeldPairs(top->child);
    top->child = nullptr;
    return top;
  }

 private:
  static Node* Meld(Node* a, Node* b) {
    if (a == nullptr) return b;
    if (b == nullptr) return a;
    if (Less()(b, a)) std::swap(a, b);
    b->sibling = a->child;
    a->child = b;
    return a;
  }

  // The children of a removed top, melded in pairs left to right, then the
  // pairs right to left.
  static Node* MeldPairs(Node* first) {
    Node* pairs = nullptr;
    while (first != nullptr) {
      Node* a = first;
      Node* b = a->sibling;
      first = b != nullptr ? b->sibling : nullptr;
      a->sibling = nullptr;
      if (b != nullptr) b->sibling = nullptr;
      Node* pair = Meld(a, b);
      pair->sibling = pairs;
      pairs = pair;
    }
    Node* top = nullptr;
    while (pairs != nullptr) {
      Node* next = pairs->sibling;
      pairs->sibling = nullptr;
      top = Meld(top, pairs);
      pairs = next;
    }
    return top;
  }

  Node* top_ = nullptr;
};

}  // namespace broadcast

#endif  // BROADCAST_QUEUE_PRODUCER_HEAP_H_
