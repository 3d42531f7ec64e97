// What the DLL's statically linked C++ run-time keeps beyond an unload.
// libstdc++ takes its emergency pool for exceptions (tens of KiB) from the
// C run-time's heap, which is the process's, when the DLL is loaded, and
// gives it back only when asked: a host that loads and unloads the engine
// per job would lose it at every load.  It is given back when the DLL's
// static objects end, at its unload (or at the exit of a program that links
// the engine in).
#include <cstddef>  // defines __GLIBCXX__ for libstdc++

#if defined(__GLIBCXX__)
namespace __gnu_cxx {
void __freeres();
}

namespace mimex::platform {
namespace {

struct RunTimeRelease {
    RunTimeRelease() = default;
    ~RunTimeRelease() { __gnu_cxx::__freeres(); }
};

RunTimeRelease releaseAtUnload;

}  // namespace
}  // namespace mimex::platform
#endif
