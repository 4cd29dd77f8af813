// A mutex for short sections that many request threads enter at once.
#pragma once

#include <mutex>

#if defined(__GLIBC__)
#include <pthread.h>
#endif

namespace platform {

// A lock held only for a few microseconds at a time: a thread that finds it
// taken tries again for a moment before it sleeps. A thread that sleeps on a
// held lock is woken only after the holder has let go, and then waits for a
// core: under many connections the sleepers queue up behind each other for
// much longer than the lock is ever held.
class AdaptiveMutex {
 public:
#if defined(__GLIBC__)
  AdaptiveMutex() {
    pthread_mutexattr_t attr;
    ::pthread_mutexattr_init(&attr);
    ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    ::pthread_mutex_init(&mutex_, &attr);
    ::pthread_mutexattr_destroy(&attr);
  }
  ~AdaptiveMutex() { ::pthread_mutex_destroy(&mutex_); }
  void lock() { ::pthread_mutex_lock(&mutex_); }
  bool try_lock() { return ::pthread_mutex_trylock(&mutex_) == 0; }
  void unlock() { ::pthread_mutex_unlock(&mutex_); }
#else
  AdaptiveMutex() = default;
  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }
#endif
  AdaptiveMutex(const AdaptiveMutex&) = delete;
  AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;

 private:
#if defined(__GLIBC__)
  pthread_mutex_t mutex_;
#else
  std::mutex mutex_;
#endif
};

}  // namespace platform
