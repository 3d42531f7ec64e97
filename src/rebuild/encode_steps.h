// The encoders' cores over memory: input bytes in, encoded text lines out,
// with what a line or group still lacks kept in the encoder between calls,
// so that the input may come in pieces of any size.  The stream writers of
// encoders.h run them over a file; the tests and fuzz harnesses run them
// over memory.
#pragma once

#include <cstddef>

namespace mimex {

// How much of a call's input and output a step used.
struct EncodeProgress {
    size_t consumed = 0;
    size_t produced = 0;
};

// Base64 lines of 72 characters (54 input bytes each) ended by CR LF; the
// last line is shorter and padded with "=" to a multiple of 4 characters.
class Base64Encoder {
public:
    // The least output room that Encode and Finish take.
    static constexpr size_t kMinRoom = 128;

    // Encodes from in (count bytes) into out (room bytes, at least
    // kMinRoom); stops when the input is used up or the room is too small
    // for another line.
    EncodeProgress Encode(const unsigned char* in, size_t count, char* out, size_t room);
    // The end of the input: the last group and line end.  Returns the bytes
    // written (fewer than kMinRoom).
    size_t Finish(char* out);

private:
    unsigned char group_[3] = {};
    size_t groupSize_ = 0;
    size_t lineChars_ = 0;  // characters of the current line
};

// Uuencoded data lines of 45 bytes (length character "M" and 60 characters),
// a shorter last line whose length character gives its true count, and the
// closing pair of a backquote line and "end".  The begin line is the
// writer's.
class Uuencoder {
public:
    static constexpr size_t kMinRoom = 128;

    EncodeProgress Encode(const unsigned char* in, size_t count, char* out, size_t room);
    size_t Finish(char* out);

private:
    unsigned char line_[45] = {};  // input bytes of a line not yet complete
    size_t lineBytes_ = 0;
};

}  // namespace mimex
