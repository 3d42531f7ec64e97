// A host as someone else would write it, built against an installed
// mimeengine: it loads the plug-in named by MIMEENGINE_PLUGIN, processes one
// mail and prints a line "<name> <size>" for every child.  It knows nothing
// of the engine but the public header.  "list_mail --engine" prints the
// plug-in's path.
#include <mimeengine.h>
// Installed beside it (and not used here: the host makes no work files).
#include <mimeengine_workfiles.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

// The container: a file named on the command line, with no parent.
class MailFile final : public IItemObject {
public:
    // Bounds the path to the field and terminates it, so Copy never moves more than KOV_PATH_SIZE
    // bytes out of it.
    explicit MailFile(const char* path) { std::snprintf(path_, sizeof path_, "%s", path); }

    // The name is the path as given on the command line, folders included, the same text as
    // GetPath returns.
    KovStatus GetName(char* name) override { return Copy(name, path_); }
    KovStatus GetCharset(int32_t* charset) override { return Put(charset, charset_); }
    KovStatus GetParent(IItemInfo** parent) override { return Put(parent, nullptr); }
    KovStatus GetDepth(int32_t* depth) override { return Put(depth, 0); }
    KovStatus GetPath(char* path) override { return Copy(path, path_); }
    KovStatus GetValueA(uint32_t* value) override { return Put(value, 0u); }
    // Checks both pointers before writing, so a refused call leaves neither output changed.
    KovStatus GetNesting(int32_t* hasParent, int32_t* depth) override {
        if (!hasParent || !depth) return ERR_INVALID_ARG;
        *hasParent = 0;
        *depth = 0;
        return S_OK;
    }
    KovStatus GetValueB(uint32_t* value) override { return Put(value, 0u); }
    KovStatus GetValueC(uint32_t* value) override { return Put(value, 0u); }
    KovStatus GetProperty(const char*, int32_t*) override { return ERR_NOT_FOUND; }
    // This host stores no properties and no replacement name or type. Such calls answer with an
    // error and leave their outputs unwritten, so a caller must look at the status.
    KovStatus SetProperty(const char*, int32_t) override { return E_FAIL; }
    KovStatus RemoveProperty(const char*) override { return ERR_NOT_FOUND; }
    KovStatus ConvertName(const char*, char*, uint32_t, int32_t) override { return E_FAIL; }
    KovStatus GetNewNameBuffer(char**) override { return E_FAIL; }
    KovStatus SetNewName(const char*, bool) override { return E_FAIL; }
    KovStatus GetNewTypeBuffer(char**) override { return E_FAIL; }
    KovStatus SetNewType(const char*, bool) override { return E_FAIL; }

    KovStatus SetName(const char*) override { return E_FAIL; }
    // Charset and type code are the two attributes that can be set from outside; they are kept as
    // given, without a range check, and handed back by their getters.
    KovStatus SetCharset(int32_t charset) override {
        charset_ = charset;
        return S_OK;
    }
    KovStatus SetParent(IItemInfo*) override { return E_FAIL; }
    KovStatus SetPath(const char*) override { return E_FAIL; }
    KovStatus SetValueA(uint32_t) override { return E_FAIL; }
    KovStatus SetValueB(uint32_t) override { return E_FAIL; }
    KovStatus SetValueC(uint32_t) override { return E_FAIL; }
    KovStatus SetTypeCode(uint32_t typeCode) override {
        typeCode_ = typeCode;
        return S_OK;
    }
    KovStatus SetRangeA(int64_t) override { return E_FAIL; }
    KovStatus SetRangeB(int64_t) override { return E_FAIL; }

    KovStatus GetTypeCode(uint32_t* typeCode) override { return Put(typeCode, typeCode_); }
    KovStatus GetRangeA(int64_t*) override { return ERR_VALUE_NOT_SET; }
    KovStatus GetRangeB(int64_t*) override { return ERR_VALUE_NOT_SET; }

private:
    // Value and target have separate types so that nullptr can be stored in an IItemInfo* and a
    // plain 0 in an int32_t.
    template <typename T, typename V>
    static KovStatus Put(T* out, V value) {
        if (!out) return ERR_INVALID_ARG;
        *out = value;
        return S_OK;
    }
    // Takes no size: out must have room for KOV_PATH_SIZE bytes, as for the getters that use it.
    // The + 1 carries the terminator along.
    static KovStatus Copy(char* out, const char* text) {
        if (!out) return ERR_INVALID_ARG;
        std::memcpy(out, text, std::strlen(text) + 1);
        return S_OK;
    }

