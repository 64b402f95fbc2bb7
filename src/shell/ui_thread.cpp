#include "shell/ui_thread.h"

#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace tvl::shell {
namespace {

std::thread::id g_ui_thread;

struct Waiter {
  std::function<void()> fn;
  bool done = false;
};

std::mutex g_mu;
std::condition_variable g_cv;  // new work queued, or a queued call finished
std::deque<std::shared_ptr<Waiter>> g_queue;

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_ui_thread() { g_ui_thread = std::this_thread::get_id(); }

bool on_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

void post_to_ui(std::function<void()> fn) {
  // An idle source on the default context always runs from the main loop, whichever thread
  // queues it; the closure is freed there too.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                  free_posted);
}

void UiCallQueue::run_and_wait(const std::function<void()>& fn) {
  if (on_ui_thread()) {
    fn();
    return;
  }
  auto waiter = std::make_shared<Waiter>();
  waiter->fn = fn;
  {
    std::lock_guard lock(g_mu);
    g_queue.push_back(waiter);
  }
  g_cv.notify_all();
  post_to_ui([this] { drain(); });
  std::unique_lock lock(g_mu);
  g_cv.wait(lock, [&] { return waiter->done; });
}

bool UiCallQueue::drain() {
  if (!on_ui_thread()) return false;
  for (;;) {
    std::shared_ptr<Waiter> next;
    {
      std::lock_guard lock(g_mu);
      if (g_queue.empty()) break;
      next = std::move(g_queue.front());
      g_queue.pop_front();
    }
    next->fn();
    {
      std::lock_guard lock(g_mu);
      next->done = true;
    }
    g_cv.notify_all();
  }
  return true;
}

bool UiCallQueue::drain_and_wait() {
  if (!drain()) return false;
  std::unique_lock lock(g_mu);
  g_cv.wait_for(lock, std::chrono::milliseconds(2), [] { return !g_queue.empty(); });
  return true;
}

}  // namespace tvl::shell
