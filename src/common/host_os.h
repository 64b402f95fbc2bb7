#pragma once
// The operating system the program runs on, decided at run time: the OS-specific forms (login
// entry, admin prompt, settings shortcut) follow the machine, and tests pick either one.
namespace tvl {

enum class HostOs { kMacos, kLinux };

// uname(2): "Darwin" is macOS; every other system takes the freedesktop (Linux) forms.
HostOs host_os();

}  // namespace tvl
