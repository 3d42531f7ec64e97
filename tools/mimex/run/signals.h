// SIGINT and SIGTERM: the first asks the run to stop between steps, the
// second ends the program at once, after removing the temporary files that
// were being written and the private work directory with everything in it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>

namespace mimex::tool {

// Sets interrupted on the first signal; SIGPIPE is ignored.
void InstallSignalHandlers(std::atomic<bool>& interrupted);

// A private work directory (a run may have two: on the disk and in
// memory), open at held and named name in the directory open at parent
// (both stay open while it is registered): a signal that ends the program
// empties it through held and removes the name only while it still leads
// there.  An empty name forgets the one open at held.
void RemoveOnSignal(int parent, const std::string& name, int held);

// A file that exists only while it is being written (the new mail beside a
// target), name in the directory open at directory: a signal that ends the
// program removes it.
class TemporaryFileGuard {
public:
    TemporaryFileGuard(int directory, const std::string& name);
    // A file under a name that others may change (a part being written in
    // the destination): removed only while the name leads to the file of
    // this device and inode.
    TemporaryFileGuard(int directory, const std::string& name, dev_t device, ino_t inode);
    ~TemporaryFileGuard();
    TemporaryFileGuard(const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator=(const TemporaryFileGuard&) = delete;

    struct Entry {
        int directory;
        std::string name;
        bool checked = false;
        dev_t device = 0;
        ino_t inode = 0;
    };

private:
    void TakeSlot();

    Entry entry_;
    int slot_;
};

}  // namespace mimex::tool
