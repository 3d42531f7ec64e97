// Uuencoded blocks: the begin line, then data lines up to the "end" line or
// the end of the container.  Each data line starts with its byte count; the
// group of four symbols carries over into the next line, the count does not.

#include <array>
#include <cstring>

#include "decode/decoders.h"
#include "decode/group_bits.h"
#include "decode/output_frame.h"
#include "parser/line_reader.h"

namespace mimex {

namespace {

constexpr uint8_t kNotSymbol = 0xFF;

// 0x20 to 0x5F stand for 0 to 63; the grave accent (0x60) also for 0.
constexpr std::array<uint8_t, 256> MakeUuTable() {
    std::array<uint8_t, 256> table{};
    for (auto& entry : table) entry = kNotSymbol;
    for (int c = 0x20; c <= 0x60; ++c) table[c] = static_cast<uint8_t>((c - 0x20) & 0x3F);
    return table;
}

constexpr std::array<uint8_t, 256> kUu = MakeUuTable();
constexpr ShiftedTables kShifted = MakeShiftedTables(kUu);

// Decoded bytes are gathered here and handed on in blocks larger than the
// output file buffers, which it then writes without copying them first.
constexpr int kMaxLineBytes = 45;  // the count byte "M"
constexpr size_t kPending = OutputFile::kBufferSize + 2 * kMaxLineBytes;

class UuBody {
public:
    explicit UuBody(OutputFile& output) : output_(output) {}

    // One data line (without its line end, not empty, not "end").
    bool DecodeLine(const unsigned char* line, int length, MimeError& reason) {
        unsigned char lead = line[0];
        if (lead == ' ') return true;  // a line that starts with a blank is skipped
        int count;
        if (lead == '`') {
            count = 0;
        } else if (lead >= '!' && lead <= 'M') {
            count = lead - 0x20;
        } else {
            reason = MimeError::BadData;
            return false;
        }
        if (used_ + kMaxLineBytes > kPending && !Flush(reason)) return false;
        unsigned char* out = pending_ + used_;
        int i = 1;
        while (count > 0 && i < length) {
            if (groupSize_ == 0 && count >= 3) {
                // Whole groups that are written whole.
                int groups = count / 3;
                if (groups > (length - i) / 4) groups = (length - i) / 4;
                int done = 0;
                for (; done < groups; ++done) {
                    uint32_t bits = GroupBits(kShifted, line + i);
                    if ((bits & kNotPlain) != 0) break;  // a refused byte among them
                    Store3(out, bits);
                    out += 3;
                    i += 4;
                }
                count -= 3 * done;
                if (count <= 0 || i >= length) break;
            }
            uint8_t value = kUu[line[i++]];
            if (value == kNotSymbol) {
                reason = MimeError::BadData;
                return false;
            }
            group_[groupSize_++] = value;
            if (groupSize_ == 4) {
                groupSize_ = 0;
                unsigned char bytes[3] = {
                    static_cast<unsigned char>(group_[0] * 4 + group_[1] / 16),
                    static_cast<unsigned char>(group_[1] * 16 + group_[2] / 4),
                    static_cast<unsigned char>(group_[2] * 64 + group_[3]),
                };
                int take = count < 3 ? count : 3;
                std::memcpy(out, bytes, static_cast<size_t>(take));
                out += take;
                count -= 3;
            }
        }
        // Whatever follows once the count is used up is ignored.
        used_ = static_cast<size_t>(out - pending_);
        return true;
    }

    // A whole data line in the stream's buffer that is exactly as long as
    // its count byte says, with nothing but symbols after that byte, while
    // no group is open: decoded in one go and consumed, line end included.
    // False, with nothing consumed, for any other line; the exact path then
    // takes it.  Such a line holds no LF and no NUL before its line end, so
    // it is the line that the line reader would give.
    bool DecodeCommonLine(FileStream& container) {
        if (groupSize_ != 0 || used_ + kMaxLineBytes > kPending) return false;
        size_t window = container.Available();
        const unsigned char* data = container.Data();
        if (window == 0 || data[0] < '!' || data[0] > 'M') return false;
        size_t count = static_cast<size_t>(data[0] - 0x20);
        size_t groups = (count + 2) / 3;
        size_t end = 1 + 4 * groups;  // where the line end must stand
        if (end + 1 >= window) return false;
        size_t consumed;
        if (data[end] == '\n')
            consumed = end + 1;
        else if (data[end] == '\r' && data[end + 1] == '\n')
            consumed = end + 2;
        else
            return false;
        // Every group is written whole but the last, of which only the
        // bytes that the count leaves are kept.
        unsigned char* out = pending_ + used_;
        const unsigned char* in = data + 1;
        uint32_t flags = 0;
        for (size_t k = 0; k < groups; ++k, in += 4, out += 3) {
            uint32_t bits = GroupBits(kShifted, in);
            flags |= bits;
            Store3(out, bits);
        }
        if ((flags & kNotPlain) != 0) return false;
        used_ += count;
        container.Consume(consumed);
        return true;
    }

