#pragma once
// Clang's thread-safety attributes: `-Wthread-safety` then proves that every
// member marked GUARDED_BY is touched only with its mutex held. Other
// compilers see nothing. libstdc++'s std::mutex carries no attributes: guard
// annotated members with bw::annotated_mutex and bw::mutex_lock.

#if defined(__clang__)
#define BW_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define BW_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) BW_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY BW_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) BW_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) BW_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) BW_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) BW_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))
#define REQUIRES(...) BW_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) BW_THREAD_ATTRIBUTE(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) BW_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) BW_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) BW_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) BW_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) BW_THREAD_ATTRIBUTE(assert_capability(x))
#define RETURN_CAPABILITY(x) BW_THREAD_ATTRIBUTE(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS BW_THREAD_ATTRIBUTE(no_thread_safety_analysis)
