#include "decode/names.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "parser/charsets.h"
#include "decode/decoders.h"

namespace mimex {

namespace {

constexpr int kCharsetField = 1000;  // a charset name and its terminator
constexpr int kTextField = 4096;     // the encoded text of one word

int HexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The states of the encoded-word reader, named for what was read last.
enum WordState {
    kAfterBrokenWord = 0,  // text after a broken word or a lone "="; a blank ends it
    kText = 1,             // ordinary text; an encoded word may start
    kEquals = 2,           // "="
    kCharsetStart = 3,     // "=?"
    kCharset = 4,          // inside the charset name
    kLetterNext = 5,       // "?" after the charset name
    kLetter = 6,           // the encoding letter
    kTextStart = 7,        // "?" after the letter
    kWordText = 8,         // inside the encoded text
    kClosing = 9,          // "?" after the text
};

// The display text under construction: bytes beyond capacity - 1 are dropped.
struct Output {
    char* at;
    unsigned room;

    void Emit(char c) {
        if (room > 1) {
            *at++ = c;
            --room;
        }
    }
};

}  // namespace

int DecodeQText(const char* text, int length, char* out, int capacity) {
    if (capacity <= 0) return 0;
    int written = 0;
    for (int i = 0; i < length;) {
        if (written + 1 >= capacity) break;  // cut to fit
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '=') {
            // An escape that the text's end cuts short is dropped.
            if (i + 1 >= length) break;
            int high = HexValue(static_cast<unsigned char>(text[i + 1]));
            if (high < 0) return 0;
            if (i + 2 >= length) break;
            int low = HexValue(static_cast<unsigned char>(text[i + 2]));
            if (low < 0) return 0;
            out[written++] = static_cast<char>(high * 16 + low);
            i += 3;
        } else {
            out[written++] = c == '_' ? ' ' : static_cast<char>(c);
            ++i;
        }
    }
    out[written] = '\0';
    return written;
}

int DecodeBText(const char* text, int length, char* out, int capacity) {
    if (capacity <= 0) return 0;
    int written = 0;
    unsigned char group[4];
    int grouped = 0;
    for (int i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (IsSpace(c)) continue;
        if (!IsBase64Symbol(c)) return 0;
        group[grouped++] = c;
        if (grouped < 4) continue;
        grouped = 0;
        unsigned char bytes[3];
        int count = 0;
        if (!DecodeBase64Group(group, bytes, count)) return 0;
        for (int k = 0; k < count; ++k) {
            // A word that does not fit whole contributes nothing.
            if (written + 1 >= capacity) return 0;
            out[written++] = static_cast<char>(bytes[k]);
        }
    }
    // Symbols of an unfinished group are dropped.
    out[written] = '\0';
    return written;
}

