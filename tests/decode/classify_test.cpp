#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/entry.h"
#include "driver/mime_document.h"
#include "support/structure_builder.h"

namespace mimex {
namespace {

using test::StructureBuilder;
using K = NodeKind;
using E = TransferEncoding;

struct Step {
    bool found;
    PartNode* next;
};

Step Classify(PartNode* node) {
    Step step{false, reinterpret_cast<PartNode*>(1)};
    step.found = ClassifyEntry(node, step.next);
    return step;
}

void ExpectStep(PartNode* node, int found, PartNode* next, const char* label) {
    SCOPED_TRACE(label);
    Step step = Classify(node);
    EXPECT_EQ(step.found, found == 1);
    EXPECT_EQ(step.next, next);
}

// The children that enumeration yields from the list's first node on.
std::vector<PartNode*> Children(PartNode* first) {
    std::vector<PartNode*> children;
    for (PartNode* child = MimeDocument::SeekChild(first); child != nullptr;
         child = MimeDocument::SeekChild(child->record()->nextEntry))
        children.push_back(child);
    return children;
}

// Header, ContentTransferEncoding, HeaderEnd, Body, EndOfFile.
struct SinglePart {
    StructureBuilder list;
    PartNode* entry;
    PartNode* body;
    PartNode* end;
    SinglePart(E encoding, const char* name) {
        entry = list.EntryAt(K::Header, 0);
        list.AddAt(K::ContentTransferEncoding, 10);
        list.Encoding(encoding);
        if (name != nullptr) list.Name(name);
        list.AddAt(K::HeaderEnd, 40);
        body = list.AddAt(K::Body, 42);
        end = list.EntryAt(K::EndOfFile, 100);
    }
};

TEST(ClassifyEntry, SinglePartMessages) {
    struct Case {
        const char* label;
        E encoding;
        const char* name;
        int found;
    };
    const Case cases[] = {
        {"base64 without a name", E::Base64, nullptr, 1},
        {"quoted-printable without a name", E::QuotedPrintable, nullptr, 1},
        {"base64 with a name", E::Base64, "a.bin", 1},
        {"7bit with a name", E::SevenBit, "a.txt", 1},
        {"8bit with a name", E::EightBit, "a.txt", 1},
        {"no encoding with a name", E::None, "a.txt", 1},
        {"7bit without a name", E::SevenBit, nullptr, 0},
        {"8bit without a name", E::EightBit, nullptr, 0},
        {"no encoding without a name", E::None, nullptr, 0},
        {"7bit with an empty name", E::SevenBit, "", 0},
        {"8bit with an empty name", E::EightBit, "", 0},
        {"no encoding with an empty name", E::None, "", 0},
        {"base64 with an empty name", E::Base64, "", 1},
        {"quoted-printable with an empty name", E::QuotedPrintable, "", 1},
        {"x-uuencode with a name", E::UUEncode, "a.txt", 0},
        {"unknown encoding value", static_cast<E>(9), "a.txt", 0},
    };
    for (const auto& c : cases) {
        SinglePart message(c.encoding, c.name);
        // Whatever the outcome, the search goes on at the next entry.
        ExpectStep(message.entry, c.found, message.end, c.label);
    }
}

TEST(ClassifyEntry, TheEntryNodesEncodingDecides) {
    SinglePart message(E::None, nullptr);
    // A body node has no record of its own to hold an encoding.
    EXPECT_EQ(message.body->record(), nullptr);
    ExpectStep(message.entry, 0, message.end, "unnamed body of no encoding");
    message.entry->record()->encoding = E::Base64;
    ExpectStep(message.entry, 1, message.end, "the entry's encoding");
}

TEST(ClassifyEntry, LongNamesAreNamesAllTheSame) {
    // A plain body with a long name is a child like any named one (its
    // display name is shortened to fit).
    for (size_t length : {size_t{3}, size_t{259}, size_t{260}, size_t{294}, size_t{400}}) {
        SCOPED_TRACE(length);
        std::string name(length, 'n');
        SinglePart message(E::SevenBit, name.c_str());
        EXPECT_TRUE(Classify(message.entry).found);
        message.entry->record()->encoding = E::Base64;
        EXPECT_TRUE(Classify(message.entry).found);
    }
}

TEST(ClassifyEntry, NodesThatEndTheSearch) {
    SinglePart message(E::Base64, nullptr);
    ExpectStep(nullptr, 0, nullptr, "null");
    ExpectStep(message.body, 0, nullptr, "not an entry");
    ExpectStep(message.end, 0, nullptr, "end of container");
}

TEST(ClassifyEntry, MultipartMessage) {
    // MIME-Version, Content-Type multipart/mixed, a plain text part without
    // a name, a named base64 part, the epilogue.
    StructureBuilder list;
    PartNode* top = list.EntryAt(K::MimeVersion, 0);
    list.AddAt(K::ContentType, 18);
    list.AddAt(K::HeaderEnd, 60);
    list.AddAt(K::Preamble, 62);
    PartNode* text = list.EntryAt(K::Boundary, 80);
    list.AddAt(K::ContentType, 86);
    list.AddAt(K::HeaderEnd, 112);
    list.AddAt(K::Body, 114);
    PartNode* attachment = list.EntryAt(K::Boundary, 130);
    list.Name("a.bin");
    list.Encoding(E::Base64);
    list.AddAt(K::ContentType, 136);
    list.AddAt(K::ContentTransferEncoding, 190);
    list.AddAt(K::HeaderEnd, 225);
    list.AddAt(K::Body, 227);
    list.AddAt(K::CloseBoundary, 240);
    list.AddAt(K::Preamble, 248);
    PartNode* end = list.EntryAt(K::EndOfFile, 260);

    ExpectStep(top, 0, text, "top-level headers: the span ends at the first boundary");
    ExpectStep(text, 0, attachment, "unnamed text part");
    ExpectStep(attachment, 1, end, "named base64 part");
    EXPECT_EQ(Children(list.First()), std::vector<PartNode*>{attachment});
}

TEST(ClassifyEntry, EmbeddedMessageAndNestedMultipart) {
    StructureBuilder list;
    list.EntryAt(K::ContentType, 0);  // multipart/mixed, boundary out
    list.AddAt(K::HeaderEnd, 40);
    list.AddAt(K::Preamble, 42);
    // A message/rfc822 part: its header end leads to the embedded message's
    // header block, whose first field is an entry; its one body is that
    // entry's body, up to the next delimiter.
    PartNode* rfc822 = list.EntryAt(K::Boundary, 42);
    rfc822->record()->isRfc822 = 1;
    list.AddAt(K::ContentType, 49);
    list.AddAt(K::HeaderEnd, 80);
    PartNode* embedded = list.EntryAt(K::Header, 82);
    list.AddAt(K::ContentTransferEncoding, 100);
    list.Encoding(E::Base64);
    list.AddAt(K::HeaderEnd, 130);
    list.AddAt(K::Body, 132);
    // A nested multipart part.
    PartNode* nested = list.EntryAt(K::Boundary, 200);
    list.AddAt(K::ContentType, 207);
    list.AddAt(K::HeaderEnd, 250);
    list.AddAt(K::Preamble, 252);
    PartNode* inner = list.EntryAt(K::Boundary, 260);
    list.Name("in.txt");
    list.AddAt(K::ContentType, 266);
    list.AddAt(K::HeaderEnd, 300);
    list.AddAt(K::Body, 302);
    list.AddAt(K::CloseBoundary, 320);
    list.AddAt(K::Preamble, 328);
    list.AddAt(K::CloseBoundary, 330);
    list.AddAt(K::Preamble, 338);
    PartNode* end = list.EntryAt(K::EndOfFile, 340);

    ExpectStep(rfc822, 0, embedded, "message/rfc822 part");
    // The embedded message's base64 body is extracted like any other.
    ExpectStep(embedded, 1, nested, "embedded message with a base64 body");
    ExpectStep(nested, 0, inner, "nested multipart part");
    ExpectStep(inner, 1, end, "named part of the nested multipart");
    EXPECT_EQ(Children(list.First()), (std::vector<PartNode*>{embedded, inner}));
}

TEST(ClassifyEntry, UuencodeBlocks) {
    // A message without a name whose body holds two uuencoded blocks.
    StructureBuilder list;
    PartNode* top = list.EntryAt(K::Header, 0);
    list.AddAt(K::HeaderEnd, 15);
    list.AddAt(K::Body, 17);
    PartNode* first = list.EntryAt(K::UuBegin, 30);
    list.Name("a.txt");
    PartNode* firstEnd = list.EntryAt(K::UuEnd, 70);
    PartNode* second = list.EntryAt(K::UuBegin, 90);
    list.Name("b.txt");
    PartNode* secondEnd = list.EntryAt(K::UuEnd, 130);
    PartNode* end = list.EntryAt(K::EndOfFile, 150);

    ExpectStep(top, 0, first, "unnamed text around the blocks");
    ExpectStep(first, 1, firstEnd, "begin line");
    ExpectStep(firstEnd, 0, second, "node after the end line");
    ExpectStep(secondEnd, 0, end, "node after the last end line");
    EXPECT_EQ(Children(list.First()), (std::vector<PartNode*>{first, second}));

    // Declared x-uuencode: the header entry yields nothing, the block does.
    StructureBuilder declared;
    PartNode* header = declared.EntryAt(K::ContentTransferEncoding, 0);
    declared.Encoding(E::UUEncode);
    declared.Name("named.txt");
    declared.AddAt(K::HeaderEnd, 30);
    declared.AddAt(K::Body, 32);
    PartNode* block = declared.EntryAt(K::UuBegin, 32);
    declared.Name("u.bin");
    ExpectStep(header, 0, block, "x-uuencode headers");
    ExpectStep(block, 1, nullptr, "block that runs to the end of the list");
    EXPECT_EQ(Children(declared.First()), std::vector<PartNode*>{block});
}

TEST(ClassifyEntry, TheFirstBodyOrBeginLineDecides) {
    // A begin line that is not the entry node itself: the body before it
    // decides (here: an unnamed plain body, nothing).
    StructureBuilder list;
    PartNode* entry = list.EntryAt(K::Header, 0);
    list.AddAt(K::HeaderEnd, 10);
    list.AddAt(K::Body, 12);
    list.AddAt(K::UuBegin, 20, EntryLink::None);
    list.AddAt(K::Body, 40);
    PartNode* end = list.EntryAt(K::EndOfFile, 60);
    ExpectStep(entry, 0, end, "body before a begin line");
    entry->record()->encoding = E::Base64;
    ExpectStep(entry, 1, end, "encoded body before a begin line");

    // Without body or begin line the span ends at the list's end.
    StructureBuilder headersOnly;
    PartNode* lone = headersOnly.EntryAt(K::Header, 0);
    headersOnly.AddAt(K::HeaderEnd, 10);
    ExpectStep(lone, 0, nullptr, "span running to the end of the list");
}

}  // namespace
}  // namespace mimex
