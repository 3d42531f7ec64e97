// A host as Microsoft's compiler builds it, without a C run-time: loads
// libmimeengine.dll with LoadLibraryA, finds the two factories by their
// Microsoft-decorated names, processes a three-part mail with one child
// replaced and one deleted, checks the children, the rebuilt mail and the
// work directory, and then checks that creating and destroying many engines
// does not make the process grow.  Built with clang in Microsoft's x86 ABI
// and linked with lld-link against kernel32 alone; exit code 0 is a pass.
#include "mimeengine.h"

// Declared by hand in place of the Windows headers. The sizes must agree with kernel32 on 32-bit
// x86, where pointers, unsigned long and int all take 4 bytes.
typedef void* HANDLE;
typedef unsigned long DWORD;
typedef int BOOL;
struct FileTime { DWORD low, high; };
// The system fills this structure, so field order and array sizes are fixed: name starts at byte
// 44 and the whole takes 320 bytes. A shorter one would let FindFirstFileA write past the caller's
// variable.
struct FindData {
    DWORD attributes;
    FileTime created, accessed, written;
    DWORD sizeHigh, sizeLow, reserved0, reserved1;
    char name[260];
    char shortName[14];
};
// Ten 4-byte fields, 40 bytes on x86; K32GetProcessMemoryInfo is told this size both in cb and as
// an argument.
struct MemoryCounters {
    DWORD cb, pageFaults;
    unsigned peakWorkingSet, workingSet, peakPaged, paged, peakNonPaged, nonPaged, pagefile,
        peakPagefile;
};

extern "C" {
// With __stdcall the callee pops its arguments, and their byte count is part of the symbol, as in
// _LoadLibraryA@4. A wrong parameter list therefore breaks the link or the stack.
__declspec(dllimport) HANDLE __stdcall LoadLibraryA(const char*);
__declspec(dllimport) void* __stdcall GetProcAddress(HANDLE, const char*);
__declspec(dllimport) BOOL __stdcall FreeLibrary(HANDLE);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD);
__declspec(dllimport) BOOL __stdcall WriteFile(HANDLE, const void*, DWORD, DWORD*, void*);
__declspec(dllimport) BOOL __stdcall ReadFile(HANDLE, void*, DWORD, DWORD*, void*);
__declspec(dllimport) HANDLE __stdcall CreateFileA(const char*, DWORD, DWORD, void*, DWORD, DWORD, HANDLE);
__declspec(dllimport) BOOL __stdcall CloseHandle(HANDLE);
__declspec(dllimport) BOOL __stdcall DeleteFileA(const char*);
__declspec(dllimport) BOOL __stdcall CreateDirectoryA(const char*, void*);
__declspec(dllimport) BOOL __stdcall RemoveDirectoryA(const char*);
__declspec(dllimport) DWORD __stdcall GetEnvironmentVariableA(const char*, char*, DWORD);
__declspec(dllimport) DWORD __stdcall GetCurrentProcessId();
__declspec(dllimport) HANDLE __stdcall GetCurrentProcess();
// The K32 name is the one kernel32 itself exports, so no further import library is needed.
__declspec(dllimport) BOOL __stdcall K32GetProcessMemoryInfo(HANDLE, MemoryCounters*, DWORD);
__declspec(dllimport) HANDLE __stdcall FindFirstFileA(const char*, FindData*);
__declspec(dllimport) BOOL __stdcall FindNextFileA(HANDLE, FindData*);
__declspec(dllimport) BOOL __stdcall FindClose(HANDLE);
__declspec(dllimport) void __stdcall ExitProcess(unsigned);

// What the compiler may call without being asked.
void* memset(void* d, int c, unsigned n) {
    unsigned char* p = static_cast<unsigned char*>(d);
    while (n-- > 0) *p++ = static_cast<unsigned char>(c);
    return d;
}
void* memcpy(void* d, const void* s, unsigned n) {
    unsigned char* p = static_cast<unsigned char*>(d);
    const unsigned char* q = static_cast<const unsigned char*>(s);
    while (n-- > 0) *p++ = *q++;
    return d;
}
// Reached when a pure virtual function is called. Status 90 sets it apart from the 0, 1 and 2 that
// Run returns.
int _purecall() { ExitProcess(90); return 0; }
// A symbol the linker wants once floating-point code is present; only its existence matters.
int _fltused = 0;
}

