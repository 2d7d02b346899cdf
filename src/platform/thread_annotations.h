// Annotations that let clang check, at compile time, which lock guards
// which data and which functions must be called with a lock held
// (-Wthread-safety). Other compilers see them as nothing.
//
// In short: a lock type is a CAPABILITY; a member it guards is declared
// GUARDED_BY(lock) (or PT_GUARDED_BY for what a pointer points to); a
// function that expects the caller to hold a lock is REQUIRES(lock), one
// that must be called without it EXCLUDES(lock); functions that take or
// give up a lock are ACQUIRE / RELEASE (TRY_ACQUIRE when they may fail); a
// guard object whose lifetime is a locked region is a SCOPED_CAPABILITY.
// NO_THREAD_SAFETY_ANALYSIS switches the check off for one function: use it
// only with a comment that says why the access is safe.

#pragma once

#if defined(__clang__)
#define DERIREDI_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define DERIREDI_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(kind) DERIREDI_THREAD_ANNOTATION(capability(kind))
#define SCOPED_CAPABILITY DERIREDI_THREAD_ANNOTATION(scoped_lockable)

#define GUARDED_BY(lock) DERIREDI_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) DERIREDI_THREAD_ANNOTATION(pt_guarded_by(lock))

#define ACQUIRED_BEFORE(...) DERIREDI_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) DERIREDI_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))

#define REQUIRES(...) DERIREDI_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) DERIREDI_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) DERIREDI_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

#define ACQUIRE(...) DERIREDI_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DERIREDI_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) DERIREDI_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ASSERT_CAPABILITY(lock) DERIREDI_THREAD_ANNOTATION(assert_capability(lock))
#define RETURN_CAPABILITY(lock) DERIREDI_THREAD_ANNOTATION(lock_returned(lock))

#define NO_THREAD_SAFETY_ANALYSIS DERIREDI_THREAD_ANNOTATION(no_thread_safety_analysis)
