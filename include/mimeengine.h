// mimeengine.h - the interface between an extraction host and the MIME engine.
//
// A host loads libmimeengine.so (libmimeengine.dll on Windows), looks up the
// two factory functions by their decorated names, creates an engine,
// configures it and calls Process once for every container file it wants
// examined.
//
// Every interface below is an abstract class that separately built programs
// reach by the position of each operation in its table.  The order of the
// virtual operations, and the order of the two bases of IItemObject, are the
// contract and never change.  Interfaces carry no data and no reference
// counting; whoever creates an object destroys it.
#ifndef MIMEENGINE_H
#define MIMEENGINE_H

// ---------------------------------------------------------------------------
// The header is plain C++98: a host may compile it as C++98 or any later
// standard, with Microsoft's compiler or another.  (Microsoft's compiler
// reports __cplusplus 199711L unless asked otherwise, and has <cstdint> from
// Visual Studio 2010, _MSC_VER 1600, on; before that it has no <stdint.h>
// either, and its own sized types stand in.)
// ---------------------------------------------------------------------------
#if __cplusplus >= 201103L || (defined(_MSC_VER) && _MSC_VER >= 1600)
#include <cstdint>
#elif defined(_MSC_VER)
typedef signed __int16 int16_t;
typedef unsigned __int16 uint16_t;
typedef signed __int32 int32_t;
typedef unsigned __int32 uint32_t;
typedef signed __int64 int64_t;
typedef unsigned __int64 uint64_t;
#else
#include <stdint.h>
#endif

// The header's constants: inline variables where the language has them (one
// object for the whole program), otherwise constants of each translation
// unit.  Either way they are constant expressions.
#if (defined(__cpp_inline_variables) && __cpp_inline_variables >= 201606L) || \
    (defined(_MSVC_LANG) && _MSVC_LANG >= 201703L)
#define KOV_CONSTANT inline constexpr
#else
#define KOV_CONSTANT static
#endif

// ---------------------------------------------------------------------------
// Calling conventions, stated so that no compiler's default decides.  On
// 32-bit Windows every interface operation is __thiscall (the object in ECX,
// the callee pops the arguments) and the two factories are __cdecl, as
// Microsoft's compiler makes them; elsewhere there is only one convention.
// ---------------------------------------------------------------------------
#if defined(_WIN32) && !defined(_WIN64)
#define KOV_THISCALL __thiscall
#define KOV_CDECL __cdecl
#else
#define KOV_THISCALL
#define KOV_CDECL
#endif

// KOV_DESTROY_SLOT is 1 where the compiler's own virtual destructor would not
// fill the engine's slot 5 the way Microsoft's compiler does: on 32-bit
// Windows with another compiler (g++ or clang for mingw, which fill two slots
// with two destructors).  IKovEngine then declares slot 5 in Microsoft's form.
#if defined(_WIN32) && !defined(_WIN64) && !defined(_MSC_VER)
#define KOV_DESTROY_SLOT 1
#else
#define KOV_DESTROY_SLOT 0
#endif

// ---------------------------------------------------------------------------
// Status codes: signed 32-bit, negative for failure.
// ---------------------------------------------------------------------------
typedef int32_t KovStatus;

#ifndef S_OK
KOV_CONSTANT const KovStatus S_OK = 0;
#endif
#ifndef E_FAIL
KOV_CONSTANT const KovStatus E_FAIL = static_cast<KovStatus>(0x80004005u);
#endif

