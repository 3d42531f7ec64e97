/*
 * Keeps a std::mutex inside the lock's own bytes, built and destroyed by hand.
 */
#include "platform/lock.h"

#include <mutex>
#include <new>

namespace mimex::platform {

static_assert(sizeof(std::mutex) <= Lock::kStateSize && alignof(std::mutex) <= 16);

namespace {
// The mutex was made by placement new in a byte array, so the cast pointer needs launder.
std::mutex& MutexIn(unsigned char* state) { return *std::launder(reinterpret_cast<std::mutex*>(state)); }
}  // namespace

Lock::Lock() { new (state_) std::mutex; }
Lock::~Lock() { MutexIn(state_).~mutex(); }
void Lock::Acquire() { MutexIn(state_).lock(); }
void Lock::Release() { MutexIn(state_).unlock(); }

}  // namespace mimex::platform
