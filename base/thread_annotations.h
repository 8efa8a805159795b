#ifndef CHAT_BASE_THREAD_ANNOTATIONS_H_
#define CHAT_BASE_THREAD_ANNOTATIONS_H_

// Clang's thread-safety attributes: which lock guards which state, and
// which functions must (or must not) hold it. Clang built with
// -Wthread-safety checks them; other compilers read them as comments.

#if defined(__clang__)
#define CHAT_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CHAT_THREAD_ANNOTATION(x)
#endif

/// On a class: its objects are locks.
#define CAPABILITY(x) CHAT_THREAD_ANNOTATION(capability(x))

/// On a class: its objects hold a lock from construction to destruction.
#define SCOPED_CAPABILITY CHAT_THREAD_ANNOTATION(scoped_lockable)

/// On a variable: read or written only with the lock held.
#define GUARDED_BY(x) CHAT_THREAD_ANNOTATION(guarded_by(x))

/// On a pointer: what it points to is read or written only with the
/// lock held.
#define PT_GUARDED_BY(x) CHAT_THREAD_ANNOTATION(pt_guarded_by(x))

/// On a function: called only with the locks held.
#define REQUIRES(...) CHAT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))

/// On a function: called only without the locks, which it takes itself.
#define EXCLUDES(...) CHAT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

/// On a function: takes the locks (none named: the object itself).
#define ACQUIRE(...) CHAT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))

/// On a function: lets the locks go (none named: the object itself).
#define RELEASE(...) CHAT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

/// On a function: left unchecked, for locking the analysis cannot follow.
#define NO_THREAD_SAFETY_ANALYSIS \
  CHAT_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif  // CHAT_BASE_THREAD_ANNOTATIONS_H_
