// A host may call the engine on threads with small stacks.  One Process
// call on a thread of 64 KiB runs every decoder, the names with encoded
// words, a nested Process of an attached mail and a rebuild through both
// encoders and the header rewrite.
#include "support/mail_builder.h"
#include "support/scripted_host.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>

namespace mimex::test {
namespace {

// pthread_attr_setstacksize refuses a size below the platform's PTHREAD_STACK_MIN, and RunOnStack
// then stops at its assertion.
constexpr size_t kSmallStack = 64 * 1024;

// Runs work on a new thread with a stack of the given size and waits for it.
void RunOnStack(size_t stackSize, const std::function<void()>& work) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, stackSize), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes.
    // The work travels by address and is not copied, which holds because the join below comes
    // before the return.
    auto body = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work)),
              0);
    // The attributes are used only during creation, so they can go while the thread still runs.
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

// Repeatable pseudo-random bytes from a linear congruential generator: equal seeds give equal
// data, and unsigned arithmetic wraps without harm. The byte is taken from bits 23 to 30 because
// the low bits of such a generator repeat soon. Seed 1 gives 0x83 first.
std::string Bytes(size_t count, unsigned seed) {
    std::string data(count, '\0');
    for (char& c : data) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 23);
    }
    return data;
}

// Makes the data lines alone; the caller adds the "begin" line, the zero-length line and "end".
// Empty data gives empty text.
std::string Uuencoded(const std::string& data) {
    // Zero is written as a backquote and not as a space, so that no line ends in blanks that could
    // be lost.
    auto symbol = [](unsigned value) { return static_cast<char>(value == 0 ? '`' : value + 0x20); };
    std::string text;
    for (size_t line = 0; line < data.size(); line += 45) {
        size_t count = std::min<size_t>(45, data.size() - line);
        // The first character gives the number of data bytes: 'M' for a full 45. Of 100000 bytes
        // the last line holds 10, so it starts with '*' and has four groups, 16 symbols.
        text += static_cast<char>(0x20 + count);
        for (size_t i = 0; i < count; i += 3) {
            unsigned bits = 0;
            // A short last group is filled with zero bits and still written as four symbols; the
            // length character tells the decoder which bytes count.
            for (size_t k = 0; k < 3; ++k)
                bits = bits << 8 |
                       (i + k < count ? static_cast<unsigned char>(data[line + i + k]) : 0u);
            for (int shift = 18; shift >= 0; shift -= 6) text += symbol((bits >> shift) & 63);
        }
        text += "\r\n";
    }
    return text;
}

// Quoted-printable lines with escapes, soft line breaks and trailing blanks.
std::string QuotedPrintable(int lines, std::string& decoded) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        // The "=" at the line end joins "soft" and "ly", and the two blanks before the real line
        // break are dropped in decoding, so the expected text has neither. Text is appended to
        // decoded, which should be empty at the start.
        text += "line " + std::to_string(i) + " caf=C3=A9 soft=\r\nly joined  \r\n";
        decoded += "line " + std::to_string(i) + " caf\xc3\xa9 softly joined\r\n";
    }
    return text;
}

// The test mail and the contents expected from its parts. Members are initialised in the order of
// their declaration, so qpDecoded must stand before qpBody, whose initialiser fills it.
struct Fixture {
    // Far more than the 65536 bytes of the stack, so a decoder could not hold the whole body
    // there.
    std::string base64Content = Bytes(300000, 1);
    std::string qpDecoded;
    std::string qpBody = QuotedPrintable(3000, qpDecoded);
    // No line break at the end: the CRLF added behind it in the mail belongs to the following
    // delimiter and is not part of the content.
    std::string sevenBit = "seven bit text\r\nsecond line";
    std::string eightBit = "acht Bit: \xe4\xf6\xfc";
    std::string uuContent = Bytes(100000, 2);
    std::string innerMail =
        "Subject: inner\r\nMIME-Version: 1.0\r\n"
        "Content-Type: text/plain; name=\"inner.txt\"\r\n"
        "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
        "inner =3D text\r\n";
    std::string mail;

    Fixture() {
        const std::string b = "--b\r\n";
        mail =
            "From: a@example.com\r\nSubject: small stack\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\npreamble\r\n";
        // The order of the parts is the order of the processor's script and of the indices in
        // seen; a part added or moved here changes both.
        mail += b +
                "Content-Type: application/octet-stream; name=\"=?UTF-8?B?w6l0w6k=?=.bin\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n" +
                Base64(base64Content);
        mail += b +
                "Content-Type: text/plain; name=\"=?ISO-8859-1?Q?caf=E9?=.txt\"\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                qpBody;
        mail += b +
                "Content-Type: text/plain; name=\"seven.txt\"\r\n"
                "Content-Transfer-Encoding: 7bit\r\n\r\n" +
                sevenBit + "\r\n";
        mail += b +
                "Content-Type: text/plain; name=\"eight.txt\"\r\n"
                "Content-Transfer-Encoding: 8bit\r\n\r\n" +
                eightBit + "\r\n";
        // Plain text stands before and after the uuencoded block, yet the test expects a single
        // child, uu.bin, from this part.
        mail += b + "Content-Type: text/plain\r\n\r\ntext before\r\nbegin 644 uu.bin\r\n" +
                Uuencoded(uuContent) + "`\r\nend\r\ntext after\r\n";
        mail += b +
                "Content-Type: application/octet-stream; name=\"inner.eml\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n" +
                Base64(innerMail);
        mail += "--b--\r\n";
    }
};

