// Loads the engine plug-in and creates one engine from it, the way every
// host does: dlopen, then the two factory functions by their decorated names.
#pragma once

#include "mimeengine.h"
#include "mimeengine_workfiles.h"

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
    [[nodiscard]] bool Load(const std::string& path, std::string& error);

    IKovEngine* engine() const { return engine_; }
    // Another engine from the loaded library, working in workDir; null when
    // it cannot be created or refuses the directory.  Freed with Delete.
    // hostFiles: the tool makes its children's work files (OffersWorkFiles).
    IKovEngine* Create(const std::string& workDir, bool extensionFilter,
                       bool hostFiles = false) const;
    // Whether the library lets the host make the children's work files
    // (KovSetWorkFileHost); a library without the export is used as it is.
    bool OffersWorkFiles() const { return setWorkFileHost_ != nullptr; }
    // Makes engine ask the tool for its children's work files; false when
    // it refuses.
    [[nodiscard]] bool UseHostFiles(IKovEngine* engine) const;
    void Delete(IKovEngine* engine) const;
    const std::string& path() const { return path_; }
    // Whether the library loaded is the one mimex finds by itself, built
    // with the scanner that mimex links in (which explains a decline); a
    // library given by --engine may read mail otherwise.
    bool ScansAsMimex() const { return scansAsMimex_; }

private:
    void* handle_ = nullptr;
    IKovEngine* engine_ = nullptr;
    KovNewMimeEngineFn create_ = nullptr;
    KovDeleteMimeEngineFn delete_ = nullptr;
    KovSetWorkFileHostFn setWorkFileHost_ = nullptr;
    std::string path_;
    bool scansAsMimex_ = true;
};

// The places searched for the engine when no path is given, in order.
[[nodiscard]] std::string DefaultEnginePaths(std::string& first);

}  // namespace mimex::tool
