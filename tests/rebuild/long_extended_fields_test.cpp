// Long Content-Disposition and Content-Type fields with RFC 2231 names, renamed
// as the rebuild writer renames them: only the first 1000 bytes of a field
// pass through the rewrite, so a form may be cut off there.  Whatever was
// cut, the rebuilt header must read back: every line a continuation of the
// field and no longer than a line may be, and the engine naming the part
// with the new name whenever the rewrite could reach a name.
#include "decode/names.h"
#include "parser/scanner.h"
#include "rebuild/rebuild_writer.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace mimex {
namespace {

// The field through CopyRange with a new name, as the rebuild writes it.
std::string Renamed(test::TempDir& dir, const std::string& field, const char* newName) {
    std::string path = dir.Write("field", field);
    FileStream source;
    EXPECT_TRUE(source.Open(path.c_str()));
    OutputFile output;
    EXPECT_TRUE(output.Create(dir.File("out").c_str()));
    EXPECT_TRUE(CopyRange(source, output, 0, field.size(), newName, nullptr).ok());
    EXPECT_TRUE(output.Close());
    return test::ReadFile(dir.File("out"));
}

// The display name of the one part of a mail whose part header is field;
// "(not a mail)" when the mail does not scan.
std::string NameOfPart(test::TempDir& dir, const std::string& field) {
    std::string mail = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n" +
                       field + "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n--b--\r\n";
    std::string path = dir.Write("mail.eml", mail);
    FileStream stream;
    EXPECT_TRUE(stream.Open(path.c_str()));
    MimeStructure structure{};
    if (!ScanStructure(stream, structure)) return "(not a mail)";
    PartNode* part = structure.first;
    while (part != nullptr && part->kind() != NodeKind::Boundary) part = part->record()->nextEntry;
    char name[kNameSize] = {};
    if (part == nullptr || GetDisplayName(structure, part, name, sizeof name) != S_OK) return "(none)";
    return name;
}

std::string RandomText(std::mt19937& random, size_t length) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789-_.";
    std::string text;
    for (size_t i = 0; i < length; ++i) text += kLetters[random() % (sizeof kLetters - 1)];
    return text;
}

// A field of 5 to 40 parameters on lines of up to about 240 characters:
// padding parameters, the plain filename now and then, and the name in
// extended forms (one simple form, or continuations, encoded or not).
std::string RandomField(std::mt19937& random, bool disposition) {
    const std::string base = disposition ? "filename" : "name";
    std::string field = disposition ? "Content-Disposition: attachment"
                                    : "Content-Type: application/octet-stream";
    std::vector<std::string> parameters;
    int padding = static_cast<int>(random() % 30);
    for (int i = 0; i < padding; ++i)
        parameters.push_back("p" + std::to_string(i) + "=" + (random() % 2 ? "\"" : "") +
                             RandomText(random, 1 + random() % 120));
    for (std::string& p : parameters)
        if (p.find('"') != std::string::npos) p += "\"";
    if (random() % 4 == 0) parameters.push_back(base + "=\"plain-" + RandomText(random, 20) + ".exe\"");
    if (random() % 3 == 0) {
        std::string value;
        for (size_t i = 0, n = 10 + random() % 150; i < n; ++i)
            value += random() % 5 == 0 ? "%C3%A9" : RandomText(random, 1);
        parameters.push_back(base + "*=UTF-8''" + value + ".exe");
    } else {
        int segments = 1 + static_cast<int>(random() % 8);
        for (int n = 0; n < segments; ++n) {
            bool encoded = random() % 2 == 0;
            std::string value = RandomText(random, 5 + random() % 100);
            if (n == segments - 1) value += ".exe";
            std::string name = base + "*" + std::to_string(n) + (encoded ? "*" : "");
            if (encoded)
                parameters.push_back(name + "=" + (n == 0 ? "UTF-8''" : "") + value);
            else
                parameters.push_back(name + "=\"" + value + "\"");
        }
    }
    std::shuffle(parameters.begin(), parameters.end(), random);
    size_t lineLength = field.size();
    for (const std::string& p : parameters) {
        if (lineLength + p.size() > 240 || random() % 3 == 0) {
            field += random() % 2 ? ";\r\n " : ";\r\n\t";
            lineLength = 1;
        } else {
            field += "; ";
            lineLength += 2;
        }
        field += p;
        lineLength += p.size();
    }
    return field + "\r\n";
}

TEST(LongExtendedFields, RenamedFieldsAlwaysReadBack) {
    std::mt19937 random(2231);
    test::TempDir dir;
    int renamed = 0, cutForms = 0;
    const int rounds = 600;
    for (int round = 0; round < rounds; ++round) {
        const bool disposition = random() % 3 != 0;
        const std::string field = RandomField(random, disposition);
        const std::string newName = "new-" + std::to_string(round) + ".txt";
        const std::string written = Renamed(dir, field, newName.c_str());
        SCOPED_TRACE(field);
        // Lines of the field: each a continuation after the first, none empty
        // or made of blanks only, none longer than the line reader takes.
        size_t start = 0;
        for (size_t line = 0; start < written.size(); ++line) {
            size_t end = written.find("\r\n", start);
            ASSERT_NE(end, std::string::npos) << written;
            std::string text = written.substr(start, end - start);
            EXPECT_LE(text.size(), 998u);
            EXPECT_NE(text.find_first_not_of(" \t"), std::string::npos) << written;
            if (line > 0) {
                EXPECT_TRUE(text[0] == ' ' || text[0] == '\t') << written;
            }
            start = end + 2;
        }
        // The engine reads the first 998 characters of an unfolded field:
        // where it saw a name before, it must see the new one.
        const std::string before = NameOfPart(dir, field);
        const std::string name = NameOfPart(dir, written);
        ASSERT_NE(name, "(not a mail)") << written;
        if (written != field) {
            if (before.rfind("Unknown", 0) != 0) {
                ++renamed;
                EXPECT_EQ(name, newName) << written;
            } else {
                EXPECT_TRUE(name == newName || name.rfind("Unknown", 0) == 0) << written;
            }
        }
        // A form that the first 1000 bytes cut off.
        size_t cut = field.rfind(disposition ? "filename*" : "name*", 999);
        if (field.size() > 1000 && cut != std::string::npos && field.find(';', cut) > 1000) ++cutForms;
    }
    // Most fields are renamed, and some had a form cut off.
    EXPECT_GT(renamed, rounds / 2);
    EXPECT_GT(cutForms, 10);
    std::printf("%d of %d fields renamed where the engine saw a name, %d with a form cut off\n",
                renamed, rounds, cutForms);
}

}  // namespace
}  // namespace mimex
