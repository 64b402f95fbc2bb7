#pragma once
// The command line of serve mode.
namespace tvl::serve {

// Reads "--port N" / "--port=N" into *port (left as is when absent); "--serve" and "--autostart"
// are skipped. Returns 0, or 2 after printing the usage with what was wrong.
int parse_serve_args(int argc, char** argv, int* port);

}  // namespace tvl::serve
