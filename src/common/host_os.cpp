#include "common/host_os.h"

#include <sys/utsname.h>

#include <cstring>

namespace tvl {

HostOs host_os() {
  struct utsname name {};
  if (::uname(&name) == 0 && std::strcmp(name.sysname, "Darwin") == 0) return HostOs::kMacos;
  return HostOs::kLinux;
}

}  // namespace tvl
