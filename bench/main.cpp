// The benchmarks' entry point: Google Benchmark's usual one, with what a reader of the results
// needs in order to compare them (compiler, standard library, processor, malloc) added to the
// output's context.
#include <benchmark/benchmark.h>

#if __has_include(<dlfcn.h>)
#include <dlfcn.h>
#endif

#include <fstream>
#include <string>

#include "toolchain.h"

namespace {

// Linux names the processor in /proc/cpuinfo; elsewhere the context goes without it.
std::string processor() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  const std::string key = "model name";
  for (std::string line; std::getline(cpuinfo, line);) {
    const auto colon = line.find(':');
    if (!line.starts_with(key) || colon == std::string::npos) {
      continue;
    }
    // Some virtual machines leave the name empty.
    if (const auto name = line.find_first_not_of(' ', colon + 1); name != std::string::npos) {
      return line.substr(name);
    }
  }
  return "unknown";
}

// The file that the process's malloc comes from: the C library's, or an allocator loaded with
// LD_PRELOAD. The counting operator new calls malloc, so this is where every allocation goes.
std::string mallocLibrary() {
#if __has_include(<dlfcn.h>)
  Dl_info info{};
  void* const malloc = dlsym(RTLD_DEFAULT, "malloc");
  if (malloc != nullptr && dladdr(malloc, &info) != 0 && info.dli_fname != nullptr) {
    return info.dli_fname;
  }
#endif
  return "unknown";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::AddCustomContext("compiler", demo::toolchain::compilerName());
  benchmark::AddCustomContext("standard_library", demo::toolchain::standardLibraryName());
  benchmark::AddCustomContext("processor", processor());
  benchmark::AddCustomContext("malloc", mallocLibrary());
  // Where the by-value sweep's cliff is: the longest text a string holds without the heap.
  benchmark::AddCustomContext("string_inline_capacity", std::to_string(std::string{}.capacity()));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
