// Work files that the host makes through KovSetWorkFileHost: made where and
// as the host chose, written and closed by the engine, handed over under
// the host's path, and released exactly once on every path, at the point
// where the engine removes a work file of its own.
#include "driver/driver_fixture.h"
#include "support/mail_builder.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mimex::test {
namespace {

// A host's side of the extension: each child's file is made in its own
// directory (through a descriptor of it on POSIX systems), under a name of
// its own, with the mode it chose; every call is logged.
class FileMakingHost {
public:
    // What one ReleaseWorkFile call looked like, taken during the call itself, since the host or a
    // test may change or remove the file afterwards.
    struct Released {
        std::string name;  // the child's
        std::string path;
        // The engine's own word on the file: the rows below expect 1 after a complete decode, and
        // 0 when decoding failed or there was no handle to write to.
        int32_t written;
        // The record's size at release. Create checks that it arrives as -1; for a written file
        // the tests compare it with the bytes on disk.
        int64_t size;
        // It is -1 when nothing stood at the path, which ExpectEachReleasedOnce takes as a removal
        // by the engine.
        int64_t fileBytes;  // what the file held when it was released
        bool closed;        // no handle of the process was left on it
        bool sameRecord;    // the record that CreateWorkFile filled
    };

    // The log is kept by reference and must outlive this object. The directory must exist already,
    // because it is opened here for the openat calls of Create.
    FileMakingHost(const std::string& directory, CallLog& log) : directory_(directory), log_(log) {
#ifndef _WIN32
        directoryFd_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(directoryFd_, 0);
#endif
    }
    ~FileMakingHost() {
#ifndef _WIN32
        // A failed open is reported without ending the test, so the descriptor can still be -1
        // here.
        if (directoryFd_ >= 0) ::close(directoryFd_);
#endif
    }

    // Builds a fresh table at each call, so a test can spoil its copy without touching the others.
    // The table carries a raw pointer to this object, which must live as long as an engine may
    // call through it.
    KovWorkFileHost Table() {
        KovWorkFileHost table = {};
        table.version = KOV_WORK_FILES_VERSION;
        // Comes back as the first argument of the two static functions, which cast it to reach
        // this object.
        table.context = this;
        table.CreateWorkFile = &FileMakingHost::Create;
        table.ReleaseWorkFile = &FileMakingHost::Release;
        return table;
    }

    // What CreateWorkFile answers; S_OK makes the file.
    KovStatus createStatus = S_OK;
    // S_OK without filling the handle.
    bool leaveHandle = false;
    // errno as ReleaseWorkFile leaves it (0: untouched).
    int errnoAtRelease = 0;
#ifndef _WIN32
    // Handed to openat, so the process's umask still takes bits away from it.
    mode_t mode = 0600;
#endif
    std::vector<KovChildFacts> facts;  // name pointers are not kept valid
    // Grows over the runs of a test and numbers the files, so a second run of the same mail gets
    // other names than the first.
    std::vector<std::string> made;     // paths, in order
    std::vector<Released> released;

