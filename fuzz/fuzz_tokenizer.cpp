// The header value tokenizers over one terminated text (and the RFC 2231
// parameter decoder built on them), with every token
// buffer exactly as large as the routines promise to need (max + 1 bytes),
// so that any write past it is seen.  Each loop must make progress and stay
// inside the text.
//
// Input: byte 0 low three bits the number of delimiter characters that
// follow (for NextToken), bits 3-7 a small token limit; then the text.
#include "fuzz_support.h"

#include "decode/names.h"
#include "parser/extended_parameters.h"
#include "parser/line_reader.h"
#include "parser/tokenizer.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace {

using mimex::fuzz::Fail;
using mimex::kTokenMax;

std::unique_ptr<char[]> TokenBuffer(int max = kTokenMax) { return std::unique_ptr<char[]>(new char[max + 1]); }

void Tokens(const char* text, size_t length, const char* delimiters, int max) {
    auto token = TokenBuffer(max);
    int position = 0;
    int count = 0;
    while (true) {
        int before = position;
        int tokenLength = -1;
        if (!mimex::NextToken(text, delimiters, position, tokenLength, token.get(), max)) break;
        if (max > 0 && (position <= before || tokenLength == 0)) Fail("NextToken made no progress");
        if (tokenLength < 0 || tokenLength > max || static_cast<size_t>(position) > length)
            Fail("NextToken out of bounds");
        if (std::strlen(token.get()) != static_cast<size_t>(tokenLength)) Fail("NextToken length");
        if (max == 0 || ++count > static_cast<int>(length) + 1) break;
    }
}

void Rfc822Tokens(const char* text, size_t length, bool keepLineEnds) {
    auto token = TokenBuffer();
    int position = 0;
    int tokenLength = 0;
    bool isSpecial = false;
    for (;;) {
        int before = position;
        if (!mimex::ReadRfc822Token(text, position, tokenLength, token.get(), isSpecial,
                                    keepLineEnds))
            break;
        if (position <= before) Fail("ReadRfc822Token made no progress");
        if (static_cast<size_t>(position) > length || tokenLength < 0 || tokenLength > kTokenMax)
            Fail("ReadRfc822Token out of bounds");
        // A special is one character, or the blank that stands for a comment.
        if (isSpecial && tokenLength != 1) Fail("special token longer than one character");
    }
    position = 0;
    for (;;) {
        int before = position;
        if (!mimex::NextSignificantToken(text, position, tokenLength, token.get(), isSpecial,
                                         keepLineEnds))
            break;
        if (position <= before || static_cast<size_t>(position) > length)
            Fail("NextSignificantToken progress");
    }
}

void Parameters(const char* text, size_t length) {
    static const char* const kNames[] = {"name", "filename", "boundary", "charset"};
    auto value = TokenBuffer();
    for (const char* name : kNames) {
        for (bool keep : {false, true}) {
            int valuePosition = -1;
            const bool found = mimex::FindParameter(text, name, value.get(), &valuePosition, keep) ==
                               mimex::ParameterSearch::Found;
            if (!found && valuePosition != 0) Fail("FindParameter value position without a value");
            if (found && (valuePosition < 0 || static_cast<size_t>(valuePosition) > length))
                Fail("FindParameter value position");
            if (found && std::strlen(value.get()) > static_cast<size_t>(kTokenMax))
                Fail("FindParameter value length");
        }
    }
    auto type = TokenBuffer();
    auto subtype = TokenBuffer();
    int valueStart = -1;
    int valueLength = -1;
    // The extent counts from one character after the field name, so it is
    // exact only for names that the token limit did not cut; every caller
    // passes a field whose name is a short header name.
    size_t nameStart = std::strspn(text, " \t");
    size_t nameLength = std::strcspn(text + nameStart, " \t");
    if (mimex::SplitContentType(text, type.get(), subtype.get(), &valueStart, &valueLength) &&
        nameLength <= static_cast<size_t>(kTokenMax)) {
        if (valueStart < 0 || valueLength < 0 ||
            static_cast<size_t>(valueStart) + static_cast<size_t>(valueLength) > length)
            Fail("SplitContentType extent outside the field");
    }
}

// The parameter walker must stay inside the field and move forward, and the
// extended-form decoder must fill no more than its buffers; the value it
// gives, shortened as a display name is, never exceeds 259 bytes.
void ExtendedParameters(const char* text, size_t length, int smallCapacity) {
    for (bool keep : {false, true}) {
        mimex::ParameterWalker walker(text, keep);
        int previous = -1;
        while (walker.Next()) {
            if (walker.NameStart() <= previous || walker.NameStart() < walker.Before() ||
                walker.ValuePosition() <= walker.NameStart() || walker.End() < walker.ValuePosition() ||
                static_cast<size_t>(walker.End()) > length)
                Fail("ParameterWalker positions out of order");
            previous = walker.NameStart();
        }
        if (std::optional<int> unfinished = walker.UnfinishedNameStart();
            unfinished && (*unfinished < 0 || static_cast<size_t>(*unfinished) > length))
            Fail("ParameterWalker unfinished name outside the field");
    }
    for (const char* name : {"name", "filename"}) {
        for (int capacity : {mimex::kLineBufferSize, smallCapacity}) {
            std::unique_ptr<char[]> bytes(new char[static_cast<size_t>(capacity)]);
            char charset[mimex::kExtendedCharsetMax + 1];
            const bool found =
                mimex::FindExtendedParameter(text, name, bytes.get(), capacity, charset, true);
            if (capacity > 0) {
                size_t got = strnlen(bytes.get(), static_cast<size_t>(capacity));
                if (got >= static_cast<size_t>(capacity)) Fail("extended value not terminated");
                if (found && (got == 0 || got > length)) Fail("extended value length");
                for (bool utf8 : {false, true}) {
                    char display[KOV_PATH_SIZE];
                    size_t shown = mimex::FitName(bytes.get(), got, display, sizeof display, utf8);
                    if (shown > KOV_PATH_SIZE - 1 || std::strlen(display) != shown)
                        Fail("display name over 259 bytes");
                }
            }
            if (strnlen(charset, sizeof charset) >= sizeof charset) Fail("charset not terminated");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t delimiterCount = data[0] & 7;
    int smallMax = data[0] >> 3;
    if (size < 1 + delimiterCount) return 0;
    std::string delimiters(reinterpret_cast<const char*>(data + 1), delimiterCount);
    std::string text(reinterpret_cast<const char*>(data + 1 + delimiterCount),
                     size - 1 - delimiterCount);
    // The routines take terminated texts: what follows a NUL is not theirs.
    const char* t = text.c_str();
    size_t length = std::strlen(t);
    const char* d = delimiters.c_str();

    Tokens(t, length, d, kTokenMax);
    Tokens(t, length, d, smallMax);
    Tokens(t, length, " \t", kTokenMax);
    Rfc822Tokens(t, length, 0);
    Rfc822Tokens(t, length, 1);
    Parameters(t, length);
    ExtendedParameters(t, length, smallMax);
    static_cast<void>(mimex::ClassifyHeader(t));
    // Begin lines come from body lines of at most kLineMax characters, into
    // a line-sized name buffer.
    if (length <= static_cast<size_t>(mimex::kLineMax)) {
        std::unique_ptr<char[]> name(new char[mimex::kLineBufferSize]);
        if (mimex::ParseBeginLine(t, name.get()) &&
            strnlen(name.get(), mimex::kLineBufferSize) == static_cast<size_t>(mimex::kLineBufferSize))
            Fail("begin line name not terminated");
    }
    static_cast<void>(mimex::IsOctalText(t));
    return 0;
}
