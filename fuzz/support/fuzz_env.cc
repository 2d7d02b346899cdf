/*
 * Clock and random numbers for FuzzEnv: each sleep advances the day-count clock and the
 * millisecond counter together, and Random32 steps one fixed linear congruential sequence.
 */
#include "support/fuzz_env.h"

namespace deriredi::fuzz {

// 2026-12-12 12:00 local, as a day count.
constexpr DateTime kStart = 46368.5;

FuzzEnv::FuzzEnv() : now_(kStart), formats_(CLocaleFormats()) {}

void FuzzEnv::SleepMs(int ms) {
  // Zero or negative sleeps leave both clocks unchanged.
  if (ms <= 0) return;
  now_ += ms / (kSecondsPerDay * 1000.0);
  monotonic_ms_ += ms;
}

uint32_t FuzzEnv::Random32() {
  // Unsigned arithmetic wraps modulo 2^32, so the sequence never overflows into undefined
  // behaviour.
  random_state_ = random_state_ * 1664525u + 1013904223u;
  return random_state_;
}

}  // namespace deriredi::fuzz
