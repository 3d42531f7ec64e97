// Loads the engine plug-in and creates one engine from it, the way every
// host does: dlopen, then the two factory functions by their decorated names.
#pragma once

#include "mimeengine.h"

#include <string>

namespace mimex::tool {

class EngineLibrary {
public:
    EngineLibrary() = default;
    ~EngineLibrary();
    EngineLibrary(const EngineLibrary&) = delete;
    EngineLibrary& operator=(const EngineLibrary&) = delete;

    // Loads the library at path (or, when path is empty, the first one found
    // beside this program or in the installed plug-in directory) and creates
    // an engine.
    // On failure, error describes what went wrong.
    bool Load(const std::string& path, std::string& error);

    IKovEngine* engine() const { return engine_; }
    const std::string& path() const { return path_; }

private:
    void* handle_ = nullptr;
    IKovEngine* engine_ = nullptr;
    KovDeleteMimeEngineFn delete_ = nullptr;
    std::string path_;
};

// The places searched for the engine when no path is given, in order.
std::string DefaultEnginePaths(std::string& first);

}  // namespace mimex::tool
