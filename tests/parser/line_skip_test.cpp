// The kernels that pass over plain body lines: each agrees with the
// definition of a plain line on random buffers, and a scan with each gives
// exactly the nodes, offsets and reasons of a scan that reads every line,
// wherever the buffer edges fall.
#include "parser/line_skip.h"
#include "parser/line_reader.h"
#include "parser/scan_fixture.h"
#include "support/content_stream.h"
#include "support/errno_race.h"
#include "support/read_faults.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace mimex {
namespace {

using namespace std::string_literals;

struct Kernel {
    const char* name;
    LineSkipKernel skip;
};

// Every kernel that can run on this processor.
const std::vector<Kernel>& Kernels() {
    static const std::vector<Kernel> kernels = [] {
        std::vector<Kernel> runnable;
        for (const LineSkipKernelEntry& kernel : LineSkipKernels())
            if (kernel.CanRun()) runnable.push_back({kernel.name, kernel.skip});
        return runnable;
    }();
    return kernels;
}

// The definition, a byte at a time.
size_t ReferenceSkip(const std::string& data, const LineStarts& starts) {
    size_t done = 0;
    for (;;) {
        if (done == data.size() || starts.Has(static_cast<unsigned char>(data[done]))) return done;
        size_t at = done;
        while (at < data.size() && data[at] != '\n' && data[at] != '\0') ++at;
        if (at == data.size() || data[at] == '\0' || at - done > static_cast<size_t>(kLineMax))
            return done;
        done = at + 1;
    }
}

// Lines of the kinds that matter to the scan, with either line end; when
// hostile, some near the length limit and some holding a NUL.
std::string RandomLine(std::mt19937& random, const std::string& boundary, bool hostile = true) {
    static const char kBase64[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string line;
    unsigned kind = random() % 16;
    if (!hostile && (kind == 7 || kind == 8)) kind = 15;
    switch (kind) {
    case 0: line = "--" + boundary; break;
    case 1: line = "--" + boundary + "--"; break;
    case 2: line = "--" + boundary + " \t"; break;
    case 3: line = "--not" + boundary; break;
    case 4: line = "begin 644 file" + std::to_string(random() % 9) + ".txt"; break;
    case 5: line = random() % 2 ? " begin 755 spaced.bin" : "BEGIN 1 upper"; break;
    case 6: line = random() % 2 ? "end" : "end "; break;
    case 7: line = std::string(kLineMax - 2 + random() % 4, 'L'); break;
    case 8: line = "with a NUL \0 inside"s; break;
    case 9: line = random() % 2 ? "" : "\r"; break;
    case 10: line = "carriage\rreturn"; break;
    default:
        for (size_t n = random() % 77; line.size() < n;) line += kBase64[random() % 64];
    }
    return line + (random() % 3 ? "\r\n" : "\n");
}

TEST(LineSkipKernels, AgreeWithTheDefinition) {
    std::mt19937 random(2024);
    const char kCandidates[] = {'-', 'b', 'B', ' ', '\t', 'e', 'L', '\r', '\n', 'A'};
    for (int round = 0; round < 3000; ++round) {
        std::string data;
        for (size_t lines = random() % 40; lines > 0; --lines) data += RandomLine(random, "XX");
        // Cut anywhere, so that lines run past the end of the data.
        if (!data.empty() && random() % 2) data.resize(random() % data.size());
        LineStarts starts;
        for (size_t n = random() % 5; n > 0; --n)
            starts.Add(static_cast<unsigned char>(kCandidates[random() % sizeof kCandidates]));
        size_t expected = ReferenceSkip(data, starts);
        for (const Kernel& kernel : Kernels()) {
            ASSERT_EQ(kernel.skip(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                  starts),
                      expected)
                << kernel.name << ", round " << round;
        }
    }
}

TEST(LineSkipKernels, LineLengthLimitAndLineEnds) {
    // 1000 characters before a line feed are a plain line, 1001 are not;
    // with a carriage return, 999 and 1000.
    const std::string ok = std::string(1000, 'x') + "\n" + std::string(999, 'y') + "\r\n";
    const std::vector<std::pair<std::string, size_t>> cases = {
        {ok + "z\n", ok.size() + 2},
        {ok + std::string(1001, 'w') + "\n", ok.size()},
        {ok + std::string(1000, 'w') + "\r\n", ok.size()},
        {"--XX\r\nplain\r\n", 0},
        {"plain\r\n--XX\r\n", 7},
        {"plain\r\nno line end", 7},
        {"one\nt\0o\nthree\n"s, 4},
    };
    LineStarts dashes;
    dashes.Add('-');
    for (const Kernel& kernel : Kernels()) {
        for (const auto& [data, expected] : cases) {
            EXPECT_EQ(kernel.skip(reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                  dashes),
                      expected)
                << kernel.name << " on '" << data.substr(0, 20) << "'";
        }
    }
}

// A mail of random parts: bodies declared base64 (named, so not searched),
// left plain without a name (searched for uuencoded blocks) or declared
// x-uuencode, with the lines above in them; sometimes not multipart.
std::string RandomMail(std::mt19937& random) {
    std::string mail = "Subject: random\r\nMIME-Version: 1.0\r\n";
    bool hostile = random() % 3 == 0;
    auto body = [&](size_t lines) {
        std::string text;
        for (; lines > 0; --lines) text += RandomLine(random, "XX", hostile);
        return text;
    };
    if (random() % 4 == 0) {
        mail += "\r\n" + body(random() % 60);
    } else {
        mail += "Content-Type: multipart/mixed; boundary=\"XX\"\r\n\r\npreamble\r\n" +
                body(random() % 4);
        for (size_t parts = 1 + random() % 4; parts > 0; --parts) {
            mail += "--XX\r\n";
            switch (random() % 3) {
            case 0:
                mail +=
                    "Content-Type: application/octet-stream; name=\"a.bin\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n";
                break;
            case 1: mail += "Content-Type: text/plain\r\n"; break;
            default: mail += "Content-Transfer-Encoding: x-uuencode\r\n";
            }
            mail += "\r\n" + body(random() % 200);
        }
        if (random() % 4) mail += "--XX--\r\nepilogue\r\n" + body(random() % 4);
    }
    if (random() % 3 == 0 && !mail.empty()) mail.pop_back();  // a last line without its end
    return mail;
}

test::ScanResult ScanWith(const std::string& mail, LineSkipKernel kernel) {
    test::ContentStream input(mail);
    EXPECT_TRUE(input.opened());
    FileStream& stream = input.stream();
    MimeStructure structure{};
    test::ScanResult out;
    const Outcome scanned = ScanStructure(stream, structure, kernel);
    out.result = scanned ? 0 : 1;
    out.reason = scanned.reason();
    for (const PartNode* n = structure.first; n != nullptr; n = n->next) {
        const EntryRecord& record = test::RecordOf(n);
        out.nodes.push_back({n->kind(), n->offset(), static_cast<int>(n->link()), record.encoding,
                             record.isRfc822, record.name ? record.name : "(null)"});
    }
    FreeStructure(structure);
    return out;
}

TEST(ScanWithLineSkipKernels, GivesTheResultOfReadingEveryLine) {
    std::mt19937 random(77);
    int succeeded = 0;
    for (int round = 0; round < 400; ++round) {
        std::string mail = RandomMail(random);
        // Short block reads put the buffer edges everywhere in the lines.
        for (size_t limit : {size_t{0}, size_t{61}, size_t{7}, size_t{1}}) {
            if (limit == 1 && round % 20 != 0) continue;
            test::ScopedReadFaults faults(limit);
            test::ScanResult expected = ScanWith(mail, SkipNoLines);
            if (limit == 0 && expected.result == 0) ++succeeded;
            for (const Kernel& kernel : Kernels()) {
                test::ScanResult actual = ScanWith(mail, kernel.skip);
                SCOPED_TRACE(std::string(kernel.name) + ", round " + std::to_string(round) +
                             ", fill limit " + std::to_string(limit));
                ASSERT_EQ(actual.result, expected.result);
                ASSERT_EQ(actual.reason, expected.reason);
                ASSERT_EQ(actual.nodes, expected.nodes);
            }
        }
    }
    // The mails are not all refused: the comparison covers finished scans.
    EXPECT_GT(succeeded, 40);
}

TEST(ScanWithLineSkipKernels, AFailedReadInASkippedBodyIsAnIoError) {
    std::string mail =
        "Subject: one part\r\nContent-Type: multipart/mixed; boundary=XX\r\n\r\n--XX\r\n"
        "Content-Type: application/octet-stream; name=a.bin\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n";
    for (int i = 0; i < 400; ++i) mail += std::string(76, 'Q') + "\r\n";
    mail += "--XX--\r\n";
    for (const Kernel& kernel : Kernels()) {
        long fills = test::CountBlockReads(4096, [&] { ScanWith(mail, kernel.skip); });
        for (long failAt = 1; failAt <= fills; ++failAt) {
            test::ScopedReadFaults faults(4096, failAt);
            test::ScanResult scanned = ScanWith(mail, kernel.skip);
            EXPECT_EQ(scanned.result, 1) << kernel.name << ", read " << failAt;
            EXPECT_EQ(scanned.reason, MimeError::IoError) << kernel.name << ", read " << failAt;
        }
    }
}

#ifndef _WIN32

// The scanner chooses its kernel once per process, on first use; a host
// reads errno after a failed scan as its cause, so threads that meet at the
// choice find errno as they left it.
TEST(LineSkipChoice, ThreadsThatChooseAtOnceFindErrnoAsTheyLeftIt) {
    for (int round = 0; round < 50; ++round)
        ASSERT_TRUE(test::ThreadsMeetingAtFirstUseKeepErrno(
            [] { static_cast<void>(FastestLineSkipKernel()); }))
            << round;
}

#endif  // _WIN32

}  // namespace
}  // namespace mimex
