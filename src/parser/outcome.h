// What the parser, the decoders and the writers answer: success, or failure
// with its reason.  One type for every routine that can fail, so that no
// result is an int whose meaning a caller must remember, and none can be
// dropped unread.
//
//     Outcome ReadSomething(...);
//     if (Outcome read = ReadSomething(...); !read) return read;   // pass it on
//     return MimeError::BadData;                                    // fail
//     return Outcome::Ok();                                         // succeed
//
// Routines that only answer yes or no return bool, named for the yes.
#pragma once

namespace mimex {

// Reasons of failure.  The numbers are part of what the document object and
// the tools show, and stay as they are.
enum class MimeError : int {
    None = 0,
    LineTooLong = 1,
    IoError = 2,
    BinaryData = 3,
    NoMemory = 4,
    BadHeader = 5,
    BadState = 6,
    Unterminated = 7,
    BadData = 8,
    CreateFailed = 9,
    WriteFailed = 10,
    // A position past what a node can hold (kMaxNodeOffset), or a kind
    // outside what it can hold.
    TooLarge = 11,
};

class [[nodiscard]] Outcome {
public:
    static constexpr Outcome Ok() { return Outcome(); }
    // A failure; MimeError::None is no reason and gives BadState, so that a
    // failure never reads as success.
    constexpr Outcome(MimeError reason)  // NOLINT: implicit, so that `return MimeError::X;` reads
        : reason_(reason == MimeError::None ? MimeError::BadState : reason) {}

    constexpr bool ok() const { return reason_ == MimeError::None; }
    constexpr explicit operator bool() const { return ok(); }
    // None on success.
    constexpr MimeError reason() const { return reason_; }

    friend constexpr bool operator==(Outcome, Outcome) = default;

private:
    constexpr Outcome() = default;
    MimeError reason_ = MimeError::None;
};

}  // namespace mimex
