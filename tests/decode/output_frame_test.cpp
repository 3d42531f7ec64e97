// What every decoder does with its output file: created without following
// a symbolic link, replaced when it exists, removed after any failure.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "decode/decoders.h"
#include "decode_test_util.h"
#include "platform/platform.h"

namespace mimex {
namespace {

struct DecoderRun {
    const char* label;
    std::string container;  // decoded whole; its output is "abc" or more
    std::function<Outcome(FileStream&, uint64_t size, const DecodeTarget& output)> run;
};

std::vector<DecoderRun> AllDecoders(const std::string& payload = "abc") {
    return {
        {"base64", test::Base64(payload, 76),
         [](FileStream& s, uint64_t size, const DecodeTarget& output) {
             return DecodeBase64Range(s, 0, size, output);
         }},
        {"quoted-printable", payload,
         [](FileStream& s, uint64_t size, const DecodeTarget& output) {
             return DecodeQuotedPrintableRange(s, 0, size, output);
         }},
        {"raw", payload + "\r\n",
         [](FileStream& s, uint64_t size, const DecodeTarget& output) {
             return CopyRawRange(s, 0, size, output);
         }},
        {"uuencode", "begin 644 a\n" + test::EncodeUuencodeLines(payload) + "end\n",
         [](FileStream& s, uint64_t, const DecodeTarget& output) {
             return DecodeUuencodeBlock(s, 0, output);
         }},
    };
}

// A file that could not be made is no output: the decoder fails with
// CreateFailed and leaves the path alone.
TEST(DecoderOutput, CreateFailures) {
    for (const auto& decoder : AllDecoders()) {
        SCOPED_TRACE(decoder.label);
        test::TempDir dir;
        std::string input = dir.Write("in.eml", decoder.container);
        FileStream stream;
        ASSERT_TRUE(stream.Open(input.c_str()));

        MimeError reason = MimeError::None;
        test::NewFile missing(dir.File(std::string("no-such-dir") + test::kSeparator + "out.bin"));
        EXPECT_EQ(
            test::ResultOf(decoder.run(stream, decoder.container.size(), missing.Target()), reason),
            1);
        EXPECT_EQ(reason, MimeError::CreateFailed);

#ifndef _WIN32
        // A symbolic link at the path is not followed: its target stays
        // untouched, and the link is not removed either.  (Not on Windows:
        // links there need a privilege, and Wine shows Unix links as their
        // targets.)
        std::string target = dir.Write("target.txt", "keep me");
        std::string link = dir.File("link.bin");
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
        reason = MimeError::None;
        test::NewFile atLink(link);
        EXPECT_EQ(
            test::ResultOf(decoder.run(stream, decoder.container.size(), atLink.Target()), reason),
            1);
        EXPECT_EQ(reason, MimeError::CreateFailed);
        EXPECT_EQ(test::ReadFile(target), "keep me");
        EXPECT_TRUE(test::FileExists(link));
#endif

        reason = MimeError::None;
        OutputFile none;
        EXPECT_EQ(
            test::ResultOf(decoder.run(stream, decoder.container.size(), {none, nullptr}), reason),
            1);
        EXPECT_EQ(reason, MimeError::CreateFailed);
    }
}

TEST(DecoderOutput, ReplacesAnExistingWorkFile) {
    // The work file is made empty before the decoder runs, here by truncating
    // one that was there.
    for (const auto& decoder : AllDecoders()) {
        SCOPED_TRACE(decoder.label);
        test::TempDir dir;
        std::string input = dir.Write("in.eml", decoder.container);
        std::string output = dir.Write("out.bin", "old content that is longer");
        FileStream stream;
        ASSERT_TRUE(stream.Open(input.c_str()));
        OutputFile file;
        ASSERT_TRUE(file.Create(output.c_str()));
        MimeError reason = MimeError::None;
        ASSERT_EQ(
            test::ResultOf(decoder.run(stream, decoder.container.size(), {file, output.c_str()}),
                           reason),
            0);
        EXPECT_EQ(test::ReadFile(output), "abc");
    }
}

// A work file that the caller created exclusively and holds open: the
// decoder writes through it and never opens the path again, and a failure
// removes it like a file of the decoder's own.
TEST(DecoderOutput, WritesThroughAFileCreatedBeforeAndRemovesItOnFailure) {
    for (const auto& decoder : AllDecoders()) {
        SCOPED_TRACE(decoder.label);
        test::TempDir dir;
        std::string input = dir.Write("in.eml", decoder.container);
        FileStream stream;
        ASSERT_TRUE(stream.Open(input.c_str()));
        auto created = [](const std::string& path, OutputFile& file) {
            int descriptor = -1;
            return platform::CreateExclusiveFile(path.c_str(), &descriptor) ==
                       platform::CreateResult::Created &&
                   file.Adopt(descriptor);
        };

        std::string output = dir.File("out.bin");
        OutputFile file;
        ASSERT_TRUE(created(output, file));
        EXPECT_EQ(test::ReadFile(output), "");
        MimeError reason = MimeError::None;
        ASSERT_EQ(
            test::ResultOf(decoder.run(stream, decoder.container.size(), {file, output.c_str()}),
                           reason),
            0);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(test::ReadFile(output), "abc");

        // The range ends past the container: base64 and the raw copy fail,
        // and the file goes.
        if (std::string(decoder.label) == "base64" || std::string(decoder.label) == "raw") {
            std::string failing = dir.File("failing.bin");
            ASSERT_TRUE(created(failing, file));
            ASSERT_TRUE(stream.Seek(0));
            EXPECT_EQ(test::ResultOf(decoder.run(stream, decoder.container.size() + 10,
                                                 {file, failing.c_str()}),
                                     reason),
                      1);
            EXPECT_FALSE(file.IsOpen());
            EXPECT_FALSE(test::FileExists(failing));
        }

#ifndef _WIN32
        // A link planted at the name after the creation is not written
        // through: the bytes go into the file that was created.
        std::string target = dir.Write("target.txt", "keep me");
        std::string planted = dir.File("planted.bin");
        ASSERT_TRUE(created(planted, file));
        ASSERT_EQ(::unlink(planted.c_str()), 0);
        ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
        ASSERT_TRUE(stream.Seek(0));
        EXPECT_EQ(
            test::ResultOf(decoder.run(stream, decoder.container.size(), {file, planted.c_str()}),
                           reason),
            0);
        EXPECT_EQ(test::ReadFile(target), "keep me");
#endif
    }
}

TEST(DecoderOutput, WriteFailureRemovesTheFile) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX: fork and a file-size limit make the writes fail";
#else
    // A file size limit makes the writes fail; it is set in a child process
    // so that nothing else is affected.
    std::string payload = test::PseudoRandomBytes(256 * 1024);
    for (char& c : payload)
        if (c == '\r' || c == '\n' || c == '=' || static_cast<unsigned char>(c) > 0x7E || c < 0x20)
            c = 'q';  // keeps the quoted-printable body valid
    std::string qpBody;
    for (size_t i = 0; i < payload.size(); i += 70) qpBody += payload.substr(i, 70) + "\r\n";

