// The encoders' cores over memory: steps (parser/step_driver.h) that take
// input bytes and make encoded text lines, with what a line or group still
// lacks kept in the encoder between calls, so that the input may come in
// pieces of any size.  The stream writers of encoders.h run them over a
// file; the tests and fuzz harnesses run them over memory.  An encoder
// never fails and is never Done before its Finish.
#pragma once

#include <cstddef>

#include "parser/step_driver.h"

namespace mimex {

// Base64 lines of 72 characters (54 input bytes each) ended by CR LF; the
// last line is shorter and padded with "=" to a multiple of 4 characters.
class Base64Encoder {
public:
    // The least output room that Encode and Finish take.
    static constexpr size_t kMinRoom = 128;

    // Encodes from in (count bytes) into out (room bytes, at least
    // kMinRoom); stops when the input is used up or the room is too small
    // for another line.
    [[nodiscard]] StepResult Feed(const unsigned char* in, size_t count, unsigned char* out,
                                  size_t room);
    // The end of the input: the last group and line end (fewer than
    // kMinRoom bytes).
    [[nodiscard]] StepResult Finish(unsigned char* out, size_t room);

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

    [[nodiscard]] StepResult Feed(const unsigned char* in, size_t count, unsigned char* out,
                                  size_t room);
    [[nodiscard]] StepResult Finish(unsigned char* out, size_t room);

private:
    unsigned char line_[45] = {};  // input bytes of a line not yet complete
    size_t lineBytes_ = 0;
};

}  // namespace mimex
