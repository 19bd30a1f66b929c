// The hand-off queue between the host's threads: its bound in items and bytes, and its order.
#include <gtest/gtest.h>

#include <string>

#include "BoundedQueue.h"

namespace {

using tessivane::host::BoundedQueue;
using tessivane::host::pictureBytes;

// How many items of `bytes` go in before the queue is full.
std::size_t capacity(std::size_t maxItems, std::size_t maxBytes, std::size_t bytes) {
  BoundedQueue<int> q(maxItems, maxBytes);
  std::size_t n = 0;
  while (q.fits(bytes) && n < 100) q.push(int(n++), bytes);
  return n;
}

TEST(BoundedQueue, HoldsFewerLargeItemsAndAlwaysOne) {
  const std::size_t budget = 40u << 20;
  struct Case {
    int width, height;
    std::size_t expected;
  } cases[] = {
      {720, 480, 2},                     // small pictures: the item bound
      {1920, 1080, 2}, {2560, 1440, 2},  // 14.7 MB each: two still fit in 40 MB
      {3840, 2160, 1},                   // 33 MB: one
      {7680, 4320, 1},                   // larger than the whole budget: still one, so work goes on
  };
  for (const Case& c : cases)
    EXPECT_EQ(capacity(2, budget, pictureBytes(c.width, c.height)), c.expected)
        << c.width << " x " << c.height;
  EXPECT_EQ(capacity(4, 80u << 20, pictureBytes(1920, 1080)), 4u);
  EXPECT_EQ(capacity(4, 80u << 20, pictureBytes(3840, 2160)), 2u);
}

TEST(BoundedQueue, FirstInFirstOutWithBytesAccounted) {
  BoundedQueue<std::string> q(3, 100);
  q.push("a", 30);
  q.push("b", 30);
  EXPECT_TRUE(q.fits(40));
  EXPECT_FALSE(q.fits(41));  // over the bytes
  q.push("c", 10);
  EXPECT_FALSE(q.fits(1));  // over the items
  EXPECT_EQ(q.bytes(), 70u);
  EXPECT_EQ(q.pop(), "a");
  EXPECT_EQ(q.front(), "b");
  EXPECT_EQ(q.bytes(), 40u);
  EXPECT_TRUE(q.fits(60));
  q.clear();
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.bytes(), 0u);
  EXPECT_TRUE(q.fits(1000));  // an empty queue takes anything
}

}  // namespace
