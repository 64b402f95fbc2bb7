#include "shell/lifecycle.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <thread>

#include "shell/description.h"
#include "shell/ui_thread.h"
#include "tray/tray.h"

namespace tvl::shell {
namespace {

using Log = std::vector<std::string>;

class RecordingBackend : public TrayBackend {
 public:
  explicit RecordingBackend(Log* log) : log_(log) {}
  Result<void> set_icon(const std::string& s, const std::vector<uint8_t>&) override {
    log_->push_back("icon " + s);
    return {};
  }
  Result<void> set_status_text(const std::string& t) override {
    log_->push_back("text " + t);
    return {};
  }
  Result<void> set_connect_enabled(bool e) override {
    log_->push_back(std::string("connect ") + (e ? "on" : "off"));
    return {};
  }
  Result<void> set_disconnect_enabled(bool e) override {
    log_->push_back(std::string("disconnect ") + (e ? "on" : "off"));
    return {};
  }
  Result<void> set_visible(bool v) override {
    log_->push_back(std::string("visible ") + (v ? "on" : "off"));
    return {};
  }

 private:
  Log* log_;
};

class RecordingShell : public AppShell {
 public:
  void show_main_window() override { log.push_back("show_main_window"); }
  bool main_window_exists() override { return true; }
  void emit(const std::string& e, const json& p) override { log.push_back("emit " + e + " " + p.dump()); }
  void quit(int status) override { log.push_back("quit " + std::to_string(status)); }
  void set_activation_policy_regular() override { log.push_back("policy regular"); }
  Result<std::shared_ptr<TrayItems>> build_tray() override {
    log.push_back("build_tray");
    if (tray_error) return Unexpected(*tray_error);
    return std::make_shared<TrayItems>(std::make_unique<RecordingBackend>(&log));
  }
  void show_and_focus_main_window() override { log.push_back("show+focus"); }

  Log log;
  std::optional<std::string> tray_error;
};

TEST(Autostart, OnlyTheExactArgumentCounts) {
  EXPECT_TRUE(has_autostart_flag({"/app/tavelune", "--autostart"}));
  EXPECT_TRUE(has_autostart_flag({"--autostart"}));  // the program path is scanned too
  EXPECT_TRUE(has_autostart_flag({"/app/tavelune", "-x", "--autostart", "y"}));
  EXPECT_FALSE(has_autostart_flag({"/app/tavelune"}));
  EXPECT_FALSE(has_autostart_flag({"/app/tavelune", "--autostart=1"}));
  EXPECT_FALSE(has_autostart_flag({"/app/tavelune", "--AUTOSTART"}));
  EXPECT_FALSE(has_autostart_flag({"/app/tavelune", "--autostart "}));
  EXPECT_FALSE(has_autostart_flag({"/app/tavelune", "-autostart"}));
  EXPECT_FALSE(has_autostart_flag({"/app/--autostart"}));
}

TEST(SetupApp, RunsItsStepsInOrderAndShowsTheWindowUnlessAutostarted) {
  for (bool autostart : {false, true}) {
    for (bool tray_visible : {true, false}) {
      RecordingShell shell;
      SetupSteps steps{[&] {
                         shell.log.push_back("sync_autostart");
                         return Unexpected("agent folder is read-only");  // ignored
                       },
                       [&](std::string_view key) {
                         shell.log.push_back("setting " + std::string(key));
                         return tray_visible;
                       }};
      std::shared_ptr<TrayItems> items;
      Result<void> s = setup_app(shell, steps, autostart, &items);
      ASSERT_TRUE(s) << s.error();
      ASSERT_NE(items, nullptr);
      Log want = {"policy regular", "sync_autostart", "build_tray", "setting trayVisible"};
      if (!tray_visible) want.push_back("visible off");
      if (!autostart) want.push_back("show+focus");
      EXPECT_EQ(shell.log, want) << autostart << tray_visible;
      EXPECT_EQ(items->snapshot().visible, tray_visible);
    }
  }
}

TEST(SetupApp, ATrayFailureAbortsTheStartWithItsText) {
  RecordingShell shell;
  shell.tray_error = "could not create the tray icon";
  std::shared_ptr<TrayItems> items;
  Result<void> s = setup_app(shell, {}, false, &items);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "could not create the tray icon");
  EXPECT_EQ(items, nullptr);
  EXPECT_EQ(shell.log, (Log{"policy regular", "build_tray"}));  // no window shown
}

TEST(Lifecycle, CloseHidesAndLaterActivationsReopen) {
  auto close = handle_window_event(WindowEvent::kCloseRequested);
  EXPECT_TRUE(close.hide);
  EXPECT_TRUE(close.cancel_close);
  auto other = handle_window_event(WindowEvent::kOther);
  EXPECT_FALSE(other.hide);
  EXPECT_FALSE(other.cancel_close);

  Activations activations;
  EXPECT_EQ(activations.next(), Activations::Action::kSetup);
  EXPECT_EQ(activations.next(), Activations::Action::kReopen);
  EXPECT_EQ(activations.next(), Activations::Action::kReopen);

  RecordingShell shell;
  handle_app_event(shell, AppEvent::kOther);
  handle_app_event(shell, AppEvent::kReopen);
  EXPECT_EQ(shell.log, (Log{"show_main_window"}));
}

TEST(Description, BuiltOnAThreadWithAnEightMebibyteStack) {
  size_t stack = 0;
  auto result = build_on_big_stack([&]() -> Result<AppDescription> {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    AppDescription d;
    d.version = "1.2.3";
    return d;
  });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->version, "1.2.3");
  EXPECT_GE(stack, kDescriptionStack);

