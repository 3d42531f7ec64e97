// Makes the compiler lay out the table of every interface of mimeengine.h:
// one call through each.  Compiled, never run.
#include "mimeengine.h"

void TouchEveryInterface(IItemCommon* common, IItem* item, IItemInfo* info, IItemObject* object,
                         IChildProcessor* processor, IExtractionSink* sink, IKovEngine* engine) {
    common->GetName(nullptr);
    item->SetName(nullptr);
    info->GetTypeCode(nullptr);
    object->GetTypeCode(nullptr);
    processor->ProcessChild(nullptr, nullptr, nullptr, nullptr);
    sink->CheckAbort();
    engine->Process(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}
