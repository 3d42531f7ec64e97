// Where strip and replace write a rewritten mail: over the mail itself
// (--in-place), into a file (-o FILE) or to the standard output (-o -).
// The file is held from before the mail is processed (target_file.h).
#pragma once

#include "cli/plan.h"
#include "fs/target_file.h"

#include <string>

namespace mimex::tool {

class MailSession;

class RewriteTarget {
public:
    explicit RewriteTarget(const RewritePlan& plan) : plan_(plan) {}

    // Opens or looks at what --in-place or -o replaces, before the mail is
    // processed (processing: and looks at what was opened for a mailbox);
    // false when it failed (and said so).
    [[nodiscard]] bool Hold(MailSession& session, bool processing);
    bool held() const { return held_; }
    // Writes source to the target, naming it in target; false when it
    // failed (and said so).  A target not yet held (a refused input passed
    // on) is held first.
    [[nodiscard]] bool Write(MailSession& session, const std::string& source, std::string& target);

private:
    const RewritePlan& plan_;
    TargetFile file_;
    bool held_ = false;
};

}  // namespace mimex::tool
