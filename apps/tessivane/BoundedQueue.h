// The hand-off between two of the host's threads: a first-in first-out queue bounded by a
// number of items and by bytes, so that large pictures are held fewer at a time. It always
// takes one item, however large, so that work goes on at any picture size.
//
// Not locked: its owner guards it with the lock that guards the rest of the hand-off's state
// and waits on its own condition until fits() or !empty().
#pragma once

#include <cstddef>
#include <deque>
#include <utility>

namespace tessivane::host {

template <typename T>
class BoundedQueue {
 public:
  BoundedQueue(std::size_t maxItems, std::size_t maxBytes)
      : m_maxItems(maxItems), m_maxBytes(maxBytes) {}

  // Whether an item of `bytes` may be pushed now.
  bool fits(std::size_t bytes) const {
    return m_items.empty() || (m_items.size() < m_maxItems && m_bytes + bytes <= m_maxBytes);
  }

  void push(T item, std::size_t bytes) {
    m_items.push_back({std::move(item), bytes});
    m_bytes += bytes;
  }

  bool empty() const { return m_items.empty(); }
  std::size_t size() const { return m_items.size(); }
  std::size_t bytes() const { return m_bytes; }

  T& front() { return m_items.front().item; }

  // Removes the oldest item and hands it over.
  T pop() {
    T item = std::move(m_items.front().item);
    m_bytes -= m_items.front().bytes;
    m_items.pop_front();
    return item;
  }

  void clear() {
    m_items.clear();
    m_bytes = 0;
  }

 private:
  struct Entry {
    T item;
    std::size_t bytes;
  };

  std::size_t m_maxItems;
  std::size_t m_maxBytes;
  std::deque<Entry> m_items;
  std::size_t m_bytes = 0;
};

// Bytes of a picture of `width` x `height` at four bytes a pixel.
constexpr std::size_t pictureBytes(int width, int height) {
  return std::size_t(width > 0 ? width : 0) * std::size_t(height > 0 ? height : 0) * 4;
}

}  // namespace tessivane::host
