#include "shell/browser_open.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include "common/app_paths.h"

namespace tvl::shell {
namespace fs = std::filesystem;

namespace {

struct Launch {
  std::string target;
  std::optional<fs::path> page;
  std::chrono::milliseconds lifetime;
  OpenDone done;
};

void remove_page(const fs::path& page) {
  std::error_code ec;
  fs::remove(page, ec);
}

}  // namespace

void open_in_default_browser(const std::string& url, GAppLaunchContext* launch, OpenDone done,
                             std::chrono::milliseconds page_lifetime) {
  auto job = std::make_unique<Launch>(Launch{url, std::nullopt, page_lifetime, std::move(done)});
  if (needs_redirect_page(url)) {
    auto written = write_redirect_page(home_dir(), url);
    if (!written) {
      if (job->done) job->done(written.error());
      return;
    }
    job->page = *written;
    job->target = file_uri(*job->page);
  }
  const std::string target = job->target;
  g_app_info_launch_default_for_uri_async(
      target.c_str(), launch, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Launch> job(static_cast<Launch*>(data));
        GError* error = nullptr;
        gboolean ok = g_app_info_launch_default_for_uri_finish(result, &error);
        std::string why = error ? error->message : "could not open the address";
        g_clear_error(&error);
        if (job->page) {
          if (ok) {
            // The browser reads the page once it is up; the ticket inside is dead soon after.
            auto* page = new fs::path(*job->page);
            g_timeout_add_full(
                G_PRIORITY_DEFAULT, static_cast<guint>(job->lifetime.count()),
                [](gpointer p) -> gboolean {
                  remove_page(*static_cast<fs::path*>(p));
                  return G_SOURCE_REMOVE;
                },
                page, [](gpointer p) { delete static_cast<fs::path*>(p); });
          } else {
            remove_page(*job->page);
          }
        }
        if (job->done) job->done(ok ? std::nullopt : std::optional<std::string>(why));
      },
      job.release());
}

}  // namespace tvl::shell