    bool Flush(MimeError& reason) {
        bool ok = WriteAll(output_, pending_, used_);
        used_ = 0;
        if (!ok) reason = MimeError::WriteFailed;
        return ok;
    }

private:
    OutputFile& output_;
    uint32_t group_[4] = {};
    int groupSize_ = 0;
    size_t used_ = 0;
    unsigned char pending_[kPending + 1];  // + 1 for the wide stores
};

// The length of a data line without its line end, as its count byte tells
// it, when that and one more byte lie in the window; else 0.
size_t ExpectedLineLength(const unsigned char* data, size_t window) {
    if (window == 0 || data[0] < '!' || data[0] > 'M') return 0;
    size_t length = 1 + static_cast<size_t>((data[0] - 0x20 + 2) / 3) * 4;
    return length + 1 < window ? length : 0;
}

// True when no line feed and no NUL stands among the count bytes at data.
bool NoFeedOrNul(const unsigned char* data, size_t count) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    size_t at = 0;
    uint64_t found = 0;
    for (; at + 8 <= count; at += 8) {
        uint64_t word;
        std::memcpy(&word, data + at, 8);
        uint64_t feeds = word ^ (kOnes * '\n');
        // Some byte is zero exactly when a borrow reaches a high bit.
        found |= ((word - kOnes) & ~word) | ((feeds - kOnes) & ~feeds);
    }
    for (; at < count; ++at)
        if (data[at] == '\n' || data[at] == '\0') return false;
    return (found & kHigh) == 0;
}

// The next line as ReadLine gives it (line end removed).  A line that lies
// whole in the stream's buffer, with no NUL byte and not too long, is left
// there and line points at it; any other goes through ReadLine into buffer,
// which then also reports its failures.
int NextLine(FileStream& container, char* buffer, const unsigned char*& line, int& length,
             int& newlineSeen, MimeError& reason) {
    size_t window = container.Available();
    if (window > static_cast<size_t>(kLineMax) + 1) window = static_cast<size_t>(kLineMax) + 1;
    const unsigned char* data = container.Data();
    // A data line usually ends where its count byte says: check that guess
    // first, which needs no search for the line feed.
    if (size_t guess = ExpectedLineLength(data, window); guess != 0) {
        size_t count = data[guess] == '\n' ? guess : guess + 1;  // guess + 1: after a CR
        if (count < window && data[count] == '\n' && NoFeedOrNul(data, count)) {
            line = data;
            length = static_cast<int>(count);
            if (data[length - 1] == '\r') --length;
            newlineSeen = 1;
            container.Consume(count + 1);
            return 0;
        }
    }
    if (const void* feed = std::memchr(data, '\n', window); feed != nullptr) {
        size_t count = static_cast<size_t>(static_cast<const unsigned char*>(feed) - data);
        if (std::memchr(data, '\0', count) == nullptr) {
            line = data;
            length = static_cast<int>(count);
            if (length > 0 && data[length - 1] == '\r') --length;
            newlineSeen = 1;
            container.Consume(count + 1);
            return 0;
        }
    }
    line = reinterpret_cast<const unsigned char*>(buffer);
    return ReadLine(container, buffer, kLineMax, length, newlineSeen, reason);
}

}  // namespace

int DecodeUuencodeBlock(FileStream& container, uint64_t beginOffset, const char* outputPath,
                        MimeError& reason) {
    return RunIntoNewFile(outputPath, reason, [&](OutputFile& output, MimeError& why) {
        if (!SeekTo(container, beginOffset)) {
            why = MimeError::IoError;
            return 1;
        }
        char line[kLineBufferSize];
        int length = 0;
        int newlineSeen = 0;
        // The begin line: its name and mode were taken when the list was built.
        if (ReadLine(container, line, kLineMax, length, newlineSeen, why) != 0) return 1;
        if (newlineSeen == 0) {
            why = MimeError::BadData;
            return 1;
        }
        UuBody body(output);
        for (;;) {
            if (body.DecodeCommonLine(container)) continue;
            const unsigned char* data = nullptr;
            if (NextLine(container, line, data, length, newlineSeen, why) != 0) return 1;
            if (length == 3 && std::memcmp(data, "end", 3) == 0) break;
            if (length > 0 && !body.DecodeLine(data, length, why)) return 1;
            // A line without a line end was the container's last (a read
            // that failed has failed the line reader instead).
            if (newlineSeen == 0) break;
        }
        return body.Flush(why) ? 0 : 1;
    });
}

}  // namespace mimex