namespace {

constexpr DWORD kGenericRead = 0x80000000u, kGenericWrite = 0x40000000u;
constexpr DWORD kCreateAlways = 2, kOpenExisting = 3;
// CreateFileA and FindFirstFileA report failure with this value and not with null, unlike
// LoadLibraryA.
HANDLE const kInvalid = reinterpret_cast<HANDLE>(-1);

unsigned Length(const char* s) {
    unsigned n = 0;
    while (s[n] != '\0') ++n;
    return n;
}
// The loop stops at the first difference or at the end of a, so the last comparison is true only
// when both strings end together: "ab" against "abc" compares the terminator with c.
bool Same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}
// Searches by length, so text needs no terminator. Writing the bound as i + n <= size keeps a part
// longer than the text from wrapping round, as size - n would, and gives false.
bool Contains(const char* text, unsigned size, const char* part) {
    unsigned n = Length(part);
    for (unsigned i = 0; i + n <= size; ++i) {
        unsigned j = 0;
        while (j < n && text[i + j] == part[j]) ++j;
        if (j == n) return true;
    }
    return false;
}
// Copies the terminator too; d must have room for it.
void Copy(char* d, const char* s) {
    while ((*d++ = *s++) != '\0') {}
}
// d must already hold a terminated string, since its end is found with Length.
void Append(char* d, const char* s) { Copy(d + Length(d), s); }

void Say(const char* a, const char* b = "", const char* c = "") {
    HANDLE out = GetStdHandle(static_cast<DWORD>(-11));
    // WriteFile requires this count when its last argument is null, although nothing here reads
    // it.
    DWORD done;
    WriteFile(out, a, Length(a), &done, nullptr);
    WriteFile(out, b, Length(b), &done, nullptr);
    WriteFile(out, c, Length(c), &done, nullptr);
    WriteFile(out, "\r\n", 2, &done, nullptr);
}
// Digits come out lowest first and are then reversed: 305 is stored as 5, 0, 3. The do loop runs
// once even for 0, which gives "0", and the largest 32-bit value needs ten digits and a
// terminator, within the 12 characters.
void Number(char* out, unsigned value) {
    char digits[12];
    int n = 0;
    do digits[n++] = static_cast<char>('0' + value % 10); while ((value /= 10) != 0);
    while (n > 0) *out++ = digits[--n];
    *out = '\0';
}

// Always eight digits, highest first, so out needs nine characters: 26 becomes 0000001A.
void Hex(char* out, uint32_t value) {
    for (int shift = 28; shift >= 0; shift -= 4) *out++ = "0123456789ABCDEF"[(value >> shift) & 0xF];
    *out = '\0';
}

int failures = 0;
// A failed check is counted and the run goes on, so one run can report several failures; Run turns
// the count into the exit status.
void Check(bool ok, const char* what) {
    if (!ok) {
        ++failures;
        Say("FAILED: ", what);
    }
}

bool WriteWhole(const char* path, const char* data, unsigned size) {
    HANDLE f = CreateFileA(path, kGenericWrite, 0, nullptr, kCreateAlways, 0x80, nullptr);
    if (f == kInvalid) return false;
    DWORD done = 0;
    BOOL ok = WriteFile(f, data, size, &done, nullptr);
    CloseHandle(f);
    // A short write counts as a failure even if the call itself succeeded.
    return ok && done == size;
}
// Reads up to size - 1 bytes and terminates them; the count, or -1.
int ReadWhole(const char* path, char* data, unsigned size) {
    HANDLE f = CreateFileA(path, kGenericRead, 1, nullptr, kOpenExisting, 0x80, nullptr);
    if (f == kInvalid) return -1;
    DWORD done = 0;
    // One read only: a file longer than size - 1 bytes is cut there, and the count then tells the
    // bytes kept, not the file's length.
    BOOL ok = ReadFile(f, data, size - 1, &done, nullptr);
    CloseHandle(f);
    if (!ok) return -1;
    data[done] = '\0';
    return static_cast<int>(done);
}

