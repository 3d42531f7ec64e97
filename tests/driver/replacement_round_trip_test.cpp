// A host replaces one part of a mail with content of any kind; after a
// rebuild that succeeds, the engine takes the rebuilt mail apart into the
// same parts, the replaced one with the new bytes under its name or the new
// one, whatever the part's transfer encoding and wherever it stands.
#include "driver_fixture.h"
#include "support/mail_builder.h"

#include <cstdio>
#include <random>

namespace mimex::test {
namespace {

// Makes 400 random mails and puts each through the same round trip: read it, replace one part,
// rebuild, read the result and compare. MailMaker draws the mail and the replacement from one
// seeded generator, and Children runs the engine over a file, with or without a change. The test
// finds its target by name in the first reading, then expects the last reading to equal the first
// except for that one child. Mail has to run before Content, because Content imitates the
// boundaries that Mail has just opened. Counters at the end check that the draws covered each
// encoding.
enum class Encoding {
    None,
    Unknown,
    SevenBit,
    EightBit,
    QuotedPrintable,
    Base64,
    Uuencode,
    XUuencode
};
// Must equal the number of Encoding values: a drawn number below it is cast to Encoding, and the
// counters are indexed by it.
constexpr int kEncodings = 8;
// Indexed by the value of Encoding, so the order must match. Part writes the entry into the
// transfer encoding field, but "none" and "uuencode" appear only in the failure trace, as those
// mails carry no such field.
const char* const kEncodingNames[] = {"none",   "binary",   "7bit",      "8bit", "quoted-printable",
                                      "base64", "uuencode", "x-uuencode"};

enum class Shape { Single, Multipart, LastPart, Nested, Embedded };
// Must equal the number of Shape values, since a drawn number below it is cast to Shape. The trace
// prints that number, so shape 3 there is Nested.
constexpr int kShapes = 5;

class MailMaker {
public:
    // All choices come from this one sequence, so the seed shown in a failure's trace brings the
    // same case back. An added or dropped draw changes everything drawn after it.
    explicit MailMaker(unsigned seed) : random_(seed) {}

    // Gives 0 to count - 1, so Pick(3) is 0, 1 or 2; count must not be 0.
    size_t Pick(size_t count) { return random_() % count; }
    bool Chance(unsigned percent) { return random_() % 100 < percent; }
    // Takes the low eight bits of each draw, so NUL, CR, LF and bytes above 127 can all turn up.
    std::string Bytes(size_t size) {
        std::string data(size, '\0');
        for (char& c : data) c = static_cast<char>(random_() & 0xFF);
        return data;
    }
    // Each line has one to six words with a blank after each, so it ends in a blank before its
    // line end. A line may start with "--" or "begin", much like a delimiter or a uuencoded block.
    // No lines give an empty string.
    std::string Text(size_t lines, const char* lineEnd = "\r\n") {
        static const char* const words[] = {"alpha", "beta", "mail", "part", "--", "x", "begin"};
        std::string out;
        for (size_t l = 0; l < lines; ++l) {
            for (size_t w = Pick(6) + 1; w > 0; --w) out += std::string(words[Pick(7)]) + " ";
            out += lineEnd;
        }
        return out;
    }

