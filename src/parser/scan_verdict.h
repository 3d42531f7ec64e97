// What a scan that stopped says about the file it read.
#pragma once

#include "parser/outcome.h"

namespace mimex {

// A scan stopped by the system (a read error, memory running out) or by a
// file too large for the node list says nothing about the file's content:
// it may well be mail.  Every other reason is the file's.
[[nodiscard]] constexpr bool StopSaysNothingAboutFile(MimeError reason) {
    return reason == MimeError::IoError || reason == MimeError::NoMemory ||
           reason == MimeError::TooLarge;
}

}  // namespace mimex