KOV_CONSTANT const KovStatus ERR_NULL_DOCUMENT = static_cast<KovStatus>(0x80040214u);
KOV_CONSTANT const KovStatus ERR_OPEN_FAILED = static_cast<KovStatus>(0x8004021Eu);
KOV_CONSTANT const KovStatus ERR_CHANGE_FAILED = static_cast<KovStatus>(0x80040220u);
KOV_CONSTANT const KovStatus ERR_REBUILD_FAILED = static_cast<KovStatus>(0x80040221u);
KOV_CONSTANT const KovStatus ERR_EXTRACT_FAILED = static_cast<KovStatus>(0x80040228u);
KOV_CONSTANT const KovStatus ERR_NO_MORE_ENTRIES = static_cast<KovStatus>(0x80040229u);
KOV_CONSTANT const KovStatus ERR_VALUE_NOT_SET = static_cast<KovStatus>(0x8004022Du);
KOV_CONSTANT const KovStatus ERR_TEMP_DIR = static_cast<KovStatus>(0x80040232u);
KOV_CONSTANT const KovStatus ERR_TEMP_FILE = static_cast<KovStatus>(0x8004023Du);
KOV_CONSTANT const KovStatus ERR_OUT_OF_MEMORY = static_cast<KovStatus>(0x80040250u);
KOV_CONSTANT const KovStatus ERR_INVALID_ARG = static_cast<KovStatus>(0x8004025Au);
KOV_CONSTANT const KovStatus ERR_UPDATE_REFUSED = static_cast<KovStatus>(0x8004025Bu);
KOV_CONSTANT const KovStatus ERR_REPLACE_REFUSED = static_cast<KovStatus>(0x8004025Cu);
KOV_CONSTANT const KovStatus ERR_DELETE_REFUSED = static_cast<KovStatus>(0x8004025Du);
KOV_CONSTANT const KovStatus ERR_NOT_FOUND = static_cast<KovStatus>(0x800402C8u);

// Paths and names are narrow strings in buffers of this many bytes
// (at most 259 characters and the terminator).  A child's name (the one
// OnChildFound gets and GetName gives) that a mail makes longer is
// shortened by cutting bytes from its middle, so that its start and its end
// (the extension that file-name patterns match) stay; where the name's
// charset is UTF-8 only whole characters are kept.  It is the displayed
// name that is cut: RFC 2047 encoded words are decoded first.
KOV_CONSTANT const uint32_t KOV_PATH_SIZE = 260;
// Replacement content types: at most 63 characters and the terminator.
KOV_CONSTANT const uint32_t KOV_TYPE_SIZE = 64;

// Type code that the engine sets on a container it recognised as a mail file.
KOV_CONSTANT const uint32_t KOV_TYPE_MAIL = 13;

// Charset indices with fixed roles (the full table has 273 names, 0 to 272).
KOV_CONSTANT const int32_t KOV_CHARSET_US_ASCII = 0;
KOV_CONSTANT const int32_t KOV_CHARSET_CP1252 = 130;  // a new child's charset
KOV_CONSTANT const int32_t KOV_CHARSET_CP850 = 150;   // the OEM code page
KOV_CONSTANT const int32_t KOV_CHARSET_COUNT = 273;

// The 16-bit answer for a child (from the host) and for a container (from
// the engine).  Reply cells are uint16_t so that a host may answer any value;
// values other than these four are refused with ERR_NOT_FOUND.  The values
// are named ReplyCode::Unchanged and so on in every standard (a scope of
// its own, as C++98 has no scoped enumerations).
struct ReplyCode {
    enum Value {
        Unchanged = 0,        // leave the entry unchanged / nothing changed
        ChangedInPlace = 1,   // the host rewrote the child's work file
        ReplaceWithFile = 2,  // the file in the path buffer replaces the entry /
                              // the container is replaced by the rebuilt file
        Delete = 3            // remove the entry / remove the container
    };
};

class IItemInfo;

// ---------------------------------------------------------------------------
// Item interfaces.  Operations 0 to 16 are common to IItem and IItemInfo.
// Every operation that writes through an out-pointer answers ERR_INVALID_ARG
// for a null pointer and changes nothing.
// ---------------------------------------------------------------------------
class IItemCommon {
public:
    /* 0 */ virtual KovStatus KOV_THISCALL GetName(char* name /* >= 260 bytes */) = 0;
    /* 1 */ virtual KovStatus KOV_THISCALL GetCharset(int32_t* charset) = 0;
    /* 2 */ virtual KovStatus KOV_THISCALL GetParent(IItemInfo** parent) = 0;
    /* 3 */ virtual KovStatus KOV_THISCALL GetDepth(int32_t* depth) = 0;
    /* 4 */ virtual KovStatus KOV_THISCALL GetPath(char* path /* >= 260 bytes */) = 0;
    /* 5 */ virtual KovStatus KOV_THISCALL GetValueA(uint32_t* value) = 0;
    /* 6 */ virtual KovStatus KOV_THISCALL GetNesting(int32_t* hasParent, int32_t* depth) = 0;
    /* 7 */ virtual KovStatus KOV_THISCALL GetValueB(uint32_t* value) = 0;
    /* 8 */ virtual KovStatus KOV_THISCALL GetValueC(uint32_t* value) = 0;
    /* 9 */ virtual KovStatus KOV_THISCALL GetProperty(const char* name, int32_t* value) = 0;
    /* 10 */ virtual KovStatus KOV_THISCALL SetProperty(const char* name, int32_t value) = 0;
    /* 11 */ virtual KovStatus KOV_THISCALL RemoveProperty(const char* name) = 0;
    // towardsAnsi nonzero: OEM to ANSI code page; zero: ANSI to OEM.
    /* 12 */ virtual KovStatus KOV_THISCALL ConvertName(const char* source, char* destination,
                                                        uint32_t length, int32_t towardsAnsi) = 0;
    /* 13 */ virtual KovStatus KOV_THISCALL GetNewNameBuffer(char** buffer /* 260 bytes */) = 0;
    /* 14 */ virtual KovStatus KOV_THISCALL SetNewName(const char* name, bool propagate) = 0;
    /* 15 */ virtual KovStatus KOV_THISCALL GetNewTypeBuffer(char** buffer /* 64 bytes */) = 0;
    /* 16 */ virtual KovStatus KOV_THISCALL SetNewType(const char* type, bool propagate) = 0;

protected:
    ~IItemCommon() {}
};

