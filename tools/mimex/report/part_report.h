// The report of one mail over its part tree: the JSON line of list and
// extract --json, and the text of list.
#pragma once

#include "fs/placement.h"
#include "report/part_tree.h"

#include "mimeengine.h"

#include <string>
#include <vector>

namespace mimex::tool {

// What the engine and the tool said about the file, for its JSON line.
struct MailFacts {
    std::string path;  // the name shown
    KovStatus status = S_OK;
    bool recognised = false;
    bool declined = false;
    std::string declineFields;  // ,"reason":... of a file the scanner does not take for mail
    std::string unreadable;     // why the file could not be read, when it could not
};

// The JSON line of the file: its status and its parts, with the path each
// was written to when written is given.
std::string MailJsonLine(const MailFacts& facts, const std::vector<PartRecord>& parts,
                         const std::vector<Placement>* written);

// list's text: "PATH: N parts" and a line for every part.
std::string PartListText(const std::string& path, const std::vector<PartRecord>& parts);

}  // namespace mimex::tool
