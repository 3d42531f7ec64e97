/*
 * Finds the engine library, loads it with dlopen and makes engines through the factory functions
 * it exports. Load comes first: it settles the path, looks up the functions and creates the engine
 * that the object itself keeps. Create then makes further engines from the same function pointers,
 * and returns null as long as Load has not found them. Failures in Load come back as a message for
 * the user, those in Create only as null.
 */
#include "host/engine_loader.h"

#include "host/work_file_provider.h"
#include "report/text.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// MIMEX_ENGINE_FILE, MIMEX_BIN_TO_PLUGIN_DIR and MIMEX_INSTALL_PLUGIN_DIR
// come from the build, which knows the install layout.

namespace mimex::tool {

namespace {

std::string ExecutableDirectory() {
    std::vector<char> buffer(PATH_MAX + 1);
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), PATH_MAX);
    if (length <= 0) return {};
    // readlink writes no terminator: the length it returns bounds the string.
    std::string path(buffer.data(), static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// In order of preference: beside the program, in the plug-in directory relative to it, then in the
// installed one. When the program's own place cannot be read, only the last is left.
std::vector<std::string> Candidates() {
    std::vector<std::string> list;
    std::string here = ExecutableDirectory();
    if (!here.empty()) {
        list.push_back(here + "/" MIMEX_ENGINE_FILE);
        list.push_back(here + "/" MIMEX_BIN_TO_PLUGIN_DIR "/" MIMEX_ENGINE_FILE);
    }
    list.push_back(MIMEX_INSTALL_PLUGIN_DIR "/" MIMEX_ENGINE_FILE);
    return list;
}

// Whether path is a regular file; a look that fails for another reason
// than its absence goes to trouble, for the message.
bool IsFile(const std::string& path, std::string& trouble) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) return S_ISREG(info.st_mode);
    if (errno != ENOENT && errno != ENOTDIR && trouble.empty())
        trouble = "; cannot look at " + path + ": " + std::strerror(errno);
    return false;
}

}  // namespace

std::string DefaultEnginePaths(std::string& first) {
    std::string all, trouble;
    first.clear();
    for (const std::string& candidate : Candidates()) {
        // Once one is found the others are not looked at, but they are still listed.
        if (first.empty() && IsFile(candidate, trouble)) first = candidate;
        all += (all.empty() ? "" : ", ") + candidate;
    }
    return first.empty() ? all + trouble : all;
}

EngineLibrary::~EngineLibrary() {
    // Only the engine made by Load is deleted here; those from Create are the caller's to free
    // with Delete.
    if (engine_ && delete_) delete_(engine_);
    // The library stays loaded: unloading it while the process exits buys
    // nothing and would race with sanitizer reports about it.
}

bool EngineLibrary::Load(const std::string& requested, std::string& error) {
    std::string path = requested;
    if (path.empty()) {
        // This call also sets path to the first candidate found, or leaves it empty.
        std::string searched = DefaultEnginePaths(path);
        if (path.empty()) {
            error = "no engine library found (looked for " + searched + "); use --engine PATH";
            return false;
        }
    } else {
        if (path.find('/') == std::string::npos) {
            // A bare name would make dlopen search the library path; the
            // user means the file in the current directory.
            path = "./" + path;
        }
        std::string own;
        static_cast<void>(DefaultEnginePaths(own));
        struct stat given, found;
        // Compared by device and inode, so another spelling of the path, or a symbolic link to the
        // same file, still counts as the library found by default.
        scansAsMimex_ = !own.empty() && ::stat(path.c_str(), &given) == 0 &&
                        ::stat(own.c_str(), &found) == 0 && given.st_dev == found.st_dev &&
                        given.st_ino == found.st_ino;
    }
    path_ = path;

    // RTLD_NOW makes an unresolved function fail here, with a message, and not later at its first
    // call.
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = ::dlerror();
        error = "cannot load the engine " + path + ": " + (reason ? reason : "unknown error");
        return false;
    }
    auto create = reinterpret_cast<KovNewMimeEngineFn>(::dlsym(handle_, KOV_NEW_ENGINE_SYMBOL));
    delete_ = reinterpret_cast<KovDeleteMimeEngineFn>(::dlsym(handle_, KOV_DELETE_ENGINE_SYMBOL));
    if (!create || !delete_) {
        error = path + " is not a mail engine: it lacks " +
                std::string(create ? KOV_DELETE_ENGINE_SYMBOL : KOV_NEW_ENGINE_SYMBOL);
        delete_ = nullptr;
        return false;
    }
    // Set only when both functions are there: Create relies on this when it calls delete_ without
    // a check.
    create_ = create;
    setWorkFileHost_ = reinterpret_cast<KovSetWorkFileHostFn>(
        ::dlsym(handle_, KOV_SET_WORK_FILE_HOST_SYMBOL));
    KovStatus status = create(&engine_);
    if (status < 0 || !engine_) {
        error = "the engine could not be created: " + DescribeStatus(status);
        // The destructor deletes engine_ when it is not null, so nothing that a failed call left
        // there may stay.
        engine_ = nullptr;
        return false;
    }
    return true;
}

IKovEngine* EngineLibrary::Create(const std::string& workDir, bool extensionFilter,
                                  bool hostFiles) const {
    IKovEngine* engine = nullptr;
    if (!create_ || create_(&engine) < 0 || !engine) return nullptr;
    // An engine that refuses either setting is deleted at once: the caller gets one that is ready,
    // or null and nothing to free.
    if ((hostFiles && !UseHostFiles(engine)) || engine->SetWorkDirectory(workDir.c_str()) < 0) {
        delete_(engine);
        return nullptr;
    }
    engine->SetExtensionFilter(extensionFilter ? 1 : 0);
    return engine;
}

// False also when the library lacks the export, which makes Create fail if hostFiles was asked
// for.
bool EngineLibrary::UseHostFiles(IKovEngine* engine) const {
    return setWorkFileHost_ && setWorkFileHost_(engine, &WorkFileProvider::Callbacks()) >= 0;
}

// Not for the engine that Load made: the destructor would delete it a second time.
void EngineLibrary::Delete(IKovEngine* engine) const {
    if (engine && delete_) delete_(engine);
}

}  // namespace mimex::tool
