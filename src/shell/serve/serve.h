#pragma once
// `tavelune --serve [--port N]`: the panel and the command table over loopback HTTP, for an
// ordinary browser (e.g. through an SSH port-forward) and for end-to-end tests.
namespace tvl::serve {

inline constexpr int kDefaultPort = 1421;

// argv may hold "--serve" and "--autostart" besides "--port N" / "--port=N". Prints the panel
// address with its access token as the first line on stdout; returns only on a start failure
// (status 1, or 2 for bad arguments): SIGINT/SIGTERM and the tray's quit end the process with 0.
int run_serve(int argc, char** argv);

}  // namespace tvl::serve
