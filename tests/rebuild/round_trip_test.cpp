// Round trips through scanner, decoders and rebuild: generated mails with
// many parts have parts removed or replaced, and the rebuilt mail must scan,
// and extract exactly what is expected.
#include "decode/entry.h"
#include "driver/mime_document.h"
#include "parser/scanner.h"
#include "rebuild/encoders.h"
#include "rebuild/rebuild_to_file.h"
#include "support/mail_builder.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace mimex {
namespace {

// ---- mail generation ------------------------------------------------------

std::string UuBlock(const std::string& data, const std::string& name) {
    return test::Uuencode(data, name);
}

// Every draw comes from one engine, so the text produced depends on the seed and on how many draws
// came before. Plain modulo is used instead of the library's distributions, whose results may
// differ between standard libraries. The tests store no fixed bytes; they compare a rebuilt mail
// with what a scan of the same mail gave.
class Generator {
public:
    explicit Generator(unsigned seed) : random_(seed), seed_(seed) {}

    // Takes the low eight bits of each draw, so NUL, CR, LF and dashes all occur. Such data can
    // stand in a mail only after base64 or uuencode.
    std::string Bytes(size_t size) {
        std::string data(size, '\0');
        for (auto& c : data) c = static_cast<char>(random_() & 0xFF);
        return data;
    }
    // Both ends are included: Size(1, 3) takes the draw modulo 3, which is 0 to 2, and adds 1. low
    // must not exceed high, because the subtraction is unsigned.
    size_t Size(size_t low, size_t high) { return low + random_() % (high - low + 1); }
    // Each line holds one to nine words from the table and ends in CRLF. No line is empty or
    // starts with a dash, so the text cannot be taken for a header end or a delimiter.
    std::string Words(size_t lines) {
        static const char* words[] = {"alpha", "beta", "gamma", "delta", "mail", "part", "text", "x"};
        std::string out;
        for (size_t l = 0; l < lines; ++l) {
            size_t count = Size(1, 9);
            // The separator is built as a std::string so that + joins text instead of adding to a
            // pointer.
            for (size_t w = 0; w < count; ++w) out += std::string(w ? " " : "") + words[random_() % 8];
            out += "\r\n";
        }
        return out;
    }
    std::string QuotedPrintable(size_t lines) {
        std::string out;
        for (size_t l = 0; l < lines; ++l) {
            std::string line = Words(1);
            // Cuts the CRLF that Words added, so the escapes below land at the end of the line.
            // Words(1) holds at least one word and its CRLF, so the size cannot fall below zero.
            line.resize(line.size() - 2);
            switch (random_() % 4) {
            case 0: line += " caf=E9"; break;
            case 1: line += " a=3Db"; break;
            // A soft break: the equals sign and the line end vanish when decoded, so "mail="
            // followed by "soft" on the next line gives "mailsoft". The two cases above decode to
            // the byte 0xE9 and to "a=b".
            case 2: line += "=\r\nsoft"; break;
            default: break;
            }
            out += line + "\r\n";
        }
        return out;
    }

