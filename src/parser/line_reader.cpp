#include "parser/line_reader.h"

#include "parser/line_skip.h"
#include "platform/ascii.h"

#include <bit>
#include <cstring>

#if MIMEX_HAVE_SSE2
#include <emmintrin.h>
#endif

namespace mimex {

namespace {

// ASCII letters only: the host process's locale must not change which
// field a name selects.
bool StartsWithNoCase(const char* text, size_t length, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix, --length)
        if (length == 0 || AsciiLower(*text) != AsciiLower(*prefix)) return false;
    return true;
}

// Where the first line feed of data[0, size) stands when no NUL comes
// before it, and whether a colon does; size when there is none, or a NUL
// first.  Sixteen bytes at a time where the processor allows: a header line
// seldom needs more than two steps, where a search for each byte would cost
// a call apiece, and the colon that makes a line a header is found in the
// same steps.
size_t LineFeedBeforeNul(const unsigned char* data, size_t size, bool& colon) {
    size_t at = 0;
    colon = false;
#if MIMEX_HAVE_SSE2
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i nul = _mm_setzero_si128();
    const __m128i colonByte = _mm_set1_epi8(':');
    unsigned colons = 0;
    for (; at + 16 <= size; at += 16) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        auto feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, feed)));
        auto nuls = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, nul)));
        auto found = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, colonByte)));
        unsigned stops = feeds | nuls;
        if (stops == 0) {
            colons |= found;
            continue;
        }
        int first = std::countr_zero(stops);
        colon = (colons | (found & ((1u << first) - 1))) != 0;
        return (feeds >> first) & 1 ? at + static_cast<size_t>(first) : size;
    }
    colon = colons != 0;
#endif
    for (; at < size; ++at) {
        if (data[at] == '\n') return at;
        if (data[at] == '\0') return size;
        if (data[at] == ':') colon = true;
    }
    return size;
}

// The kind of a field of length characters (at least one) that does not
// begin with a blank; colon tells whether one stands in it.
NodeKind ClassifyField(const char* field, size_t length, bool colon) {
    // A MIME field is its name and the colon right after it; what follows
    // the colon (a blank, a tab, a line end or the value itself) does not
    // matter, as mail readers do not mind it.  A blank before the colon
    // makes no MIME field: readers do not take "Content-Type :" for a
    // header at all, so it is only an ordinary one here.
    char first = AsciiLower(field[0]);
    if (first == 'c') {
        if (StartsWithNoCase(field, length, "Content-Type:")) return NodeKind::ContentType;
        if (StartsWithNoCase(field, length, "Content-Disposition:"))
            return NodeKind::ContentDisposition;
        if (StartsWithNoCase(field, length, "Content-Transfer-Encoding:"))
            return NodeKind::ContentTransferEncoding;
    } else if (first == 'm') {
        if (StartsWithNoCase(field, length, "MIME-Version:")) return NodeKind::MimeVersion;
    }
    return colon ? NodeKind::Header : NodeKind::NonHeader;
}

}  // namespace

// Over the stream's buffer: the line feed and NUL bytes are found with
// memchr, and the bytes before them copied in one go.  The outcome is
// exactly that of reading and testing one byte at a time.
Outcome ReadLine(FileStream& stream, char* buffer, int max, int& length, bool& newlineSeen) {
    int count = 0;
    for (;;) {
        if (stream.Available() == 0 && !stream.Fill()) {
            buffer[count] = '\0';
            length = count;
            newlineSeen = false;
            // A failed read is no end of the data: the line may go on.
            if (stream.Error()) return MimeError::IoError;
            return Outcome::Ok();
        }
        const unsigned char* data = stream.Data();
        // Bytes max - count may still be stored; one more decides the line.
        size_t window = static_cast<size_t>(max - count) + 1;
        if (window > stream.Available()) window = stream.Available();
        const void* feed = std::memchr(data, '\n', window);
        size_t scan = feed ? static_cast<const unsigned char*>(feed) - data : window;
        const void* nul = std::memchr(data, '\0', scan);
        size_t stop = nul ? static_cast<const unsigned char*>(nul) - data : scan;
        bool special = nul != nullptr || feed != nullptr;

        if (!special && static_cast<size_t>(max - count) < window) {
            // The byte after max stored characters is an ordinary one: it is
            // consumed and the line is too long.
            std::memcpy(buffer + count, data, static_cast<size_t>(max - count));
            count = max;
            stream.Consume(window);
            buffer[count] = '\0';
            length = count;
            newlineSeen = false;
            return MimeError::LineTooLong;
        }
        std::memcpy(buffer + count, data, stop);
        count += static_cast<int>(stop);
        if (!special) {
            stream.Consume(stop);
            continue;
        }
        stream.Consume(stop + 1);
        if (nul != nullptr) {
            buffer[count] = '\0';
            return MimeError::BinaryData;
        }
        if (count > 0 && buffer[count - 1] == '\r') --count;
        buffer[count] = '\0';
        length = count;
        newlineSeen = true;
        return Outcome::Ok();
    }
}

