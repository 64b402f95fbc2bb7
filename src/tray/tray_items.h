#pragma once
// The menu-bar icon and its three live items, shared by update_tray and app_settings_set behind
// one lock. A platform backend performs the visible changes; the model keeps what was asked for so
// a headless run can report it.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/command_result.h"

namespace tvl {

struct TrayModel {
  std::string state = "offline";
  std::string status_text = "状态：未连接";
  bool connect_enabled = true;
  bool disconnect_enabled = false;
  bool visible = true;
};

// Each call returns the platform's description of a failure, or success.
class TrayBackend {
 public:
  virtual ~TrayBackend() = default;
  virtual Result<void> set_icon(const std::string& state, const std::vector<uint8_t>& rgba) = 0;
  virtual Result<void> set_status_text(const std::string& text) = 0;
  virtual Result<void> set_connect_enabled(bool enabled) = 0;
  virtual Result<void> set_disconnect_enabled(bool enabled) = 0;
  virtual Result<void> set_visible(bool visible) = 0;
};

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

class TrayItems {
 public:
  explicit TrayItems(std::unique_ptr<TrayBackend> backend, TrayModel initial = {})
      : backend_(std::move(backend)), model_(std::move(initial)) {}

  // Runs fn under the lock. A holder that throws leaves the lock poisoned for every later caller.
  Result<void> with_lock(const std::function<Result<void>(TrayBackend&, TrayModel&)>& fn) {
    std::unique_lock lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) {
      // The holder may be waiting for work on this very thread (a backend whose calls run on
      // the UI thread); the hook runs that work while this thread waits for the lock.
      while (contention_hook_ && contention_hook_()) {
        if (lock.try_lock()) break;
      }
      if (!lock.owns_lock()) lock.lock();
    }
    if (poisoned_) return Unexpected(kPoisonedLock);
    try {
      return fn(*backend_, model_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  // Set once, before the value is shared. Returns false on a thread that has nothing to run,
  // which then simply blocks.
  void set_contention_hook(std::function<bool()> hook) { contention_hook_ = std::move(hook); }

  TrayModel snapshot() {
    std::lock_guard lock(mu_);
    return model_;
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  std::unique_ptr<TrayBackend> backend_;
  TrayModel model_;
  std::function<bool()> contention_hook_;
};

}  // namespace tvl
