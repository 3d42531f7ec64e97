// Parameter values in the extended form of RFC 2231, by which mail clients
// name attachments whose names are not plain ASCII or do not fit a line:
// "name*=charset'language'percent-encoded", or the continuations "name*0",
// "name*0*", "name*1*", ... joined in numeric order.
#pragma once

namespace mimex {

// The longest charset name kept; longer ones match no table entry anyway.
inline constexpr int kExtendedCharsetMax = 63;

// Looks for the extended form of the parameter name (letter case ignored)
// in field, by the grammar of FindParameter.  The first extended form in
// the field decides: "name*" alone, or the continuations from "name*0" on,
// joined up to the first missing number (the first of each number counts).
// A segment "name*N*" (and "name*") is percent-decoded, a segment "name*N"
// taken as it stands, quoted or not; the first encoded segment begins with
// the charset and language, which are split off (charset gets the charset
// name, at most kExtendedCharsetMax characters; empty when there is none).
// NUL bytes, which no name can carry, are dropped.
//
// bytes receives the value, terminated, at most capacity - 1 bytes (a value
// is never longer than the field).  True when a form was found that gives a
// value of at least one byte; false otherwise (bytes and charset then empty).
[[nodiscard]] bool FindExtendedParameter(const char* field, const char* name, char* bytes,
                                         int capacity, char (&charset)[kExtendedCharsetMax + 1],
                                         bool keepLineEnds);

// What kind of parameter name is: kNotExtended for none of the extended forms
// of base (letter case ignored); 0 "base*"; N + 1 for the continuation
// "base*N" or "base*N*" (encoded says which).  Numbers above kMaxContinuation
// count as none.
inline constexpr int kMaxContinuation = 999;
inline constexpr int kNotExtended = -1;
[[nodiscard]] int ExtendedForm(const char* name, const char* base, bool& encoded);

}  // namespace mimex