    // Counting by path is enough to tell the files apart, because the running number in the name
    // makes each path unique within one host.
    int ReleasedCount(const std::string& path) const {
        return static_cast<int>(std::count_if(released.begin(), released.end(),
                                              [&](const Released& r) { return r.path == path; }));
    }

private:
    // Logs the call and keeps the facts before it decides anything, so a refused request shows in
    // the log as well. On success it leaves behind the three records that Release relies on: the
    // path in made, the child's name and the address of the engine's record.
    static KovStatus KOV_CDECL Create(void* context, const KovChildFacts* child,
                                      KovWorkFile* file) {
        auto* self = static_cast<FileMakingHost*>(context);
        self->log_.Add(std::string("CreateWorkFile ") + child->name);
        self->facts.push_back(*child);
        EXPECT_EQ(child->structSize, sizeof(KovChildFacts));
        EXPECT_EQ(file->structSize, sizeof(KovWorkFile));
        EXPECT_EQ(file->size, -1);
        if (self->createStatus < 0) return self->createStatus;
        // The first child a.txt becomes "made-0-a.txt"; in a second run over the same two-part
        // mail it would be "made-2-a.txt". Without the number the exclusive creation below would
        // fail on the repeated name.
        std::string name = "made-" + std::to_string(self->made.size()) + "-" + child->name;
        std::string path = self->directory_ + kSeparator + name;
        if (!self->leaveHandle) {
#ifdef _WIN32
            // CREATE_NEW fails on a name already in use. Sharing for read, write and delete lets
            // others open or remove the file while this handle is still open.
            HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (handle == INVALID_HANDLE_VALUE) return E_FAIL;
            file->handle = static_cast<int64_t>(reinterpret_cast<intptr_t>(handle));
#else
            // The name is resolved against the open directory, not the full path, and O_EXCL
            // refuses one that exists. The descriptor is write-only: reading the content back
            // takes a new open by path.
            int fd = ::openat(self->directoryFd_, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, self->mode);
            if (fd < 0) return E_FAIL;
            file->handle = fd;
#endif
        }
        // Release gets this text back and looks the child up by it, so it has to be the same
        // string that is stored below.
        std::snprintf(file->path, sizeof file->path, "%s", path.c_str());
        self->made.push_back(path);
        self->names_[path] = child->name;
        // The address is kept for comparison, not to read the record later.
        self->records_[path] = file;
        return S_OK;
    }

    // Inspects the file while the call is under way: how many bytes it holds, whether a handle is
    // still open, and whether the record is the one Create filled. Nothing is removed here; the
    // files stay in the host's directory.
    static void KOV_CDECL Release(void* context, const KovWorkFile* file, int32_t written) {
        auto* self = static_cast<FileMakingHost*>(context);
        std::string path = file->path;
        // A path that Create never recorded gets an empty name from the map, so a stray release
        // shows up as an odd log line and an extra entry in released.
        const std::string& name = self->names_[path];
        self->log_.Add("ReleaseWorkFile " + name + " written=" + std::to_string(written));
        int64_t bytes = FileExists(path) ? static_cast<int64_t>(ReadFile(path).size()) : -1;
        // The last value compares addresses: a copy of the record with equal fields would count as
        // a different one.
        self->released.push_back({name, path, written, file->size, bytes, NoHandleOn(path),
                                  self->records_[path] == file});
        // Set as the last step, because the file checks above can change errno themselves.
        if (self->errnoAtRelease != 0) errno = self->errnoAtRelease;
    }

    // Whether the process holds no handle on the file.
    static bool NoHandleOn(const std::string& path) {
#ifdef _WIN32
        // Opening without sharing fails while any other handle is open.
        HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        // A sharing violation means that another handle is open. Other errors, such as a missing
        // file, count as no handle.
        if (handle == INVALID_HANDLE_VALUE) return ::GetLastError() != ERROR_SHARING_VIOLATION;
        ::CloseHandle(handle);
        return true;
#else
        // A file that is no longer at its path has nothing to compare with and counts as closed.
        struct stat wanted;
        if (::stat(path.c_str(), &wanted) != 0) return true;
        // Linux lists the process's open descriptors here. Where the directory cannot be opened
        // the answer is true, so the check then proves nothing.
        DIR* fds = ::opendir("/proc/self/fd");
        if (fds == nullptr) return true;
        bool none = true;
        while (dirent* entry = ::readdir(fds)) {
            struct stat open;
            // stat follows the link to the open file itself, and device and inode are compared
            // instead of names. The descriptor that opendir holds is in the list too, but it
            // refers to a directory and does not match.
            std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (entry->d_name[0] != '.' && ::stat(link.c_str(), &open) == 0 &&
                open.st_dev == wanted.st_dev && open.st_ino == wanted.st_ino)
                none = false;
        }
        ::closedir(fds);
        return none;
#endif
    }