// Names of the entries of dir (without . and ..), counted; the first kept.
int CountEntries(const char* dir, char* first) {
    char pattern[300];
    Copy(pattern, dir);
    Append(pattern, "\\*");
    FindData data;
    HANDLE find = FindFirstFileA(pattern, &data);
    if (find == kInvalid) return 0;
    int count = 0;
    do {
        // continue in a do loop jumps to the condition, so FindNextFileA still moves on to the
        // next entry.
        if (Same(data.name, ".") || Same(data.name, "..")) continue;
        if (count++ == 0) Copy(first, data.name);
    } while (FindNextFileA(find, &data));
    FindClose(find);
    return count;
}

// The first part has no name, and the other two are told apart by theirs in ProcessChild. Their
// base64 bodies stand for "Man" and "hi", three bytes and two, so both the unpadded and the padded
// form are decoded.
const char kMail[] =
    "From: a@example.com\r\n"
    "Subject: three parts\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"XX\"\r\n"
    "\r\n"
    "--XX\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "hello\r\n"
    "--XX\r\n"
    "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "TWFu\r\n"
    "--XX\r\n"
    "Content-Type: text/plain; name=\"b.txt\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "aGk=\r\n"
    "--XX--\r\n";

// The host's container: a file on disk, its name and path.
class Container final : public IItemObject {
public:
    char name[260] = {};
    char path[260] = {};
    char newName[260] = {};
    char newType[64] = {};
    int32_t charset = KOV_CHARSET_CP1252;
    uint32_t typeCode = 0;

    KovStatus GetName(char* out) override { return Give(out, name); }
    KovStatus GetCharset(int32_t* out) override { *out = charset; return S_OK; }
    // No parent, and depth 0 below: the mail is the outermost object.
    KovStatus GetParent(IItemInfo** out) override { *out = nullptr; return S_OK; }
    KovStatus GetDepth(int32_t* out) override { *out = 0; return S_OK; }
    KovStatus GetPath(char* out) override { return Give(out, path); }
    KovStatus GetValueA(uint32_t* out) override { *out = 1; return S_OK; }
    KovStatus GetNesting(int32_t* a, int32_t* b) override { *a = 0; *b = 0; return S_OK; }
    KovStatus GetValueB(uint32_t* out) override { *out = 0; return S_OK; }
    // Nonzero: the host lets the engine change this container.
    KovStatus GetValueC(uint32_t* out) override { *out = 1; return S_OK; }
    // Nothing is stored by SetProperty, so a lookup reports not found even after a successful set.
    KovStatus GetProperty(const char*, int32_t* out) override { *out = 0; return ERR_NOT_FOUND; }
    KovStatus SetProperty(const char*, int32_t) override { return S_OK; }
    KovStatus RemoveProperty(const char*) override { return S_OK; }
    KovStatus ConvertName(const char* s, char* d, uint32_t, int32_t) override { Copy(d, s); return S_OK; }
    // Gives out the member itself, so the pointer is good only while the container lives.
    // GetNewTypeBuffer does the same.
    KovStatus GetNewNameBuffer(char** out) override { *out = newName; return S_OK; }
    // A null name clears the buffer.
    KovStatus SetNewName(const char* s, bool) override { Copy(newName, s ? s : ""); return S_OK; }
    KovStatus GetNewTypeBuffer(char** out) override { *out = newType; return S_OK; }
    KovStatus SetNewType(const char* s, bool) override { Copy(newType, s ? s : ""); return S_OK; }
    KovStatus SetName(const char* s) override { Copy(name, s); return S_OK; }
    KovStatus SetCharset(int32_t c) override { charset = c; return S_OK; }
    KovStatus SetParent(IItemInfo*) override { return S_OK; }
    KovStatus SetPath(const char* s) override { Copy(path, s); return S_OK; }
    KovStatus SetValueA(uint32_t) override { return S_OK; }
    KovStatus SetValueB(uint32_t) override { return S_OK; }
    KovStatus SetValueC(uint32_t) override { return S_OK; }
    // Kept so that Run can check that the engine marked the container as mail.
    KovStatus SetTypeCode(uint32_t t) override { typeCode = t; return S_OK; }
    KovStatus SetRangeA(int64_t) override { return S_OK; }
    KovStatus SetRangeB(int64_t) override { return S_OK; }
    KovStatus GetTypeCode(uint32_t* out) override { *out = typeCode; return S_OK; }
    // An unset range is -1 together with this error, the same pair ProcessChild expects from a
    // child of the engine.
    KovStatus GetRangeA(int64_t* out) override { *out = -1; return ERR_VALUE_NOT_SET; }
    KovStatus GetRangeB(int64_t* out) override { *out = -1; return ERR_VALUE_NOT_SET; }

private:
    // No size comes with out, so the caller's buffer must hold the longest member, 260 characters
    // with the terminator.
    static KovStatus Give(char* out, const char* text) {
        if (out == nullptr) return ERR_INVALID_ARG;
        Copy(out, text);
        return S_OK;
    }
};

