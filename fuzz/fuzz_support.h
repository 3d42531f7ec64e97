// Helpers shared by the harnesses: a private directory per fuzzing process
// and small file utilities.  Harness code, so plain POSIX calls are fine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mimex::fuzz {

// A fresh directory under $TMPDIR (or /tmp) named for the harness and the
// process, created on first use and removed with its contents at exit.
const std::string& ScratchDirectory(const char* harness);

// A subdirectory of the scratch directory, created once.
std::string ScratchSubdirectory(const char* harness, const char* name);

// Writes data to path, replacing what was there; aborts on failure.
void WriteWholeFile(const std::string& path, const uint8_t* data, size_t size);

// Names of the entries of a directory ("." and ".." left out).
std::vector<std::string> ListDirectory(const std::string& path);

// Reports a broken invariant and aborts, so that libFuzzer keeps the input.
[[noreturn]] void Fail(const char* what, const std::string& detail = "");

}  // namespace mimex::fuzz
