// The rebuild writer: a new copy of a container in which removed entries
// leave only their structural lines, replaced entries carry re-encoded
// content with matching header lines, and everything else is copied byte for
// byte from the container.
#pragma once

#include "parser/outcome.h"
#include "parser/structure.h"
#include "platform/file_stream.h"
#include "platform/platform.h"
#include "rebuild/open_boundaries.h"

#include <cstdint>
#include <optional>

namespace mimex {

// Writes the rebuilt container into output, a new empty file already open
// (the output work file that the driver created; closed before returning),
// and removes every replacement file named in a replaced entry, whatever
// happens, through remover (which may keep one still in use for later).
// Every entry is attempted even after a failure, and the first failure is
// the result.  An output that is not open fails with CreateFailed, after the
// walk has removed the replacement files.
[[nodiscard]] Outcome RebuildContainer(MimeStructure& structure, FileStream& container,
                                       OutputFile& output,
                                       platform::FileRemover& remover = platform::PlainRemover());

// Writes one entry: its nodes' ranges from the container when it is not
// replaced; otherwise the replacement content with header lines to match:
// uuencoded for a uuencoded entry (on a begin line with the new name, or
// else the entry's name), base64 for an entry with a transfer encoding, and
// for one without unless the content can stand in the part as it is.  The
// header keeps its fields, with the new name and type written into their
// parameters (a multipart or message type is not written).  boundaries
// follows the multiparts open at the entry (the entries of one rebuild, in
// order); without it, content of a part without a transfer encoding goes
// base64.  What was written before a failure stays in the output.
[[nodiscard]] Outcome WriteEntry(FileStream& container, OutputFile& output,
                                 FileStream* replacement, PartNode* entry, bool replaced,
                                 TransferEncoding encoding, const char* name, const char* newName,
                                 const char* newType, OpenBoundaries* boundaries = nullptr);

// Copies the bytes [start, end) of source to output.  When newName or newType
// is non-empty, the first 1000 bytes go through the header rewrite.  Fails
// with BadData (end before start), IoError (seek or short read), or what the
// write or the rewrite gave.
[[nodiscard]] Outcome CopyRange(FileStream& source, OutputFile& output, uint64_t start,
                                uint64_t end, const char* newName, const char* newType);

// The stream's size in bytes, its position unchanged; nothing when it
// cannot be told.
[[nodiscard]] std::optional<uint64_t> GetStreamSize(FileStream& stream);

}  // namespace mimex