Outcome ReadHeaderField(FileStream& stream, char* field, int max) {
    // The first line is read straight into the field: most fields are one
    // short line, and they are then copied once, not twice.
    int length = 0;
    bool newlineSeen = false;
    if (Outcome read = ReadLine(stream, field, kLineMax, length, newlineSeen); !read) {
        field[0] = '\0';
        return read;
    }
    if (length == 0) return Outcome::Ok();
    if (IsBlank(static_cast<unsigned char>(field[0]))) {
        field[0] = '\0';
        return MimeError::BadHeader;
    }
    // A line that does not fit is dropped and does not count: a later,
    // shorter continuation line may still be appended.
    int count = 0;   // lengths of the appended lines, their marking blanks included
    int stored = 0;  // characters in the field buffer
    if (length < max - 1)
        count = stored = length;
    else
        field[0] = '\0';
    char line[kLineBufferSize];
    for (;;) {
        // The field goes on only while the next line begins with a blank or
        // tab.  Its first byte decides, looked at in the stream's buffer, so
        // that the line after the field is read once, by the next call.
        if (!newlineSeen) return Outcome::Ok();  // the data ended with this line
        if (stream.Available() == 0 && !stream.Fill())
            return stream.Error() ? Outcome(MimeError::IoError) : Outcome::Ok();
        if (!IsBlank(stream.Data()[0])) return Outcome::Ok();
        if (Outcome read = ReadLine(stream, line, kLineMax, length, newlineSeen); !read)
            return read;
        // The line begins with the blank just looked at, which is dropped.
        if (count + length < max - 1) {
            std::memcpy(field + stored, line + 1, static_cast<size_t>(length - 1));
            stored += length - 1;
            field[stored] = '\0';
            count += length;
        }
    }
}

NodeKind ClassifyHeader(const char* field) { return ClassifyHeader(field, std::strlen(field)); }

NodeKind ClassifyHeader(const char* field, size_t length) {
    if (length == 0) return NodeKind::HeaderEnd;
    if (IsBlank(static_cast<unsigned char>(field[0]))) return NodeKind::Continuation;
    return ClassifyField(field, length, std::memchr(field, ':', length) != nullptr);
}

size_t MeasureBufferedField(const unsigned char* data, size_t size, NodeKind& kind) {
    // The line reader's window: kLineMax characters and the byte that ends
    // the line.
    size_t window = size < static_cast<size_t>(kLineMax) + 1 ? size : kLineMax + 1;
    bool colon = false;
    size_t line = LineFeedBeforeNul(data, window, colon);
    if (line == window) return 0;
    // The field must be known to end here, without a read.
    if (line + 1 >= size || IsBlank(data[line + 1]) || IsBlank(data[0])) return 0;
    size_t length = line > 0 && data[line - 1] == '\r' ? line - 1 : line;
    // ReadHeaderField drops a first line this long.
    if (length >= static_cast<size_t>(kLineMax) - 1) return 0;
    // The colon was looked for up to the line feed, which a carriage
    // return before it does not change.  A line end alone ends the header.
    kind = length == 0 ? NodeKind::HeaderEnd
                       : ClassifyField(reinterpret_cast<const char*>(data), length, colon);
    return line + 1;
}

void TrimTrailingSpace(char* text) {
    size_t length = std::strlen(text);
    while (length > 1) {
        char c = text[length - 1];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        --length;
    }
    text[length] = '\0';
}

}  // namespace mimex
