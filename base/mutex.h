#ifndef CHAT_BASE_MUTEX_H_
#define CHAT_BASE_MUTEX_H_

#include <mutex>

#include "base/thread_annotations.h"

/// A std::mutex that clang's thread-safety analysis knows as a lock: the
/// standard library's is not annotated. Constant-initialised, and with
/// the trivial destructor of std::mutex, so a static one stays usable
/// while the process exits with another thread still running.
class CAPABILITY("mutex") Mutex {
 public:
  constexpr Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

/// Holds a Mutex for as long as it lives.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) {
    mutex_->Lock();
  }
  ~MutexLock() RELEASE() { mutex_->Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* const mutex_;
};

#endif  // CHAT_BASE_MUTEX_H_
