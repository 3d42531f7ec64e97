// The engine that hosts get from KovNewMimeEngine: the engine object with
// the processing operation and its steps.
#pragma once

#include "engine/engine_base.h"

namespace mimex {

class HostWorkFiles;
class MimeDocument;
struct PartNode;

class MimeEngine final : public EngineBase {
public:
    // A failed open returns an error with recognised and declined both 0, while a mail container
    // without child entries ends with both at 1. A walk error outranks a failed rebuild.
    KovStatus Process(IChildProcessor* childProcessor, IItemObject* container,
                      IExtractionSink* sink, uint16_t* reply, char* rebuiltPath,
                      int32_t* recognised, int32_t* declined) override;

private:
    [[nodiscard]] KovStatus RecognizeContainer(IItemObject* container, MimeDocument& document,
                                               int32_t* recognised);
    [[nodiscard]] KovStatus WalkEntries(IChildProcessor* childProcessor, IItemObject* container,
                                        IExtractionSink* sink, MimeDocument& document,
                                        HostWorkFiles& hostFiles, PartNode* first,
                                        uint16_t* reply, char* rebuiltPath);
    // goOn: whether the walk goes on after this child.
    [[nodiscard]] KovStatus ExtractChild(IChildProcessor* childProcessor, IItemObject* container,
                                         IExtractionSink* sink, MimeDocument& document,
                                         HostWorkFiles& hostFiles, PartNode* entry,
                                         const char* displayName, uint16_t* reply,
                                         char* rebuiltPath, bool& goOn);
    // keep: whether the child's work file stays, as the entry's new content.
    [[nodiscard]] KovStatus ApplyReply(IItemObject* container, MimeDocument& document,
                                       PartNode* entry, const char* workPath,
                                       uint16_t childReply, const char* childPath,
                                       uint16_t* reply, char* rebuiltPath, bool& keep);
    [[nodiscard]] KovStatus PrepareOutputPath(IItemObject* container, MimeDocument& document,
                                              uint16_t* reply, char* rebuiltPath);
    [[nodiscard]] static KovStatus CloseDocument(MimeDocument* document);
};

}  // namespace mimex
