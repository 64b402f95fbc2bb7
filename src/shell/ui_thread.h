#pragma once
// Getting work onto the UI thread (the one running GLib's main loop) from anywhere, and waiting for it without deadlock.
#include <functional>

namespace tvl::shell {

// Called once, on the thread that runs the GTK main loop.
void mark_ui_thread();
bool on_ui_thread();

// Runs fn on the UI thread from the main loop (also when called there: never re-entrant).
void post_to_ui(std::function<void()> fn);

// Work queue for calls that a worker waits on (the tray). A UI thread that would block on a lock
// held by such a worker drains it first: see TrayItems' contention hook.
class UiCallQueue {
 public:
  // Runs fn on the UI thread and returns when it has run. Runs it at once on the UI thread.
  void run_and_wait(const std::function<void()>& fn);
  // UI thread only: runs every queued call; returns false off the UI thread.
  bool drain();
  // UI thread only: drain, then wait briefly for more work. For a UI thread spinning on a lock.
  bool drain_and_wait();
};

}  // namespace tvl::shell
