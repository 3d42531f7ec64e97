// Uuencoded blocks: the begin line, then data lines up to the "end" line or
// the end of the input.  Each data line starts with its byte count; the
// group of four symbols carries over into the next line, the count does not.

#include <array>
#include <cstring>

#include "decode/decode_steps.h"
#include "decode/group_bits.h"
#include "decode/kernels.h"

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

// The count byte "M": the most bytes that one line gives, and one more for
// the wide store of its last group.
constexpr size_t kMaxLineBytes = 45;
static_assert(UuencodeStep::kMinRoom >= kMaxLineBytes + 1);

// The most that DecodeCommonLine reads of a line: the count byte, 15 groups
// and a CR LF.
constexpr size_t kPortableReadAhead = 1 + 15 * 4 + 2;

// The length of a data line without its line end, as its count byte tells
// it, when that and one more byte lie in the input; else 0.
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
        uint64_t word = LoadLittle64(data + at);
        uint64_t feeds = word ^ (kOnes * '\n');
        // Some byte is zero exactly when a borrow reaches a high bit.
        found |= ((word - kOnes) & ~word) | ((feeds - kOnes) & ~feeds);
    }
    for (; at < count; ++at)
        if (data[at] == '\n' || data[at] == '\0') return false;
    return (found & kHigh) == 0;
}

// A line that lies whole in the input, with no NUL byte and not too long:
// its bytes without the line end, and the input it takes with its line end.
// False for any other line, which the gatherer then takes.
bool FindWholeLine(const unsigned char* data, size_t count, size_t& length, size_t& taken) {
    size_t window = count;
    if (window > static_cast<size_t>(kLineMax) + 1) window = static_cast<size_t>(kLineMax) + 1;
    // A data line usually ends where its count byte says: check that guess
    // first, which needs no search for the line feed.
    if (size_t guess = ExpectedLineLength(data, window); guess != 0) {
        size_t before = data[guess] == '\n' ? guess : guess + 1;  // guess + 1: after a CR
        if (before < window && data[before] == '\n' && NoFeedOrNul(data, before)) {
            length = before;
            if (data[length - 1] == '\r') --length;
            taken = before + 1;
            return true;
        }
    }
    const void* feed = std::memchr(data, '\n', window);
    if (feed == nullptr) return false;
    size_t before = static_cast<size_t>(static_cast<const unsigned char*>(feed) - data);
    if (std::memchr(data, '\0', before) != nullptr) return false;
    length = before;
    if (length > 0 && data[length - 1] == '\r') --length;
    taken = before + 1;
    return true;
}

// A whole data line in the input that is exactly as long as its count byte
// says, with nothing but symbols after that byte, decoded in one go, line
// end included; the caller sees to it that no group is open.  False, with
// nothing consumed, for any other line; the exact path then takes it.  Such
// a line holds no LF and no NUL before its line end, so it is the line that
// the line reader would give.
inline bool DecodeCommonLine(const unsigned char* data, size_t window, unsigned char* out,
                             size_t& consumed, size_t& produced) {
    if (window == 0 || data[0] < '!' || data[0] > 'M') return false;
    size_t count = static_cast<size_t>(data[0] - 0x20);
    size_t groups = (count + 2) / 3;
    size_t end = 1 + 4 * groups;  // where the line end must stand
    if (end + 1 >= window) return false;
    if (data[end] == '\n')
        consumed = end + 1;
    else if (data[end] == '\r' && data[end + 1] == '\n')
        consumed = end + 2;
    else
        return false;
    // Every group is written whole but the last, of which only the bytes
    // that the count leaves are kept.
    const unsigned char* in = data + 1;
    uint32_t flags = 0;
    for (size_t k = 0; k < groups; ++k, in += 4, out += 3) {
        uint32_t bits = GroupBits(kShifted, in);
        flags |= bits;
        Store3(out, bits);
    }
    if ((flags & kNotPlain) != 0) return false;
    produced = count;
    return true;
}

// UuencodeKernel::CommonLines, a line at a time.
void DecodeCommonLinesPortable(const unsigned char* in, size_t inputLimit, unsigned char* out,
                               size_t outputLimit, size_t& consumed, size_t& produced) {
    size_t i = 0;
    size_t o = 0;
    while (i <= inputLimit && o <= outputLimit) {
        size_t taken = 0;
        size_t made = 0;
        if (!DecodeCommonLine(in + i, inputLimit - i + kPortableReadAhead, out + o, taken, made))
            break;
        i += taken;
        o += made;
    }
    consumed = i;
    produced = o;
}

constexpr UuencodeKernel kKernels[] = {
    {"portable", AlwaysRuns, kPortableReadAhead, UuencodeStep::kMinRoom, DecodeCommonLinesPortable},
#if MIMEX_HAVE_AVX2_KERNEL
    {"AVX2", platform::ProcessorHasAvx2, kUuAvx2ReadAhead, kUuAvx2LineOutput,
     DecodeCommonUuLinesAvx2},
#endif
};

}  // namespace

std::span<const UuencodeKernel> UuencodeKernels() { return kKernels; }

const UuencodeKernel& FastestUuencodeKernel() {
    const ErrnoKept kept;
    static const UuencodeKernel& fastest = FastestKernel(UuencodeKernels());
    return fastest;
}