class IItem : public IItemCommon {
public:
    /* 17 */ virtual KovStatus KOV_THISCALL SetName(const char* name) = 0;
    /* 18 */ virtual KovStatus KOV_THISCALL SetCharset(int32_t charset) = 0;
    /* 19 */ virtual KovStatus KOV_THISCALL SetParent(IItemInfo* parent) = 0;
    /* 20 */ virtual KovStatus KOV_THISCALL SetPath(const char* path) = 0;
    /* 21 */ virtual KovStatus KOV_THISCALL SetValueA(uint32_t value) = 0;
    /* 22 */ virtual KovStatus KOV_THISCALL SetValueB(uint32_t value) = 0;
    /* 23 */ virtual KovStatus KOV_THISCALL SetValueC(uint32_t value) = 0;
    /* 24 */ virtual KovStatus KOV_THISCALL SetTypeCode(uint32_t typeCode) = 0;
    /* 25 */ virtual KovStatus KOV_THISCALL SetRangeA(int64_t value) = 0;
    /* 26 */ virtual KovStatus KOV_THISCALL SetRangeB(int64_t value) = 0;

protected:
    ~IItem() {}
};

class IItemInfo : public IItemCommon {
public:
    /* 17 */ virtual KovStatus KOV_THISCALL GetTypeCode(uint32_t* typeCode) = 0;
    // Both deliver the value; ERR_VALUE_NOT_SET when it is -1 (unset).
    /* 18 */ virtual KovStatus KOV_THISCALL GetRangeA(int64_t* value) = 0;
    /* 19 */ virtual KovStatus KOV_THISCALL GetRangeB(int64_t* value) = 0;

protected:
    ~IItemInfo() {}
};

// Every item object, the host's and the engine's, is an IItemObject with the
// two bases in this order.  A pointer to an item object is its IItem pointer;
// its IItemInfo is the conversion to the second base.
class IItemObject : public IItem, public IItemInfo {
protected:
    ~IItemObject() {}
};

class IExtractionSink;

// ---------------------------------------------------------------------------
// The host's child processor.  The engine calls operation 7 only; operations
// 0 to 6 belong to the host (the defaults answer E_FAIL).
// ---------------------------------------------------------------------------
class IChildProcessor {
public:
    /* 0 */ virtual KovStatus KOV_THISCALL GetVersion(uint32_t* version) {
        (void)version; return E_FAIL;
    }
    /* 1 */ virtual KovStatus KOV_THISCALL SetOption(int32_t option, int32_t value) {
        (void)option; (void)value; return E_FAIL;
    }
    /* 2 */ virtual KovStatus KOV_THISCALL GetOption(int32_t option, int32_t* value) {
        (void)option; (void)value; return E_FAIL;
    }
    /* 3 */ virtual KovStatus KOV_THISCALL BeginBatch() { return E_FAIL; }
    /* 4 */ virtual KovStatus KOV_THISCALL EndBatch() { return E_FAIL; }
    /* 5 */ virtual KovStatus KOV_THISCALL SetWorkDirectory(const char* path) {
        (void)path; return E_FAIL;
    }
    /* 6 */ virtual KovStatus KOV_THISCALL ProcessContainer(IItemObject* container,
                                                            IExtractionSink* sink, uint16_t* reply,
                                                            char* path) {
        (void)container; (void)sink; (void)reply; (void)path; return E_FAIL;
    }
    // Handles one extracted child.  When the status is not negative, *reply
    // holds a ReplyCode; for ReplyCode::ReplaceWithFile, path (260 bytes)
    // holds the terminated path of an existing file.
    /* 7 */ virtual KovStatus KOV_THISCALL ProcessChild(IItem* child, IExtractionSink* sink,
                                                        uint16_t* reply, char* path) = 0;

protected:
    ~IChildProcessor() {}
};

