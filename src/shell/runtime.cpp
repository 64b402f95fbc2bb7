#include "shell/runtime.h"

#include <pthread.h>

#include <cstdio>
#include <future>

#include "common/debug_quote.h"

namespace tvl {
namespace {

// Named so that a per-thread profile (top -H, /proc/PID/task) says whose time it is.
void name_this_thread(const char* name) {
#if defined(__APPLE__)
  pthread_setname_np(name);
#else
  pthread_setname_np(pthread_self(), name);
#endif
}

}  // namespace

uint64_t next_task_id() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1);
}

std::string panic_message(uint64_t task_id, const std::exception_ptr& fault) {
  std::string head = "task " + std::to_string(task_id) + " panicked";
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return head + " with message " + debug_quoted(e.what());
  } catch (const std::string& s) {
    return head + " with message " + debug_quoted(s);
  } catch (const char* s) {
    return head + " with message " + debug_quoted(s ? s : "");
  } catch (...) {
    return head;
  }
}

std::string cancelled_message(uint64_t task_id) {
  return "task " + std::to_string(task_id) + " was cancelled";
}

BlockingPool::BlockingPool(std::chrono::milliseconds keep_alive) : keep_alive_(keep_alive) {}

BlockingPool::~BlockingPool() {
  std::deque<Job> dropped;
  std::list<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(queue_);
    threads.swap(threads_);
  }
  cv_.notify_all();
  for (auto& t : threads) t.join();
  for (auto& job : dropped) job.on_done(CommandResult::failure(cancelled_message(job.id)));
}

void BlockingPool::submit(std::function<CommandResult()> body,
                          std::function<void(CommandResult)> on_done) {
  Job job{next_task_id(), std::move(body), std::move(on_done)};
  std::unique_lock lock(mu_);
  if (stopping_) {
    lock.unlock();
    job.on_done(CommandResult::failure(cancelled_message(job.id)));
    return;
  }
  queue_.push_back(std::move(job));
  if (idle_ >= queue_.size()) {
    cv_.notify_one();
    return;
  }
  reap_finished_locked();
  try {
    threads_.emplace_back([this] { worker_loop(); });
  } catch (const std::system_error&) {
    // No new thread: the job waits for a busy one to come free.
  }
}

CommandResult BlockingPool::run_blocking(std::function<CommandResult()> body) {
  std::promise<CommandResult> promise;
  auto future = promise.get_future();
  submit(std::move(body), [&promise](CommandResult r) { promise.set_value(std::move(r)); });
  return future.get();
}

size_t BlockingPool::thread_count() const {
  std::lock_guard lock(mu_);
  return threads_.size() - finished_.size();
}

void BlockingPool::reap_finished_locked() {
  for (auto id : finished_) {
    for (auto it = threads_.begin(); it != threads_.end(); ++it) {
      if (it->get_id() == id) {
        it->join();  // the thread has left its loop; join returns at once
        threads_.erase(it);
        break;
      }
    }
  }
  finished_.clear();
}

void BlockingPool::worker_loop() {
  name_this_thread("tvl-blocking");
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    bool got = cv_.wait_for(lock, keep_alive_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_ || !got) {
      if (!stopping_) finished_.push_back(std::this_thread::get_id());
      return;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    std::optional<CommandResult> result;
    try {
      result = job.body();
    } catch (...) {
      result = CommandResult::failure(panic_message(job.id, std::current_exception()));
    }
    job.on_done(std::move(*result));
    lock.lock();
  }
}

AsyncExecutor::AsyncExecutor(size_t workers) {
  for (size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      name_this_thread("tvl-async");
      std::unique_lock lock(mu_);
      for (;;) {
        cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
      }
    });
  }
}

AsyncExecutor::~AsyncExecutor() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void AsyncExecutor::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

}  // namespace tvl
