#pragma once

namespace mimex::platform {

// Index: a byte of the source page; value: the byte of the same character in
// the target page, or '?'.
extern const unsigned char kOemToAnsi[256];
extern const unsigned char kAnsiToOem[256];

}  // namespace mimex::platform
