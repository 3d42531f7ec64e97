/*
 * Keeps a CRITICAL_SECTION inside the lock's own bytes, from constructor to destructor.
 */
#include "platform/lock.h"

#include "platform/win32.h"

namespace mimex::platform {

static_assert(sizeof(CRITICAL_SECTION) <= Lock::kStateSize && alignof(CRITICAL_SECTION) <= 16);

namespace {
CRITICAL_SECTION* SectionIn(unsigned char* state) { return reinterpret_cast<CRITICAL_SECTION*>(state); }
}  // namespace

// Since Windows Vista, InitializeCriticalSection cannot fail.
Lock::Lock() { ::InitializeCriticalSection(SectionIn(state_)); }
Lock::~Lock() { ::DeleteCriticalSection(SectionIn(state_)); }
// A critical section lets its owning thread enter again, but std::mutex does not allow that, so
// portable callers must never nest.
void Lock::Acquire() { ::EnterCriticalSection(SectionIn(state_)); }
void Lock::Release() { ::LeaveCriticalSection(SectionIn(state_)); }

}  // namespace mimex::platform
