#pragma once
namespace tvl::gtk {

// Benchmark builds only: with TAVELUNE_BENCH_TRACE naming a file (set by bench/shell_startup.sh),
// the wall-clock time of the page's first call is appended to it, to time a cold start. A no-op
// in release builds.
void trace_first_call();

}  // namespace tvl::gtk