class Processor final : public IChildProcessor {
public:
    // Must be set before Process, because the replacement's path is built from it.
    const char* workDir = nullptr;
    int children = 0;
    bool sawBin = false, sawTxt = false;

    // Called by the engine for a child during Process. The decision goes back through reply, and
    // path is an output that is filled only when the child is replaced. S_OK is returned even
    // after a failed check, so the later children are still seen.
    KovStatus ProcessChild(IItem* child, IExtractionSink*, uint16_t* reply, char* path) override {
        ++children;
        char name[260], file[260], content[64];
        Check(child->GetName(name) == S_OK, "GetName of a child");
        Check(child->GetPath(file) == S_OK, "GetPath of a child");
        // The child's IItemInfo side answers too (the second base).
        IItemInfo* info = static_cast<IItemInfo*>(static_cast<IItemObject*>(child));
        // Starts at 0, so finding -1 afterwards proves that the engine wrote the value even though
        // it returned an error. The call through info also tests the method table of that base.
        int64_t range = 0;
        Check(info->GetRangeA(&range) == ERR_VALUE_NOT_SET && range == -1, "GetRangeA of a child");
        int got = ReadWhole(file, content, sizeof content);
        *reply = static_cast<uint16_t>(ReplyCode::Unchanged);
        if (Same(name, "a.bin")) {
            sawBin = true;
            // The length is tested first: after a failed read got is -1 and content holds nothing
            // to compare. The same order protects the b.txt check.
            Check(got == 3 && Same(content, "Man"), "a.bin decodes to Man");
            // Replaced by a file of ours, which the engine removes.
            Copy(path, workDir);
            Append(path, "\\replacement.bin");
            // Five bytes in place of three, so the rebuilt part must differ in length as well as
            // content.
            Check(WriteWhole(path, "Woman", 5), "writing the replacement");
            *reply = static_cast<uint16_t>(ReplyCode::ReplaceWithFile);
        } else if (Same(name, "b.txt")) {
            sawTxt = true;
            Check(got == 2 && Same(content, "hi"), "b.txt decodes to hi");
            *reply = static_cast<uint16_t>(ReplyCode::Delete);
        }
        return S_OK;
    }
};

class Sink final : public IExtractionSink {
public:
    int begun = 0;
    // Run expects exactly one call, for the mail itself.
    KovStatus OnObjectBegin(IItemInfo*, int32_t*) override { ++begun; return S_OK; }
    KovStatus OnChildFound(IItemInfo*, const char*, int32_t*) override { return S_OK; }
    KovStatus OnChildFailed(IItemInfo*, KovStatus, const char* name, int32_t*) override {
        // A child the engine could not handle becomes a failed check that shows the child's name.
        Check(false, name);
        return S_OK;
    }
    KovStatus CheckAbort() override { return S_OK; }
};