TEST(SmallStack, ProcessDecodesNamesNestsAndRebuildsOnA64KiBStack) {
    Fixture fixture;
    EngineLibrary library;
    IKovEngine* engine = library.Create();
    TempDir work;
    TempDir host;
    ASSERT_EQ(engine->SetWorkDirectory(work.path().c_str()), S_OK);
    HostItem container(host.Write("mail.eml", fixture.mail), "mail.eml", nullptr);
    container.valueC = 1;  // the container may be changed
    CallLog log;
    RecordingSink sink(log);
    ScriptedProcessor processor(log, host.path());
    ChildAction replaceBase64{.reply = 2, .replacement = "new base64 content"};
    ChildAction keep{};
    ChildAction removeSevenBit{.reply = 3};
    ChildAction renameEightBit{
        .reply = 2, .replacement = "new eight", .newName = "renamed.txt", .newType = "text/x-new"};
    ChildAction replaceUu{.reply = 2, .replacement = Bytes(1000, 3)};
    // The last script entry. The inner mail's own part comes after it, beyond the script, and so
    // gets reply 0 and stays as it is.
    ChildAction nested{.reply = 0, .nestedEngine = engine};
    processor.script = {replaceBase64, keep, removeSevenBit, renameEightBit, replaceUu, nested};

    ProcessResult result;
    // Only Process runs on the small stack. The result is captured by reference and can be read
    // afterwards because RunOnStack joins the thread.
    RunOnStack(kSmallStack, [&] { result = RunProcess(engine, processor, container, sink); });

    ASSERT_EQ(result.status, S_OK);
    EXPECT_EQ(result.reply, 2);
    ASSERT_EQ(processor.seen.size(), 7u);  // six parts and the inner mail's part
    // The expected name keeps the bytes of the encoded word's charset: two for the accented letter
    // in UTF-8 here, one in ISO-8859-1 for the next part.
    EXPECT_EQ(processor.seen[0].name, "\xc3\xa9t\xc3\xa9.bin");
    // Large contents are compared inside EXPECT_TRUE so that a failure does not print them in
    // full.
    EXPECT_TRUE(processor.seen[0].content == fixture.base64Content);
    EXPECT_EQ(processor.seen[1].name, "caf\xe9.txt");
    EXPECT_TRUE(processor.seen[1].content == fixture.qpDecoded);
    EXPECT_EQ(processor.seen[2].content, fixture.sevenBit);
    EXPECT_EQ(processor.seen[3].content, fixture.eightBit);
    EXPECT_EQ(processor.seen[4].name, "uu.bin");
    EXPECT_TRUE(processor.seen[4].content == fixture.uuContent);
    // The attached mail is recorded before its nested Process starts, so it comes ahead of
    // inner.txt.
    EXPECT_EQ(processor.seen[5].name, "inner.eml");
    EXPECT_EQ(processor.seen[6].name, "inner.txt");
    EXPECT_EQ(processor.seen[6].content, "inner = text\r\n");
    ASSERT_EQ(processor.nestedStatus.size(), 1u);
    EXPECT_EQ(processor.nestedStatus[0], S_OK);

    // The rebuilt mail holds the replacements, re-encoded, and lacks the
    // removed part.
    std::string rebuilt = ReadFile(result.rebuiltPath);
    EXPECT_NE(rebuilt.find("name=\"renamed.txt\""), std::string::npos);
    EXPECT_NE(rebuilt.find("text/x-new"), std::string::npos);
    EXPECT_EQ(rebuilt.find(fixture.sevenBit), std::string::npos);
    // Processing the rebuilt mail again checks that the replacements decode to what the host
    // handed over.
    HostItem again(result.rebuiltPath, "rebuilt.eml", nullptr);
    ScriptedProcessor reader(log, host.path());
    ASSERT_EQ(RunProcess(engine, reader, again, sink).status, S_OK);
    // Six parts less the removed one. This reader has no script and so does not nest, and
    // inner.eml counts once. The parts behind the removed one move down, the renamed one from
    // index 3 to 2.
    ASSERT_EQ(reader.seen.size(), 5u);
    EXPECT_EQ(reader.seen[0].content, "new base64 content");
    EXPECT_EQ(reader.seen[2].name, "renamed.txt");
    EXPECT_EQ(reader.seen[2].content, "new eight");
    EXPECT_TRUE(reader.seen[3].content == replaceUu.replacement);
    // The rebuilt file outlives Process, so the test deletes it before it expects an empty work
    // directory.
    std::remove(result.rebuiltPath);
    library.Destroy(engine);
    EXPECT_TRUE(work.List().empty());
}

}  // namespace
}  // namespace mimex::test
