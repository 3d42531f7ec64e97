#include "engine/mime_engine.h"

namespace mimex {

// Processing arrives with the document object; until then every container
// is refused.
KovStatus MimeEngine::Process(IChildProcessor*, IItemObject*, IExtractionSink*, uint16_t* reply,
                              char* rebuiltPath, int32_t* recognised, int32_t* declined) {
    *reply = 0;
    rebuiltPath[0] = '\0';
    *recognised = 0;
    *declined = 1;
    return E_FAIL;
}

}  // namespace mimex
