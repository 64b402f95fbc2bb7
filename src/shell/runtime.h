#pragma once
// Threads behind the command table: a small async executor that decodes calls and answers them,
// and a blocking pool that grows with demand so a body stuck on the daemon never delays another.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "common/command_result.h"

namespace tvl {

// Threads are made on demand and end after idle_keep_alive without work. The default outlasts the
// page's slowest steady refresh (10 s) by far: a keep-alive near a refresh period had a thread end
// just as the next tick needed it, and a new one made, every period.
class BlockingPool {
 public:
  explicit BlockingPool(std::chrono::milliseconds idle_keep_alive = std::chrono::seconds(60));
  ~BlockingPool();  // waits for running jobs; jobs that never started are cancelled
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs body on a pool thread; on_done receives its result, or the fault that ended it.
  void submit(std::function<CommandResult()> body, std::function<void(CommandResult)> on_done);

  // Runs body on a pool thread and waits for its result.
  CommandResult run_blocking(std::function<CommandResult()> body);

  size_t thread_count() const;

 private:
  struct Job {
    uint64_t id;
    std::function<CommandResult()> body;
    std::function<void(CommandResult)> on_done;
  };
  void worker_loop();
  void reap_finished_locked();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  size_t idle_ = 0;
  bool stopping_ = false;
  std::list<std::thread> threads_;
  std::list<std::thread::id> finished_;
  std::chrono::milliseconds keep_alive_;
};

// Fixed-size executor for short, non-blocking task steps.
class AsyncExecutor {
 public:
  explicit AsyncExecutor(size_t workers = 2);
  ~AsyncExecutor();  // drains queued tasks before returning
  AsyncExecutor(const AsyncExecutor&) = delete;
  AsyncExecutor& operator=(const AsyncExecutor&) = delete;
  void spawn(std::function<void()> task);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The fault text for a body that ended abnormally, e.g. `task 7 panicked with message "boom"`.
// Task numbers are unique for the life of the process.
uint64_t next_task_id();

std::string panic_message(uint64_t task_id, const std::exception_ptr& fault);
std::string cancelled_message(uint64_t task_id);

}  // namespace tvl
