// The rebuild writer: a new copy of a container in which removed entries
// leave only their structural lines, replaced entries carry re-encoded
// content with matching header lines, and everything else is copied byte for
// byte from the container.
#pragma once

#include "mimeengine.h"
#include "parser/structure.h"
#include "platform/file_stream.h"
#include "platform/platform.h"
#include "rebuild/open_boundaries.h"

#include <cstdint>

namespace mimex {

// Writes the rebuilt container to outputPath (created or truncated, never
// through a symbolic link; closed before returning) and removes every
// replacement file named in a replaced entry, whatever happens, through
// remover (which may keep one still in use for later).  Every entry is
// attempted even after a failure.  S_OK or ERR_REBUILD_FAILED.
[[nodiscard]] KovStatus RebuildContainer(MimeStructure& structure, FileStream& container,
                                         const char* outputPath,
                                         platform::FileRemover& remover = platform::PlainRemover());
// The same into output, a new empty file already open (the output work file
// that the driver created); closed before returning.  An output that is not
// open fails like a path that cannot be opened.
[[nodiscard]] KovStatus RebuildContainer(MimeStructure& structure, FileStream& container,
                                         OutputFile& output,
                                         platform::FileRemover& remover = platform::PlainRemover());

// Writes one entry: its nodes' ranges from the container when replaced is 0;
// otherwise the replacement content with header lines to match: uuencoded
// for a uuencoded entry (on a begin line with the new name, or else the
// entry's name), base64 for an entry with a transfer encoding, and for one
// without unless the content can stand in the part as it is.  The header
// keeps its fields, with the new name and type written into their
// parameters (a multipart or message type is not written).  boundaries
// follows the multiparts open at the entry (the entries of one rebuild,
// in order); without it, content of a part without a transfer encoding
// goes base64.  0, or 1 with reason; what was written before a failure
// stays in the output.
int WriteEntry(FileStream& container, OutputFile& output, FileStream* replacement, PartNode* entry,
               int replaced, TransferEncoding encoding, const char* name, const char* newName,
               const char* newType, MimeError& reason, OpenBoundaries* boundaries = nullptr);

// Copies the bytes [start, end) of source to output.  When newName or newType
// is non-empty, the first 1000 bytes go through the header rewrite.  0, or 1
// with BadData (end before start), IoError (seek or short read) or
// WriteFailed.
int CopyRange(FileStream& source, OutputFile& output, uint64_t start, uint64_t end,
              const char* newName, const char* newType, MimeError& reason);

// The stream's size in bytes, its position unchanged; -1 on failure.
int64_t GetStreamSize(FileStream& stream);

}  // namespace mimex