StepResult UuencodeStep::Feed(const unsigned char* in, size_t count, unsigned char* out,
                              size_t room) {
    if (failure_.HasFailed()) return failure_.Again();
    size_t i = 0;
    size_t o = 0;
    for (;;) {
        if (room - o < kMinRoom || i == count) return {StepState::More, MimeError::None, i, o};
        size_t length = 0;
        size_t taken = 0;
        const unsigned char* line = nullptr;
        if (!line_.Started()) {
            if (begun_ && groupSize_ == 0) {
                size_t produced = 0;
                DecodeCommonLines(in + i, count - i, out + o, room - o, taken, produced);
                i += taken;
                o += produced;
                if (room - o < kMinRoom || i == count)
                    return {StepState::More, MimeError::None, i, o};
            }
            if (FindWholeLine(in + i, count - i, length, taken)) line = in + i;
        }
        if (line == nullptr) {
            MimeError reason = MimeError::None;
            LineGatherer::Status status = line_.Take(in + i, count - i, taken, reason);
            if (status == LineGatherer::Status::Failed) return failure_.Fail(reason);
            if (status == LineGatherer::Status::Partial) {
                i += taken;
                continue;
            }
            // The line reader drops the line feed and one CR before it.
            line = line_.Bytes();
            length = line_.Length() - 1;
            if (length > 0 && line[length - 1] == '\r') --length;
            line_.Clear();
        }
        i += taken;
        size_t produced = 0;
        bool end = false;
        if (Outcome read = TakeLine(line, length, out + o, produced, end); !read)
            return failure_.Fail(read.reason());
        o += produced;
        if (end) return {StepState::Done, MimeError::None, i, o};
    }
}

void UuencodeStep::DecodeCommonLines(const unsigned char* in, size_t count, unsigned char* out,
                                     size_t room, size_t& consumed, size_t& produced) const {
    size_t i = 0;
    size_t o = 0;
    for (;;) {
        // The kernel takes the full lines; the others, the last one of a
        // block mostly, are taken one at a time below.
        if (count - i >= kernel_.readAhead && room - o >= kernel_.lineOutput) {
            size_t taken = 0;
            size_t made = 0;
            kernel_.CommonLines(in + i, count - i - kernel_.readAhead, out + o,
                                room - o - kernel_.lineOutput, taken, made);
            i += taken;
            o += made;
        }
        // In a loop of their own that keeps the state in registers.
        size_t taken = 0;
        size_t made = 0;
        if (room - o < kMinRoom || !DecodeCommonLine(in + i, count - i, out + o, taken, made))
            break;
        i += taken;
        o += made;
    }
    consumed = i;
    produced = o;
}

StepResult UuencodeStep::Finish(unsigned char* out, size_t) {
    if (failure_.HasFailed()) return failure_.Again();
    // A begin line that ends the input has no data after it.
    if (!begun_) return failure_.Fail(MimeError::BadData);
    // A line without a line end is the input's last.
    size_t produced = 0;
    if (line_.Started()) {
        bool end = false;
        if (Outcome read = TakeLine(line_.Bytes(), line_.Length(), out, produced, end); !read)
            return failure_.Fail(read.reason());
        line_.Clear();
    }
    return {StepState::Done, MimeError::None, 0, produced};
}

// The begin line (its name and mode were taken when the list was built), or
// a data line: "end", empty, or decoded.
Outcome UuencodeStep::TakeLine(const unsigned char* line, size_t length, unsigned char* out,
                               size_t& produced, bool& end) {
    if (!begun_) {
        begun_ = true;
        return Outcome::Ok();
    }
    if (length == 3 && std::memcmp(line, "end", 3) == 0) {
        end = true;
        return Outcome::Ok();
    }
    if (length == 0) return Outcome::Ok();
    return DecodeLine(line, length, out, produced);
}

// One data line (without its line end, not empty, not "end").
Outcome UuencodeStep::DecodeLine(const unsigned char* line, size_t length, unsigned char* out,
                                 size_t& produced) {
    unsigned char lead = line[0];
    if (lead == ' ') return Outcome::Ok();  // a line that starts with a blank is skipped
    int count;
    if (lead == '`') {
        count = 0;
    } else if (lead >= '!' && lead <= 'M') {
        count = lead - 0x20;
    } else {
        return MimeError::BadData;
    }
    unsigned char* const start = out;
    size_t i = 1;
    while (count > 0 && i < length) {
        if (groupSize_ == 0 && count >= 3) {
            // Whole groups that are written whole.
            size_t groups = static_cast<size_t>(count / 3);
            if (groups > (length - i) / 4) groups = (length - i) / 4;
            size_t done = 0;
            for (; done < groups; ++done) {
                uint32_t bits = GroupBits(kShifted, line + i);
                if ((bits & kNotPlain) != 0) break;  // a refused byte among them
                Store3(out, bits);
                out += 3;
                i += 4;
            }
            count -= static_cast<int>(3 * done);
            if (count <= 0 || i >= length) break;
        }
        uint8_t value = kUu[line[i++]];
        if (value == kNotSymbol) return MimeError::BadData;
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
    produced = static_cast<size_t>(out - start);
    return Outcome::Ok();
}

}  // namespace mimex
