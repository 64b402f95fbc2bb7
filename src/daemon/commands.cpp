#include "daemon/commands.h"

#include "daemon/client.h"

namespace tvl::daemon {

using std::chrono::seconds;

CommandResult status() { return request("GET", "/status", std::nullopt, seconds(15)); }
CommandResult connect() { return request("POST", "/connect", std::nullopt, seconds(150)); }
CommandResult disconnect() { return request("POST", "/disconnect", std::nullopt, seconds(30)); }
CommandResult tcc_warmup() { return request("POST", "/tcc-warmup", std::nullopt, seconds(30)); }
CommandResult doctor() { return request("GET", "/doctor", std::nullopt, seconds(45)); }
CommandResult services() { return request("GET", "/services", std::nullopt, seconds(10)); }
CommandResult services_discover() {
  return request("GET", "/services/discover", std::nullopt, seconds(15));
}

CommandResult bind_auth(const std::string& access_token) {
  return request("POST", "/bind-auth", json{{"accessToken", access_token}}, seconds(45));
}

CommandResult service_mount(const std::string& name, uint16_t local_port,
                            std::optional<uint16_t> external_port) {
  json body = {{"name", name}, {"localPort", local_port}, {"externalPort", nullptr}};
  if (external_port) body["externalPort"] = *external_port;
  return request("POST", "/services/mount", body, seconds(15));
}

CommandResult service_unmount(uint16_t local_port) {
  return request("POST", "/services/unmount", json{{"localPort", local_port}}, seconds(15));
}

}  // namespace tvl::daemon
