// A host of our own, as a real scanner would be: container items, a child
// processor whose replies come from a script, and an event sink that records
// every call.  It talks to the engine only through the public header.
#pragma once

#include "mimeengine.h"
#include "mimeengine_workfiles.h"
#include "support/host_item.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mimex::test {

// What the sink answers.  Statuses default to S_OK.
struct SinkScript {
    KovStatus objectBeginStatus = S_OK;
    bool clearObjectBegin = false;
    KovStatus childFoundStatus = S_OK;
    bool clearChildFound = false;
    KovStatus childFailedStatus = S_OK;
    bool childFailedGoOn = false;
    // CheckAbort fails (with abortStatus) on this call, counted from 1; 0: never.
    int failCheckAbortAt = 0;
    KovStatus abortStatus = E_FAIL;
};

class RecordingSink final : public IExtractionSink {
public:
    explicit RecordingSink(CallLog& log) : log_(log) {}
    SinkScript script;

    KovStatus OnObjectBegin(IItemInfo* container, int32_t* proceed) override;
    KovStatus OnChildFound(IItemInfo* container, const char* name, int32_t* proceed) override;
    KovStatus OnChildFailed(IItemInfo* container, KovStatus status, const char* name,
                            int32_t* goOn) override;
    KovStatus CheckAbort() override;

    // errno as it stood when OnChildFailed was last called.
    int errnoAtChildFailed = -1;

private:
    CallLog& log_;
    int checkAbortCalls_ = 0;
};

// One child as the processor saw it.
struct SeenChild {
    std::string name;
    std::string path;
    std::string content;
    int32_t charset = -1;
    uint32_t valueA = 0, valueB = 0, valueC = 0;
    int32_t depth = -1;
};

// The answer to one child.
struct ChildAction {
    uint16_t reply = 0;
    KovStatus status = S_OK;
    // For reply 2: the content of a new host file handed to the engine.
    std::string replacement;
    // Set on the child with propagation to the parent (the container).
    std::string newName;
    std::string newType;
    // Process the child as a container in its turn, with this engine;
    // an answer of reply 2 then hands over the nested rebuilt file.
    IKovEngine* nestedEngine = nullptr;
    std::function<void(IItem* child)> before;  // runs first, if set
    // For reply 2: name the child's own file instead of a new one.
    bool nameOwnFile = false;
};

class ScriptedProcessor final : public IChildProcessor {
public:
    ScriptedProcessor(CallLog& log, std::string hostDir) : log_(log), hostDir_(std::move(hostDir)) {}
    // Answers in order; children beyond the script get reply 0.
    std::vector<ChildAction> script;
    std::vector<SeenChild> seen;
    // Nested results: what the inner Process returned, per nested child.
    std::vector<KovStatus> nestedStatus;
    std::vector<uint16_t> nestedReply;
    // Host files handed to the engine with reply 2.
    std::vector<std::string> handedFiles;

    KovStatus ProcessChild(IItem* child, IExtractionSink* sink, uint16_t* reply,
                           char* path) override;

private:
    CallLog& log_;
    std::string hostDir_;
    size_t next_ = 0;
    int fileCounter_ = 0;
};

// The plug-in, loaded with dlopen (LoadLibraryA on Windows) as a host loads it.
class EngineLibrary {
public:
    EngineLibrary();
    ~EngineLibrary();
    IKovEngine* Create();
    void Destroy(IKovEngine* engine);
    // The work-file extension's export, found by its name.
    KovStatus SetWorkFileHost(IKovEngine* engine, const KovWorkFileHost* host);

private:
    void* handle_ = nullptr;
    KovNewMimeEngineFn create_ = nullptr;
    KovDeleteMimeEngineFn destroy_ = nullptr;
    KovSetWorkFileHostFn setWorkFileHost_ = nullptr;
};

// The four result cells of Process.
struct ProcessResult {
    KovStatus status = 0;
    uint16_t reply = 0xFFFF;
    char rebuiltPath[KOV_PATH_SIZE] = "unset";
    int32_t recognised = -1;
    int32_t declined = -1;
};

ProcessResult RunProcess(IKovEngine* engine, IChildProcessor& processor, HostItem& container,
                         IExtractionSink& sink);

}  // namespace mimex::test
