// A minimal extraction host for the whole-path harness: a child processor
// whose answers come from the input's control bytes, and a sink.  It talks
// to the engine only through the public header.
#pragma once

#include "mimeengine.h"
#include "support/host_item.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mimex::fuzz {

// The container is the tests' host item (support/host_item.h).

// What the host does, decoded from the control bytes.
struct HostScript {
    uint16_t replies = 0;          // two bits per child, for the first eight
    bool setNewName = false;       // children answered 1 or 2 set a new name
    bool setNewType = false;       // ... and a new content type
    bool nest = false;             // children are processed as containers first
    bool goOnAfterFailure = false; // OnChildFailed asks to continue
    bool refuseLater = false;      // children past the eighth answer 7
    int abortAfter = 0;            // CheckAbort fails on this call; 0: never
    std::string replacement;       // content for replies 1 and 2
    std::string newName;
    std::string newType;
};

class FuzzSink final : public IExtractionSink {
public:
    explicit FuzzSink(const HostScript& script) : script_(script) {}
    KovStatus OnObjectBegin(IItemInfo* container, int32_t* proceed) override;
    KovStatus OnChildFound(IItemInfo* container, const char* name, int32_t* proceed) override;
    KovStatus OnChildFailed(IItemInfo* container, KovStatus status, const char* name,
                            int32_t* goOn) override;
    KovStatus CheckAbort() override;

private:
    const HostScript& script_;
    int checks_ = 0;
};

class FuzzProcessor final : public IChildProcessor {
public:
    FuzzProcessor(const HostScript& script, IKovEngine* engine, std::string hostDirectory)
        : script_(script), engine_(engine), hostDirectory_(std::move(hostDirectory)) {}
    KovStatus ProcessChild(IItem* child, IExtractionSink* sink, uint16_t* reply,
                           char* path) override;

    // What the top-level children held when they were handed over, and
    // the answers they got.
    std::vector<std::string> contents;
    std::vector<uint16_t> answers;

private:
    uint16_t NextReply();

    const HostScript& script_;
    IKovEngine* engine_;
    std::string hostDirectory_;
    int children_ = 0;
    int depth_ = 0;
    int files_ = 0;
};

}  // namespace mimex::fuzz