    // A multipart/mixed mail of many parts of every kind the engine extracts.
    std::string Multipart(size_t parts) {
        // Outer and inner boundaries begin with different words, so a delimiter line of one level
        // cannot match the other.
        std::string outer = "outer-" + std::to_string(seed_);
        std::string mail = "From: gen@example.com\r\nSubject: generated\r\nMIME-Version: 1.0\r\n"
                           "Content-Type: multipart/mixed; boundary=\"" + outer + "\"\r\n\r\n"
                           "This is a multi-part message in MIME format.\r\n";
        for (size_t k = 0; k < parts; ++k) {
            std::string id = std::to_string(k);
            mail += "--" + outer + "\r\n";
            switch (random_() % 6) {
            case 0:
                mail += "Content-Type: application/octet-stream; name=\"b" + id + ".bin\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n"
                        "Content-Disposition: attachment; filename=\"b" + id + ".bin\"\r\n\r\n" +
                        test::Base64(Bytes(Size(1, 3000)));
                break;
            case 1:
                // The name is left unquoted here, while the other named text parts quote theirs,
                // so both spellings reach the scanner and the header rewrite.
                mail += "Content-Type: text/plain; charset=iso-8859-1; name=q" + id + ".txt\r\n"
                        "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + QuotedPrintable(Size(1, 8));
                break;
            case 2:
                mail += "Content-Type: text/plain; name=\"s" + id + ".txt\"\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n\r\n" + Words(Size(1, 6));
                break;
            case 3:
                // Named, without a transfer encoding: raw content.
                mail += "Content-Type: text/plain; name=\"r" + id + ".txt\"\r\n"
                        "Content-Disposition: attachment; filename=\"r" + id + ".txt\"\r\n\r\n" +
                        Words(Size(1, 6));
                break;
            case 4:
                // Unnamed text whose uuencoded blocks are the children.
                mail += "Content-Type: text/plain\r\n\r\n" + Words(2) +
                        UuBlock(Bytes(Size(1, 200)), "u" + id + "a.dat") + Words(1) +
                        UuBlock(Bytes(Size(1, 200)), "u" + id + "b.dat") + "bye\r\n";
                break;
            // A nested multipart with an unnamed text first and a named image second. The image is
            // the part meant as the child, found one level below the outer boundary.
            default: {
                std::string inner = "inner-" + id;
                mail += "Content-Type: multipart/alternative; boundary=" + inner + "\r\n\r\n"
                        "--" + inner + "\r\nContent-Type: text/plain\r\n\r\n" + Words(2) +
                        "--" + inner + "\r\nContent-Type: image/png; name=\"n" + id + ".png\"\r\n"
                        "Content-Transfer-Encoding: base64\r\n\r\n" + test::Base64(Bytes(Size(1, 500))) +
                        "--" + inner + "--\r\n\r\n";
                break;
            }
            }
        }
        return mail + "--" + outer + "--\r\nepilogue\r\n";
    }

private:
    std::mt19937 random_;
    unsigned seed_;
};

// ---- extraction ------------------------------------------------------------

struct Child {
    std::string name;
    TransferEncoding encoding;
    std::string content;
    // The encoding is left out because a replaced child may come back in another encoding than it
    // had; name and decoded bytes are what must survive.
    bool operator==(const Child& o) const { return name == o.name && content == o.content; }
};

// GoogleTest finds this overload by argument-dependent lookup and uses it in failure messages,
// which would otherwise be flooded with kilobytes of binary content.
void PrintTo(const Child& c, std::ostream* os) { *os << c.name << " (" << c.content.size() << " bytes)"; }

// A scanned container and the entries that hold children, in order.
struct Scanned {
    FileStream stream;
    MimeStructure structure{};
    // Points into structure and owns nothing, so the entries are valid only as long as this object
    // lives.
    std::vector<PartNode*> children;

    // ASSERT macros return from the function and cannot be used in a constructor. A failed scan is
    // therefore recorded in ok, which callers can assert on, and children stays empty.
    explicit Scanned(const std::string& path) {
        EXPECT_TRUE(stream.Open(path.c_str()));
        const Outcome scanned = ScanStructure(stream, structure);
        ok = scanned.ok();
        EXPECT_TRUE(ok) << "scan failed, reason " << static_cast<int>(scanned.reason());
        if (!ok) return;
        // Continues from nextEntry, the entry after the child's whole extent, rather than from the
        // next node, so the nodes inside a child are not searched for further children.
        for (PartNode* c = MimeDocument::SeekChild(structure.first); c != nullptr;
             c = MimeDocument::SeekChild(c->record()->nextEntry))
            children.push_back(c);
    }
    ~Scanned() { FreeStructure(structure); }
    // Not copyable: the destructor frees the structure, and children holds pointers into it.
    Scanned(const Scanned&) = delete;
    Scanned& operator=(const Scanned&) = delete;

