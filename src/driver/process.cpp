// Process: recognition, the walk over the entries, the calls into the host
// and the handling of its replies.  The order of the host calls is the
// contract with hosts.
#include "driver/mime_engine.h"

#include "driver/host_work_files.h"
#include "driver/mime_document.h"
#include "items/child_item.h"
#include "parser/mail_extensions.h"
#include "parser/structure.h"
#include "platform/platform.h"

#include <cstring>
#include <utility>

namespace mimex {

namespace {

// The container's IItemInfo side: the conversion to the second base.
IItemInfo* InfoOf(IItemObject* container) { return container; }

// Host buffers are terminated here, whatever the host wrote into them.
void Terminate(char* buffer) { buffer[KOV_PATH_SIZE - 1] = '\0'; }

}  // namespace

KovStatus MimeEngine::Process(IChildProcessor* childProcessor, IItemObject* container,
                              IExtractionSink* sink, uint16_t* reply, char* rebuiltPath,
                              int32_t* recognised, int32_t* declined) {
    if (childProcessor == nullptr || container == nullptr || sink == nullptr || reply == nullptr ||
        rebuiltPath == nullptr || recognised == nullptr || declined == nullptr)
        return ERR_INVALID_ARG;
    *reply = 0;
    *recognised = 0;
    *declined = 0;
    rebuiltPath[0] = '\0';

    // Files that another program still held when they were to go are tried
    // again when the call ends, after the document (and its rebuild).
    struct RetryAtEnd {
        PendingRemovals& removals;
        ~RetryAtEnd() { removals.Retry(); }
    } retryAtEnd{removals_};
    // The host's work files that wait for the rebuild go back to it when
    // the document is done, before the retry above.
    HostWorkFiles hostFiles(removals_);
    if (KovWorkFileHost host; CurrentWorkFileHost(host)) hostFiles.Use(host);
    MimeDocument document(hostFiles);
    KovStatus status = RecognizeContainer(container, document, recognised);
    // A container that could not be read is neither taken nor declined: the
    // host must not count it as a file that is not mail.
    if (status < 0) return status;
    if (*recognised == 0) {
        *declined = 1;
        return S_OK;
    }
    static_cast<IItem*>(container)->SetTypeCode(KOV_TYPE_MAIL);

    int32_t proceed = 1;
    status = sink->OnObjectBegin(InfoOf(container), &proceed);
    if (status < 0 || proceed == 0) return status;

    PartNode* first = nullptr;
    const bool anyEntry = document.FirstEntry(&first) == S_OK;
    KovStatus walk = anyEntry ? WalkEntries(childProcessor, container, sink, document, hostFiles,
                                            first, reply, rebuiltPath)
                              : S_OK;
    KovStatus close = CloseDocument(&document);
    if (!anyEntry) {
        *declined = 1;
        return S_OK;
    }
    if (close < 0 && walk >= 0) return ERR_REBUILD_FAILED;
    return walk;
}

KovStatus MimeEngine::RecognizeContainer(IItemObject* container, MimeDocument& document,
                                         int32_t* recognised) {
    *recognised = 0;
    if (!MatchesExtensionFilter(InfoOf(container), kMailExtensions)) return S_OK;
    char path[KOV_PATH_SIZE] = {};
    static_cast<IItem*>(container)->GetPath(path);
    Terminate(path);
    switch (document.Open(path)) {
    case MimeDocument::OpenResult::Mail:
        *recognised = 1;
        return S_OK;
    case MimeDocument::OpenResult::NotMail:
    case MimeDocument::OpenResult::NoFile:
        return S_OK;  // declined
    case MimeDocument::OpenResult::Failed:
        break;
    }
    return ERR_OPEN_FAILED;
}

// From the first entry that holds a child on.
KovStatus MimeEngine::WalkEntries(IChildProcessor* childProcessor, IItemObject* container,
                                  IExtractionSink* sink, MimeDocument& document,
                                  HostWorkFiles& hostFiles, PartNode* entry, uint16_t* reply,
                                  char* rebuiltPath) {
    for (;;) {
        KovStatus status = sink->CheckAbort();
        if (status < 0) return status;

        char displayName[KOV_PATH_SIZE];
        status = document.GetDisplayName(entry, displayName, sizeof displayName);
        if (status < 0) return status;
        static_cast<IItem*>(container)->SetCharset(entry->record()->charset);

        int32_t proceed = 1;
        status = sink->OnChildFound(InfoOf(container), displayName, &proceed);
        if (status < 0) return status;
        if (proceed != 0) {
            bool goOn = false;
            status = ExtractChild(childProcessor, container, sink, document, hostFiles, entry,
                                  displayName, reply, rebuiltPath, goOn);
            if (status < 0) return status;
            if (!goOn || *reply == static_cast<uint16_t>(ReplyCode::Delete)) return S_OK;
        }
        PartNode* next = nullptr;
        if (document.NextEntry(entry, &next) < 0) return S_OK;
        entry = next;
    }
}

KovStatus MimeEngine::ExtractChild(IChildProcessor* childProcessor, IItemObject* container,
                                   IExtractionSink* sink, MimeDocument& document,
                                   HostWorkFiles& hostFiles, PartNode* entry,
                                   const char* displayName, uint16_t* reply, char* rebuiltPath,
                                   bool& goOn) {
    goOn = false;
    auto reportFailed = [&]() {
        int32_t goOnCell = 0;
        KovStatus status =
            sink->OnChildFailed(InfoOf(container), ERR_EXTRACT_FAILED, displayName, &goOnCell);
        goOn = goOnCell != 0;
        return status;
    };
    // The decoder writes through the descriptor of the exclusive creation:
    // a second open would be slower (on ext4, truncating an existing file
    // makes its close push the data to disk) and could meet another file.
    // A host's file is written through the handle it opened, and only the
    // host removes it.
    char workPath[KOV_PATH_SIZE];
    OutputFile workFile;
    KovWorkFile* hostFile = nullptr;
    if (hostFiles.active()) {
        if (hostFiles.Create(displayName, entry->record()->charset,
                             document.DecodedSizeBound(entry), workFile,
                             hostFile) != HostWorkFiles::Made::Yes)
            return reportFailed();
        std::memcpy(workPath, hostFile->path, sizeof workPath);
    } else {
        const char* extension = FindExtension(displayName);
        if (MakeWorkFile(extension, workPath, workFile) < 0 &&
            MakeWorkFile(".dat", workPath, workFile) < 0)
            return ERR_TEMP_FILE;
    }
    // Done with the work file: the host's goes back to it, the engine's goes.
    auto letGo = [&](bool written) {
        if (hostFile != nullptr)
            hostFiles.Release(hostFile, written);
        else
            removals_.Remove(workPath);
    };

    const bool extracted =
        document.ExtractEntry(entry, {workFile, hostFile != nullptr ? nullptr : workPath}) == S_OK;
    // The decoder has closed it; an entry without content to decode left it
    // open.  Either way the host gets a closed file.
    workFile.Close();
    if (!extracted) {
        letGo(false);
        return reportFailed();
    }
    if (hostFile != nullptr) hostFile->size = static_cast<int64_t>(workFile.BytesWritten());

    uint32_t valueC = 0;
    static_cast<IItem*>(container)->GetValueC(&valueC);
    ChildItem child;
    child.SetParent(InfoOf(container));
    child.SetName(displayName);
    child.SetPath(workPath);
    child.SetValueA(valueC);
    child.SetValueB(valueC);
    child.SetValueC(valueC);
    child.SetCharset(entry->record()->charset);

    uint16_t childReply = 0;
    char childPath[KOV_PATH_SIZE] = {};
    bool keep = false;
    KovStatus status =
        childProcessor->ProcessChild(static_cast<IItem*>(&child), sink, &childReply, childPath);
    // The host may have closed files that it still held before.
    removals_.Retry();
    if (status < 0) {
        letGo(true);
        return status;
    }
    Terminate(childPath);
    KovStatus result = ApplyReply(container, document, entry, workPath, childReply, childPath,
                                  reply, rebuiltPath, keep);
    if (result >= 0) goOn = true;
    // A file kept as the entry's new content goes when the rebuild is done
    // with it (HostWorkFiles::Remove for a host's file).
    if (!keep) letGo(true);
    return result;
}

KovStatus MimeEngine::ApplyReply(IItemObject* container, MimeDocument& document, PartNode* entry,
                                 const char* workPath, uint16_t childReply, const char* childPath,
                                 uint16_t* reply, char* rebuiltPath, bool& keep) {
    keep = false;
    IItem* item = container;
    uint32_t mayChange = 0;
    uint32_t valueA = 0;
    int32_t nested = 0;
    int32_t depth = 0;
    item->GetValueC(&mayChange);
    item->GetValueA(&valueA);
    item->GetNesting(&nested, &depth);

    auto markReplaced = [&](const char* path) {
        char* newName = nullptr;
        char* newType = nullptr;
        item->GetNewNameBuffer(&newName);
        item->GetNewTypeBuffer(&newType);
        return document.MarkReplaced(entry, path, newName, newType);
    };

    switch (childReply) {
    case ReplyCode::Unchanged:
        return S_OK;
    case ReplyCode::ChangedInPlace: {
        if (mayChange == 0) return ERR_UPDATE_REFUSED;
        KovStatus status = PrepareOutputPath(container, document, reply, rebuiltPath);
        if (status < 0) return status;
        if (markReplaced(workPath) < 0) return ERR_CHANGE_FAILED;
        keep = true;
        *reply = static_cast<uint16_t>(ReplyCode::ReplaceWithFile);
        return S_OK;
    }
    case ReplyCode::ReplaceWithFile: {
        if (mayChange == 0) return ERR_REPLACE_REFUSED;
        // A host may name the child's own file as the replacement: it is then
        // the entry's content and stays until the rebuild, like reply 1; on
        // failure it goes once, with the child's file.  The file is known by
        // what it is, not by how the host spelled its name (letter case, a
        // slash for a backslash, a trailing dot, a link), and the entry
        // records the work file's own name.
        const bool ownFile = platform::SameFile(childPath, workPath);
        KovStatus status = PrepareOutputPath(container, document, reply, rebuiltPath);
        if (status < 0) {
            if (!ownFile) removals_.Remove(childPath);
            return status;
        }
        if (markReplaced(ownFile ? workPath : childPath) < 0) {
            if (!ownFile) removals_.Remove(childPath);
            return ERR_CHANGE_FAILED;
        }
        keep = ownFile;
        *reply = static_cast<uint16_t>(ReplyCode::ReplaceWithFile);
        return S_OK;
    }
    case ReplyCode::Delete:
        if (mayChange != 0) {
            KovStatus status = PrepareOutputPath(container, document, reply, rebuiltPath);
            if (status < 0) return status;
            if (document.MarkDeleted(entry) < 0) return ERR_CHANGE_FAILED;
            *reply = static_cast<uint16_t>(ReplyCode::ReplaceWithFile);
            return S_OK;
        }
        if (valueA != 0 || nested != 0) {
            *reply = static_cast<uint16_t>(ReplyCode::Delete);
            return S_OK;
        }
        return ERR_DELETE_REFUSED;
    }
    return ERR_NOT_FOUND;
}

KovStatus MimeEngine::PrepareOutputPath(IItemObject* container, MimeDocument& document,
                                        uint16_t* reply, char* rebuiltPath) {
    if (*reply != 0) return S_OK;
    char name[KOV_PATH_SIZE] = {};
    static_cast<IItem*>(container)->GetName(name);
    Terminate(name);
    const char* extension = FindExtension(name);
    // Kept open, like a child's work file, for the rebuild at the close.
    OutputFile output;
    if (MakeWorkFile(extension, rebuiltPath, output) < 0) {
        rebuiltPath[0] = '\0';
        return ERR_TEMP_FILE;
    }
    document.SetOutputFile(std::move(output));
    return S_OK;
}

KovStatus MimeEngine::CloseDocument(MimeDocument* document) {
    if (document == nullptr) return ERR_NULL_DOCUMENT;
    return document->Close() < 0 ? ERR_REBUILD_FAILED : S_OK;
}

}  // namespace mimex
