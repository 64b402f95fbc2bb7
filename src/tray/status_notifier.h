#pragma once
// What the tray dot's StatusNotifierItem and its dbusmenu carry on the bus, in the forms hosts read.
#include <cstdint>
#include <string>
#include <vector>

namespace tvl {

// ARGB32 in network byte order (A, R, G, B per pixel) from straight RGBA.
std::vector<uint8_t> rgba_to_network_argb(const std::vector<uint8_t>& rgba);

// A dbusmenu label shows '_' as an access-key marker; doubled it shows as itself.
std::string dbusmenu_label(const std::string& text);

}  // namespace tvl