    // Decodes the children in scan order into files named by index. Those names repeat from call
    // to call, so one directory serves several scans, and the returned strings, not the files, are
    // what a test keeps.
    std::vector<Child> Extract(const test::TempDir& dir) {
        std::vector<Child> out;
        for (size_t i = 0; i < children.size(); ++i) {
            std::string path = dir.File("child" + std::to_string(i));
            PartNode* entry = children[i];
            OutputFile file;
            EXPECT_TRUE(file.Create(path.c_str()));
            Outcome decoded = DecodeEntry(stream, entry, {file, path.c_str()});
            EXPECT_TRUE(decoded) << "child " << i << " reason "
                                 << static_cast<int>(decoded.reason());
            const EntryRecord& record = *entry->record();
            out.push_back({record.name ? record.name : "", record.encoding,
                           test::FileExists(path) ? test::ReadFile(path) : "<none>"});
        }
        return out;
    }
    bool ok = false;
};

// Holds one mail on disk and the children extracted from it before any change. These are the
// baseline: the tests check that a rebuild keeps what the decoders delivered earlier, not that the
// decoders are right.
struct Fixture {
    test::TempDir dir;
    std::string original;
    std::string containerPath;
    std::vector<Child> children;

    explicit Fixture(const std::string& mail) : original(mail) {
        containerPath = dir.Write("container.eml", mail);
        Scanned scanned(containerPath);
        children = scanned.Extract(dir);
    }
};

// A null node means that the entry before it runs to the end of the mail, so the mail's size is
// the end offset and nothing remains after it.
size_t OffsetOf(const PartNode* node, const std::string& mail) {
    return node != nullptr ? static_cast<size_t>(node->offset()) : mail.size();
}

// Messages embedded in a multipart whose own body is the child: at the top
// of the multipart, in a nested one, in another embedded message, after a
// header line without a colon, sent base64 as a whole, and as the last part
// before the close delimiter.
std::string EmbeddedMessages(Generator& g) {
    // head must end in CRLF, since the one line end added after it has to form the empty line that
    // closes the embedded header.
    auto message = [](const std::string& head, const std::string& body) {
        return "Content-Type: message/rfc822\r\n\r\n" + head + "\r\n" + body;
    };
    std::string mail = "From: a@example.com\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/mixed; boundary=\"o\"\r\n\r\npreamble\r\n"
                       "--o\r\nContent-Type: text/plain\r\n\r\nhello\r\n--o\r\n";
    mail += message("From: inner\r\nContent-Type: application/octet-stream; name=\"e1.bin\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n",
                    test::Base64(g.Bytes(700)));
    mail += "--o\r\n";
    mail += message("Subject: two\r\nno colon line\r\nContent-Type: text/plain; name=\"e2.txt\"\r\n",
                    g.Words(3));
    mail += "--o\r\nContent-Type: multipart/alternative; boundary=\"i\"\r\n\r\n--i\r\n";
    // Two levels deep: the head declares message/rfc822 once more, so the body starts with a
    // header block of its own, and that one names the child.
    mail += message("Subject: three\r\nContent-Type: message/rfc822\r\n",
                    "Content-Type: image/png; name=\"e3.png\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n" + test::Base64(g.Bytes(300)));
    mail += "--i--\r\nbetween\r\n--o\r\nContent-Type: message/rfc822\r\n"
            "Content-Transfer-Encoding: base64\r\n"
            "Content-Disposition: attachment; filename=\"e4.eml\"\r\n\r\n" +
            test::Base64("Subject: sent whole\r\n\r\n" + g.Words(2));
    mail += "--o\r\n";
    mail += message("Content-Type: text/plain; name=\"e5.txt\"\r\n"
                    "Content-Transfer-Encoding: quoted-printable\r\n",
                    g.QuotedPrintable(3));
    return mail + "--o--\r\nepilogue\r\n";
}

// Seeds are fixed, so each test gets the same mails. After the four generated ones come a mail
// that is itself one attachment, a mail of bare uuencoded blocks, the embedded messages, and a
// message sent base64 as a whole.
std::vector<std::string> Mails() {
    std::vector<std::string> mails;
    for (unsigned seed : {1u, 2u, 3u, 4u}) mails.push_back(Generator(seed).Multipart(14));
    Generator g(9);
    mails.push_back("From: a@example.com\r\nContent-Type: application/pdf; name=\"one.pdf\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n" + test::Base64(g.Bytes(4000)));
    // No Content-Type at all. A full uuencode line customarily carries 45 bytes, so 90 and 45 end
    // on a full line, while 1000 is 22 full lines and 10 bytes.
    mails.push_back("From: a@example.com\r\nSubject: files\r\n\r\n" + g.Words(3) +
                    UuBlock(g.Bytes(1000), "first.bin") + g.Words(2) + UuBlock(g.Bytes(90), "second.bin") +
                    UuBlock(g.Bytes(45), "third.bin"));
    mails.push_back(EmbeddedMessages(g));
    mails.push_back("From: a@example.com\r\nContent-Type: message/rfc822\r\n"
                    "Content-Transfer-Encoding: base64\r\n"
                    "Content-Disposition: attachment; filename=\"whole.eml\"\r\n\r\n" +
                    test::Base64("Subject: inner\r\n\r\n" + g.Words(4)));
    return mails;
}

TEST(RoundTrip, GeneratedMailsHaveManyChildren) {
    size_t total = 0;
    for (const std::string& mail : Mails()) {
        Fixture f(mail);
        // The tests below loop over the children and would pass without checking anything for a
        // mail that had none.
        EXPECT_GE(f.children.size(), 1u);
        total += f.children.size();
    }
    // Four mails of 14 parts with at least one named child each make 56, and the other mails name
    // ten more (1, 3, 5 and 1), so the bound does not depend on which kinds are drawn.
    EXPECT_GE(total, 50u);
}

TEST(RoundTrip, EmbeddedMessagesHandOverTheirBodies) {
    Generator g(9);
    Fixture f(EmbeddedMessages(g));
    std::vector<std::string> names;
    for (const Child& c : f.children) names.push_back(c.name);
    // The names come in mail order. The unnamed "hello" text is not among them, which shows that
    // it is not handed over as a child.
    EXPECT_EQ(names, (std::vector<std::string>{"e1.bin", "e2.txt", "e3.png", "e4.eml", "e5.txt"}));
}

// Removing one child leaves every other child extracting with the same bytes;
// the bytes before and after the removed entry are the original's.
TEST(RoundTrip, RemovingAChildKeepsEveryOtherChild) {
    int grownNeighbours = 0;
    for (const std::string& mail : Mails()) {
        Fixture f(mail);
        for (size_t k = 0; k < f.children.size(); ++k) {
            SCOPED_TRACE("child " + std::to_string(k) + " " + f.children[k].name);
            std::string out = f.dir.File("out" + std::to_string(k) + ".eml");
            size_t entryStart, entryEnd;
            int grownNeighbour = -1;
            {
                // Scanned anew for each child, so that one deletion mark is set at a time. The
                // offsets are copied out because the nodes go away with this scope.
                Scanned scanned(f.containerPath);
                ASSERT_EQ(scanned.children.size(), f.children.size());
                PartNode* entry = scanned.children[k];
                entryStart = OffsetOf(entry, mail);
                entryEnd = OffsetOf(entry->record()->nextEntry, mail);
                // The removed part's empty header-end line stays behind and
                // follows the previous part's body; a quoted-printable body
                // keeps its line ends, so it decodes with one more line end.
                for (size_t j = 0; j < k; ++j) {
                    // Walks the nodes of each earlier child up to its nextEntry, looking for a
                    // body directly followed by the removed boundary. The comparison is by
                    // pointer, so both must come from this same scan.
                    const PartNode* e = scanned.children[j];
                    for (const PartNode* n = e; n != nullptr && n != e->record()->nextEntry;
                         n = n->next)
                        if (n->kind() == NodeKind::Body && n->next == entry &&
                            entry->kind() == NodeKind::Boundary &&
                            e->record()->encoding == TransferEncoding::QuotedPrintable)
                            grownNeighbour = static_cast<int>(j);
                }
                entry->record()->deleted = 1;
                ASSERT_TRUE(test::RebuildToFile(scanned.structure, scanned.stream, out).ok());
            }
            EXPECT_EQ(test::ReadFile(f.containerPath), mail);
            std::string rebuilt = test::ReadFile(out);
            // Keeps the subtraction below from wrapping. With a mail of 1000 bytes and an entry at
            // 200 to 500, the head is 200 and the tail 500, so the rebuilt mail needs at least
            // 700; it may be longer by what stays behind of the entry.
            ASSERT_GE(rebuilt.size(), entryStart + (mail.size() - entryEnd));
            EXPECT_EQ(rebuilt.substr(0, entryStart), mail.substr(0, entryStart));
            EXPECT_EQ(rebuilt.substr(rebuilt.size() - (mail.size() - entryEnd)), mail.substr(entryEnd));

            std::vector<Child> expected = f.children;
            if (grownNeighbour >= 0) {
                expected[static_cast<size_t>(grownNeighbour)].content += "\r\n";
                ++grownNeighbours;
            }
            // The grown neighbour lies before k, so erasing k does not shift it.
            expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(k));
            Scanned again(out);
            ASSERT_TRUE(again.ok);
            EXPECT_EQ(again.Extract(f.dir), expected);
        }
    }
    // Makes sure the extra line end was really met at least once; otherwise that expectation would
    // go untested unnoticed.
    EXPECT_GT(grownNeighbours, 0) << "no quoted-printable part before a removed part";
}

