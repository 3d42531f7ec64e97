// The inputs people have: a mail on the standard input, FIFOs and
// /dev/stdin, lists of files from find, and mbox mailboxes.
#include "json_value.h"
#include "support/temp_dir.h"
#include "tool_runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

namespace mimex::test {
namespace {

// Takes the "file" member of each JSON document on the standard output, one document a line, in
// the order printed. Comparing the result with a list thus checks the order of the mails as well
// as which were reported; a mail that failed without a document is simply absent.
std::vector<std::string> Files(const ToolRun& run) {
    std::vector<std::string> files;
    for (const Json& doc : ParseJsonLines(run.out)) files.push_back(doc["file"].text);
    return files;
}

// Looks only at the direct children of the document, in their order, and does not go down into a
// part's own children.
std::vector<std::string> Names(const Json& doc) {
    std::vector<std::string> names;
    for (const Json& child : doc["children"].items) names.push_back(child["name"].text);
    return names;
}

TEST(ToolInputs, StandardInputIsOneMailShownAsDash) {
    const std::string mail = ReadFile(ToolFixture("multipart.eml"));
    ToolRun list = RunToolWithInput({"list", "--json", "-"}, mail);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    Json doc = ParseJson(list.out);
    EXPECT_EQ(doc["file"].text, "-");
    EXPECT_EQ(Names(doc), (std::vector<std::string>{"report.pdf", "notes.txt"}));

    // The same directory takes the extracted parts and, further down, the rewritten mail, so
    // everything made from the piped mail goes away with it.
    TempDir out;
    ToolRun extract = RunToolWithInput({"extract", "-d", out.path(), "-"}, mail);
    ASSERT_EQ(extract.exitCode, 0) << extract.err;
    EXPECT_NE(extract.out.find("-: part 1 -> " + out.File("report.pdf")), std::string::npos)
        << extract.out;
    EXPECT_EQ(ReadFile(out.File("report.pdf")), ReadFile(ToolFixture("payload-report.pdf")));

    // The result is checked by listing it again: of the two parts only notes.txt may remain.
    ToolRun strip =
        RunToolWithInput({"strip", "--remove", "*.pdf", "-o", out.File("new.eml"), "-"}, mail);
    ASSERT_EQ(strip.exitCode, 0) << strip.err;
    EXPECT_EQ(Names(ParseJson(RunTool({"list", "--json", out.File("new.eml")}).out)),
              std::vector<std::string>{"notes.txt"});

    // A pipe cannot be rewritten in place, and is read only once.
    ToolRun inPlace = RunToolWithInput({"strip", "--remove", "*", "--in-place", "-"}, mail);
    // Status 2 marks a command line refused as a whole; a mail that fails while being processed
    // gives 1 instead, as with the FIFO in the next test.
    EXPECT_EQ(inPlace.exitCode, 2);
    EXPECT_NE(inPlace.err.find("--in-place cannot rewrite the standard input"), std::string::npos)
        << inPlace.err;
    ToolRun twice = RunToolWithInput({"list", "-", "-"}, mail);
    EXPECT_EQ(twice.exitCode, 2);
    EXPECT_NE(twice.err.find("read only once"), std::string::npos) << twice.err;
}

TEST(ToolInputs, FifosAndDevStdinAreCopiedFirstAndKeepTheirNames) {
    TempDir dir;
    const std::string mail = ReadFile(ToolFixture("uuencode.eml"));
    std::string fifo = dir.File("pipe.eml");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The mail is fed from a second thread because RunTool does not return before the tool has
    // ended, and the tool can only end once somebody has written to the FIFO.
    std::thread feeder = FeedFifo(fifo, mail);
    ToolRun list = RunTool({"list", "--json", fifo});
    // The join comes before the first ASSERT on the run: a failing ASSERT returns from the test,
    // and destroying a std::thread that is still joinable ends the whole program.
    feeder.join();
    ASSERT_EQ(list.exitCode, 0) << list.err;
    Json doc = ParseJson(list.out);
    EXPECT_EQ(doc["file"].text, fifo);
    EXPECT_EQ(Names(doc), (std::vector<std::string>{"hello.txt", "data.bin"}));

    ToolRun devStdin = RunToolWithInput({"list", "--json", "/dev/stdin"}, mail);
    ASSERT_EQ(devStdin.exitCode, 0) << devStdin.err;
    EXPECT_EQ(ParseJson(devStdin.out)["file"].text, "/dev/stdin");

    // --in-place rewrites only regular files; the FIFO is not even opened.
    ToolRun inPlace = RunTool({"strip", "--remove", "*", "--in-place", fifo});
    // No feeder is running at this point, so a tool that opened the FIFO for reading would wait
    // for a writer and the test would hang rather than get here.
    EXPECT_EQ(inPlace.exitCode, 1);
    EXPECT_NE(inPlace.err.find(fifo + ": not a regular file"), std::string::npos) << inPlace.err;

    // Nothing of the copies is left in the work directory's parent.
    TempDir work;
    // Assigning to the thread is allowed only because it was joined above; moving into a joinable
    // std::thread terminates the program. The run below is checked with EXPECT, not ASSERT, so
    // that the join after it is always reached.
    feeder = FeedFifo(fifo, mail);
    EXPECT_EQ(RunTool({"list", "--work-dir", work.path(), fifo}).exitCode, 0);
    feeder.join();
    EXPECT_TRUE(work.List().empty());
}

TEST(ToolInputs, FilesFromReadsOnePathALineOrNulSeparatedNames) {
    TempDir dir;
    std::string a = CopyFixture("single.eml", dir.path(), "a b.eml");
    // This name cannot stand in a list of lines, since its line break would cut it in two. It is
    // therefore given as an argument in the first run and appears in a list only when the names
    // are separated by NUL.
    std::string b = CopyFixture("multipart.eml", dir.path(), "line\nbreak.eml");
    std::string c = CopyFixture("uuencode.eml", dir.path(), "c.eml");

    // Lines: empty ones are skipped; the arguments come first.
    std::string list = dir.Write("list.txt", a + "\n\n" + c + "\n");
    ToolRun lines = RunTool({"list", "--json", "--files-from", list, b});
    ASSERT_EQ(lines.exitCode, 0) << lines.err;
    // The list holds a, an empty line and c, while b is an argument: b comes first although it
    // stands after --files-from, and the empty line yields no entry and no error.
    EXPECT_EQ(Files(lines), (std::vector<std::string>{b, a, c}));

    // NUL-separated names from the standard input, as find -print0 makes
    // them: a name with a line break in it stays whole.
    std::string nul = a + std::string(1, '\0') + b + std::string(1, '\0') + c;
    // The list ends without a NUL after c, and c must still be taken. The separators are built as
    // one-character strings because a "\0" literal would be appended as an empty string.
    ToolRun nuls = RunToolWithInput({"list", "--json", "--files-from", "-", "-0"}, nul);
    ASSERT_EQ(nuls.exitCode, 0) << nuls.err;
    EXPECT_EQ(Files(nuls), (std::vector<std::string>{a, b, c}));

    // A list that names a missing file: that file is reported, the others
    // are processed.
    std::string partial = dir.Write("partial.txt", dir.File("missing.eml") + "\n" + c + "\n");
    ToolRun missing = RunTool({"list", "--files-from", partial});
    // One missing mail sets the status of the run to 1 but does not stop it; c, which comes after
    // it in the list, is still shown.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("missing.eml: cannot read it"), std::string::npos) << missing.err;
    EXPECT_NE(missing.out.find(c + ": 2 parts"), std::string::npos) << missing.out;

    // The loop below prints args[1] when a check fails, so a case needs at least two arguments.
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // A list that cannot be read is a usage error with status 2, unlike a mail named in a readable
    // list, which gave status 1 above.
    const Case usage[] = {
        {{"list", "--files-from", dir.File("none.txt")}, "none.txt: cannot read it"},
        {{"list", "-0", a}, "requires --files-from"},
        {{"list", "--files-from"}, "needs a value"},
        {{"strip", "--remove", "*", "-o", dir.File("x"), "--files-from", list},
         "-o takes exactly one mail file"},
    };
    for (const Case& u : usage) {
        ToolRun run = RunTool(u.args);
        EXPECT_EQ(run.exitCode, 2) << u.args[1] << "\n" << run.err;
        EXPECT_NE(run.err.find(u.message), std::string::npos) << run.err;
    }
}

TEST(ToolInputs, OptionsMayComeAnywhereAndDashDashEndsThem) {
    TempDir dir;
    // Without the "--" this name would look like the option -j with the value ".eml".
    CopyFixture("multipart.eml", dir.path(), "-j.eml");
    CopyFixture("single.eml", dir.path(), "a.eml");
    // Options stand after a mail here, and -j has its value attached. The names are relative to
    // the directory passed as the second argument, and must be reported just as they were typed.
    ToolRun run = RunTool({"list", "a.eml", "--json", "-j1", "--", "-j.eml"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Files(run), (std::vector<std::string>{"a.eml", "-j.eml"}));
}

TEST(ToolInputs, MailsAndValuesNamedLikeCommandsStayWhatTheyAre) {
    TempDir dir;
    CopyFixture("multipart.eml", dir.path(), "extract");
    CopyFixture("single.eml", dir.path(), "list");
    // Only the first word is the command; the second "list" and "extract" are the two files copied
    // above.
    ToolRun run = RunTool({"list", "--json", "list", "extract"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Files(run), (std::vector<std::string>{"list", "extract"}));

    // Here "structure" is the value of --remove and "extract" the mail. No part of that mail is
    // named "structure", hence the message that there is nothing to remove.
    ToolRun strip = RunTool({"strip", "--remove", "structure", "--dry-run", "extract"}, dir.path());
    ASSERT_EQ(strip.exitCode, 0) << strip.err;
    EXPECT_EQ(strip.out, "extract: nothing to remove; nothing written (--dry-run)\n");
}

TEST(ToolInputs, AnMboxIsSplitIntoItsMessages) {
    std::string mbox = ToolFixture("inbox.mbox");
    ToolRun list = RunTool({"list", "--json", mbox});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::vector<Json> docs = ParseJsonLines(list.out);
    // An ASSERT, since docs[2] is read below and a shorter result would be indexed past its end.
    ASSERT_EQ(docs.size(), 3u) << list.out;
    EXPECT_EQ(docs[0]["file"].text, mbox + ":1");
    EXPECT_EQ(docs[2]["file"].text, mbox + ":3");
    EXPECT_EQ(Names(docs[0]), std::vector<std::string>{"data.bin"});
    EXPECT_EQ(Names(docs[1]), std::vector<std::string>{"quoted.txt"});
    EXPECT_EQ(Names(docs[2]), (std::vector<std::string>{"report.pdf", "notes.txt"}));

    // The parts come out exactly, the quoted "From " lines unquoted.
    TempDir out;
    ToolRun extract = RunTool({"extract", "-d", out.path(), mbox});
    ASSERT_EQ(extract.exitCode, 0) << extract.err;
    EXPECT_NE(extract.out.find(mbox + ":2: part 1 -> " + out.File("quoted.txt")), std::string::npos)
        << extract.out;
    EXPECT_EQ(ReadFile(out.File("quoted.txt")), ReadFile(ToolFixture("payload-quoted.txt")));
    EXPECT_EQ(ReadFile(out.File("data.bin")), ReadFile(ToolFixture("payload-data.bin")));
    EXPECT_EQ(ReadFile(out.File("report.pdf")), ReadFile(ToolFixture("payload-report.pdf")));

    // From the standard input too.
    ToolRun piped = RunToolWithInput({"list", "--json", "-"}, ReadFile(mbox));
    // Messages of a piped mailbox are numbered from 1 after the dash, as those of a file are after
    // its path.
    EXPECT_EQ(Files(piped), (std::vector<std::string>{"-:1", "-:2", "-:3"}));

    // --no-mbox takes the file for one mail, as the engine sees it.
    ToolRun whole = RunTool({"list", "--json", "--no-mbox", mbox});
    // A single entry without a ":1" shows that no splitting took place. The exit status is not
    // looked at.
    EXPECT_EQ(Files(whole), std::vector<std::string>{mbox});
}

TEST(ToolInputs, ALongListKeepsItsOrderWhateverTheThreads) {
    // Long enough for the files to be looked at on several threads, with
    // every kind of input among them.
    TempDir dir;
    // args and expected grow together but not one for one: args has an entry for each input,
    // expected one for each mail that should be listed. The 600 inputs are 596 plain mails, a
    // missing file, two mailboxes of three messages and a folder of two mails, so expected ends
    // with 596 + 3 + 3 + 2 = 604 entries.
    std::vector<std::string> args;
    std::vector<std::string> expected;
    std::string mailbox = CopyFixture("inbox.mbox", dir.path(), "box.mbox");
    std::string folder = dir.File("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    std::string inFolder[] = {CopyFixture("uuencode.eml", folder, "a.eml"),
                              CopyFixture("single.eml", folder, "b.eml")};
    for (int i = 0; i < 600; ++i) {
        if (i == 100) {
            // Nothing is added to expected: a missing file shows up only on the standard error and
            // in the status.
            args.push_back(dir.File("missing.eml"));
        } else if (i == 250) {
            args.push_back("-");
            for (int n = 1; n <= 3; ++n) expected.push_back("-:" + std::to_string(n));
        } else if (i == 400) {
            args.push_back(mailbox);
            for (int n = 1; n <= 3; ++n) expected.push_back(mailbox + ":" + std::to_string(n));
        } else if (i == 599) {
            args.push_back(folder);
            expected.insert(expected.end(), std::begin(inFolder), std::end(inFolder));
        } else {
            // Each plain mail gets a file of its own, so a swap of two results shows in the paths.
            // Every third one is the mail with a single part, which varies the work between
            // neighbours.
            char name[32];
            std::snprintf(name, sizeof name, "m%03d.eml", i);
            args.push_back(CopyFixture(i % 3 ? "multipart.eml" : "single.eml", dir.path(), name));
            expected.push_back(args.back());
        }
    }
    const std::string piped = ReadFile(ToolFixture("inbox.mbox"));
    std::vector<ToolRun> runs;
    for (const char* jobs : {"1", "8"}) {
        std::vector<std::string> command = {"list", "--json", "-j", jobs};
        command.insert(command.end(), args.begin(), args.end());
        // Each run gets the whole mailbox anew on its standard input, for the "-" at place 250.
        runs.push_back(RunToolWithInput(command, piped));
    }
    EXPECT_EQ(runs[0].exitCode, 1);
    EXPECT_EQ(Files(runs[0]), expected);
    EXPECT_NE(runs[0].err.find("missing.eml: cannot read it"), std::string::npos) << runs[0].err;
    // The run with one thread is checked against the expected list, then the run with eight
    // against the first, byte for byte. The standard error is included, so messages about failures
    // must not depend on which thread finishes first either.
    EXPECT_EQ(runs[1].exitCode, runs[0].exitCode);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
}

TEST(ToolInputs, AListLongerThanOneLotIsReadOnAndKeepsItsOrderAndNames) {
    // The names of a list are taken a few thousand at a time: a run past
    // that count goes on where the last lot stopped, in order, and the
    // names given to the parts count on across the lots.
    TempDir dir;
    std::string one = CopyFixture("single.eml", dir.path(), "one.eml");
    std::string two = CopyFixture("multipart.eml", dir.path(), "two.eml");
    const int count = 4500;
    std::string list;
    std::vector<std::string> expected;
    for (int i = 0; i < count; ++i) {
        // Even places name the mail with one part, odd ones the mail with two. The name added
        // after the loop is at place 4500, which is even, so the pattern holds to the end.
        expected.push_back(i % 2 ? two : one);
        list += expected.back() + '\n';
    }
    expected.push_back(one);
    list += one;  // the last name without its line end
    std::string listFile = dir.Write("list.txt", list);
    ToolRun listed = RunTool({"list", "--json", "-j", "4", "--files-from", listFile});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(Files(listed), expected);

    std::vector<ToolRun> runs;
    for (const char* jobs : {"1", "8"}) {
        // Each run extracts into its own directory. In a shared one the second run would find the
        // names taken and give its parts other ones, and the outputs could not be compared.
        std::string out = dir.File(std::string("out-") + jobs);
        runs.push_back(RunTool({"extract", "-q", "--json", "-j", jobs, "-d", out, "--files-from",
                                listFile}));
        ASSERT_EQ(runs.back().exitCode, 0) << runs.back().err;
    }
    std::vector<Json> docs = ParseJsonLines(runs[0].out);
    ASSERT_EQ(docs.size(), expected.size());
    // Every part has a name of its own, however many lots the run took.
    std::set<std::string> paths;
    size_t parts = 0;
    for (const Json& doc : docs)
        for (const Json& child : doc["children"].items) {
            ++parts;
            paths.insert(child["path"].text);
        }
    // A path given to two parts would be counted once in the set but twice in parts. With 2251
    // mails of one part and 2250 of two, both sides come to 6751.
    EXPECT_EQ(paths.size(), parts);
    EXPECT_EQ(ParseJsonLines(runs[1].out).size(), docs.size());
    // The same names in the same order with eight threads (the directory
    // differs).
    std::string eight = runs[1].out;
    // The two directory names have the same length, so replacing one by the other moves nothing
    // after it, and stepping on by 5 lands just behind the replaced text.
    for (size_t at = 0; (at = eight.find("out-8", at)) != std::string::npos; at += 5)
        eight.replace(at, 5, "out-1");
    EXPECT_EQ(eight, runs[0].out);
}

TEST(ToolInputs, ALastLotOfOneMailIsTakenByTheWorkersOfTheLotsBefore) {
    // The workers started for a full lot take the lots after it, a last
    // lot of a single mail too; their directories go with the run.
    TempDir dir;
    std::string one = CopyFixture("single.eml", dir.path(), "one.eml");
    std::string list;
    for (int i = 0; i < 4097; ++i) list += one + '\n';
    std::string listFile = dir.Write("list.txt", list);
    std::vector<ToolRun> runs;
    for (const char* jobs : {"1", "8"}) {
        std::string out = dir.File(std::string("out-") + jobs);
        runs.push_back(
            RunTool({"extract", "-q", "--json", "-j", jobs, "-d", out, "--files-from", listFile}));
        ASSERT_EQ(runs.back().exitCode, 0) << runs.back().err;
        EXPECT_EQ(ParseJsonLines(runs.back().out).size(), 4097u);
        size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(out)) {
            // The work directory of an extraction is made in -d under a name that starts with a
            // dot, so an entry like that would be one left behind by a worker.
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
            ++entries;
        }
        // Each mail has one part, so there must be exactly one entry for each line of the list; a
        // lost part or a leftover would change the count.
        EXPECT_EQ(entries, 4097u) << jobs;
    }
    std::string eight = runs[1].out;
    for (size_t at = 0; (at = eight.find("out-8", at)) != std::string::npos; at += 5)
        eight.replace(at, 5, "out-1");
    EXPECT_EQ(eight, runs[0].out);
}

TEST(ToolInputs, MboxForcedOrOffDecidesOverTheFirstLine) {
    TempDir dir;
    // A mail, then a separator: without --mbox this is one (odd) mail.
    std::string joined = dir.Write("joined.eml", ReadFile(ToolFixture("single.eml")) +
                                                     "\nFrom someone Tue Dec 22 2026\n" +
                                                     ReadFile(ToolFixture("multipart.eml")));
    ToolRun detect = RunTool({"list", "--json", joined});
    EXPECT_EQ(Files(detect), std::vector<std::string>{joined});
    // The file starts with a header rather than a "From " line, so only the option makes the tool
    // look for separators. The text before the first separator then counts as a message of its
    // own, which is why two documents are expected from one separator.
    ToolRun forced = RunTool({"list", "--json", "--mbox", joined});
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    std::vector<Json> docs = ParseJsonLines(forced.out);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_EQ(Names(docs[0]), std::vector<std::string>{"data.bin"});
    EXPECT_EQ(Names(docs[1]), (std::vector<std::string>{"report.pdf", "notes.txt"}));

    // An empty file has no messages, and is reported like any other file.
    std::string empty = dir.Write("empty", "");
    ToolRun nothing = RunTool({"list", "--mbox", empty});
    EXPECT_EQ(nothing.exitCode, 1);
    EXPECT_NE(nothing.err.find(empty + ": not a mail file"), std::string::npos) << nothing.err;

    ToolRun both = RunTool({"list", "--mbox", "--no-mbox", joined});
    EXPECT_EQ(both.exitCode, 2);
    EXPECT_NE(both.err.find("--mbox excludes --no-mbox"), std::string::npos) << both.err;
}

TEST(ToolInputs, StripAndReplaceRefuseAnMboxAndWriteNothing) {
    TempDir dir;
    std::string mbox = CopyFixture("inbox.mbox", dir.path());
    const std::string before = ReadFile(mbox);
    // One command for each place a result could go: the mailbox itself, a new file and the
    // standard output. The checks below cover all three.
    const std::vector<std::vector<std::string>> commands = {
        {"strip", "--remove", "*.pdf", "--in-place", mbox},
        {"strip", "--remove", "*.pdf", "-o", dir.File("out.eml"), mbox},
        {"replace", "--name", "*.pdf", "--with", ToolFixture("payload-notes.txt"), "-o", "-", mbox},
    };
    for (const auto& args : commands) {
        ToolRun run = RunTool(args);
        EXPECT_EQ(run.exitCode, 1) << args[0];
        // The message names the command that refused, so args[0] has to be strip or replace here.
        EXPECT_NE(run.err.find(mbox + ": an mbox mailbox: " + args[0] +
                               " does not rewrite mailboxes, nothing was written"),
                  std::string::npos)
            << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_EQ(ReadFile(mbox), before);
    // The mailbox must be the only entry, which rules out an out.eml as well as a temporary file
    // left beside it.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"inbox.mbox"});

    // Taken for one mail, it is rewritten like any other.
    ToolRun whole =
        RunTool({"strip", "--no-mbox", "--remove", "*.zip", "-o", dir.File("out.eml"), mbox});
    // Only the absence of the refusal is checked, not the status or what was written.
    EXPECT_EQ(whole.err.find("an mbox mailbox"), std::string::npos) << whole.err;
}

}  // namespace
}  // namespace mimex::test
