// Names the compiler and standard library a binary was built with, for messages and for the
// context of benchmark results.
#pragma once

#include <string>

namespace demo::toolchain {

inline std::string compilerName() {
#if defined(__clang__)
  return "clang++ " __clang_version__;
#elif defined(__GNUC__)
  return "g++ " __VERSION__;
#else
  return "an unknown compiler";
#endif
}

inline std::string standardLibraryName() {
#if defined(_LIBCPP_VERSION)
  // XYYZZ up to libc++ 15 (14000 is 14.0.0), XXYYZZ from 16 on (160000 is 16.0.0).
  constexpr int version = _LIBCPP_VERSION;
  return "libc++ " + std::to_string(version >= 100000 ? version / 10000 : version / 1000);
#elif defined(__GLIBCXX__)
  return "libstdc++ " + std::to_string(_GLIBCXX_RELEASE);
#else
  return "an unknown standard library";
#endif
}

}  // namespace demo::toolchain
