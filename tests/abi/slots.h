// Calls an object's virtual operations by their position in its table, the
// way a separately built host does, without using our class declarations.
#pragma once

#include <cstddef>

#include "mimeengine.h"

namespace mimex::test {

inline void** TableOf(const void* object) { return *static_cast<void** const*>(object); }

// Calls slot `slot` of the table of the interface that `object` points at;
// `object` is passed as the implicit object argument, in the operations'
// calling convention (on 32-bit Windows __thiscall: the object in ECX).
template <typename Result, typename... Args>
Result CallSlot(void* object, std::size_t slot, Args... args) {
    using Function = Result(KOV_THISCALL*)(void*, Args...);
    return reinterpret_cast<Function>(TableOf(object)[slot])(object, args...);
}

}  // namespace mimex::test
