// The drawing pool: large fills, copies and image draws are cut into fixed pieces that the
// calling thread and the pool's threads take in turn from one counter. The pieces do not
// depend on the number of threads, so neither do the pixels.
#include <sched.h>

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>

#include "quickdraw/GrafPortPrivate.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
// QThreadPool hands a job to its thread under Qt's own locks, which the thread sanitizer does
// not see (Qt is not built with it): say that the job is made before it runs.
#define TESSIVANE_HANDED_OVER(what) __tsan_release(what)
#define TESSIVANE_TAKEN_OVER(what) __tsan_acquire(what)
#else
#define TESSIVANE_HANDED_OVER(what) ((void)(what))
#define TESSIVANE_TAKEN_OVER(what) ((void)(what))
#endif

namespace tessivane::platform::quickdraw {

namespace {

constexpr int kMaxThreads = 8;
std::atomic<bool> g_parallel{true};
[[maybe_unused]] char g_handOver;  // what a job's hand-over to the pool is told on

QThreadPool& pool() {
  static QThreadPool* p = [] {
    auto* made = new QThreadPool;  // lives as long as the process, like the drawing it serves
    made->setMaxThreadCount(kMaxThreads - 1);
    made->setExpiryTimeout(-1);
    return made;
  }();
  return *p;
}

// The processors this thread may run on: a process kept to one core draws inline.
int usableCores() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return std::max(1, CPU_COUNT(&allowed));
}

}  // namespace

void setParallelDrawing(bool on) { g_parallel.store(on); }

void runShared(int pieces, const std::function<void(int)>& work) {
  if (pieces <= 0) return;
  const int threads = g_parallel.load(std::memory_order_relaxed)
                          ? std::min({kMaxThreads, usableCores(), pieces})
                          : 1;
  if (threads == 1) {
    for (int i = 0; i < pieces; ++i) work(i);
    return;
  }
  // The caller waits for the pieces, not for the threads: a helper that wakes after the work
  // is gone finds no piece left and only lets go of the job, which it holds for that.
  struct Job {
    Job(const std::function<void(int)>& w, int n) : work(w), pieces(n), left(n) {}
    const std::function<void(int)>& work;
    const int pieces;
    std::atomic<int> next{0};
    std::atomic<int> left;  // pieces not finished
  };
  auto job = std::make_shared<Job>(work, pieces);
  auto take = [](Job& j) {
    int done = 0;
    for (int i = j.next.fetch_add(1, std::memory_order_relaxed); i < j.pieces;
         i = j.next.fetch_add(1, std::memory_order_relaxed)) {
      j.work(i);
      ++done;
    }
    if (done > 0 && j.left.fetch_sub(done, std::memory_order_acq_rel) == done) j.left.notify_all();
  };
  QThreadPool& p = pool();
  for (int t = 1; t < threads; ++t) {
    std::function<void()> task = [job, take] {
      TESSIVANE_TAKEN_OVER(&g_handOver);
      take(*job);
    };
    TESSIVANE_HANDED_OVER(&g_handOver);
    p.start(std::move(task));
  }
  take(*job);
  for (int left = job->left.load(std::memory_order_acquire); left != 0;
       left = job->left.load(std::memory_order_acquire))
    job->left.wait(left, std::memory_order_acquire);
}

}  // namespace tessivane::platform::quickdraw