    // The mail, with the target part holding a file named name in the given
    // encoding; the boundaries it opens are collected for the content.
    std::string Mail(Shape shape, Encoding encoding, const std::string& name) {
        // Boundaries of an earlier mail must not reach Content; for the Single and Embedded shapes
        // the list stays empty.
        boundaries_.clear();
        const std::string outer = Boundary(), inner = Boundary();
        std::string top = "From: a@example.com\r\nSubject: files\r\nMIME-Version: 1.0\r\n";
        std::string target = Part(encoding, name);
        // Stands ahead of the target in the multipart shapes and must come back unchanged from the
        // rebuild.
        const std::string keep =
            "Content-Type: application/octet-stream; name=\"keep.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" +
            Base64(Bytes(40));
        const std::string last =
            "Content-Type: text/plain; name=\"last.txt\"\r\n\r\nlast words\r\n";
        switch (shape) {
        // Part begins with header fields, so they continue the header in top, and the empty line
        // inside target ends it.
        case Shape::Single: return top + target;
        case Shape::Embedded:
            return top + "Content-Type: message/rfc822\r\n\r\nFrom: b@example.com\r\n" + target;
        case Shape::Multipart:
        // The two shapes differ only in what follows the target: another part, or the closing
        // delimiter at once.
        case Shape::LastPart: {
            boundaries_.push_back(outer);
            std::string mail = top + "Content-Type: multipart/mixed; boundary=\"" + outer +
                               "\"\r\n\r\npreamble\r\n--" + outer + "\r\n" + keep + "--" + outer +
                               "\r\n" + target;
            if (shape == Shape::Multipart) mail += "--" + outer + "\r\n" + last;
            return mail + "--" + outer + "--\r\nepilogue\r\n";
        }
        // Both boundaries are collected because the target lies inside both multiparts, and a line
        // like either delimiter could cut its content short.
        case Shape::Nested:
            boundaries_.push_back(outer);
            boundaries_.push_back(inner);
            return top + "Content-Type: multipart/mixed; boundary=\"" + outer + "\"\r\n\r\n--" +
                   outer + "\r\n" + keep + "--" + outer +
                   "\r\nContent-Type: multipart/alternative; boundary=\"" + inner + "\"\r\n\r\n--" +
                   inner + "\r\nContent-Type: text/plain\r\n\r\nplain\r\n--" + inner + "\r\n" +
                   target + "--" + inner + "--\r\n--" + outer + "\r\n" + last + "--" + outer +
                   "--\r\n";
        }
        return "";
    }

    // Replacement content of one of the kinds that a part may not carry as
    // it stands, or may.
    std::string Content() {
        // Eleven cases and the default, so the argument must grow with each kind that is added.
        switch (Pick(12)) {
        case 0: return Bytes(Pick(3000));
        // The lines have 996 to 1001 letters and so fall on both sides of the 998 that RFC 5322
        // allows.
        case 1: {  // lines around the longest a mail may carry
            std::string out;
            for (size_t n = Pick(3) + 1; n > 0; --n)
                out += std::string(996 + Pick(6), 'l') + (Chance(50) ? "\r\n" : "\n");
            return Chance(50) ? out + "end" : out;
        }
        // With boundary b0 this gives "--b0", "--b0--", both with trailing blanks, "--b0" with a
        // tab, and "--b0x", which only begins like a delimiter. Without an open multipart "b"
        // stands in.
        case 2: {  // lines that an enclosing multipart takes for its delimiter
            static const char* const after[] = {"", "--", "  ", "x", "\t", "--  "};
            std::string line =
                "--" +
                (boundaries_.empty() ? std::string("b") : boundaries_[Pick(boundaries_.size())]) +
                after[Pick(6)];
            // The line comes first, last without a line end, or in the middle, since a delimiter
            // may be recognised in each place.
            switch (Pick(3)) {
            case 0: return line + "\r\n" + Text(2);
            case 1: return Text(2) + line;
            default: return Text(1) + line + "\r\n" + Text(1) + "tail";
            }
        }
        case 3: return "bare\rreturn\r\n" + Text(1) + (Chance(50) ? "end\r" : "end");
        // An empty replacement must come back as a child with empty content, not vanish from the
        // list.
        case 4: return "";
        // The line end before a delimiter is not part of the content, so a rebuild that mixed the
        // two up would lose or add one here.
        case 5: {  // line ends only
            std::string out;
            for (size_t n = Pick(4) + 1; n > 0; --n) out += Chance(50) ? "\r\n" : "\n";
            return out;
        }
        case 6: return Text(Pick(4)) + "no line end";
        case 7: return Text(Pick(4) + 1, Chance(50) ? "\r\n" : "\n");
        // Holds a UTF-8 pair as well as lone bytes above 127, which 7bit cannot carry and which
        // are not valid UTF-8 as a whole.
        case 8: return Text(2) + "caf\xC3\xA9 \xE9t\xE9" + (Chance(50) ? "\r\n" : "");
        case 9: return std::string("nul\0byte", 8);
        // A reader that searches the new body for uuencoded blocks would hand over inner.txt
        // instead of the whole content.
        case 10: return "begin 644 inner.txt\r\n#86)C\r\n`\r\nend\r\nafter";
        // Looks like a multipart mail with the boundary that one of the new types in the test
        // declares; together they must still come back as one child.
        default:
            return "Content-Type: multipart/mixed; boundary=zz\r\n\r\n--zz\r\n"
                   "Content-Type: text/plain\r\n\r\nx\r\n--zz--";
        }
    }

private:
    std::string Boundary() {
        // "a b" holds a blank, which is why Mail puts its boundary parameters in quotes.
        static const char* const stems[] = {"b", "XX", "----=_NextPart_000_", "=_mix", "a b"};
        std::string text = stems[Pick(5)] + std::to_string(Pick(3));
        return text;
    }

