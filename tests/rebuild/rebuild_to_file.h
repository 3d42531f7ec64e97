// The rebuild into a new file at a path, as the driver hands it one: created
// (never through a symbolic link) and open.  An empty path, or one that
// cannot be created, gives an output that is not open, which the rebuild
// refuses after removing the replacement files.
#pragma once

#include "rebuild/rebuild_writer.h"

#include <string>

namespace mimex::test {

inline Outcome RebuildToFile(MimeStructure& structure, FileStream& container,
                             const std::string& path) {
    OutputFile output;
    if (!path.empty()) static_cast<void>(output.Create(path.c_str()));
    return RebuildContainer(structure, container, output);
}

}  // namespace mimex::test