// The memory committed to the process, in bytes, or 0 when it cannot be measured. cb has to be
// filled in before the call.
unsigned PrivateBytes() {
    MemoryCounters counters = {};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return counters.pagefile;
}

// Returns 2 when the environment variables are not set, 1 when loading or a check fails, and 0 on
// a pass. The early returns skip the later steps because those need the DLL and an engine.
int Run() {
    char dll[260], work[260], mail[300], rebuilt[600], leftover[260];
    if (GetEnvironmentVariableA("MIMEX_DLL", dll, sizeof dll) == 0 ||
        GetEnvironmentVariableA("MIMEX_WORK", work, sizeof work) == 0) {
        Say("MIMEX_DLL and MIMEX_WORK name the DLL and a new work directory");
        return 2;
    }
    HANDLE module = LoadLibraryA(dll);
    if (module == nullptr) {
        Say("cannot load ", dll);
        return 1;
    }
    // The pointer types must match the DLL's functions in arguments and calling convention, since
    // GetProcAddress checks only that the name exists.
    auto create = reinterpret_cast<KovNewMimeEngineFn>(GetProcAddress(module, KOV_NEW_ENGINE_SYMBOL));
    auto destroy = reinterpret_cast<KovDeleteMimeEngineFn>(GetProcAddress(module, KOV_DELETE_ENGINE_SYMBOL));
    if (create == nullptr || destroy == nullptr) {
        Say("the DLL lacks ", KOV_NEW_ENGINE_SYMBOL, " or its partner");
        return 1;
    }
    Say("found ", KOV_NEW_ENGINE_SYMBOL);
    Say("found ", KOV_DELETE_ENGINE_SYMBOL);

    // The work directory is the engine's to make.
    Copy(mail, work);
    Append(mail, ".eml");
    // Beside the work directory, not in it: for C:\w the mail is C:\w.eml, so it does not disturb
    // the entry count later. The size leaves out the string's terminator.
    Check(WriteWhole(mail, kMail, sizeof kMail - 1), "writing the mail");

    IKovEngine* engine = nullptr;
    Check(create(&engine) == S_OK && engine != nullptr, "KovNewMimeEngine");
    if (engine == nullptr) return 1;
    Check(engine->SetWorkDirectory(work) == S_OK, "SetWorkDirectory makes the directory");
    Check(engine->SetExtensionFilter(0) == S_OK, "SetExtensionFilter");
    // Calls these slots of the method table only to see that they answer with S_OK.
    Check(engine->ReservedA(1) == S_OK && engine->ReservedB(2) == S_OK, "the reserved slots");

    Container container;
    Copy(container.name, "three.eml");
    Copy(container.path, mail);
    Processor processor;
    processor.workDir = work;
    Sink sink;
    // Starts at a value no check accepts, like the two -1 below, so a result that the engine never
    // writes fails its check.
    uint16_t reply = 0xFFFF;
    char rebuiltPath[260] = {};
    int32_t recognised = -1, declined = -1;
    KovStatus status = engine->Process(&processor, &container, &sink, &reply, rebuiltPath,
                                       &recognised, &declined);
    char hex[12];
    Hex(hex, static_cast<uint32_t>(status));
    Say("Process: status 0x", hex);
    Check(status == S_OK, "Process returns S_OK");
    Check(recognised == 1 && declined == 0, "the mail is recognised and not declined");
    Check(container.typeCode == KOV_TYPE_MAIL, "the container is marked as mail");
    Check(sink.begun == 1, "one OnObjectBegin");
    Check(processor.sawBin && processor.sawTxt, "both attachments reach the host");
    Check(reply == static_cast<uint16_t>(ReplyCode::ReplaceWithFile), "reply 2 for the container");

    // The buffer keeps at most 599 bytes; a longer mail would lose its end and with it the closing
    // delimiter looked for below.
    int size = ReadWhole(rebuiltPath, rebuilt, sizeof rebuilt);
    Check(size > 0, "the rebuilt mail can be read");
    if (size > 0) {
        unsigned n = static_cast<unsigned>(size);
        Check(Contains(rebuilt, n, "hello\r\n"), "the plain part stays");
        // Five bytes give eight characters with one pad: Wom is V29t and an is YW4=.
        Check(Contains(rebuilt, n, "V29tYW4="), "a.bin holds the replacement, in base64");
        Check(!Contains(rebuilt, n, "TWFu"), "a.bin's old content is gone");
        Check(!Contains(rebuilt, n, "b.txt") && !Contains(rebuilt, n, "aGk="), "b.txt is gone");
        Check(Contains(rebuilt, n, "--XX--"), "the closing delimiter stays");
    }
    // Only the rebuilt mail, now the host's, is left in the work directory.
    leftover[0] = '\0';
    // With one entry expected, its name lands in leftover and can be compared. The count also
    // shows that replacement.bin and the decoded children were removed by the engine.
    int entries = CountEntries(work, leftover);
    Check(entries == 1, "one file left in the work directory");
    char expected[260];
    Copy(expected, work);
    Append(expected, "\\");
    Append(expected, leftover);
    // Compared character by character, so the engine must have built its path as work, one
    // backslash and the name.
    Check(Same(expected, rebuiltPath), "that file is the rebuilt mail");
    // Deleted here so that the count after it reaches 0 and RemoveDirectoryA, which removes only
    // an empty directory, can succeed at the end.
    DeleteFileA(rebuiltPath);
    DeleteFileA(mail);
    Check(CountEntries(work, leftover) == 0, "nothing else is left");
    Check(destroy(engine) == S_OK, "KovDeleteMimeEngine");

    // Slot 5 directly, as `delete engine` in such a host calls it.
    Check(create(&engine) == S_OK, "a second engine");
    // The virtual destructor runs and frees inside the DLL, so the memory goes back to the
    // allocator it came from.
    delete engine;

    // Many engines: neither memory nor the stack may leak.
    const int kWarmUp = 2000, kEngines = 200000;
    for (int i = 0; i < kWarmUp; ++i) {
        create(&engine);
        destroy(engine);
    }
    unsigned before = PrivateBytes();
    for (int i = 0; i < kEngines; ++i) {
        if (create(&engine) != S_OK) {
            Check(false, "KovNewMimeEngine in the loop");
            break;
        }
        // A plain call with an argument in each round: if it left 4 bytes on the stack, the loop
        // would use up 800,000 bytes.
        engine->SetExtensionFilter(1);
        // Odd rounds use the virtual destructor and even ones the exported function, so a leak on
        // either path shows in the total.
        if ((i & 1) != 0)
            delete engine;  // slot 5 with flags 1
        else
            destroy(engine);
    }
    unsigned after = PrivateBytes();
    char a[12], b[12];
    Number(a, before / 1024);
    Number(b, after / 1024);
    Say("private KiB before and after 200000 engines: ", a, "");
    Say("                                             ", b, "");
    // Without this, two failed measurements of 0 would pass the growth check below.
    Check(before != 0, "the process's memory can be measured");
    // 2 MiB over 200,000 engines is about 10 bytes each, so losing even 16 bytes per engine,
    // 3,200,000 in all, fails.
    Check(after < before + 2u * 1024 * 1024, "memory does not grow with the engines");

    RemoveDirectoryA(work);
    // Comes after the last engine is destroyed, because their methods are code in this DLL.
    FreeLibrary(module);
    if (failures == 0) Say("ms-abi host: all checks passed");
    return failures == 0 ? 0 : 1;
}

}  // namespace

// extern "C" keeps the name plain, so the linker can be given it as the entry point. There is no
// run-time to return to, so the result leaves through ExitProcess.
extern "C" void HostMain() { ExitProcess(static_cast<unsigned>(Run())); }
