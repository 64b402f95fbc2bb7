#pragma once
// Whether the console a status read found healthy still runs: its process is still there, and it
// still takes connections on its port for this user. A page nobody sees asks this instead of
// running the manager every 10 s, since all it needs to know there is whether the console went
// away. A yes is only a hint, never a status: the page reads the full status once this says no,
// and whenever it is shown.
#include <cstdint>

namespace tvl::manager {

// False wherever it cannot tell (no backend for this system); the caller then runs the manager.
// Platform backends: console_alive_linux.cpp.
bool console_alive(uint32_t pid, uint16_t port);

}  // namespace tvl::manager