Outcome DecodeEncodedWords(char* buffer, unsigned capacity, const char* rawName,
                           int32_t& charset) {
    std::unique_ptr<char[]> text(new (std::nothrow) char[kTextField]);
    if (!text) return MimeError::NoMemory;
    char charsetName[kCharsetField];
    int charsetLength = 0;
    int textLength = 0;

    if (capacity > 0) buffer[0] = '\0';
    charset = kCharsetUsAscii;
    char letter = 'Q';
    Output out{buffer, capacity};

    int state = kText;
    for (const char* p = rawName; *p != '\0'; ++p) {
        char c = *p;
        if (state == kText) {
            charsetLength = 0;
            textLength = 0;
        }
        switch (state) {
            case kAfterBrokenWord:
                if (c == ' ')
                    state = kText;  // the blank itself is dropped
                else
                    out.Emit(c);
                break;
            case kText:
                if (c == '=')
                    state = kEquals;
                else
                    out.Emit(c);
                break;
            case kEquals:
                if (c == '?') {
                    state = kCharsetStart;
                } else {
                    out.Emit('=');
                    out.Emit(c);
                    state = kAfterBrokenWord;
                }
                break;
            case kCharsetStart:
            case kCharset:
                if (c == '?') {
                    state = kLetterNext;
                } else {
                    // A name too long for the field is cut; it then matches
                    // no table entry.
                    if (charsetLength < kCharsetField - 1) charsetName[charsetLength++] = c;
                    state = kCharset;
                }
                break;
            case kLetterNext:
                if (c == 'B' || c == 'b') {
                    letter = 'B';
                    state = kLetter;
                } else if (c == 'Q' || c == 'q') {
                    letter = 'Q';
                    state = kLetter;
                } else if (c == '?') {
                    state = kTextStart;  // no letter: the last one read stands
                } else {
                    state = kAfterBrokenWord;
                }
                break;
            case kLetter:
                state = c == '?' ? kTextStart : kAfterBrokenWord;
                break;
            case kTextStart:
            case kWordText:
                if (c == '?') {
                    state = kClosing;
                } else {
                    if (textLength < kTextField) text[textLength++] = c;
                    state = kWordText;
                }
                break;
            case kClosing:
                if (c != '=') {
                    state = kAfterBrokenWord;
                    break;
                }
                charsetName[charsetLength] = '\0';
                if (std::optional<int> index = FindCharset(charsetName)) charset = *index;
                if (out.room > 1) {
                    int room = out.room - 1 > INT_MAX ? INT_MAX : static_cast<int>(out.room - 1);
                    int count = letter == 'B' ? DecodeBText(text.get(), textLength, out.at, room)
                                              : DecodeQText(text.get(), textLength, out.at, room);
                    out.at += count;
                    out.room -= static_cast<unsigned>(count);
                }
                state = kText;
                break;
        }
    }
    // A word still open at the end is lost.
    if (capacity > 0) *out.at = '\0';
    return Outcome::Ok();
}

size_t FitName(const char* text, size_t length, char* out, size_t capacity, bool utf8) {
    if (capacity == 0) return 0;
    size_t room = capacity - 1;
    if (length <= room) {
        std::memcpy(out, text, length);
        out[length] = '\0';
        return length;
    }
    // The first half and the last half of the room; a character that the
    // cut would split goes whole.
    auto continuation = [&](size_t at) {
        return utf8 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
    };
    size_t headEnd = room - room / 2;
    size_t tailStart = length - room / 2;
    while (headEnd > 0 && continuation(headEnd)) --headEnd;
    while (tailStart < length && continuation(tailStart)) ++tailStart;
    std::memcpy(out, text, headEnd);
    std::memcpy(out + headEnd, text + tailStart, length - tailStart);
    size_t written = headEnd + (length - tailStart);
    out[written] = '\0';
    return written;
}

KovStatus GetDisplayName(MimeStructure& structure, PartNode* entry, char* buffer,
                         uint16_t capacity) {
    if (buffer == nullptr) return E_FAIL;
    if (capacity > 0) buffer[0] = '\0';
    // Only entries have a name.
    if (entry == nullptr || entry->record() == nullptr) return E_FAIL;
    EntryRecord& record = *entry->record();
    if (record.name == nullptr) {
        // All digits of the offset, at least four.
        char made[32];
        std::snprintf(made, sizeof made, "Unknown%04llx.data",
                      static_cast<unsigned long long>(static_cast<uint64_t>(entry->offset())));
        record.name = StoreText(structure, made);
        if (record.name == nullptr) return E_FAIL;
    }
    const size_t rawLength = std::strlen(record.name);
    if (record.nameIsLiteral) {
        // Its bytes are the name: no encoded word is decoded in them.
        FitName(record.name, rawLength, buffer, capacity, record.charset == kCharsetUtf8);
        return S_OK;
    }
    // Decoded text is never longer than the raw name; with two bytes to
    // spare no word is cut, and the whole text is there to be shortened.
    char local[1024];
    std::unique_ptr<char[]> large;
    char* decoded = local;
    const size_t room = rawLength + 2;
    if (room > sizeof local) {
        large.reset(new (std::nothrow) char[room]);
        if (!large) return E_FAIL;
        decoded = large.get();
    }
    if (!DecodeEncodedWords(decoded, static_cast<unsigned>(std::min<size_t>(room, UINT_MAX)),
                            record.name, record.charset)) {
        if (capacity > 0) buffer[0] = '\0';
        return E_FAIL;
    }
    FitName(decoded, std::strlen(decoded), buffer, capacity, record.charset == kCharsetUtf8);
    return S_OK;
}

}  // namespace mimex
