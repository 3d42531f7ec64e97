#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "parser/charsets.h"
#include "decode/names.h"
#include "support/structure_builder.h"

namespace mimex {
namespace {

struct Decoded {
    int result;
    std::string text;
    int32_t charset;
};

// Decodes into a buffer with guard bytes after capacity; result 1 for
// success.
Decoded Decode(const std::string& raw, unsigned capacity = kNameSize) {
    std::vector<char> buffer(capacity + 16, '#');
    Decoded d{-1, "", -5};
    d.result = DecodeEncodedWords(buffer.data(), capacity, raw.c_str(), d.charset) ? 1 : 0;
    for (size_t i = capacity; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#') << "written past";
    if (capacity > 0) d.text = std::string(buffer.data(), strnlen(buffer.data(), capacity));
    return d;
}

TEST(DecodeEncodedWords, DisplayNameExamples) {
    struct Case {
        std::string raw;
        std::string text;
        int32_t charset;
    };
    const Case cases[] = {
        {"=?ISO-8859-1?Q?caf=E9.txt?=", "caf\xe9.txt", 34},
        {"=?iso-8859-1?q?caf=e9.txt?=", "caf\xe9.txt", 34},
        {"=?utf-8?B?QUJD?=", "ABC", 10},
        {"=?windows-1252?Q?a_b?=", "a b", 131},
        {"=?x-unknown?Q?abc?=", "abc", 0},
        {"report.txt", "report.txt", 0},
        {"a=b c", "a=bc", 0},
        {"=?ISO-8859-1?Q?abc", "", 0},
        {"=?ISO-8859-1?X?abc?= tail", "?abc?=tail", 0},
        {"=?ISO-8859-1?Q?a=ZZ?=", "", 34},
        {"=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=", "a b", 34},
        // Text around words, and several words.
        {"pre =?utf-8?Q?mid?= post", "pre mid post", 10},
        {"=?utf-8?Q?a?==?x-none?Q?b?=", "ab", 10},
        {"=?utf-8?Q?a?==?latin1?B?Yg==?=", "ab", 40},
        // The letter of a word that broke off after its letter stays for a
        // later word without a letter.
        {"=?utf-8?B?QUJD?==?utf-8?Qx", "ABC", 10},
        {"=?utf-8?B?QUJD?= =?utf-8?Q?", "ABC ", 10},
        {"=?utf-8?B?QUJD?==?utf-8?Qx =?utf-8??a=41?=", "ABCaA", 10},
        // No letter: the last one read stands.
        {"=?utf-8??QUJD?=", "QUJD", 10},
        {"=?utf-8?b?QUJD?==?utf-8??QUJD?=", "ABCABC", 10},
        {"=??Q?abc?=", "abc", 0},
        {"=?utf-8?Q?" "?=", "", 10},
        // Breaks at each place of a word.
        {"=x y", "=xy", 0},
        {"abc=", "abc", 0},
        {"=?utf-8?Q?abc?x tail", "tail", 0},
        {"=?utf-8?Qz?abc?=", "?abc?=", 0},
        // Q and B texts.
        {"=?utf-8?Q?a=4?=", "a", 10},
        {"=?utf-8?Q?=4G?=", "", 10},
        {"=?utf-8?Q?x=3d=3D?=", "x==", 10},
        {"=?utf-8?B?QU JD?=", "ABC", 10},
        {"=?utf-8?B?QUJDQQ?=", "ABC", 10},
        {"=?utf-8?B?QU!D?=", "", 10},
        {"=?utf-8?B?Q===?=", "", 10},
        {"=?utf-8?B?QQ==QUJD?=", "AABC", 10},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        Decoded d = Decode(c.raw);
        EXPECT_EQ(d.result, 1);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.charset, c.charset);
    }
}

TEST(DecodeEncodedWords, NeverWritesPastTheBuffer) {
    // Plain text is cut at capacity - 1.
    std::string plain(300, 'p');
    // The default capacity is kNameSize, so the cut at 259 also pins that constant to 260.
    EXPECT_EQ(Decode(plain).text, plain.substr(0, 259));
    // A B word that does not fit whole is left out; text after it still fits.
    EXPECT_EQ(Decode("abcdef=?utf-8?B?QUJDREVG?=gh", 10).text, "abcdefgh");
    // Two characters, the six bytes of the word, one more character and the terminator fill the
    // ten bytes exactly. In the case before, 6 and 6 do not fit, so the word goes and "gh" follows
    // directly.
    EXPECT_EQ(Decode("ab=?utf-8?B?QUJDREVG?=gh", 10).text, "abABCDEFg");
    // A Q word is cut to leave room - 2 bytes.
    EXPECT_EQ(Decode("=?utf-8?Q?abcdefgh?=", 6).text, "abcd");
    // Capacity 1 and 0.
    EXPECT_EQ(Decode("=?utf-8?Q?abc?=xyz", 1).text, "");
    // With no room at all the words are still read, so the charset is found although no byte may
    // be written.
    EXPECT_EQ(Decode("=?utf-8?Q?abc?=xyz", 0).charset, 10);
    // A charset name longer than its field stops growing and matches nothing.
    Decoded d = Decode("=?" + std::string(2000, 'c') + "?Q?abc?=");
    EXPECT_EQ(d.text, "abc");
    EXPECT_EQ(d.charset, 0);
    // The second word's charset must be recognised after the long one, so nothing of the first
    // name may stay behind in the field.
    d = Decode("=?" + std::string(998, 'c') + "?Q?abc?==?UTF-8?Q?d?=");
    EXPECT_EQ(d.text, "abcd");
    EXPECT_EQ(d.charset, 10);
    // A text longer than its field is cut to the field.
    d = Decode("=?utf-8?B?" + std::string(6000, 'Q') + "?=", 8000);
    std::string groups;
    for (int i = 0; i < 1024; ++i) groups += "A\x04\x10";  // "QQQQ" decoded
    EXPECT_EQ(d.text, groups);
    d = Decode("=?utf-8?Q?" + std::string(6000, 'q') + "?=", 8000);
    EXPECT_EQ(d.text, std::string(4096, 'q'));
}

TEST(GetDisplayName, MadeUpNamesUseTheWholeOffset) {
    struct Case {
        Offset offset;
        const char* name;
    };
    const Case cases[] = {
        {0x1F4, "Unknown01f4.data"},
        {0, "Unknown0000.data"},
        {0xABCDE, "Unknownabcde.data"},
        {0x123456789AB, "Unknown123456789ab.data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::StructureBuilder list;
        PartNode* entry = list.EntryAt(NodeKind::Header, c.offset);
        entry->record()->charset = 77;
        char buffer[kNameSize];
        ASSERT_EQ(GetDisplayName(list.Structure(), entry, buffer, sizeof buffer), S_OK);
        EXPECT_STREQ(buffer, c.name);
        ASSERT_NE(entry->record()->name, nullptr);
        EXPECT_STREQ(entry->record()->name, c.name);
        EXPECT_EQ(entry->record()->charset, 0);
        }
}

TEST(GetDisplayName, DecodesTheRawNameAndKeepsIt) {
    test::StructureBuilder list;
    PartNode* entry = list.EntryAt(NodeKind::Boundary, 0x99);
    list.Name("=?utf-8?B?QUJD?=.txt");
    char buffer[kNameSize];
    ASSERT_EQ(GetDisplayName(list.Structure(), entry, buffer, sizeof buffer), S_OK);
    EXPECT_STREQ(buffer, "ABC.txt");
    EXPECT_EQ(entry->record()->charset, 10);
    EXPECT_STREQ(entry->record()->name, "=?utf-8?B?QUJD?=.txt");

    // A made-up name is made once; later calls find it.
    PartNode* unnamed = list.EntryAt(NodeKind::UuBegin, 0x10);
    ASSERT_EQ(GetDisplayName(list.Structure(), unnamed, buffer, sizeof buffer), S_OK);
    unnamed->SetOffset(0x20);
    ASSERT_EQ(GetDisplayName(list.Structure(), unnamed, buffer, sizeof buffer), S_OK);
    EXPECT_STREQ(buffer, "Unknown0010.data");
    // A small buffer cuts the name in the middle: its end stays.
    ASSERT_EQ(GetDisplayName(list.Structure(), unnamed, buffer, 8), S_OK);
    EXPECT_STREQ(buffer, "Unknata");
}

TEST(GetDisplayName, NullArguments) {
    char buffer[8] = "junk";
    test::StructureBuilder list;
    EXPECT_EQ(GetDisplayName(list.Structure(), nullptr, buffer, sizeof buffer), E_FAIL);
    // Even when it fails for want of an entry, the call empties the buffer, so a caller never
    // shows what was in it before.
    EXPECT_STREQ(buffer, "");
    PartNode* entry = list.EntryAt(NodeKind::Header, 0);
    EXPECT_EQ(GetDisplayName(list.Structure(), entry, nullptr, 8), E_FAIL);
    // Without a buffer the call fails before it makes up a name, and the record stays as it was.
    EXPECT_EQ(entry->record()->name, nullptr);
}

TEST(DecodeText, QAndBTexts) {
    char out[16];
    // Filling the array with a visible character means that the string comparisons below pass only
    // if the decoder writes its own terminator.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(DecodeQText("a_b=41", 6, out, 16), 4);
    EXPECT_STREQ(out, "a bA");
    // Both functions return the number of bytes without the terminator. When room is short a Q
    // text is cut, whereas a B text gives nothing: "ABC" needs a capacity of 4 and returns 0 with
    // 3.
    EXPECT_EQ(DecodeQText("abcdef", 6, out, 4), 3);  // cut to capacity - 1
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(DecodeQText("ab=", 3, out, 16), 2);  // escape cut short
    EXPECT_STREQ(out, "ab");
    // A wrong hex digit discards the whole text, even the "a" before it, unlike the escape cut
    // short above. The return value 0 does not tell this from an empty text.
    EXPECT_EQ(DecodeQText("a=g0", 4, out, 16), 0);
    EXPECT_EQ(DecodeQText("", 0, out, 16), 0);
    EXPECT_STREQ(out, "");

    EXPECT_EQ(DecodeBText("QUJD", 4, out, 16), 3);
    EXPECT_STREQ(out, "ABC");
    EXPECT_EQ(DecodeBText("QUJD", 4, out, 4), 3);
    EXPECT_EQ(DecodeBText("QUJD", 4, out, 3), 0);  // does not fit
    EXPECT_EQ(DecodeBText("QU\r\n\tJD", 7, out, 16), 3);
    EXPECT_EQ(DecodeBText("QU-D", 4, out, 16), 0);
    EXPECT_EQ(DecodeBText("Q===", 4, out, 16), 0);
    EXPECT_EQ(DecodeBText("QUJDQQ", 6, out, 16), 3);  // unfinished group dropped
    EXPECT_EQ(DecodeBText("", 0, out, 16), 0);
    EXPECT_STREQ(out, "");
}

TEST(CharsetTable, PinnedIndicesAndLookup) {
    static_assert(sizeof CharsetNameTable / sizeof CharsetNameTable[0] == 273);
    struct Pin {
        int index;
        const char* name;
    };
    for (auto [index, name] : {Pin{0, "US-ASCII"}, Pin{10, "UTF-8"}, Pin{34, "ISO-8859-1"},
                               Pin{130, "CP1252"}, Pin{131, "WINDOWS-1252"}, Pin{150, "CP850"},
                               Pin{120, "KOI8-R"}, Pin{234, "Extended_UNIX_Code_Packed_Format_for_Japanese"},
                               Pin{260, "BIG5"}, Pin{272, "csISO2022KR"}}) {
        EXPECT_STREQ(CharsetNameTable[index], name);
    }
    // Every name finds itself, in any case, so no two are equal ignoring case.
    for (int i = 0; i < kCharsetCount; ++i) {
        std::string lower = CharsetNameTable[i];
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(FindCharset(CharsetNameTable[i]), i);
        EXPECT_EQ(FindCharset(lower.c_str()), i) << lower;
    }
    EXPECT_EQ(FindCharset("utf-8"), 10);
    EXPECT_EQ(FindCharset("Windows-1252"), 131);
    EXPECT_EQ(FindCharset("UTF"), std::nullopt);  // whole names only
    EXPECT_EQ(FindCharset("UTF-8 "), std::nullopt);
    EXPECT_EQ(FindCharset(""), std::nullopt);
    EXPECT_EQ(FindCharset(nullptr), std::nullopt);
}

}  // namespace
}  // namespace mimex

namespace mimex {
namespace {

std::string Fit(const std::string& text, size_t capacity, bool utf8 = false) {
    std::vector<char> out(capacity + 8, '#');
    size_t written = FitName(text.data(), text.size(), out.data(), capacity, utf8);
    for (size_t i = capacity; i < out.size(); ++i) EXPECT_EQ(out[i], '#') << "written past";
    if (capacity == 0) return "";
    EXPECT_EQ(written, std::strlen(out.data()));
    return out.data();
}

TEST(FitName, CutsInTheMiddle) {
    EXPECT_EQ(Fit("report.pdf", 260), "report.pdf");
    EXPECT_EQ(Fit("abcdefgh.exe", 13), "abcdefgh.exe");
    EXPECT_EQ(Fit("abcdefgh.exe", 12), "abcdefh.exe");  // first 6, last 5
    EXPECT_EQ(Fit("abcdefgh.exe", 8), "abcdexe");
    EXPECT_EQ(Fit("abc", 1), "");
    EXPECT_EQ(Fit("abc", 0), "");
    std::string name = std::string(300, 'x') + ".exe.txt";
    std::string fitted = Fit(name, 260);
    EXPECT_EQ(fitted.size(), 259u);
    EXPECT_EQ(fitted.substr(fitted.size() - 8), ".exe.txt");
    // UTF-8: no character is split on either side of the cut; other text is
    // cut between bytes.
    std::string accents;
    for (int i = 0; i < 10; ++i) accents += "\xc3\xa9";  // 20 bytes
    EXPECT_EQ(Fit(accents, 8, true), "\xc3\xa9\xc3\xa9\xc3\xa9");  // 4 + 3 wanted: 4 + 2
    EXPECT_EQ(Fit(accents, 8, false).size(), 7u);
    EXPECT_EQ(Fit("\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 6, true), "\xe2\x82\xac");
}

TEST(GetDisplayName, LiteralNamesAreTakenAsTheyStand) {
    test::StructureBuilder list;
    PartNode* entry = list.EntryAt(NodeKind::Boundary, 0x40);
    ASSERT_TRUE(SetEntryName(list.Structure(), "=?utf-8?B?QUJD?=.txt", NameOrigin::Disposition, 34));
    char buffer[kNameSize];
    ASSERT_EQ(GetDisplayName(list.Structure(), entry, buffer, sizeof buffer), S_OK);
    EXPECT_STREQ(buffer, "=?utf-8?B?QUJD?=.txt");
    EXPECT_EQ(entry->record()->charset, 34);
    // A long one is shortened like any other.
    test::StructureBuilder other;
    PartNode* longer = other.EntryAt(NodeKind::Boundary, 0x40);
    std::string name = std::string(400, 'l') + ".exe";
    ASSERT_TRUE(SetEntryName(other.Structure(), name.c_str(), NameOrigin::ContentType, 10));
    ASSERT_EQ(GetDisplayName(other.Structure(), longer, buffer, sizeof buffer), S_OK);
    EXPECT_EQ(std::string(buffer), name.substr(0, 130) + name.substr(name.size() - 129));
    EXPECT_EQ(longer->record()->charset, 10);
}

TEST(GetDisplayName, TheWholeDecodedTextIsShortened) {
    // Words that would not fit the buffer at the end of a long name are
    // decoded whole, and the text is cut in its middle.
    test::StructureBuilder list;
    PartNode* entry = list.EntryAt(NodeKind::Boundary, 0x40);
    list.Name(std::string(250, 'a') + "=?utf-8?B?QUJDREVGR0g=?=.exe");
    char buffer[kNameSize];
    ASSERT_EQ(GetDisplayName(list.Structure(), entry, buffer, sizeof buffer), S_OK);
    std::string decoded = std::string(250, 'a') + "ABCDEFGH.exe";
    EXPECT_EQ(std::string(buffer), decoded.substr(0, 130) + decoded.substr(decoded.size() - 129));
    EXPECT_EQ(entry->record()->charset, 10);
}

}  // namespace
}  // namespace mimex
