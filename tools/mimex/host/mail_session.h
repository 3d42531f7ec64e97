// One mail file processed by one engine call: the tool's child processor
// and event sink.  The session hands the file to the engine, records every
// part it hands over (attached mails processed in their turn, with -r) and
// reads the engine's answer; what is done with each part, and with the
// answer, is the command's, which it asks through its PartHandler.
#pragma once

#include "commands/part_handler.h"
#include "fs/files.h"
#include "fs/work_directory.h"
#include "inputs/input_file.h"
#include "host/host_item.h"
#include "report/part_report.h"
#include "report/part_tree.h"
#include "report/scan_reason.h"
#include "run/outcome.h"

#include "mimeengine.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mimex::tool {

class EngineLibrary;
class PartPlacer;
struct Plan;

// Attached mails are processed as containers in their turn down to this
// depth; a deeper one is reported and left as it is.
inline constexpr int kMaxMailDepth = 16;

// A part whose decoded size can reach this many bytes is never kept on a
// memory file system: there it takes the machine's memory, so what a run
// holds there is bounded by its threads × (kMaxMailDepth + 1) × this.
inline constexpr int64_t kMemoryPartCap = 1 << 20;

// What every session of a run shares.
struct RunContext {
    const Plan* plan = nullptr;
    IKovEngine* engine = nullptr;
    const EngineLibrary* library = nullptr;  // makes an engine per worker thread
    // The private work directory's path, once made; WorkDir makes it when
    // it is made on demand (makeWorkDir).
    std::string workDir;
    std::string workBase;  // the directory the private work directory is in
    std::function<bool(std::string& path, std::string& error)> makeWorkDir;
    PartPlacer* placer = nullptr;  // extract only
    std::atomic<bool>* interrupted = nullptr;
    std::atomic<uint64_t> partsSeen{0};            // for the progress line
    std::atomic<uint64_t> partsSelected{0};        // extract: by --part and --name
    // The engine lets the tool make its children's work files.
    bool hostFiles = false;

    // The work directory, made now if it was not yet; "" when it cannot be
    // made, with error saying why (and errno).
    const std::string& WorkDir(std::string& error);

    // Parts that the tool reads but does not keep (list -r) may have
    // their files on a memory file system.
    bool memoryParts = false;
    // A private directory on the memory file system, made when first asked
    // for; "" when there is none (the disk serves).
    const std::string& MemoryDir();

private:
    std::mutex workLock_;  // also serialises the making of the memory directory
    bool workTried_ = false;
    std::string workError_;
    int workErrno_ = 0;
    bool memoryTried_ = false;
    std::unique_ptr<WorkDirectory> memory_;
    std::string memoryPath_;
};

struct JobResult {
    std::string out;  // for the standard output
    std::string err;  // for the standard error
    int status = kExitDone;  // the exit status this file asks for
    bool interrupted = false;
};

// Where the mail's bytes are.
struct MailSource {
    std::string path;       // the name shown
    std::string file;       // the file read
    std::string container;  // the name the engine is told
    std::string original;   // the file as it came: the mailbox of a message
    // A message after its envelope line: where it is in original, so that
    // a rewrite puts back the bytes around it.
    bool envelope = false;
    int64_t messageOffset = 0;
    int64_t messageLength = 0;
    bool messagePending = false;  // an mbox message to take out once the handler began
};

// The engine's reply cell as the session and the handlers read it.
inline constexpr uint16_t Reply(ReplyCode::Value code) { return static_cast<uint16_t>(code); }

// The engine reads a child's new name and type after every reply and never
// clears them, so every reply sets them afresh.
void ClearReplacement(IItem* child);
// Copies text into a path buffer of KOV_PATH_SIZE bytes, terminated.
void CopyPath(char* destination, const std::string& text);

class MailSession final : public IChildProcessor, public IExtractionSink {
public:
    // number: the mail's place in the run; scratch: a directory of the
    // calling worker's own, for files it keeps; engine: the worker's own
    // engine, when not the run's.
    MailSession(RunContext& context, const InputFile& input, std::unique_ptr<PartHandler> handler,
                size_t number = 0, std::string scratch = "", IKovEngine* engine = nullptr);
    ~MailSession();
    MailSession(const MailSession&) = delete;
    MailSession& operator=(const MailSession&) = delete;

    JobResult Run();
    // An input that could not be taken as a mail (a mailbox, say), with the
    // reason problem: refused, or passed on unchanged under --on-failure
    // keep.
    JobResult Refuse(const std::string& problem);
    // Extract: adds the report of the placed parts (in order) to result,
    // once every one of them was placed.
    JobResult Placed(const std::vector<Placement>& placed, JobResult result);

    KovStatus ProcessChild(IItem* child, IExtractionSink* sink, uint16_t* reply,
                           char* path) override;
    KovStatus OnObjectBegin(IItemInfo* container, int32_t* proceed) override;
    KovStatus OnChildFound(IItemInfo* container, const char* name, int32_t* proceed) override;
    KovStatus OnChildFailed(IItemInfo* container, KovStatus status, const char* name,
                            int32_t* goOn) override;
    KovStatus CheckAbort() override;

