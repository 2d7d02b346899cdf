// FUZZ_CHECK(condition): a property the code under test must keep for every
// input. A broken one prints where and what, then aborts, which libFuzzer
// reports as a crash and saves the input.

#pragma once

#include <cstdio>
#include <cstdlib>

namespace deriredi::fuzz {

[[noreturn]] inline void CheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace deriredi::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::deriredi::fuzz::CheckFailed(#condition, __FILE__, __LINE__))