// ---------------------------------------------------------------------------
// The host's event sink.  The engine calls operations 1, 2, 3 and 5;
// operations 0 and 4 belong to the host (the defaults answer E_FAIL).
// ---------------------------------------------------------------------------
class IExtractionSink {
public:
    /* 0 */ virtual KovStatus KOV_THISCALL OnMessage(int32_t level, const char* text) {
        (void)level; (void)text; return E_FAIL;
    }
    // A container was recognised; clear *proceed (it holds 1) to skip it.
    /* 1 */ virtual KovStatus KOV_THISCALL OnObjectBegin(IItemInfo* container,
                                                         int32_t* proceed) = 0;
    // A child is about to be extracted; clear *proceed (it holds 1) to skip it.
    /* 2 */ virtual KovStatus KOV_THISCALL OnChildFound(IItemInfo* container, const char* name,
                                                        int32_t* proceed) = 0;
    // A child could not be decoded; set *goOn (it holds 0) to continue.
    /* 3 */ virtual KovStatus KOV_THISCALL OnChildFailed(IItemInfo* container, KovStatus status,
                                                         const char* name, int32_t* goOn) = 0;
    /* 4 */ virtual KovStatus KOV_THISCALL OnObjectEnd(IItemInfo* container, KovStatus status) {
        (void)container; (void)status; return E_FAIL;
    }
    // A negative status stops the walk over the children.
    /* 5 */ virtual KovStatus KOV_THISCALL CheckAbort() = 0;

protected:
    ~IExtractionSink() {}
};