    // The engine's requests for a child's work file and its release
    // (through WorkFileProvider).
    KovStatus CreateWorkFile(const KovChildFacts& child, KovWorkFile& file);
    // hint: errno as the engine left it.
    void ReleaseWorkFile(const KovWorkFile& file, bool written, int hint);

    // For the handlers.
    const Plan& plan() const { return plan_; }
    RunContext& context() { return context_; }
    IKovEngine* engine() { return engine_; }
    MailSource& source() { return source_; }
    JobResult& result() { return result_; }
    const std::vector<PartRecord>& parts() const { return parts_; }
    size_t number() const { return number_; }
    const std::string& scratch() const { return scratch_; }
    // Whether the engine recognised the file as mail, and whether it
    // processed it at all.
    bool recognised() const { return recognised_; }
    bool finished() const { return finished_; }
    MailFacts Facts() const;
    // Whether the user asked the run to stop.
    bool StopAsked() const;

    // Records a failure; outcome is the exit status it calls for.
    void Error(const std::string& message, int outcome = kExitFailed);
    // The message of the first failure, for --mark.
    const std::string& firstError() const { return firstError_; }
    bool Failed() const { return result_.status != kExitDone; }
    void Interrupted(const std::string& message);
    void Note(const std::string& message);
    // Keeps the decoded bytes of a part in a file of the work directory,
    // named in part.keptCopy; false when it failed (and said so).
    [[nodiscard]] bool KeepCopy(PartRecord& part, const char* workPath, const std::string& where);
    // A file of the work directory removed when the session ends.
    void RemoveAtEnd(std::string path) { keptCopies_.push_back(std::move(path)); }

private:
    // A container being processed: the file itself or an attached mail.
    // Each lives on the stack of the call that processes it.
    struct Frame {
        HostItem* item;
        std::vector<PartRecord>* parts;
        std::string indexPrefix;  // "" or "2."
        std::string where;        // "" or " in attached mail 2 'fwd.eml'"
        int depth;
    };

    // Puts an mbox message into a work file of its own, which the source's
    // file then names; false when it failed (and said so).
    bool TakeOutMessage();
    KovStatus HandleChild(IItem* child, uint16_t* reply, char* path);
    // A new file for a part of at most sizeBound bytes in the memory
    // directory, with its room taken; -1 when there is none or no room.
    int CreateInMemory(int64_t sizeBound, std::string& path);
    // CreateWorkFile's work: what it made so far stays in made and fd, so
    // that a failed allocation on the way leaves nothing behind.
    KovStatus MakeWorkFile(const KovChildFacts& child, KovWorkFile& file,
                           std::unique_ptr<MadeFile>& made, int& fd);
    // The tool's file for the child at path, if it made one.
    MadeFile* MadeFileAt(const char* path);
    // A new part's record as far as it is known before it is decoded.
    PartRecord NewPart(const Frame& frame, const char* name, int32_t charset) const;
    // Processes a part as a mail in its turn; true when it answered reply 2
    // with the rebuilt attached mail in path.
    bool ProcessNested(IItem* child, PartRecord& part, const Frame& frame, uint16_t* reply,
                       char* path);
    // errorHint: the errno that Process left behind.
    void Finish(KovStatus status, int errorHint, int32_t recognised, int32_t declined);
    // Says that the file is not mail, and why when the scanner can tell.
    void Decline();
    // The file cannot be opened for the reason error.
    void CannotOpen(int error);
    // Whether the file cannot be opened now for a lasting reason (it is
    // gone, or not ours to read), which then goes to error.
    bool CannotOpenNow(int& error);

    RunContext& context_;
    IKovEngine* engine_;
    const Plan& plan_;
    std::unique_ptr<PartHandler> handler_;
    MailSource source_;
    bool mboxUnknown_;         // the first bytes must be looked at again
    int firstLookError_;       // ... since the first look failed so
    std::string messageCopy_;  // an mbox message's work file, removed at the end
    JobResult result_;
    std::string firstError_;  // the first failure's message, for --mark
    const Frame* frame_ = nullptr;  // the container being processed
    std::vector<PartRecord> parts_;
    std::vector<std::string> keptCopies_;  // removed at the end
    // The work files the tool made that the engine has not released yet,
    // the latest last (a nested mail's are made and released inside its
    // part's).
    std::vector<std::unique_ptr<MadeFile>> made_;
    // errno as the engine left it when it gave up the file of a part it
    // could not decode: the hint at the cause when it reports the part
    // (what the engine does after the release may change errno).
    std::optional<int> failedHint_;
    // Why the tool could not make the file of the part the engine asked
    // for (no work directory): the engine then reports the part as one it
    // could not decode, and this is said instead.
    std::string workFileError_;
    ScanReason declineReason_;             // why the file is not mail
    size_t number_;
    std::string scratch_;
    std::string unreadable_;  // why the engine could not read the file, when it could not
    // What the engine said about the file, for the JSON line.
    bool finished_ = false;  // the engine processed it
    KovStatus status_ = S_OK;
    bool recognised_ = false;
    bool declined_ = false;
};

}  // namespace mimex::tool