    // The header fields and body of the target part.
    std::string Part(Encoding encoding, const std::string& name) {
        // The block sits between plain lines without any encoding field, and the name stands only
        // in its begin line, so a rename has to reach that line.
        if (encoding == Encoding::Uuencode)
            return "Content-Type: text/plain\r\n\r\nsee below\r\n" + Uuencode(Bytes(60), name) +
                   "thanks\r\n";
        if (encoding == Encoding::XUuencode)
            return "Content-Type: application/octet-stream\r\n"
                   "Content-Transfer-Encoding: x-uuencode\r\n\r\n" +
                   Uuencode(Bytes(50), name);
        std::string type = Chance(50) ? "application/octet-stream" : "text/plain";
        std::string fields;
        // 0 puts it in the type only, 1 in the disposition only, 2 in both; with 2 a new name has
        // two places to reach.
        size_t where = Pick(3);  // the name in the type, the disposition, or both
        fields += "Content-Type: " + type + (where != 1 ? "; name=\"" + name + "\"" : "") + "\r\n";
        if (encoding != Encoding::None)
            fields += "Content-Transfer-Encoding: " +
                      std::string(kEncodingNames[static_cast<int>(encoding)]) + "\r\n";
        if (where != 0) fields += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
        if (Chance(30)) fields += "X-Note: kept\r\n";
        switch (encoding) {
        case Encoding::QuotedPrintable: return fields + "\r\ncaf=E9 a=3Db\r\n";
        case Encoding::Base64: return fields + "\r\n" + Base64(Bytes(100));
        case Encoding::EightBit: return fields + "\r\ncaf\xE9\r\n";
        // Serves None, Unknown and SevenBit; both uuencode kinds have returned above.
        default: return fields + "\r\nold text\r\n";
        }
    }

    std::mt19937 random_;
    std::vector<std::string> boundaries_;
};

class ReplacementRoundTrip : public DriverTest {
protected:
    // The children of the mail at path, processed read-only (with the reply
    // for child `replace`, when it is given).
    std::vector<SeenChild> Children(const std::string& path, ProcessResult& result,
                                    const ChildAction* action = nullptr, size_t replace = 0) {
        containers.emplace_back(path, "mail.eml", &log);
        HostItem& container = containers.back();
        // Lets the container change only when there is an action to carry out.
        container.valueC = action != nullptr ? 1 : 0;
        ScriptedProcessor reader(log, host.path());
        if (action != nullptr) {
            // Script entries go by the order of the children, so default actions fill the places
            // before the target: for replace 1 the script is one default action, then the given
            // one.
            reader.script.resize(replace);
            reader.script.push_back(*action);
        }
        result = RunProcess(engine, reader, container, sink);
        return reader.seen;
    }
};

TEST_F(ReplacementRoundTrip, RebuiltMailsHandOverTheNewBytesUnderTheNewName) {
    // The empty type stands twice and so is drawn about one time in four. The multipart and
    // message types tempt the reader to open the part, yet the content must come back whole.
    static const char* const newTypes[] = {"",
                                           "",
                                           "text/plain",
                                           "image/png",
                                           "application/x-new",
                                           "multipart/mixed",
                                           "Message/RFC822",
                                           "multipart/alternative; boundary=zz"};
    int cases = 0;
    int byEncoding[kEncodings] = {};
    int rawKept = 0, madeBase64 = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        MailMaker maker(seed);
        const auto shape = static_cast<Shape>(maker.Pick(kShapes));
        const auto encoding = static_cast<Encoding>(maker.Pick(kEncodings));
        // The seed makes the name unlike that of any other part, and the blank in some names tests
        // how they are quoted and read.
        const std::string name =
            "target" + std::to_string(seed) + (maker.Chance(30) ? " copy.bin" : ".bin");
        const std::string mail = maker.Mail(shape, encoding, name);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", " +
                     kEncodingNames[static_cast<int>(encoding)] + ", shape " +
                     std::to_string(static_cast<int>(shape)));
        const std::string path = host.Write("mail" + std::to_string(seed) + ".eml", mail);