  // The failure is the one line the shell prints: a refusal and a throw read alike.
  auto refused = build_on_big_stack([]() -> Result<AppDescription> { return Unexpected("no page"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot build the application description: no page");
  auto threw = build_on_big_stack([]() -> Result<AppDescription> {
    throw std::runtime_error("corrupt\nembedded asset");
  });
  ASSERT_FALSE(threw);
  EXPECT_EQ(threw.error(), "cannot build the application description: corrupt embedded asset");

  auto no_thread = build_on_big_stack([]() -> Result<AppDescription> { return AppDescription{}; },
                                      size_t(1) << 62);
  ASSERT_FALSE(no_thread);
  EXPECT_EQ(no_thread.error(), "unable to create thread with 8MiB stack");
}

// A worker holds the tray lock while its tray call waits for the UI thread, and the UI thread
// meanwhile wants the same lock for update_tray. The UI thread must run the worker's call while
// it waits, or the two wait on each other forever.
class UiQueuedBackend : public RecordingBackend {
 public:
  UiQueuedBackend(Log* log, UiCallQueue* queue, std::promise<void>* holding)
      : RecordingBackend(log), queue_(queue), holding_(holding) {}
  Result<void> set_visible(bool v) override {
    holding_->set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the UI thread contend
    Result<void> s;
    queue_->run_and_wait([&] {
      EXPECT_TRUE(on_ui_thread());
      s = RecordingBackend::set_visible(v);
    });
    return s;
  }

 private:
  UiCallQueue* queue_;
  std::promise<void>* holding_;
};

TEST(TrayLock, AWorkerWaitingForTheUiThreadDoesNotDeadlockUpdateTray) {
  mark_ui_thread();
  UiCallQueue queue;
  Log log;
  std::promise<void> holding;
  auto items =
      std::make_shared<TrayItems>(std::make_unique<UiQueuedBackend>(&log, &queue, &holding));
  items->set_contention_hook([&] { return queue.drain_and_wait(); });

  auto worker = std::async(std::launch::async, [&] {
    return items->with_lock([](TrayBackend& b, TrayModel& m) {
      Result<void> s = b.set_visible(false);
      if (s) m.visible = false;
      return s;
    });
  });
  holding.get_future().wait();
  auto ui = update_tray(*items, "p2p", "P2P 直连", true, true);  // on the "UI thread"
  EXPECT_TRUE(ui.has_value());
  EXPECT_TRUE(worker.get().has_value());
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(log[0], "visible off");  // the worker's call ran first, on this thread
  EXPECT_EQ(log[1], "icon p2p");
  auto model = items->snapshot();
  EXPECT_FALSE(model.visible);
  EXPECT_EQ(model.state, "p2p");
  EXPECT_TRUE(model.disconnect_enabled);
}

}  // namespace
}  // namespace tvl::shell