// Replacing a child: its new content extracts exactly under its name or the
// new one (base64, uuencode, or raw text in a part without a transfer
// encoding); every other child is unchanged, and the replacement file is
// gone.
TEST(RoundTrip, ReplacingAChildCarriesTheNewContent) {
    unsigned round = 0;
    int byKind[3] = {0, 0, 0};  // raw, uuencode, base64
    for (const std::string& mail : Mails()) {
        Fixture f(mail);
        Generator g(100 + round++);
        for (size_t k = 0; k < f.children.size(); ++k) {
            SCOPED_TRACE("child " + std::to_string(k) + " " + f.children[k].name);
            std::string out = f.dir.File("out" + std::to_string(k) + ".eml");
            std::string replacement = f.dir.File("replacement" + std::to_string(k));
            // 1 to 3 cover the base64 remainders, 53 to 55 lie around 54 bytes, which make 72
            // base64 characters, and 44 to 46 around the 45 bytes of a uuencode line.
            static const size_t sizes[] = {1, 2, 3, 53, 54, 55, 44, 45, 46, 1000, 7000};
            // The index picks the case: remainder 0 keeps name and type, 1 changes the name, 2
            // changes both. Child 5, for example, gets both. A null pointer stands for no change.
            const char* newName = k % 3 == 0 ? nullptr : "renamed.dat";
            const char* newType = k % 3 == 2 ? "application/x-renamed" : nullptr;
            bool raw;
            std::string content;
            {
                Scanned scanned(f.containerPath);
                ASSERT_EQ(scanned.children.size(), f.children.size());
                // As the driver does, every child is extracted before a reply
                // is recorded (this marks uuencode begin entries as such).
                scanned.Extract(f.dir);
                PartNode* entry = scanned.children[k];
                raw = entry->record()->encoding == TransferEncoding::None &&
                      entry->kind() != NodeKind::UuBegin;
                // Raw content has to be text, as nothing will encode it. It ends without CRLF on
                // purpose: the extracted child must match it exactly, although a delimiter has to
                // start on a new line.
                content = raw ? g.Words(g.Size(1, 5)) + "no line end" : g.Bytes(sizes[k % 11]);
                test::WriteFile(replacement, content);
                ASSERT_EQ(SetReplacement(scanned.structure, entry, replacement.c_str(), newName,
                                         newType)
                              .reason(),
                          MimeError::None);
                ASSERT_TRUE(test::RebuildToFile(scanned.structure, scanned.stream, out).ok());
            }
            EXPECT_FALSE(test::FileExists(replacement));
            EXPECT_EQ(test::ReadFile(f.containerPath), mail);

            std::vector<Child> expected = f.children;
            std::string rebuilt = test::ReadFile(out);
            // Slot 2 takes every child that is neither raw nor uuencoded, including those that
            // were quoted-printable or 7bit before. The encoding read here is the one the fixture
            // saw, not that of the rebuilt part.
            ++byKind[raw ? 0 : expected[k].encoding == TransferEncoding::UUEncode ? 1 : 2];
            expected[k].content = content;
            if (newName) expected[k].name = newName;
            if (raw) {
                // Text that can stand as it is keeps the part's own fields.
                EXPECT_NE(rebuilt.find("\r\n\r\n" + content + "\r\n--"), std::string::npos);
            }
            Scanned again(out);
            ASSERT_TRUE(again.ok);
            EXPECT_EQ(again.Extract(f.dir), expected);
            // A uuencoded block sits inside a text body and has no header fields of its own, so
            // there is no Content-Type to look for.
            if (newType && expected[k].encoding != TransferEncoding::UUEncode) {
                EXPECT_NE(rebuilt.find(std::string("Content-Type: ") + newType), std::string::npos);
            }
        }
    }
    // Each of the three ways of carrying new content must have occurred, or the test would say
    // nothing about the missing one.
    for (int count : byKind) EXPECT_GT(count, 0);
}

