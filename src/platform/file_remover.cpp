// The remover that tries each file once, for callers that keep no list of
// files to try again.
#include "platform/platform.h"

namespace mimex::platform {

namespace {

class Plain final : public FileRemover {
public:
    void Remove(const char* path) override { RemoveFile(path); }
};

Plain plain;

}  // namespace

FileRemover& PlainRemover() { return plain; }

}  // namespace mimex::platform