        ProcessResult first;
        std::vector<SeenChild> before = Children(path, first);
        ASSERT_EQ(first.status, S_OK);
        ASSERT_EQ(first.recognised, 1) << mail;
        size_t target = 0;
        while (target < before.size() && before[target].name != name) ++target;
        // Guards the later use of target as an index, both in the script and in expected.
        ASSERT_LT(target, before.size()) << "no target part in\n" << mail;

        ChildAction action;
        action.reply = static_cast<uint16_t>(ReplyCode::ReplaceWithFile);
        action.replacement = maker.Content();
        if (maker.Chance(50)) action.newName = "new " + std::to_string(seed) + ".dat";
        action.newType = newTypes[maker.Pick(8)];
        ProcessResult rebuild;
        // A second run over the same file; only its result matters, so the children it returns are
        // dropped.
        Children(path, rebuild, &action, target);
        ASSERT_EQ(rebuild.status, S_OK);
        ASSERT_EQ(rebuild.reply, static_cast<uint16_t>(ReplyCode::ReplaceWithFile));
        const std::string rebuilt = rebuild.rebuiltPath;
        hostOwned.insert(rebuilt);

        ProcessResult again;
        std::vector<SeenChild> after = Children(rebuilt, again);
        EXPECT_EQ(again.status, S_OK);
        ASSERT_EQ(again.recognised, 1) << ReadFile(rebuilt);
        // Starts from the first reading, so the other children must keep their names, contents and
        // order.
        std::vector<SeenChild> expected = before;
        expected[target].content = action.replacement;
        if (!action.newName.empty()) expected[target].name = action.newName;
        ASSERT_EQ(after.size(), expected.size()) << ReadFile(rebuilt);
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].name, expected[i].name) << "child " << i;
            EXPECT_EQ(after[i].content, expected[i].content) << "child " << i << "\n"
                                                             << ReadFile(rebuilt);
        }
        // Without a declared encoding the rebuild may keep the body raw or turn it into base64.
        // The search starts at the target's name, taken from the old mail, because keep.bin ahead
        // of it has the same field and would match every time.
        if (encoding == Encoding::None) {
            bool base64 = ReadFile(rebuilt).find("Content-Transfer-Encoding: base64\r\n\r\n",
                                                 mail.find(name)) != std::string::npos;
            ++(base64 ? madeBase64 : rawKept);
        }
        std::remove(rebuilt.c_str());
        ++byEncoding[static_cast<int>(encoding)];
        ++cases;
    }
    EXPECT_EQ(cases, 400);
    // 400 cases over eight encodings give about 50 each, so more than 20 leaves room for chance
    // but catches an encoding that is hardly drawn.
    for (int count : byEncoding) EXPECT_GT(count, 20);
    // The roughly 50 mails without an encoding split between these two counters; both must be
    // reached, or one way of writing the part went untested.
    EXPECT_GT(rawKept, 5);
    EXPECT_GT(madeBase64, 5);
}

}  // namespace
}  // namespace mimex::test
