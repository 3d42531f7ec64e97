/*
 * Turns the argument vector into an Options value and a verdict: run, stop with success, or usage
 * error. A command word comes first and selects a row of one table, which supplies its name, its
 * enum value and its help text. The rest is walked once from left to right, mails and options
 * mixed, with each option checked against the command as it is met. Rules that need several
 * options together wait until the walk is over. Error messages go to stderr and requested help to
 * stdout.
 */
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#ifndef MIMEX_VERSION
// Used when the build defines no version of its own; PrintVersion passes it to a %s, so it has to
// be a string literal.
#define MIMEX_VERSION "0"
#endif

namespace mimex::tool {

namespace {

// Written with fputs, like the other help texts, so a '%' in it is printed as it stands and is not
// doubled.
const char kMainHelp[] =
    "usage: mimex COMMAND [OPTIONS] MAIL...\n"
    "\n"
    "Takes Internet mail files apart with the mimex engine.\n"
    "\n"
    "commands:\n"
    "  list       show the parts of each mail\n"
    "  extract    write the parts of each mail into a directory\n"
    "  strip      remove parts by name and write the rebuilt mail\n"
    "  replace    replace parts by a file and write the rebuilt mail\n"
    "  structure  show how the scanner sees a file\n"
    "\n"
    "A MAIL may be a directory: its files are processed (a Maildir's cur/ and\n"
    "new/); with -r every file below it.  'mimex COMMAND --help' describes a\n"
    "command.\n"
    "\n"
    "exit status (the worst over all files):\n"
    "  0  every file done\n"
    "  1  a file declined (not a mail file, missing, not readable), a part\n"
    "     that could not be decoded, or an interrupted run\n"
    "  2  usage error\n"
    "  3  an I/O or resource failure: disk full, a destination or the\n"
    "     standard output not writable, too many open files, out of memory,\n"
    "     a read error, the engine failed\n";

// Printed straight after a command's help or the main help, hence the blank line it starts with.
// The options described here are the ones Option accepts without looking at the command.
const char kCommonHelp[] =
    "\n"
    "common options:\n"
    "  --engine PATH    the engine library to load (default: the one beside\n"
    "                   mimex, then the installed one)\n"
    "  --work-dir DIR   make the private work directory in DIR (default $TMPDIR)\n"
    "  --filter         only scan files named *.mme, *.mime, *.uue, *.mim\n"
    "  -j N             process N files at a time (default: one per core)\n"
    "  -q               print nothing but errors\n"
    "  --version        print the version\n"
    "  -h, --help       print this help\n";

const char kListHelp[] =
    "usage: mimex list [--json] [-r] MAIL...\n"
    "\n"
    "Lists the parts of each mail: index, size in bytes, charset of the name,\n"
    "name.\n"
    "\n"
    "  --json   one JSON document per mail, one per line\n"
    "  -r       list the parts of attached mails too, to any depth\n";

const char kExtractHelp[] =
    "usage: mimex extract [-d DIR] [-r] [--force] MAIL...\n"
    "\n"
    "Writes each part into DIR under its name, made safe (no directories, no\n"
    "'..', no control characters, no leading dot or dash) and unique (a second\n"
    "a.pdf becomes a-1.pdf).  Existing files are never overwritten.\n"
    "\n"
    "  -d DIR    the directory to write into (default: the current directory)\n"
    "  -r        extract the parts of attached mails too\n"
    "  --force   overwrite existing files\n";

// The --keep rule described here is why Check accepts strip with --keep alone and refuses it when
// both pattern lists are empty.
const char kStripHelp[] =
    "usage: mimex strip [--remove GLOB]... [--keep GLOB]... [-r] (-o OUT | --in-place) MAIL...\n"
    "\n"
    "Removes the parts whose name matches a --remove pattern and no --keep\n"
    "pattern (with only --keep: every part that matches none), and writes the\n"
    "rebuilt mail.  Patterns are shell globs, matched without regard to case.\n"
    "\n"
    "  --remove GLOB   remove matching parts\n"
    "  --keep GLOB     never remove matching parts\n"
    "  -r              strip attached mails too\n"
    "  -o OUT          write the result to OUT ('-': standard output); one MAIL\n"
    "  --in-place      replace each MAIL by its result, once it is complete\n";

const char kReplaceHelp[] =
    "usage: mimex replace --name GLOB --with FILE [--new-name N] [--new-type T] [-r]\n"
    "                     (-o OUT | --in-place) MAIL...\n"
    "\n"
    "Replaces the content of every part whose name matches GLOB by FILE and\n"
    "writes the rebuilt mail.  The part keeps its name and type unless\n"
    "--new-name or --new-type give new ones.\n"
    "\n"
    "  --name GLOB     the parts to replace (may be given more than once)\n"
    "  --with FILE     the new content\n"
    "  --new-name N    the name the replaced parts get\n"
    "  --new-type T    the content type (type/subtype) the replaced parts get\n"
    "  -r              replace in attached mails too\n"
    "  -o OUT          write the result to OUT ('-': standard output); one MAIL\n"
    "  --in-place      replace each MAIL by its result, once it is complete\n";

// The one command without -r and with a single MAIL: Option refuses the former, Check counts the
// latter.
const char kStructureHelp[] =
    "usage: mimex structure [--json] MAIL\n"
    "\n"
    "Shows the scanner's node list: offset, kind, entry mark (E), transfer\n"
    "encoding, message/rfc822 mark (R) and raw name of every node.  When the\n"
    "file is not a mail file, says why (exit status 1).\n"
    "\n"
    "  --json   the nodes as a JSON array\n";

// Ties the word typed by the user to the enum value and the help text. Both pointers refer to
// static text, so CommandName can hand out name without a copy.
struct CommandInfo {
    const char* name;
    Command command;
    const char* help;
};

// Searched by name in FindCommand and by value in CommandName. A new command needs a row here to
// be recognised, and its own conditions in Option and Check where its options differ.
const CommandInfo kCommands[] = {
    {"list", Command::List, kListHelp},
    {"extract", Command::Extract, kExtractHelp},
    {"strip", Command::Strip, kStripHelp},
    {"replace", Command::Replace, kReplaceHelp},
    {"structure", Command::Structure, kStructureHelp},
};

// The whole word must match, case included: "List" or "ext" finds nothing. Null means unknown, and
// the callers test for it.
const CommandInfo* FindCommand(std::string_view name) {
    for (const CommandInfo& info : kCommands)
        if (name == info.name) return &info;
    return nullptr;
}

// Returns false every time, so that Value and Check can report and fail in one statement. A null
// command points the user to the general help, for the case where no command has been recognised
// yet.
bool UsageError(const std::string& message, const char* command) {
    std::fprintf(stderr, "mimex: %s\n", message.c_str());
    if (command)
        std::fprintf(stderr, "Try 'mimex %s --help'.\n", command);
    else
        std::fprintf(stderr, "Try 'mimex --help'.\n");
    return false;
}

// A content type as a header can carry it: token "/" token.
bool IsContentType(const std::string& type) {
    // The '/' is in this set on purpose: the loop steps over the first slash, so a second one, as
    // in "a/b/c", is refused.
    static const char kTokenSeparators[] = "()<>@,;:\\\"/[]?= ";
    size_t slash = type.find('/');
    // Both sides of the slash must hold something: "text", "/plain" and "text/" all fail here.
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) return false;
    for (size_t i = 0; i < type.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up compare as large values and are refused by the 0x7F
        // limit where char is signed.
        unsigned char c = static_cast<unsigned char>(type[i]);
        if (i == slash) continue;
        // The range test comes first, which also keeps a NUL byte away from strchr, where it would
        // match the end of the string.
        if (c <= 0x20 || c >= 0x7F || std::strchr(kTokenSeparators, c)) return false;
    }
    return true;
}

// Bytes from 0x80 up pass, so a UTF-8 name is accepted. The loop variable is unsigned because a
// signed char would make those bytes negative and count them as control bytes.
bool HasControlBytes(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// Does one parse and fills the caller's Options directly as it goes. Run drives it: Option handles
// one option, Value fetches that option's value, and Check judges the result at the end.
class Parser {
public:
    Parser(int argc, char** argv, Options& options) : argc_(argc), argv_(argv), options_(options) {}

    ParseResult Run() {
        // Nothing was asked for, so the help counts as an error message: it goes to stderr, with
        // the Usage result.
        if (argc_ < 2) {
            std::fputs(kMainHelp, stderr);
            return ParseResult::Usage;
        }
        std::string_view first = argv_[1];
        if (first == "--help" || first == "-h" || first == "help") {
            // "help strip" prints the help of strip; "help" alone or with an unknown word falls
            // through to the main help, and still succeeds.
            if (first == "help" && argc_ > 2) {
                if (const CommandInfo* info = FindCommand(argv_[2])) {
                    PrintHelp(info);
                    return ParseResult::Exit0;
                }
            }
            std::fputs(kMainHelp, stdout);
            std::fputs(kCommonHelp, stdout);
            return ParseResult::Exit0;
        }
        if (first == "--version") {
            PrintVersion();
            return ParseResult::Exit0;
        }
        info_ = FindCommand(first);
        if (!info_) {
            UsageError("unknown command '" + std::string(first) + "'", nullptr);
            return ParseResult::Usage;
        }
        // Set before the loop because Is reads it while the options are being checked.
        options_.command = info_->command;
        bool optionsEnded = false;
        for (index_ = 2; index_ < argc_; ++index_) {
            std::string argument = argv_[index_];
            // A lone "-" and an empty argument count as inputs, not options. After "--" everything
            // does, so a mail named "-x.eml" can be given.
            if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
                options_.inputs.push_back(argument);
                continue;
            }
            if (argument == "--") {
                optionsEnded = true;
                continue;
            }
            // May move index_ forward by one when the value is the next argument; the loop then
            // goes on after that value.
            ParseResult result = Option(argument);
            // Help, version and errors end the parse at once, so "mimex strip --help" succeeds
            // although Check would have found no mail.
            if (result != ParseResult::Run) return result;
        }
        return Check() ? ParseResult::Run : ParseResult::Usage;
    }

private:
    void PrintHelp(const CommandInfo* info) {
        std::fputs(info->help, stdout);
        std::fputs(kCommonHelp, stdout);
    }

    void PrintVersion() { std::printf("mimex %s\n", MIMEX_VERSION); }

    bool Is(Command a) const { return options_.command == a; }

    // The value of an option: "--opt=value", "-dVALUE" or the next argument.
    bool Value(const std::string& argument, const std::string& name, std::string& value) {
        // An inline value counts even when it is empty: "--with=" yields "" and does not reach for
        // the next argument.
        if (inlineValue_) {
            value = *inlineValue_;
            return true;
        }
        if (index_ + 1 >= argc_) return UsageError("option " + name + " needs a value", info_->name);
        // The next argument is taken whatever it looks like: "-d -r" gives the directory "-r" and
        // does not turn recursion on.
        value = argv_[++index_];
        (void)argument;
        return true;
    }

    // Splits the argument into a name and perhaps an inline value, then acts on the name. Run as
    // the result means go on with the next argument. Options with one value overwrite an earlier
    // one, so the last wins, while patterns add up.
    ParseResult Option(const std::string& argument) {
        std::string name = argument;
        std::string inlineText;
        inlineValue_ = nullptr;
        if (argument.rfind("--", 0) == 0) {
            // The first '=' divides, so "--name=a=b" gives the name "--name" and the value "a=b".
            size_t equals = argument.find('=');
            if (equals != std::string::npos) {
                name = argument.substr(0, equals);
                inlineText = argument.substr(equals + 1);
                inlineValue_ = &inlineText;
            }
        } else if (argument.size() > 2 && (argument[1] == 'd' || argument[1] == 'j' ||
                                           argument[1] == 'o')) {
            // "-j4" becomes "-j" with "4". Other short options are not split, so "-rq" stays whole
            // and ends as an unknown option.
            name = argument.substr(0, 2);
            inlineText = argument.substr(2);
            inlineValue_ = &inlineText;
        }
        auto fail = [] { return ParseResult::Usage; };
        // Called before the value is fetched, so a misplaced option is reported as such even when
        // its value is missing too.
        auto notFor = [&] {
            UsageError("option " + name + " does not apply to '" + info_->name + "'", info_->name);
            return ParseResult::Usage;
        };
        std::string value;

        if (name == "-h" || name == "--help") {
            PrintHelp(info_);
            return ParseResult::Exit0;
        }
        if (name == "--version") {
            PrintVersion();
            return ParseResult::Exit0;
        }
        if (name == "--engine") {
            if (!Value(argument, name, options_.engine)) return fail();
        } else if (name == "--work-dir") {
            if (!Value(argument, name, options_.workDir)) return fail();
        } else if (name == "--filter") {
            options_.filter = true;
        } else if (name == "-q" || name == "--quiet") {
            options_.quiet = true;
        } else if (name == "-j" || name == "--jobs") {
            if (!Value(argument, name, value)) return fail();
            char* end = nullptr;
            long jobs = std::strtol(value.c_str(), &end, 10);
            // The empty test is needed because strtol then leaves end at the terminator, as after
            // a full number. "4x" fails on the leftover 'x', and a number too large for long comes
            // back as LONG_MAX and fails the upper bound.
            if (value.empty() || *end != '\0' || jobs < 1 || jobs > 1024) {
                UsageError("-j needs a number from 1 to 1024, not '" + value + "'", info_->name);
                return fail();
            }
            options_.jobs = static_cast<unsigned>(jobs);
        } else if (name == "-r" || name == "--recursive") {
            if (Is(Command::Structure)) return notFor();
            options_.recursive = true;
        } else if (name == "--json") {
            if (!Is(Command::List) && !Is(Command::Structure)) return notFor();
            options_.json = true;
        } else if (name == "-d" || name == "--directory") {
            if (!Is(Command::Extract)) return notFor();
            if (!Value(argument, name, options_.outDir)) return fail();
        } else if (name == "--force") {
            if (!Is(Command::Extract)) return notFor();
            options_.force = true;
        } else if (name == "--remove" || name == "--keep") {
            if (!Is(Command::Strip)) return notFor();
            if (!Value(argument, name, value)) return fail();
            (name == "--remove" ? options_.removeGlobs : options_.keepGlobs).push_back(value);
        } else if (name == "--name") {
            if (!Is(Command::Replace)) return notFor();
            if (!Value(argument, name, value)) return fail();
            options_.nameGlobs.push_back(value);
        } else if (name == "--with") {
            if (!Is(Command::Replace)) return notFor();
            if (!Value(argument, name, options_.withFile)) return fail();
        } else if (name == "--new-name") {
            if (!Is(Command::Replace)) return notFor();
            if (!Value(argument, name, options_.newName)) return fail();
            // Records that the option was given, which the text alone cannot show: "--new-name="
            // leaves newName empty, and Check refuses it instead of taking it as absent.
            options_.hasNewName = true;
        } else if (name == "--new-type") {
            if (!Is(Command::Replace)) return notFor();
            if (!Value(argument, name, options_.newType)) return fail();
            options_.hasNewType = true;
        } else if (name == "-o" || name == "--output") {
            if (!Is(Command::Strip) && !Is(Command::Replace)) return notFor();
            if (!Value(argument, name, options_.output)) return fail();
            // Refused here because Check reads an empty output as "no -o given"; an empty -o
            // together with --in-place would otherwise pass.
            if (options_.output.empty()) {
                UsageError("-o needs a file name", info_->name);
                return fail();
            }
        } else if (name == "--in-place") {
            if (!Is(Command::Strip) && !Is(Command::Replace)) return notFor();
            options_.inPlace = true;
        } else {
            UsageError("unknown option '" + name + "' for '" + info_->name + "'", info_->name);
            return fail();
        }
        return ParseResult::Run;
    }

    // Runs after the whole line has been read, so the order of the options does not matter. The
    // first broken rule is reported and ends the check.
    bool Check() {
        const char* command = info_->name;
        if (options_.inputs.empty()) return UsageError("no mail file given", command);
        if (Is(Command::Structure) && options_.inputs.size() != 1)
            return UsageError("structure takes exactly one file", command);
        if (Is(Command::Strip) || Is(Command::Replace)) {
            // Equal means both or neither: with --in-place and -o the sides are true and true,
            // with none of the two false and false. Exactly one given makes them differ.
            if (options_.inPlace == !options_.output.empty())
                return UsageError("give either -o OUT or --in-place", command);
            // Counts arguments, not the files they may stand for: a directory is one input here.
            if (!options_.output.empty() && options_.inputs.size() != 1)
                return UsageError("-o takes exactly one mail file; use --in-place for several",
                                  command);
        }
        if (Is(Command::Strip) && options_.removeGlobs.empty() && options_.keepGlobs.empty())
            return UsageError("strip needs --remove GLOB or --keep GLOB", command);
        if (Is(Command::Replace)) {
            if (options_.nameGlobs.empty()) return UsageError("replace needs --name GLOB", command);
            if (options_.withFile.empty()) return UsageError("replace needs --with FILE", command);
            if (options_.hasNewName &&
                (options_.newName.empty() || options_.newName.size() > 259 ||
                 HasControlBytes(options_.newName)))
                return UsageError("--new-name needs 1 to 259 characters without control characters",
                                  command);
            // An empty type needs no test of its own, since IsContentType finds no slash in it.
            if (options_.hasNewType &&
                (options_.newType.size() > 63 || !IsContentType(options_.newType)))
                return UsageError("--new-type needs a content type such as text/plain "
                                  "(at most 63 characters)",
                                  command);
        }
        return true;
    }

    int argc_;
    char** argv_;
    Options& options_;
    // Null until Run has recognised the command. Option, Value and Check use it without a test, so
    // they must not be called earlier.
    const CommandInfo* info_ = nullptr;
    // A member and not a loop variable because Value advances it past a value it takes.
    int index_ = 0;
    // Points at a local string of Option and is valid just during that call; Option resets it
    // before each use. Null means no inline value, which differs from an empty one.
    const std::string* inlineValue_ = nullptr;
};

}  // namespace

// The options are filled during the parse, so they are complete and checked only when the result
// is Run; after Usage or Exit0 they may be half set.
ParseResult ParseCommandLine(int argc, char** argv, Options& options) {
    return Parser(argc, argv, options).Run();
}

// The reverse of FindCommand, for messages; a value without a table row yields the program's name,
// never null.
const char* CommandName(Command command) {
    for (const CommandInfo& info : kCommands)
        if (info.command == command) return info.name;
    return "mimex";
}

}  // namespace mimex::tool