// Many changes in one rebuild: every other child removed, the rest replaced.
TEST(RoundTrip, ManyChangesAtOnce) {
    for (const std::string& mail : Mails()) {
        Fixture f(mail);
        Generator g(77);
        std::string out = f.dir.File("out.eml");
        std::vector<Child> expected;
        std::vector<std::string> replacements;
        {
            Scanned scanned(f.containerPath);
            // Called for its effect on the records; the result is not needed. The encoding tested
            // below relies on it for uuencoded entries.
            scanned.Extract(f.dir);
            for (size_t k = 0; k < scanned.children.size(); ++k) {
                PartNode* entry = scanned.children[k];
                bool raw = entry->record()->encoding == TransferEncoding::None &&
                           entry->kind() != NodeKind::UuBegin;
                // Raw children are removed at odd positions too, since the new content here is
                // random bytes and not text.
                if (k % 2 == 0 || raw) {
                    entry->record()->deleted = 1;
                    continue;
                }
                std::string content = g.Bytes(g.Size(1, 2000));
                std::string name = "r";
                name += std::to_string(k);
                std::string path = f.dir.Write(name, content);
                replacements.push_back(path);
                ASSERT_TRUE(SetReplacement(scanned.structure, entry, path.c_str(), nullptr, nullptr));
                // Added only for children that stay, in scan order, so the list lines up with a
                // scan of the rebuilt mail.
                expected.push_back({f.children[k].name, f.children[k].encoding, content});
            }
            ASSERT_TRUE(test::RebuildToFile(scanned.structure, scanned.stream, out).ok());
        }
        for (const std::string& path : replacements) EXPECT_FALSE(test::FileExists(path));
        EXPECT_EQ(test::ReadFile(f.containerPath), mail);
        // A mail with a single child loses it here, as index 0 is even. The rebuilt mail must
        // still scan, and then yield an empty list.
        Scanned again(out);
        ASSERT_TRUE(again.ok);
        EXPECT_EQ(again.Extract(f.dir), expected);
    }
}

}  // namespace
}  // namespace mimex