    std::string directory_;
    // The same log that the fixture's processor and sink write to, which is what puts the host's
    // calls in order with theirs.
    CallLog& log_;
#ifndef _WIN32
    int directoryFd_ = -1;
#endif
    std::map<std::string, std::string> names_;
    // By path, the address of the record that the engine passed to Create.
    std::map<std::string, const KovWorkFile*> records_;
};

// The driver fixture with a file-making host set on its engine before the test body runs. Tests
// steer the host through the public fields of maker and then compare the filtered call log and the
// recorded releases.
class HostWorkFiles : public DriverTest {
protected:
    void SetUp() override {
        // The base makes the engine and must run first. The table below is a local that ends with
        // SetUp, so the tests rely on the engine not needing it afterwards.
        DriverTest::SetUp();
        KovWorkFileHost table = maker.Table();
        ASSERT_EQ(Library().SetWorkFileHost(engine, &table), S_OK);
    }

    // The log lines of the calls that make, hand over, fail and release
    // children, in order.
    std::vector<std::string> ChildCalls() const {
        std::vector<std::string> calls;
        // rfind with position 0 matches at the start of the line and nowhere else, so it serves as
        // a prefix test. Lines of other calls are dropped.
        for (const std::string& line : log.Lines())
            if (line.rfind("CreateWorkFile", 0) == 0 || line.rfind("ReleaseWorkFile", 0) == 0 ||
                line.rfind("ProcessChild", 0) == 0 || line.rfind("OnChildFailed", 0) == 0)
                calls.push_back(line);
        return calls;
    }

    // Every file made was released once, closed, by the record that was
    // filled for it, and the engine removed none of them.
    void ExpectEachReleasedOnce(bool hostRemovesFiles = false) const {
        // The loop finds files released twice or not at all; the size comparison after it also
        // catches a release of a path that was never made.
        for (const std::string& path : maker.made) EXPECT_EQ(maker.ReleasedCount(path), 1) << path;
        EXPECT_EQ(maker.released.size(), maker.made.size());
        for (const auto& r : maker.released) {
            EXPECT_TRUE(r.closed) << r.path;
            EXPECT_TRUE(r.sameRecord) << r.path;
            if (!hostRemovesFiles) {
                // Skipped for a scenario in which the script itself deletes the file, since the -1
                // would then not be the engine's doing.
                EXPECT_GE(r.fileBytes, 0) << "removed by the engine: " << r.path;
            }
        }
    }