// ---------------------------------------------------------------------------
// The engine.
// ---------------------------------------------------------------------------
class IKovEngine {
public:
    // null: the system's temporary-files directory; "": the current directory.
    /* 0 */ virtual KovStatus KOV_THISCALL SetWorkDirectory(const char* path) = 0;
    // nonzero: only containers named *.mme, *.mime, *.uue, *.mim are scanned.
    /* 1 */ virtual KovStatus KOV_THISCALL SetExtensionFilter(int32_t enabled) = 0;
    /* 2 */ virtual KovStatus KOV_THISCALL ReservedA(int32_t value) = 0;
    /* 3 */ virtual KovStatus KOV_THISCALL ReservedB(int32_t value) = 0;
    // Examines one container file: the path comes from the container item.
    // What comes back when the file cannot be taken apart:
    //
    //   the file                                  status           recognised declined
    //   is skipped by the extension filter        S_OK             0          1
    //   is not a mail file                        S_OK             0          1
    //   is a mail file without files inside       S_OK             1          1
    //   is missing, or may not be read (open      S_OK             0          1
    //     fails with ENOENT, ENOTDIR, EACCES,
    //     EPERM, EISDIR, ELOOP, ENAMETOOLONG,
    //     ENXIO or ENODEV; or the path names a
    //     directory, device, pipe or socket)
    //   cannot be opened or read for any other    ERR_OPEN_FAILED  0          0
    //     reason (EMFILE, ENFILE, ENOMEM, EIO,
    //     ...: a failed fstat, a read error
    //     while it is scanned, memory running
    //     out while it is scanned)
    //
    // On Windows the file is opened with CreateFileA (shared for reading and
    // writing) and the reason is read from GetLastError, not from the C
    // run-time's errno, which gives EACCES for a sharing violation and for
    // an access denial alike.  The file is missing or may not be read when
    // the error is ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
    // ERROR_ACCESS_DENIED (the file's rules forbid reading it, or the path
    // names a directory), ERROR_INVALID_NAME or another of a name that
    // leads nowhere.  ERROR_SHARING_VIOLATION (another program holds the
    // file open without sharing it: a delivery, a backup, another scanner)
    // and ERROR_LOCK_VIOLATION (it locks the part being read) give
    // ERR_OPEN_FAILED, as does every other error.
    //
    // ERR_OPEN_FAILED says that nothing is known about the file: it may be
    // mail.  The event sink and the child processor are not called, reply is
    // 0 and rebuiltPath empty; the host may try the file again later.  Read
    // errors after the scan fail the step that hit them: the child is
    // reported to OnChildFailed with ERR_EXTRACT_FAILED, and a rebuild gives
    // ERR_REBUILD_FAILED.
    //
    // What errno tells a host (on POSIX systems): nothing when Process
    // succeeds.  After a call that failed (a negative status, ERR_OPEN_FAILED
    // included) and inside OnChildFailed, errno holds the error of the last
    // system call of the engine that failed, when one did: the engine's
    // clean-up after a failure leaves it as it was.  It is a hint at the
    // cause (a full disk, descriptors or memory running out), never a
    // status: a host that reads it sets errno to 0 before Process and after
    // its own system calls in ProcessChild and the sink, since the engine
    // does not clear it and the host's own failures would read as the
    // engine's.  On Windows neither errno nor GetLastError carries such a
    // hint.
    //
    // A work file, or a replacement file handed over with reply 2, that the
    // host still holds open (on Windows, without FILE_SHARE_DELETE) when the
    // engine removes it goes once the host lets it go: it is tried again
    // after every return of ProcessChild, at the end of every Process and
    // once more when the engine is destroyed; one held even then stays.
    /* 4 */ virtual KovStatus KOV_THISCALL Process(IChildProcessor* childProcessor,
                                                   IItemObject* container, IExtractionSink* sink,
                                                   uint16_t* reply,
                                                   char* rebuiltPath /* 260 bytes */,
                                                   int32_t* recognised, int32_t* declined) = 0;
    // Destroys the engine.  Hosts call KovDeleteMimeEngine instead of deleting
    // it themselves.
#if KOV_DESTROY_SLOT
    // Microsoft's deleting destructor: destroys the engine, frees its memory
    // when bit 0 of flags is set, and returns the object's address.
    /* 5 */ virtual void* KOV_THISCALL DestroyEngine(unsigned int flags) = 0;

protected:
    ~IKovEngine() {}
#else
    // (With the Itanium C++ ABI this one declaration fills two table
    // positions, 5 and 6: the complete and the deleting destructor; with
    // Microsoft's, one: the deleting destructor, which takes a flags word.)
    /* 5 */ virtual ~IKovEngine() {}
#endif
};

// The two exports.  They are C++ functions on purpose: hosts find them by
// their decorated names, _Z16KovNewMimeEnginePP10IKovEngine and
// _Z19KovDeleteMimeEngineP10IKovEngine; on 32-bit Windows by the names that
// Microsoft's compiler gives them, ?KovNewMimeEngine@@YAHPAPAVIKovEngine@@@Z
// and ?KovDeleteMimeEngine@@YAHPAVIKovEngine@@@Z (the DLL exports both sets).
KovStatus KOV_CDECL KovNewMimeEngine(IKovEngine** engine);
KovStatus KOV_CDECL KovDeleteMimeEngine(IKovEngine* engine);

typedef KovStatus(KOV_CDECL* KovNewMimeEngineFn)(IKovEngine**);
typedef KovStatus(KOV_CDECL* KovDeleteMimeEngineFn)(IKovEngine*);

#if defined(_WIN32) && !defined(_WIN64)
KOV_CONSTANT const char* const KOV_NEW_ENGINE_SYMBOL =
    "?KovNewMimeEngine@@YAHPAPAVIKovEngine@@@Z";
KOV_CONSTANT const char* const KOV_DELETE_ENGINE_SYMBOL =
    "?KovDeleteMimeEngine@@YAHPAVIKovEngine@@@Z";
#else
KOV_CONSTANT const char* const KOV_NEW_ENGINE_SYMBOL = "_Z16KovNewMimeEnginePP10IKovEngine";
KOV_CONSTANT const char* const KOV_DELETE_ENGINE_SYMBOL = "_Z19KovDeleteMimeEngineP10IKovEngine";
#endif

#endif  // MIMEENGINE_H