    for (auto& decoder : AllDecoders(payload)) {
        SCOPED_TRACE(decoder.label);
        if (std::string(decoder.label) == "quoted-printable") decoder.container = qpBody;
        test::TempDir dir;
        std::string input = dir.Write("in.eml", decoder.container);
        test::NewFile output(dir.File("out.bin"));
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {64 * 1024, 64 * 1024};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(100);
            FileStream stream;
            if (!stream.Open(input.c_str())) ::_exit(101);
            MimeError reason = MimeError::None;
            int result = test::ResultOf(
                decoder.run(stream, decoder.container.size(), output.Target()), reason);
            ::_exit(result == 1 ? static_cast<int>(reason) : 102);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(MimeError::WriteFailed));
        EXPECT_FALSE(test::FileExists(output.path));
    }
#endif
}

// A few bytes stay in the file's buffer until it is closed, so a write that
// fails shows only then: that is a failure too, and the file goes.
TEST(DecoderOutput, AWriteThatFailsOnlyAtTheLastFlushIsAFailure) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX: writes to /dev/full fail";
#else
    for (const auto& decoder : AllDecoders()) {
        SCOPED_TRACE(decoder.label);
        test::TempDir dir;
        std::string input = dir.Write("in.eml", decoder.container);
        FileStream stream;
        ASSERT_TRUE(stream.Open(input.c_str()));
        // The work file's name, with the descriptor of a device that takes
        // no byte.
        std::string output = dir.Write("out.bin", "");
        int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (full < 0) GTEST_SKIP() << "no /dev/full";
        OutputFile file;
        ASSERT_TRUE(file.Adopt(full));
        MimeError reason = MimeError::None;
        EXPECT_EQ(
            test::ResultOf(decoder.run(stream, decoder.container.size(), {file, output.c_str()}),
                           reason),
            1);
        EXPECT_EQ(reason, MimeError::WriteFailed);
        EXPECT_FALSE(file.IsOpen());
        EXPECT_FALSE(test::FileExists(output));
    }
#endif
}

}  // namespace
}  // namespace mimex