    // Declared before maker, whose constructor opens this directory: members are initialised in
    // the order of declaration. It is separate from the work directory, so whatever appears there
    // was put there by the engine.
    TempDir madeDir;
    FileMakingHost maker{madeDir.path(), log};
};

// With no script set both children are answered with 0, and each file is released before the next
// one is requested.
TEST_F(HostWorkFiles, ChildrenAreWrittenIntoTheHostsFilesAndHandedOverUnderItsPaths) {
    ProcessResult result = Run(Container("mail.eml", kTwoAttachments));
    ASSERT_EQ(result.status, S_OK);
    ASSERT_EQ(maker.made.size(), 2u);
    ASSERT_EQ(processor.seen.size(), 2u);
    EXPECT_EQ(processor.seen[0].path, madeDir.File("made-0-a.txt"));
    EXPECT_EQ(processor.seen[0].content, "hello");
    EXPECT_EQ(processor.seen[1].path, madeDir.File("made-1-report.PDF"));
    EXPECT_EQ(processor.seen[1].content, "PDF");
    EXPECT_EQ(ChildCalls(),
              (std::vector<std::string>{"CreateWorkFile a.txt", "ProcessChild a.txt",
                                        "ReleaseWorkFile a.txt written=1",
                                        "CreateWorkFile report.PDF", "ProcessChild report.PDF",
                                        "ReleaseWorkFile report.PDF written=1"}));
    ExpectEachReleasedOnce();
    for (const auto& r : maker.released) {
        EXPECT_EQ(r.size, r.fileBytes) << r.path;
        EXPECT_TRUE(FileExists(r.path)) << "the host's to keep: " << r.path;
    }
    // The engine made nothing of its own.
    EXPECT_TRUE(work.List().empty());
}

#ifndef _WIN32
TEST_F(HostWorkFiles, FilesHaveTheModeTheHostChose) {
    for (mode_t mode : {mode_t{0600}, mode_t{0644}}) {
        // The mask is fixed so that the result does not depend on the caller's. 022 takes away the
        // write bits of group and others, which neither mode has, so 0644 stays 0644.
        mode_t old = ::umask(022);
        maker.mode = mode;
        // The fixture's host is shared by both rounds: the first checks files 0 and 1, the second
        // files 2 and 3.
        size_t first = maker.made.size();
        ASSERT_EQ(Run(Container("mail.eml", kTwoAttachments)).status, S_OK);
        ::umask(old);
        ASSERT_EQ(maker.made.size(), first + 2);
        for (size_t i = first; i < maker.made.size(); ++i) {
            struct stat info;
            ASSERT_EQ(::stat(maker.made[i].c_str(), &info), 0);
            // st_mode also holds the file type; the mask leaves the permission bits.
            EXPECT_EQ(info.st_mode & 07777, mode) << maker.made[i];
        }
    }
}
#endif

// One path through the engine: the mail, the replies, and which calls
// happen in what order.
struct ReleaseRow {
    const char* situation;
    std::string mail;
    // Becomes the container's valueC. With 0, a reply of 1 ends in ERR_UPDATE_REFUSED; with 1 the
    // change is accepted.
    uint32_t mayChange;
    // Actions for the children in order. A child past the end of the list is answered with 0, as
    // the second one is in the rows with a single action.
    std::vector<ChildAction> script;
    // Which CheckAbort call fails, 0 for none. In the abort row the 2 falls after a.txt is
    // answered and before report.PDF is requested.
    int failCheckAbortAt;
    bool nested;  // the first child is processed as a container in its turn
    bool hostRemovesFiles;
    KovStatus status;
    std::vector<std::string> calls;
};

// googletest finds this by argument lookup and prints the situation in failure messages, not a
// dump of the row.
void PrintTo(const ReleaseRow& row, std::ostream* os) { *os << row.situation; }

class HostWorkFileRelease : public HostWorkFiles,
                            public ::testing::WithParamInterface<ReleaseRow> {};

// The asterisk is outside the Base64 alphabet, so decoding fails after the host has already made
// the file: that is the path with a release but no ProcessChild.
const char kBrokenFirst[] =
    "Subject: x\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream; name=bad.bin\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "not*base64\r\n"
    "--b--\r\n";

// The host removes the child's file before it answers 1: the rebuild
// cannot read it.
ChildAction RemoveThenAnswerChanged() {
    ChildAction action{.reply = 1};
    action.before = [](IItem* child) {
        char path[KOV_PATH_SIZE] = {};
        child->GetPath(path);
        std::remove(path);
    };
    return action;
}

std::vector<ReleaseRow> ReleaseRows() {
    const std::string two = kTwoAttachments;
    // For answers after which the engine has no more use for the decoded file: no change, or a
    // change that does not take its content from there.
    const std::vector<std::string> bothReleasedAtOnce = {"CreateWorkFile a.txt",
                                                         "ProcessChild a.txt",
                                                         "ReleaseWorkFile a.txt written=1",
                                                         "CreateWorkFile report.PDF",
                                                         "ProcessChild report.PDF",
                                                         "ReleaseWorkFile report.PDF written=1"};
    // For answers that make a.txt's work file the source of the new content. It has to survive
    // until the rebuild has read it, so its release comes after that of report.PDF, which was
    // answered later.
    const std::vector<std::string> firstKeptForTheRebuild = {"CreateWorkFile a.txt",
                                                             "ProcessChild a.txt",
                                                             "CreateWorkFile report.PDF",
                                                             "ProcessChild report.PDF",
                                                             "ReleaseWorkFile report.PDF written=1",
                                                             "ReleaseWorkFile a.txt written=1"};
    return {
        {"decoding fails",
         kBrokenFirst,
         0,
         {},
         0,
         false,
         false,
         S_OK,
         {"CreateWorkFile bad.bin", "ReleaseWorkFile bad.bin written=0",
          "OnChildFailed mail.eml 80040228 bad.bin goOn=0"}},
        {"ProcessChild fails",
         two,
         0,
         {ChildAction{.status = E_FAIL}},
         0,
         false,
         false,
         E_FAIL,
         {"CreateWorkFile a.txt", "ProcessChild a.txt", "ReleaseWorkFile a.txt written=1"}},
        {"reply 0", two, 0, {}, 0, false, false, S_OK, bothReleasedAtOnce},
        {"reply 1",
         two,
         1,
         {ChildAction{.reply = 1}},
         0,
         false,
         false,
         S_OK,
         firstKeptForTheRebuild},
        {"reply 1 refused",
         two,
         0,
         {ChildAction{.reply = 1}},
         0,
         false,
         false,
         ERR_UPDATE_REFUSED,
         {"CreateWorkFile a.txt", "ProcessChild a.txt", "ReleaseWorkFile a.txt written=1"}},
        {"reply 2 naming the work file",
         two,
         1,
         {ChildAction{.reply = 2, .nameOwnFile = true}},
         0,
         false,
         false,
         S_OK,
         firstKeptForTheRebuild},
        {"reply 2 naming another file",
         two,
         1,
         {ChildAction{.reply = 2, .replacement = "new"}},
         0,
         false,
         false,
         S_OK,
         bothReleasedAtOnce},
        {"reply 3", two, 1, {ChildAction{.reply = 3}}, 0, false, false, S_OK, bothReleasedAtOnce},
        {"the rebuild fails",
         two,
         1,
         {RemoveThenAnswerChanged()},
         0,
         false,
         true,
         ERR_REBUILD_FAILED,
         firstKeptForTheRebuild},
        {"abort after a change",
         two,
         1,
         {ChildAction{.reply = 1}},
         2,
         false,
         false,
         E_FAIL,
         {"CreateWorkFile a.txt", "ProcessChild a.txt", "ReleaseWorkFile a.txt written=1"}},
        {"a nested container",
         MultipartMail({{"inner.eml", MultipartMail({{"deep.bin", "deep"}}, "in")}}, "out"),
         0,
         {ChildAction{}},
         0,
         true,
         false,
         S_OK,
         {"CreateWorkFile inner.eml", "ProcessChild inner.eml", "CreateWorkFile deep.bin",
          "ProcessChild deep.bin", "ReleaseWorkFile deep.bin written=1",
          "ReleaseWorkFile inner.eml written=1"}},
    };
}

// Runs one row and checks three things: the exact order of calls, one release per file made, and
// no file of the engine's own left except the rebuilt container.
TEST_P(HostWorkFileRelease, EveryFileMadeIsReleasedOnceWhereTheEngineIsDoneWithIt) {
    const ReleaseRow& row = GetParam();
    processor.script = row.script;
    // The child is processed by the same engine from inside ProcessChild, so inner.eml is still in
    // use while deep.bin is made and released. The index needs a script with at least one action,
    // which is why that row has an empty one.
    if (row.nested) processor.script[0].nestedEngine = engine;
    sink.script.failCheckAbortAt = row.failCheckAbortAt;
    HostItem& container = Container("mail.eml", row.mail);
    container.valueC = row.mayChange;
    ProcessResult result = Run(container);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(ChildCalls(), row.calls);
    ExpectEachReleasedOnce(row.hostRemovesFiles);
    // Unwritten files and the one removed by the script have no meaningful size to compare.
    for (const auto& r : maker.released)
        if (r.written == 1 && r.fileBytes >= 0) {
            EXPECT_EQ(r.size, r.fileBytes) << r.path;
        }
    // The engine made nothing of its own but the rebuilt container.
    for (const std::string& name : work.List())
        EXPECT_EQ(work.File(name), result.rebuiltPath) << "left in the work directory: " << name;
    // A file handed over with reply 2 is consumed as before.
    for (const std::string& handed : processor.handedFiles) EXPECT_FALSE(FileExists(handed));
}

INSTANTIATE_TEST_SUITE_P(Paths, HostWorkFileRelease, ::testing::ValuesIn(ReleaseRows()),
                         [](const ::testing::TestParamInfo<ReleaseRow>& info) {
                             // googletest allows letters, digits and underscores in a test name,
                             // so "reply 1 refused" becomes "reply_1_refused". Two situations must
                             // not turn into the same name.
                             std::string name = info.param.situation;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The new text has 21 bytes where the engine wrote 5, so a rebuild that used the decoded content
// or the size from decoding would fail here.
TEST_F(HostWorkFiles, TheRebuildReadsTheContentThatTheHostWroteIntoItsFile) {
    ChildAction rewrite{.reply = 1};
    rewrite.before = [](IItem* child) {
        char path[KOV_PATH_SIZE] = {};
        child->GetPath(path);
        WriteFile(path, "rewritten by the host");
    };
    processor.script = {rewrite};
    HostItem& container = Container("mail.eml", kTwoAttachments);
    container.valueC = 1;
    ProcessResult result = Run(container);
    ASSERT_EQ(result.status, S_OK);
    ASSERT_EQ(result.reply, 2);
    std::string rebuilt = ReadFile(result.rebuiltPath);
    EXPECT_NE(rebuilt.find(Base64("rewritten by the host")), std::string::npos) << rebuilt;
    // This is "hello" in Base64, the content before the host rewrote it.
    EXPECT_EQ(rebuilt.find("aGVsbG8="), std::string::npos);
    ExpectEachReleasedOnce();
}

// The decoded size and its bound for each encoding, on small fixtures.
struct BoundRow {
    const char* situation;
    std::string part;  // header lines of a part and its body
    // The exact bytes expected after decoding; their count is also the expected size.
    std::string content;
    // When false, the test puts the mail header and the opening delimiter in front, and part must
    // bring its own closing delimiter.
    bool whole = false;  // part is the whole mail
};

void PrintTo(const BoundRow& row, std::ostream* os) { *os << row.situation; }

class HostWorkFileBound : public HostWorkFiles, public ::testing::WithParamInterface<BoundRow> {};

// Decodes one part and holds the size bound, given to the host before decoding, against the real
// size. For "QQ==" the content is 1 byte, so the bound must be at least 1 and at most the length
// of the part's text.
TEST_P(HostWorkFileBound, SizeIsTheFilesBytesAndTheBoundHoldsIt) {
    const BoundRow& row = GetParam();
    std::string mail =
        row.whole
            ? row.part
            : "Subject: x\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" + row.part;
    ASSERT_EQ(Run(Container("mail.eml", mail)).status, S_OK);
    ASSERT_EQ(maker.released.size(), 1u);
    ASSERT_EQ(maker.facts.size(), 1u);
    const auto& r = maker.released[0];
    EXPECT_EQ(r.written, 1);
    ASSERT_EQ(processor.seen.size(), 1u);
    EXPECT_EQ(processor.seen[0].content, row.content);
    EXPECT_EQ(r.size, static_cast<int64_t>(row.content.size()));
    EXPECT_EQ(r.size, r.fileBytes);
    EXPECT_GE(maker.facts[0].sizeBound, r.size);
    // A bound from the part's own text, not from the whole mail.
    EXPECT_LE(maker.facts[0].sizeBound, static_cast<int64_t>(row.part.size()));
    // The host and the processor must be told the same charset for the child's name.
    EXPECT_EQ(maker.facts[0].charset, processor.seen[0].charset);
}

std::vector<BoundRow> BoundRows() {
    // The length is spelled out because the first byte is zero and would otherwise end the string
    // at once. The 10 bytes also cover values above 127 and a line end inside the data.
    const std::string binary("\x00\xff\x10\r\n\x80 end", 10);
    auto part = [](const char* encoding, const std::string& body) {
        // An empty encoding leaves the header line out. The closing delimiter follows the body
        // directly, so the body has to end with its own line break.
        return std::string("Content-Type: application/octet-stream; name=f.bin\r\n") +
               (encoding[0] != '\0' ? std::string("Content-Transfer-Encoding: ") + encoding + "\r\n"
                                    : std::string()) +
               "\r\n" + body + "--b--\r\n";
    };
    // The last line break before the delimiter is not content in the 7bit, 8bit and unencoded
    // rows, but the quoted-printable row keeps it. In that row "=3D" gives an equals sign, the "="
    // at the line's end joins the lines, and "=00" gives a zero byte: 17 bytes in all.
    return {
        {"base64", part("base64", Base64(binary)), binary},
        {"base64 one byte", part("base64", "QQ==\r\n"), "A"},
        {"base64 without pads", part("base64", "QUJD\r\nREVG\r\n"), "ABCDEF"},
        {"base64 short lines", part("base64", Base64(binary + binary, 4)), binary + binary},
        {"quoted-printable", part("quoted-printable", "a=3Db=\r\nc=00\r\nline two\r\n"),
         std::string("a=bc\0\r\nline two\r\n", 17)},
        {"7bit", part("7bit", "plain text\r\nsecond line\r\n"), "plain text\r\nsecond line"},
        {"8bit", part("8bit", "caf\xc3\xa9\r\n"), "caf\xc3\xa9"},
        {"no encoding", part("", "as it is\r\n"), "as it is"},
        {"uuencode", "Content-Type: text/plain\r\n\r\n" + Uuencode(binary, "u.bin") + "--b--\r\n",
         binary},
        // A mail of one part: the body runs to the end of the mail.
        {"base64 to the end of the mail",
         "Subject: x\r\nMIME-Version: 1.0\r\n"
         "Content-Type: application/octet-stream; name=f.bin\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
             Base64(binary),
         binary, true},
    };
}

INSTANTIATE_TEST_SUITE_P(Encodings, HostWorkFileBound, ::testing::ValuesIn(BoundRows()),
                         [](const ::testing::TestParamInfo<BoundRow>& info) {
                             // The same replacement as for the release rows: "quoted-printable"
                             // becomes "quoted_printable".
                             std::string name = info.param.situation;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST_F(HostWorkFiles, AFileTheHostCannotMakeFailsTheChildAndNothingIsReleased) {
    maker.createStatus = E_FAIL;
    // With this set the failure of a.txt does not end the run, and the host is asked for
    // report.PDF as well.
    sink.script.childFailedGoOn = true;
    ProcessResult result = Run(Container("mail.eml", kTwoAttachments));
    EXPECT_EQ(result.status, S_OK);
    EXPECT_EQ(
        ChildCalls(),
        (std::vector<std::string>{
            "CreateWorkFile a.txt", "OnChildFailed mail.eml 80040228 a.txt goOn=0",
            "CreateWorkFile report.PDF", "OnChildFailed mail.eml 80040228 report.PDF goOn=0"}));
    EXPECT_TRUE(maker.released.empty());
    EXPECT_TRUE(processor.seen.empty());
    EXPECT_TRUE(work.List().empty());
}

// Unlike a refusal, the host has answered S_OK here, so its record must come back to it even
// though nothing could be written.
TEST_F(HostWorkFiles, AFileMadeWithoutAHandleIsReleasedUnwrittenAndTheChildFails) {
    maker.leaveHandle = true;
    ProcessResult result = Run(Container("mail.eml", kTwoAttachments));
    EXPECT_EQ(result.status, S_OK);
    EXPECT_EQ(ChildCalls(),
              (std::vector<std::string>{"CreateWorkFile a.txt", "ReleaseWorkFile a.txt written=0",
                                        "OnChildFailed mail.eml 80040228 a.txt goOn=0"}));
    EXPECT_TRUE(processor.seen.empty());
}

// A malformed part fails without a failed system call, so errno still
// holds what the host set before Process: the release before the report
// must not change that.
TEST_F(HostWorkFiles, AReleaseBeforeAFailedChildLeavesErrnoAsItWas) {
    // An error value that would show at once if the engine let the host's errno through to the
    // failure report.
    maker.errnoAtRelease = EBADF;
    errno = 0;
    ProcessResult result = Run(Container("mail.eml", kBrokenFirst));
    EXPECT_EQ(result.status, S_OK);
    ASSERT_EQ(maker.released.size(), 1u);
    EXPECT_EQ(maker.released[0].written, 0);
    // The value the sink saw in OnChildFailed, which comes after the release, so the EBADF set
    // there must have been undone by then.
    EXPECT_EQ(sink.errnoAtChildFailed, 0);
}

TEST_F(HostWorkFiles, ANullHostGivesTheEngineItsOwnWorkFilesBack) {
    ASSERT_EQ(Library().SetWorkFileHost(engine, nullptr), S_OK);
    ASSERT_EQ(Run(Container("mail.eml", kTwoAttachments)).status, S_OK);
    EXPECT_TRUE(maker.made.empty());
    ASSERT_EQ(processor.seen.size(), 2u);
    // The path must begin with the work directory and "TM", which shows that the engine made the
    // file itself.
    EXPECT_EQ(processor.seen[0].path.rfind(work.path() + kSeparator + "TM", 0), 0u);
    EXPECT_EQ(processor.seen[0].content, "hello");
    // Removed again, as the fixture checks.
}

// Each attempt differs from a valid call in a single point: no engine, a later version, or one of
// the two functions missing. The run at the end shows that the host from SetUp is still in force.
TEST_F(HostWorkFiles, RefusedSettingsChangeNothing) {
    KovWorkFileHost table = maker.Table();
    EXPECT_EQ(Library().SetWorkFileHost(nullptr, &table), ERR_INVALID_ARG);
    KovWorkFileHost later = table;
    later.version = KOV_WORK_FILES_VERSION + 1;
    EXPECT_EQ(Library().SetWorkFileHost(engine, &later), ERR_INVALID_ARG);
    KovWorkFileHost noCreate = table;
    noCreate.CreateWorkFile = nullptr;
    EXPECT_EQ(Library().SetWorkFileHost(engine, &noCreate), ERR_INVALID_ARG);
    KovWorkFileHost noRelease = table;
    noRelease.ReleaseWorkFile = nullptr;
    EXPECT_EQ(Library().SetWorkFileHost(engine, &noRelease), ERR_INVALID_ARG);
    // The host set before still makes the files.
    ASSERT_EQ(Run(Container("mail.eml", kTwoAttachments)).status, S_OK);
    EXPECT_EQ(maker.made.size(), 2u);
}

TEST_F(HostWorkFiles, AChangeDuringProcessTakesEffectFromTheNextCall) {
    ChildAction unset;
    // Runs while a.txt is being processed, before the file for report.PDF is requested, so a
    // setting read afresh for each child would show as a single file made.
    unset.before = [this](IItem*) { EXPECT_EQ(Library().SetWorkFileHost(engine, nullptr), S_OK); };
    processor.script = {unset};
    ASSERT_EQ(Run(Container("mail.eml", kTwoAttachments)).status, S_OK);
    EXPECT_EQ(maker.made.size(), 2u);  // both children of the call under way
    ExpectEachReleasedOnce();
    ASSERT_EQ(Run(Container("again.eml", kTwoAttachments)).status, S_OK);
    EXPECT_EQ(maker.made.size(), 2u);
    // seen adds up over both runs: entries 0 and 1 belong to the first, 2 and 3 to the second.
    ASSERT_EQ(processor.seen.size(), 4u);
    EXPECT_EQ(processor.seen[2].path.rfind(work.path() + kSeparator, 0), 0u);
}

// One thread switches the host on and off without pause while this one runs 200 calls. Which side
// makes the files of a given call is left to chance; a mix within one call is the error looked
// for.
TEST_F(HostWorkFiles, SettingTheHostWhileAnotherThreadProcessesTakesEffectByWholeCalls) {
    KovWorkFileHost table = maker.Table();
    std::atomic<bool> done{false};
    std::thread toggler([&] {
        for (int i = 0; !done.load(); ++i)
            Library().SetWorkFileHost(engine, i % 2 == 0 ? nullptr : &table);
    });
    HostItem& container = Container("mail.eml", kTwoAttachments);
    for (int call = 0; call < 200; ++call) {
        // The processor keeps what it saw in earlier calls, so this call's two children start at
        // this index.
        size_t before = processor.seen.size();
        ASSERT_EQ(Run(container).status, S_OK);
        ASSERT_EQ(processor.seen.size(), before + 2);
        // Both children of one call come from the same side.
        const bool first = processor.seen[before].path.rfind(madeDir.path(), 0) == 0;
        const bool second = processor.seen[before + 1].path.rfind(madeDir.path(), 0) == 0;
        EXPECT_EQ(first, second) << "call " << call;
    }
    done.store(true);
    // The table and the flag are locals that the thread uses, so it has to end before they do.
    toggler.join();
    ExpectEachReleasedOnce();
}

}  // namespace
}  // namespace mimex::test