    char path_[KOV_PATH_SIZE] = {};
    int32_t charset_ = KOV_CHARSET_US_ASCII;
    uint32_t typeCode_ = 0;
};

// Prints every child and leaves it unchanged.
class Lister final : public IChildProcessor, public IExtractionSink {
public:
    KovStatus ProcessChild(IItem* child, IExtractionSink*, uint16_t* reply, char*) override {
        char name[KOV_PATH_SIZE] = {};
        char path[KOV_PATH_SIZE] = {};
        child->GetName(name);
        child->GetPath(path);
        // stat rather than std::filesystem, whose header alone takes longer
        // to compile than the rest of this host.
        struct stat facts;
        const bool known = ::stat(path, &facts) == 0;
        std::printf("%s %llu\n", name, known ? static_cast<unsigned long long>(facts.st_size) : 0ull);
        *reply = static_cast<uint16_t>(ReplyCode::Unchanged);
        return S_OK;
    }

    KovStatus OnObjectBegin(IItemInfo*, int32_t*) override { return S_OK; }
    KovStatus OnChildFound(IItemInfo*, const char*, int32_t*) override { return S_OK; }
    // Notes the failure and still answers S_OK; main turns the flag into exit code 1 once
    // processing is over.
    KovStatus OnChildFailed(IItemInfo*, KovStatus status, const char* name, int32_t*) override {
        std::fprintf(stderr, "cannot decode %s: 0x%08x\n", name, static_cast<unsigned>(status));
        failed = true;
        return S_OK;
    }
    KovStatus CheckAbort() override { return S_OK; }

    // Is not reset, so one child that could not be decoded fails the run even if the others were
    // listed.
    bool failed = false;
};

}  // namespace

// Exits with 2 for wrong usage, 1 when loading or processing fails, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s MAIL\n", argv[0]);
        return 2;
    }
    // Comes before dlopen, so the path can be printed even if the plug-in cannot be loaded.
    if (std::strcmp(argv[1], "--engine") == 0) {
        std::printf("%s\n", MIMEENGINE_PLUGIN);
        return 0;
    }
    // RTLD_NOW resolves the plug-in's symbols at once, so a missing one is reported here and not
    // in the middle of a mail. RTLD_LOCAL keeps its symbols from being used to resolve those of
    // libraries loaded later.
    void* plugin = dlopen(MIMEENGINE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!plugin) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto create = reinterpret_cast<KovNewMimeEngineFn>(dlsym(plugin, KOV_NEW_ENGINE_SYMBOL));
    auto destroy = reinterpret_cast<KovDeleteMimeEngineFn>(dlsym(plugin, KOV_DELETE_ENGINE_SYMBOL));
    IKovEngine* engine = nullptr;
    // The order matters: both functions must have been found before create is called, so an engine
    // is not made without a way to destroy it. A negative status means failure.
    if (!create || !destroy || create(&engine) < 0) {
        std::fprintf(stderr, "%s is not a mail engine\n", MIMEENGINE_PLUGIN);
        return 1;
    }

    MailFile mail(argv[1]);
    Lister lister;
    uint16_t reply = 0;
    char rebuilt[KOV_PATH_SIZE] = {};
    // Stays 0 if SetWorkDirectory fails and Process is skipped.
    int32_t recognised = 0;
    int32_t declined = 0;
    KovStatus status = engine->SetWorkDirectory(nullptr);
    // The lister is passed twice, once as the processor of children and once as the sink for
    // events, so both roles share its failed flag.
    if (status >= 0)
        status = engine->Process(&lister, &mail, &lister, &reply, rebuilt, &recognised, &declined);
    // Runs before the result is judged, so both exits below release the engine. It goes back
    // through the plug-in's own function, while mail and lister still exist.
    destroy(engine);
    // A mail that was not recognised counts as a failure too, even when the status reports
    // success.
    if (status < 0 || !recognised || lister.failed) {
        std::fprintf(stderr, "%s: status 0x%08x, recognised %d\n", argv[1],
                     static_cast<unsigned>(status), recognised);
        return 1;
    }
    return 0;
}
