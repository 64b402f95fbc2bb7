#include "account/commands.h"
#include "daemon/commands.h"
#include "daemon/installer.h"
#include "manager/console_commands.h"
#include "settings/commands.h"
#include "shell/dispatcher.h"
#include "tray/tray.h"

namespace tvl {
namespace {

CommandSpec pool(std::string_view name, std::function<CommandResult()> body) {
  return {name, RunsOn::kPool,
          [body](const Args&, const CommandContext&) -> BoundBody { return body; }};
}

CommandSpec app_pool(std::string_view name, CommandResult (*body)(const AppContext&)) {
  return {name, RunsOn::kPool, [body](const Args&, const CommandContext& c) -> BoundBody {
            return [body, app = c.app] { return body(app); };
          }};
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      pool("daemon_status", daemon::status),
      pool("daemon_connect", daemon::connect),
      pool("daemon_disconnect", daemon::disconnect),
      pool("daemon_tcc_warmup", daemon::tcc_warmup),
      {"daemon_bind_auth", RunsOn::kPool,
       [](const Args& a, const CommandContext&) -> BoundBody {
         return [token = a.string("accessToken")] { return daemon::bind_auth(token); };
       }},
      pool("daemon_doctor", daemon::doctor),
      pool("daemon_services", daemon::services),
      pool("daemon_services_discover", daemon::services_discover),
      {"daemon_service_mount", RunsOn::kPool,
       [](const Args& a, const CommandContext&) -> BoundBody {
         auto name = a.string("name");
         auto local = a.u16("localPort");
         auto external = a.optional_u16("externalPort");
         return [=] { return daemon::service_mount(name, local, external); };
       }},
      {"daemon_service_unmount", RunsOn::kPool,
       [](const Args& a, const CommandContext&) -> BoundBody {
         return [port = a.u16("localPort")] { return daemon::service_unmount(port); };
       }},
      {"cloudcli_start", RunsOn::kPool,
       [](const Args&, const CommandContext& c) -> BoundBody {
         return [app = c.app, emit = c.emit] { return manager::cloudcli_start(app, emit); };
       }},
      app_pool("cloudcli_stop", manager::cloudcli_stop),
      app_pool("cloudcli_status", manager::cloudcli_status),
      app_pool("cloudcli_config", manager::cloudcli_config),
      app_pool("cloudcli_scan", manager::cloudcli_scan),
      {"cloudcli_alive", RunsOn::kPool,
       [](const Args& a, const CommandContext&) -> BoundBody {
         return [pid = a.u32("pid"), port = a.u16("port")] {
           return manager::cloudcli_alive(pid, port);
         };
       }},
      {"cloudcli_watch", RunsOn::kPool,
       [](const Args& a, const CommandContext&) -> BoundBody {
         return [port = a.u16("port"), ticket = a.string("ticket")] {
           return manager::cloudcli_watch(port, ticket);
         };
       }},
      {"account_ticket_watch", RunsOn::kPool,
       [](const Args& a, const CommandContext&) -> BoundBody {
         return [id = a.string("ticketId"), token = a.string("accessToken"),
                 expires = a.u53("expiresAt")] { return account::ticket_watch(id, token, expires); };
       }},
      {"account_ticket_watch_stop", RunsOn::kPool,
       [](const Args& a, const CommandContext&) -> BoundBody {
         return [id = a.string("ticketId")] { return account::ticket_watch_stop(id); };
       }},
      pool("cloudcli_ticket", manager::cloudcli_ticket),
      {"set_telemetry", RunsOn::kPool,
       [](const Args& a, const CommandContext& c) -> BoundBody {
         return [enabled = a.boolean("enabled"), app = c.app] {
           return manager::set_telemetry(app, enabled);
         };
       }},
      pool("open_fda_settings", [] { return daemon::open_fda_settings(); }),
      {"install_daemon", RunsOn::kPool,
       [](const Args&, const CommandContext& c) -> BoundBody {
         return [app = c.app] { return daemon::install_daemon(app); };
       }},
      {"update_tray", RunsOn::kUiThread,
       [](const Args& a, const CommandContext& c) -> BoundBody {
         auto state = a.string("state");
         auto text = a.string("statusText");
         auto connected = a.boolean("connected");
         auto daemon_ok = a.boolean("daemonOk");
         return [=, items = c.items]() -> CommandResult {
           // Calls before the tray exists have nothing to update and say so.
           if (!items) return CommandResult::failure("tray not available");
           try {
             auto s = update_tray(*items, state, text, connected, daemon_ok);
             return s ? CommandResult::success(nullptr) : CommandResult::failure(s.error());
           } catch (...) {
             // A backend fault poisons the lock; this call still answers.
             return CommandResult::failure(panic_message(0, std::current_exception()));
           }
         };
       }},
      pool("app_settings_get", settings::app_settings_get),
      {"app_settings_set", RunsOn::kAsyncWorker,
       [](const Args& a, const CommandContext& c) -> BoundBody {
         settings::SettingsChange change{a.optional_boolean("autostart"),
                                         a.optional_boolean("trayVisible"),
                                         a.optional_boolean("autoOpenConsole")};
         return [change, items = c.items, pool = c.pool] {
           return settings::app_settings_set(change, items, pool);
         };
       }},
  };
  return table;
}

}  // namespace tvl
