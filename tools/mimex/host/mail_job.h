// One mail file processed by one engine call: the tool's child processor and
// event sink, which do the command's work for every part the engine hands
// over, and the reading of the engine's answer for the file.
#pragma once

#include "fs/files.h"
#include "host/host_item.h"
#include "mimeengine.h"
#include "cli/options.h"
#include "commands/part_range.h"
#include "run/outcome.h"
#include "fs/placement.h"
#include "fs/safe_name.h"
#include "report/scan_reason.h"
#include "fs/target_file.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace mimex::tool {

class EngineLibrary;

// Attached mails are processed as containers in their turn down to this
// depth; a deeper one is reported and left as it is.
inline constexpr int kMaxMailDepth = 16;

// What every job of a run shares.
struct RunContext {
    const Options* options = nullptr;
    IKovEngine* engine = nullptr;
    const EngineLibrary* library = nullptr;  // makes an engine per worker thread
    std::string workDir;
    std::string workBase;  // the directory the private work directory is in
    PartPlacer* placer = nullptr;  // extract only
    std::atomic<bool>* interrupted = nullptr;
    std::atomic<uint64_t> partsSeen{0};            // for the progress line
    std::atomic<uint64_t> partsSelected{0};        // extract: by --part and --name
};

// A part as the tool saw it.
struct PartRecord {
    // What the command did to it.
    enum class Fate { Kept, Removed, Replaced, Rebuilt };
    std::string index;  // "2" or "2.1" for the first part of the second
    std::string name;   // UTF-8
    int32_t charset = 0;
    int64_t size = -1;
    std::string error;  // set when the part could not be decoded
    std::vector<PartRecord> children;
    Fate fate = Fate::Kept;
    bool madeUpName = false;  // the mail gives it no name: the engine made one up
    std::string keptCopy;     // its decoded bytes, for the check of the rebuilt mail
    // A kept part that could not be decoded, with the engine's status: kept
    // as it stands, and it must fail the same way in the rebuilt mail.
    KovStatus failedStatus = S_OK;
    RawPart failedBytes;  // its bytes in the mail, undecoded
};

struct JobResult {
    std::string out;  // for the standard output
    std::string err;  // for the standard error
    int status = kExitDone;  // the exit status this file asks for
    bool interrupted = false;
};

class MailJob final : public IChildProcessor, public IExtractionSink {
public:
    // number: the mail's place in the run; scratch: a directory of the
    // calling worker's own, for files it keeps; engine: the worker's own
    // engine, when not the run's.
    MailJob(RunContext& context, const InputFile& input, size_t number = 0,
            std::string scratch = "", IKovEngine* engine = nullptr);
    ~MailJob();
    MailJob(const MailJob&) = delete;
    MailJob& operator=(const MailJob&) = delete;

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

private:
    // A container being processed: the file itself or an attached mail.
    struct Frame {
        HostItem* item;
        std::vector<PartRecord>* parts;
        std::string indexPrefix;  // "" or "2."
        std::string where;        // "" or " in attached mail 2 'fwd.eml'"
        int depth;
    };

    bool Changes() const;
    // Whether the command changes the mail now (not --dry-run).
    bool Modifies() const;
    bool ShouldRemove(const PartRecord& part) const;
    bool Selected(const PartRecord& part) const;
    // Keeps the decoded bytes of a part that the rebuilt mail must hold
    // unchanged; false when it failed (and said so).
    bool KeepCopy(PartRecord& part, const char* workPath, const std::string& where);
    // Takes the rebuilt mail apart again; false when it does not hold what
    // it should (and said so).
    bool CheckRebuilt(const char* rebuiltPath);
    // Records a failure; outcome is the exit status it calls for.
    void Error(const std::string& message, int outcome = kExitFailed);
    bool Failed() const { return result_.status != kExitDone; }
    void Interrupted(const std::string& message);
    KovStatus HandleChild(IItem* child, uint16_t* reply, char* path);
    void Note(const std::string& message);
    void Extract(const PartRecord& part, const char* workPath, const std::string& where);
    // Processes a part as a mail in its turn; true when it answered reply 2
    // with the rebuilt attached mail in path.
    bool ProcessNested(IItem* child, PartRecord& part, const Frame& frame, uint16_t* reply,
                       char* path);
    void ClearReplacement(IItem* child);
    // errorHint: the errno that Process left behind.
    void Finish(KovStatus status, int errorHint, uint16_t reply, const char* rebuiltPath,
                int32_t recognised, int32_t declined);
    void WriteResult(uint16_t reply, const char* rebuiltPath);
    // Writes source to where the command writes (--in-place, -o FILE or
    // -o -), naming that in target; false when it failed (and said so).
    bool WriteTarget(const std::string& source, std::string& target);
    // --on-failure keep: a mail that could not be handled for what it holds
    // goes on as it came (marked with --mark), and counts as done.
    void PassOnUnchanged();
    // Says that the file is not mail, and why when the scanner can tell.
    void Decline();
    void SelectForStdout(const PartRecord& part, const char* workPath, const std::string& where);
    void WriteSelectedPart();
    void PrintList(int32_t recognised, int32_t declined, KovStatus status);
    // The JSON line of the file: its status and its parts, with the path
    // each was written to when written is given.
    void PrintJson(const std::vector<Placement>* written);

    // Puts an mbox message into a work file of its own, which file_ then
    // names; false when it failed (and said so).
    bool TakeOutMessage();
    // The rebuilt message with the bytes around it in the original file
    // (its envelope line first) in a work file of its own, which path then
    // names; false when it failed (and said so).
    bool PutBackEnvelope(std::string& path);
    // The file cannot be opened for the reason error.
    void CannotOpen(int error);
    // Whether the file cannot be opened now for a lasting reason (it is
    // gone, or not ours to read), which then goes to error.
    bool CannotOpenNow(int& error);
    // Opens or looks at what --in-place or -o replaces, before the mail is
    // processed (processing: and looks at what was opened for a mailbox);
    // false when it failed (and said so).
    bool HoldTarget(bool processing);

    RunContext& context_;
    IKovEngine* engine_;
    const Options& options_;
    std::string path_;       // the name shown
    std::string file_;       // the file read
    std::string container_;  // the name the engine is told
    bool mboxUnknown_;         // the first bytes must be looked at again
    int firstLookError_;       // ... since the first look failed so
    std::string messageCopy_;  // an mbox message's work file, removed at the end
    // A message after its envelope line: the file it is in, and where, so
    // that a rewrite puts back the bytes around it.
    bool envelope_ = false;
    std::string original_;
    int64_t messageOffset_ = 0;
    int64_t messageLength_ = 0;
    JobResult result_;
    std::string firstError_;  // the first failure's message, for --mark
    std::vector<Frame> frames_;
    std::vector<PartRecord> parts_;
    std::vector<std::string> changed_;  // parts removed or replaced, for the summary
    std::vector<std::string> keptCopies_;  // removed at the end
    ScanReason declineReason_;             // why the file is not mail
    // extract -O: the parts selected and the decoded bytes of the first.
    std::vector<std::string> selected_;
    std::string selectedCopy_;
    int64_t selectedSize_ = 0;
    size_t number_;
    std::string scratch_;
    TargetFile target_;       // --in-place and -o FILE
    bool targetHeld_ = false;
    bool messagePending_ = false;  // an mbox message to take out once the target is held
    std::string unreadable_;  // why the engine could not read the file, when it could not
    // What the engine said about the file, for the JSON line.
    bool finished_ = false;  // the engine processed it
    KovStatus status_ = S_OK;
    bool recognised_ = false;
    bool declined_ = false;
};

}  // namespace mimex::tool
