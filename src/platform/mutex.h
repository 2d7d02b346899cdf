// The service's lock types: std::mutex and std::recursive_mutex marked as
// capabilities, so that clang's -Wthread-safety checks the members declared
// GUARDED_BY them (see thread_annotations.h), and MutexLock, the guard that
// holds one for a scope.
//
// Lock(), Unlock() and AssertHeld() are what the code calls. The lower-case
// lock(), unlock() and try_lock() make both types Lockable, so that
// std::condition_variable_any can wait on a Mutex and tests can use the
// standard guards; they carry the same annotations.
//
// RecursiveMutex may be taken again by the thread that holds it, across
// function calls. The analysis does not model that: within one function a
// second Lock of a lock already held is reported, so a function that runs
// both with and without the lock held takes it itself, and one that always
// runs with it held says REQUIRES.

#pragma once

#include <mutex>

#include "platform/thread_annotations.h"

namespace deriredi {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  // Tells the analysis that the caller holds the lock, where it cannot see
  // that for itself; checks nothing at run time.
  void AssertHeld() ASSERT_CAPABILITY(this) {}

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }
  void AssertHeld() ASSERT_CAPABILITY(this) {}

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a Mutex or RecursiveMutex from its construction to the end of the
// scope: MutexLock guard(mutex);
template <typename Lockable>
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Lockable& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() { mutex_.Unlock(); }

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Lockable& mutex_;
};

}  // namespace deriredi
