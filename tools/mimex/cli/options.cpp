/*
 * Turns the arguments into an Options value and a result that says whether to run, stop or report
 * a usage error. ParseCommandLine finds the command's row in a static table and builds a
 * CommandLine, which binds that command's CLI11 options straight to the fields of Options. After
 * the parse it fills in what CLI11 does not set, such as which options were given, and then Check
 * tests the rules that span several options. Filter mode is derived last, from the checked values.
 * Help is built from the same CLI11 options, so adding one to CommandLine also adds it to the
 * help.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string_view>

#ifndef MIMEX_VERSION
// Used when the build defines no version of its own; PrintVersion needs a string literal or
// another C string here.
#define MIMEX_VERSION "0"
#endif

namespace mimex::tool {

namespace {

const char kMainUsage[] = "usage: mimex COMMAND [OPTIONS] MAIL...\n";

const char kMainDescription[] = "Takes Internet mail files apart with the mimex engine.\n";

// MainHelp puts the common options right after this text, and OptionGroup's leading line end makes
// the blank line between them.
const char kMainFooter[] =
    "A MAIL may be a directory: its files are processed (a Maildir's cur/ and\n"
    "new/); with -r every file below it.  '-' reads one mail from the standard\n"
    "input; a FIFO or /dev/stdin is read the same way.  A file whose first line\n"
    "is an mbox \"From \" line is split into its messages, shown as FILE:1,\n"
    "FILE:2, ...  'mimex COMMAND --help' describes a command.\n"
    "\n"
    "parts: the engine hands over every part whose body is base64 or\n"
    "quoted-printable; a 7bit, 8bit or unencoded part only when the mail names\n"
    "it; and every uuencoded block (\"begin 644 NAME\") in a body.  A part's name\n"
    "is its Content-Disposition 'filename' parameter, else its Content-Type\n"
    "'name' parameter (for application/, text/ and image/ types), either one\n"
    "plain or in RFC 2231's form (filename*=UTF-8''...); a name too long is\n"
    "shortened in the middle, so that it keeps its end.  An encoded part\n"
    "without a name is called UnknownXXXX.data, XXXX being the offset of the\n"
    "part in the mail in hexadecimal.  A 7bit or 8bit part loses the line ends\n"
    "at its end.  The parts of a message/rfc822 part are parts of the mail\n"
    "itself (the body of one without parts is a part by these rules); a mail\n"
    "attached as a file, or a message/rfc822 part sent base64 or\n"
    "quoted-printable, is one part, which -r takes apart in its turn,\n"
    "down to 16 levels of nesting.\n";

const char kExitStatus[] =
    "exit status (the worst over all files):\n"
    "  0  every file done\n"
    "  1  a file declined (not a mail file, missing, not readable, an mbox\n"
    "     that strip or replace refuse), a part that could not be decoded,\n"
    "     a rebuilt mail that does not read back as it should, or an\n"
    "     interrupted run\n"
    "  2  usage error (also -o onto a directory, device or FIFO, or onto an\n"
    "     existing file without --force)\n"
    "  3  an I/O or resource failure: disk full, a destination or the\n"
    "     standard output not writable, too many open files, out of memory,\n"
    "     a read error, the engine failed\n";

// Added to the help of strip and replace and to the main help; AsksForFilterMode holds the same
// conditions in code, so the two have to change together.
const char kFilterStatus[] =
    "In filter mode (strip or replace with --on-failure, or -o - of the MAIL\n"
    "'-') the statuses are sysexits': 0 done (or passed on by keep), 65 a mail\n"
    "that cannot be handled (reject), 75 everything else: an I/O or resource\n"
    "failure, a usage error, an interrupted run, or a mail that cannot be\n"
    "handled under tempfail.\n";

// One command's fixed texts. Rows live in a static table and are handed around by pointer or
// reference, so their address also serves as identity in UnknownArgument.
struct CommandText {
    const char* name;
    Command command;
    const char* summary;  // one line, for the list of commands
    const char* usage;
    const char* description;
};

// Row order is the order of the main help, and MainHelp relies on list being the first row. Usage
// and description end in a line end, because make_help adds only the blank lines between the
// blocks.
const CommandText kCommands[] = {
    {"list", Command::List, "show the parts of each mail",
     "usage: mimex list [--json] [-r] MAIL...\n",
     "Lists the parts of each mail: index, size in bytes, charset of the name,\n"
     "name.\n"},
    {"extract", Command::Extract, "write the parts of each mail into a directory",
     "usage: mimex extract [-d DIR [--per-mail] | -O] [--part N]... [--name GLOB]... [-r]\n"
     "                     [--force] [--json] MAIL...\n",
     "Writes each part into DIR under its name, made safe (no directories, no\n"
     "'..', no control characters, no bidirectional controls, no leading dot or\n"
     "dash) and unique (a second a.pdf becomes a-1.pdf, numbered in the order\n"
     "of the MAILs whatever -j is).  Existing files are never overwritten.\n"
     "--part and --name select parts (a part is taken when it matches any); -O\n"
     "writes the one selected part to the standard output.\n"},
    {"strip", Command::Strip, "remove parts by name and write the rebuilt mail",
     "usage: mimex strip [--remove GLOB]... [--keep GLOB]... [--unnamed] [-r]\n"
     "                   (-o OUT [--force] | --in-place | --dry-run)\n"
     "                   [--on-failure keep|reject|tempfail [--mark]] MAIL...\n",
     "Removes the parts whose name matches a --remove pattern and no --keep\n"
     "pattern (with only --keep: every part the mail names that matches none),\n"
     "and writes the rebuilt mail.  Parts the mail gives no name go only when\n"
     "--remove matches them or with --unnamed.  Patterns are shell globs,\n"
     "matched without regard to case.  The rebuilt mail is taken apart again\n"
     "before it is written: every other part must come out with the same name\n"
     "and bytes, else nothing is written (exit status 1).\n"
     "A part that stays is kept as it stands, decoded or not.  A mailbox of\n"
     "several messages is not rewritten: it is refused (use --no-mbox to take\n"
     "it for one mail); one message after its \"From \" line is one mail.\n"},
    {"replace", Command::Replace, "replace parts by a file and write the rebuilt mail",
     "usage: mimex replace --name GLOB --with FILE [--new-name N] [--new-type T] [-r]\n"
     "                     (-o OUT [--force] | --in-place | --dry-run)\n"
     "                     [--on-failure keep|reject|tempfail [--mark]] MAIL...\n",
     "Replaces the content of every part whose name matches GLOB by FILE and\n"
     "writes the rebuilt mail.  The part keeps its name and type unless\n"
     "--new-name or --new-type give new ones.  The rebuilt mail is taken apart\n"
     "again before it is written: the replaced parts must come out with the new\n"
     "content and name, every other part unchanged, else nothing is written\n"
     "(exit status 1).  A mailbox of several messages is not rewritten: it is\n"
     "refused (use --no-mbox to take it for one mail); one message after its\n"
     "\"From \" line is one mail.\n"},
    {"structure", Command::Structure, "show how the scanner sees a file",
     "usage: mimex structure [--json] MAIL...\n",
     "Shows the scanner's node list: offset, kind, entry mark (E), transfer\n"
     "encoding, message/rfc822 mark (R) and raw name of every node.  When a\n"
     "file is not a mail file, says why and on which line the scan stopped\n"
     "(exit status 1).\n"},
};

// The match is exact and regards case, so "List" or "lis" gives null.
const CommandText* FindCommand(std::string_view name) {
    for (const CommandText& text : kCommands)
        if (name == text.name) return &text;
    return nullptr;
}

// These texts are both the key that OptionGroup compares with an option's group and the heading it
// prints, so changing one here changes both together.
const char kOptionsGroup[] = "options";
const char kInputGroup[] = "input options";
const char kCommonGroup[] = "common options";

// A description starts after 21 characters, and its further lines are indented by as many blanks.
constexpr size_t kOptionColumn = 21;

// Help in the layout mimex has always had: usage, what the command does,
// its options by group, then the common footer.
class HelpFormatter : public CLI::Formatter {
public:
    // Only a reference is kept, so text must outlive the formatter; the rows of the static table
    // do.
    explicit HelpFormatter(const CommandText& text) : text_(text) {}

    // CLI11 calls this from App::help(). The name and mode arguments are ignored: the texts come
    // from text_, the options from app, so both must be of the same command.
    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
        std::string out = text_.usage;
        out += "\n";
        out += text_.description;
        // The order here is the order on the screen. structure registers no input options, so its
        // help has no such heading.
        for (const char* group : {kOptionsGroup, kInputGroup, kCommonGroup})
            out += OptionGroup(app, group);
        out += "\n";
        out += kExitStatus;
        if (text_.command == Command::Strip || text_.command == Command::Replace)
            out += kFilterStatus;
        return out;
    }

    // The options of one group, "" when it has none.
    static std::string OptionGroup(const CLI::App* app, const std::string& group) {
        // nonpositional() leaves out arguments that have no dashed name, such as MAIL.
        std::vector<const CLI::Option*> options = app->get_options([&](const CLI::Option* option) {
            return option->get_group() == group && option->nonpositional();
        });
        if (options.empty()) return {};
        std::string out = "\n" + group + ":\n";
        for (const CLI::Option* option : options) out += OptionLine(option);
        return out;
    }

private:
    // Lays out one option: short names, long names, the value's type name, then the description.
    // "-q,--quiet" becomes "  -q, --quiet", 13 characters, and 8 blanks bring the description to
    // its column.
    static std::string OptionLine(const CLI::Option* option) {
        std::string names;
        for (const std::string& name : option->get_snames())
            names += (names.empty() ? "-" : ", -") + name;
        for (const std::string& name : option->get_lnames())
            names += (names.empty() ? "--" : ", --") + name;
        // A flag has an expected maximum of 0 in CLI11, so it shows no type name.
        if (option->get_expected_max() > 0) names += " " + option->get_type_name();
        std::string line = "  " + names;
        // With up to 19 characters at least two blanks remain before the description; with more,
        // it starts on a line of its own. Without the test the unsigned subtraction would wrap for
        // names longer than the column.
        line += line.size() + 1 < kOptionColumn
                    ? std::string(kOptionColumn - line.size(), ' ')
                    : std::string("\n") + std::string(kOptionColumn, ' ');
        // Continuation lines of a description line up with its start.
        for (char c : option->get_description()) {
            line += c;
            if (c == '\n') line += std::string(kOptionColumn, ' ');
        }
        return line + "\n";
    }

    const CommandText& text_;
};

// A content type as a header can carry it: token "/" token.
bool IsContentType(const std::string& type) {
    // These separators may not stand in a token. The slash is among them, so a second one, as in
    // "a/b/c", is refused; the loop skips only the first.
    static const char kTokenSeparators[] = "()<>@,;:\\\"/[]?= ";
    size_t slash = type.find('/');
    // Both sides of the slash must be non-empty: "text", "/plain" and "text/" all fail here.
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) return false;
    for (size_t i = 0; i < type.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(type[i]);
        if (i == slash) continue;
        // Parameters are refused too: "text/plain;x=y" fails at the semicolon. The range tests
        // must come first, because strchr would find a NUL byte at the end of the separator
        // string.
        if (c <= 0x20 || c >= 0x7F || std::strchr(kTokenSeparators, c)) return false;
    }
    return true;
}

// A type whose content is parts or a message, which the engine does not
// write for a part that holds a file.
bool IsCompositeType(const std::string& type) {
    // The caller has run IsContentType before, so there is a slash. The major type is compared in
    // lower case: "Message/RFC822" gives "message" and counts as composite.
    std::string major = type.substr(0, type.find('/'));
    for (char& c : major) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return major == "multipart" || major == "message";
}

// The bytes are read as unsigned char, so those from 0x80 up, as in UTF-8 text, pass; as negative
// values they would count as control bytes.
bool HasControlBytes(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// A check whose message is the whole usage error: it returns "" for a good
// value.
CLI::Validator Check(std::function<std::string(const std::string&)> check) {
    // CLI11 wants a function on a changeable string; the wrapper passes it on as const, so a check
    // can refuse a value but not alter it. The wrapper holds its own copy of check, which
    // therefore outlives this call.
    return CLI::Validator([check](std::string& value) { return check(value); }, "");
}

// One command's command line, bound to options.
class CommandLine {
public:
    // The options write through references into options and version, so both must live until the
    // parse is over. Building the object only registers the options; the fields change when the
    // app parses.
    CommandLine(const CommandText& text, Options& options, bool& version)
        : app_(std::make_unique<CLI::App>("", text.name)) {
        CLI::App& app = *app_;
        app.formatter(std::make_shared<HelpFormatter>(text));
        // Unknown arguments are collected instead of raising an error. ParseCommandLine then takes
        // them from remaining() and lets UnknownArgument word the message.
        app.allow_extras();
        Command command = text.command;
        bool changes = command == Command::Strip || command == Command::Replace;
        // structure works without the engine, so it gets none of the options for lists of files,
        // jobs or the engine.
        bool batch = command != Command::Structure;

        // Within a group, the order of registration is the order in the help. The cases add only
        // what differs between commands; options shared by several follow the switch.
        switch (command) {
        case Command::List:
            Flag("--json", options.json, "one JSON document per mail, one per line");
            Flag("-r,--recursive", options.recursive,
                 "list the parts of attached mails too, down to 16 levels");
            break;
        case Command::Extract:
            Value("-d,--directory", options.outDir, "DIR",
                  "the directory to write into (default: the current directory)");
            Flag("-r,--recursive", options.recursive,
                 "extract the parts of attached mails too, down to 16 levels");
            Flag("--force", options.force, "overwrite existing files");
            Flag("--per-mail", options.perMail,
                 "write each mail's parts into a directory of its own in DIR,\n"
                 "named after the mail");
            Flag("--json", options.json,
                 "one JSON document per mail, one per line, with the path\n"
                 "each part was written to");
            Value("--part", options.partIndexes, "N",
                  "only the part with index N (as list shows it: 2, or 2.1\n"
                  "with -r); may be given more than once")
                ->check(Check([](const std::string& index) -> std::string {
                    // Accepts digits with single dots between them: "2" and "2.1" pass, while "",
                    // ".2", "2." and "2..1" do not. Whether the mail has such a part is not known
                    // here.
                    bool good = !index.empty() && index.front() != '.' && index.back() != '.' &&
                                index.find("..") == std::string::npos &&
                                index.find_first_not_of("0123456789.") == std::string::npos;
                    return good ? ""
                                : "--part needs a part index such as 2 or 2.1, not '" + index + "'";
                }));
            Value("--name", options.nameGlobs, "GLOB",
                  "only the parts whose name matches GLOB; may be given\n"
                  "more than once");
            Flag("-O,--stdout", options.toStdout,
                 "write the one selected part to the standard output");
            break;
        case Command::Strip:
            Value("--remove", options.removeGlobs, "GLOB", "remove matching parts");
            Value("--keep", options.keepGlobs, "GLOB",
                  "never remove matching parts; with only --keep, every\n"
                  "other part that the mail names is removed");
            Flag("--unnamed", options.unnamed,
                 "also remove the parts that the mail gives no name\n"
                 "(UnknownXXXX.data: often the message's own text)");
            Flag("-r,--recursive", options.recursive,
                 "strip attached mails too, down to 16 levels");
            break;
        case Command::Replace:
            Value("--name", options.nameGlobs, "GLOB",
                  "the parts to replace (may be given more than once)");
            Value("--with", options.withFile, "FILE", "the new content ('-': the standard input)");
            Value("--new-name", options.newName, "N", "the name the replaced parts get")
                ->check(Check([](const std::string& name) -> std::string {
                    // The length is counted in bytes, so a name in UTF-8 with characters of
                    // several bytes reaches 259 sooner. An empty name is refused here, while
                    // leaving the option out is told apart later by hasNewName.
                    if (name.empty() || name.size() > 259 || HasControlBytes(name))
                        return "--new-name needs 1 to 259 characters without control characters";
                    return "";
                }));
            Value("--new-type", options.newType, "T",
                  "the content type (type/subtype) the replaced parts get")
                ->check(Check([](const std::string& type) -> std::string {
                    // The form is tested before the composite types, since IsCompositeType relies
                    // on a slash being there.
                    if (type.size() > 63 || !IsContentType(type))
                        return "--new-type needs a content type such as text/plain "
                               "(at most 63 characters)";
                    if (IsCompositeType(type))
                        return "--new-type cannot be a multipart or message type: the part "
                               "holds only the new content";
                    return "";
                }));
            Flag("-r,--recursive", options.recursive,
                 "replace in attached mails too, down to 16 levels");
            break;
        case Command::Structure:
            Flag("--json", options.json,
                 "one JSON document per file, one per line, with the\n"
                 "nodes as an array");
            break;
        case Command::None:
            break;
        }
        // strip and replace both write a rebuilt mail, so they share the options for its
        // destination and for failures. Which of them may be combined is left to the later Check
        // on the whole Options.
        if (changes) {
            Value("-o,--output", options.output, "OUT",
                  "write the result to OUT ('-': standard output); one MAIL")
                ->check(Check([](const std::string& out) -> std::string {
                    return out.empty() ? "-o needs a file name" : "";
                }));
            Value("--on-failure", options.onFailureName, "POLICY",
                  "filter mode: a mail that cannot be handled is kept\n"
                  "(passed on unchanged, exit 0), reject-ed (exit 65) or\n"
                  "tempfail-ed (exit 75); the default is reject")
                ->check(Check([](const std::string& policy) -> std::string {
                    // The comparison regards case, and ParseCommandLine compares with the same
                    // words afterwards, so a new policy has to be added in both places.
                    return policy == "keep" || policy == "reject" || policy == "tempfail"
                               ? ""
                               : "--on-failure takes keep, reject or tempfail, not '" + policy +
                                     "'";
                }));
            Flag("--mark", options.mark,
                 "with --on-failure keep: add 'X-Mimex: not processed;\n"
                 "REASON' to the header of a mail passed on unchanged");
            Flag("--in-place", options.inPlace,
                 "replace each MAIL by its result, once it is complete,\n"
                 "keeping its owner, group and mode");
            Flag("--force", options.force, "let -o replace an existing file");
            Flag("--dry-run", options.dryRun, "say what would be changed and write nothing");
        }

        // The group set in Flag and Value is overridden here through the returned pointer, which
        // moves these options out of the command's own group in the help.
        if (batch) {
            CLI::Option* list = Value("--files-from", options.filesFrom, "FILE",
                                      "also process the files named in FILE, one a line ('-': the\n"
                                      "standard input)")
                                    ->group(kInputGroup);
            // Without --files-from there is no list whose separator could matter, so CLI11 reports
            // -0 alone as an error.
            Flag("-0,--null", options.nulSeparated,
                 "the names in the --files-from list end in NUL bytes\n"
                 "(find -print0), not in line ends")
                ->group(kInputGroup)
                ->needs(list);
            // Two flags set one field, so each has a callback instead of a bound bool. When
            // neither is given, options.mbox keeps the value it came in with.
            CLI::Option* mbox = app.add_flag_callback(
                                       "--mbox", [&options] { options.mbox = MboxMode::Always; },
                                       "split every MAIL into mbox messages, whatever its\n"
                                       "first line")
                                    ->disable_flag_override()
                                    ->group(kInputGroup);
            CLI::Option* noMbox =
                app.add_flag_callback(
                       "--no-mbox", [&options] { options.mbox = MboxMode::Never; },
                       "take every MAIL for one mail, even when it starts\n"
                       "with an mbox \"From \" line")
                    ->disable_flag_override()
                    ->group(kInputGroup);
            // The exclusion works in both directions. Without it both callbacks would run and one
            // flag would silently overrule the other.
            mbox->excludes(noMbox);
        }

        // structure shows the scanner built into mimex: it loads no engine
        // and makes no work files.
        if (batch) {
            Value("--engine", options.engine, "PATH",
                  "the engine library to load (default: the one beside\n"
                  "mimex, then the installed one)")
                ->group(kCommonGroup);
            Value("--work-dir", options.workDir, "DIR",
                  "make the private work directory in DIR (default $TMPDIR;\n"
                  "extract: a hidden one in -d, so that parts are linked, not copied)")
                ->group(kCommonGroup);
            Flag("--filter", options.filter, "only scan files named *.mme, *.mime, *.uue, *.mim")
                ->group(kCommonGroup);
            Value("-j,--jobs", options.jobs, "N", "process N files at a time (default: one per core)")
                ->check(Check([](const std::string& value) -> std::string {
                    char* end = nullptr;
                    long jobs = std::strtol(value.c_str(), &end, 10);
                    // A value such as "4x" stops strtol before the end and is refused. A number
                    // too large for long comes back as the largest long, so the upper limit
                    // catches it as well.
                    if (value.empty() || *end != '\0' || jobs < 1 || jobs > 1024)
                        return "-j needs a number from 1 to 1024, not '" + value + "'";
                    return "";
                }))
                ->group(kCommonGroup);
            Flag("-q,--quiet", options.quiet, "print nothing but errors")->group(kCommonGroup);
        }
        // Bound to a variable outside Options: it asks for an answer instead of describing the
        // run, and ParseCommandLine looks at it right after the parse.
        Flag("--version", version, "print the version")->group(kCommonGroup);
        // CLI11 gives each app a help flag of its own; setting it again replaces its text and
        // moves it to the common group, where OptionGroup finds it.
        app.set_help_flag("-h,--help", "print this help")->group(kCommonGroup);

        // Collects the bare words into inputs. CLI11 hides an option whose group is empty, and no
        // group printed by make_help matches it either.
        app.add_option("MAIL", options.inputs, "the mail files")->group("");
    }

    CLI::App& app() { return *app_; }

private:
    // A repeated flag is no error. Turning off the override refuses forms like "--json=false", and
    // ParseMessage rewords the error CLI11 raises for them. The caller may chain group() or
    // needs() on the result.
    CLI::Option* Flag(const std::string& names, bool& target, const std::string& help) {
        return app_->add_flag(names, target, help)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
            ->disable_flag_override()
            ->group(kOptionsGroup);
    }

    // The type of the target decides how repeats are treated: a vector of strings collects every
    // value, while for any other type the last one given wins.
    template <typename T>
    CLI::Option* Value(const std::string& names, T& target, const std::string& type,
                       const std::string& help) {
        CLI::Option* option =
            app_->add_option(names, target, help)->type_name(type)->group(kOptionsGroup);
        // CLI11 lets a vector option take several words in a row. With that, "--remove A mail"
        // would swallow the mail as a second pattern, so each occurrence takes one value only.
        if constexpr (!std::is_same_v<T, std::vector<std::string>>)
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        else
            option->allow_extra_args(false);  // one pattern per --remove
        return option;
    }

    // Owns the app and with it the options that Flag and Value return, so those pointers end with
    // this object.
    std::unique_ptr<CLI::App> app_;
};

// Returns false so that Check can print and fail in one return statement. A null command, used
// when the command itself is unknown, points the user to the main help.
bool UsageError(const std::string& message, const char* command) {
    std::fprintf(stderr, "mimex: %s\n", message.c_str());
    if (command)
        std::fprintf(stderr, "Try 'mimex %s --help'.\n", command);
    else
        std::fprintf(stderr, "Try 'mimex --help'.\n");
    return false;
}

std::string MainHelp() {
    std::string out = kMainUsage;
    out += "\n";
    out += kMainDescription;
    out += "\ncommands:\n";
    for (const CommandText& text : kCommands) {
        // The row takes 2 blanks, 10 columns of name, a blank, the summary and a line end, so a
        // summary may have up to 81 characters. snprintf would cut a longer one, line end
        // included.
        char line[96];
        std::snprintf(line, sizeof line, "  %-10s %s\n", text.name, text.summary);
        out += line;
    }
    out += "\n";
    out += kMainFooter;
    // The options every command takes, as a command's help shows them.
    Options unused;
    bool version = false;
    // The first row is list, which registers the engine and job options too; structure would show
    // only --version and --help. The options need something to bind to, but nothing is parsed
    // here, so both variables stay as they are.
    CommandLine list(kCommands[0], unused, version);
    out += HelpFormatter::OptionGroup(&list.app(), kCommonGroup);
    out += "\n";
    out += kExitStatus;
    out += kFilterStatus;
    return out;
}

void PrintVersion() { std::printf("mimex %s\n", MIMEX_VERSION); }

// An argument that the command does not know: an option of another command
// or no option at all.
void UnknownArgument(const std::string& argument, const CommandText& text) {
    // The value is cut off, so "--part=3" is looked up and reported as "--part".
    std::string name = argument.substr(0, argument.find('='));
    // A cut that leaves less than two characters, as with "-=x", names no option, so the whole
    // argument is shown instead.
    if (name.size() < 2) name = argument;
    for (const CommandText& other : kCommands) {
        if (&other == &text) continue;
        Options unused;
        bool version = false;
        // A throwaway command line is built for each other command just to ask whether it has the
        // option. For "mimex list --force a.eml" the one of extract knows it, so the message says
        // that the option does not apply to 'list' instead of calling it unknown.
        CommandLine line(other, unused, version);
        if (line.app().get_option_no_throw(name)) {
            UsageError("option " + name + " does not apply to '" + text.name + "'", text.name);
            return;
        }
    }
    UsageError("unknown option '" + name + "' for '" + text.name + "'", text.name);
}

// CLI11's message for a failed parse in our words where it has a fixed form.
std::string ParseMessage(const CLI::ParseError& error) {
    std::string message = error.what();
    // CLI11 puts the option's name and ": " before many of its messages. The first such place is
    // the cut, so a colon in the user's own value, which comes later, does no harm.
    size_t colon = message.find(": ");
    if (dynamic_cast<const CLI::ValidationError*>(&error) && colon != std::string::npos)
        return message.substr(colon + 2);  // our own check's whole message
    // The fixed end of CLI11's message for a flag given a value. The name before it has no dashes,
    // so "json was given a disallowed flag override" becomes "option --json takes no value".
    const std::string override = " was given a disallowed flag override";
    if (message.size() > override.size() &&
        message.compare(message.size() - override.size(), override.size(), override) == 0)
        return "option --" + message.substr(0, message.size() - override.size()) +
               " takes no value";
    // Here the part before the colon is kept: it is the option's name, dashes included.
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) && colon != std::string::npos)
        return "option " + message.substr(0, colon) + " needs a value";
    // Other errors, such as two options that exclude each other, keep CLI11's wording.
    return message;
}

// Tests the rules that no single option can check for itself, stopping at the first one broken,
// with the message already printed. It relies on the has... fields and onFailure being set and on
// the MAILs after "--" being in inputs.
bool Check(const CommandText& text, Options& options) {
    const char* command = text.name;
    auto is = [&](Command c) { return text.command == c; };
    if (options.inputs.empty() && options.filesFrom.empty())
        return UsageError("no mail file given", command);
    // Counts each use of '-' as a source: MAILs, the list of files and, for replace, the new
    // content. "replace --name G --with - -o OUT -" counts two and is refused, since the second
    // reader would find the input used up.
    size_t standardInputs = std::count(options.inputs.begin(), options.inputs.end(), "-") +
                            (options.filesFrom == "-" ? 1 : 0) +
                            (is(Command::Replace) && options.withFile == "-" ? 1 : 0);
    if (standardInputs > 1)
        return UsageError("the standard input can be read only once ('-' is given twice)", command);
    if (is(Command::Strip) || is(Command::Replace)) {
        if (options.inPlace && !options.output.empty())
            return UsageError("give either -o OUT or --in-place", command);
        // --dry-run is the only way to go without a destination, as it writes nothing. It may
        // still be combined with one.
        if (!options.inPlace && options.output.empty() && !options.dryRun)
            return UsageError("give either -o OUT or --in-place (or --dry-run)", command);
        // This counts the MAIL words, not the files they lead to, and refuses a list of files
        // altogether, because a single output cannot hold several results.
        if (!options.output.empty() && (options.inputs.size() != 1 || !options.filesFrom.empty()))
            return UsageError("-o takes exactly one mail file; use --in-place for several",
                              command);
        if (options.inPlace && std::count(options.inputs.begin(), options.inputs.end(), "-"))
            return UsageError("--in-place cannot rewrite the standard input; use -o OUT", command);
    }
    // Both conditions are needed: the option has to be given, and its policy has to be keep. With
    // the others no mail is passed on that could carry the mark.
    if (options.mark && !(options.hasOnFailure && options.onFailure == FailurePolicy::Keep))
        return UsageError("--mark applies to --on-failure keep", command);
    // Without one of these three nothing says which parts are to go.
    if (is(Command::Strip) && options.removeGlobs.empty() && options.keepGlobs.empty() &&
        !options.unnamed)
        return UsageError("strip needs --remove GLOB, --keep GLOB or --unnamed", command);
    if (is(Command::Extract) && options.toStdout) {
        // hasOutDir tells that -d was given at all, so even a directory equal to the default one
        // is refused along with -O.
        if (options.hasOutDir || options.perMail)
            return UsageError("-O writes to the standard output; -d and --per-mail do not apply",
                              command);
        if (options.json)
            return UsageError("-O and --json both write to the standard output", command);
        if (options.inputs.size() != 1 || !options.filesFrom.empty())
            return UsageError("-O takes exactly one mail file", command);
    }
    if (is(Command::Replace)) {
        // An empty vector or string stands for a missing option here, so --with followed by an
        // empty word is reported the same way.
        if (options.nameGlobs.empty()) return UsageError("replace needs --name GLOB", command);
        if (options.withFile.empty()) return UsageError("replace needs --with FILE", command);
    }
    return true;
}

}  // namespace

// argc must be at least 1, as the program name is skipped. Only after Run is options complete and
// checked; after the other results it may be partly filled, though command and hasOnFailure are
// set early for the sake of a usage error.
ParseResult ParseCommandLine(int argc, char** argv, Options& options) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // The same text as for --help, but on the standard error and with a usage result, since no
    // command was given.
    if (args.empty()) {
        std::fputs(MainHelp().c_str(), stderr);
        return ParseResult::Usage;
    }
    // A copy, because args is replaced below while the word is still in use.
    const std::string first = args[0];
    if (first == "--help" || first == "-h" || first == "help") {
        // "help strip" is rewritten to "strip --help" and goes down the normal path. "help" alone
        // or with an unknown command prints the main help.
        if (first == "help" && args.size() > 1 && FindCommand(args[1])) {
            args = {args[1], "--help"};
        } else {
            std::fputs(MainHelp().c_str(), stdout);
            return ParseResult::Exit0;
        }
    } else if (first == "--version") {
        PrintVersion();
        return ParseResult::Exit0;
    }
    // Looks at args[0] again rather than at first, because the rewriting of "help" may have put
    // the command there.
    const CommandText* text = FindCommand(args[0]);
    if (!text) {
        UsageError("unknown command '" + args[0] + "'", nullptr);
        return ParseResult::Usage;
    }
    // Set before the parse, because AsksForFilterMode answers false unless the command is strip or
    // replace, and a usage error may leave long before the end.
    options.command = text->command;
    // A usage error in filter mode gets its status even when the command
    // line could not be read to the end.
    for (const std::string& arg : args)
        if (arg.rfind("--on-failure", 0) == 0) options.hasOnFailure = true;

    // "--" ends the options: what follows is MAILs, even when it starts
    // with a dash.
    std::vector<std::string> literal;
    // The search starts after the command name. Only the first "--" counts, so a second one
    // becomes a MAIL itself.
    auto end = std::find(args.begin() + 1, args.end(), "--");
    if (end != args.end()) {
        // The tail has to be copied before the erase removes it from args, the "--" included.
        literal.assign(end + 1, args.end());
        args.erase(end, args.end());
    }

    bool version = false;
    CommandLine line(*text, options, version);
    // CLI11 skips the first entry as the program name, so a fixed word stands there and the
    // command name in args[0] is left out. The pointers lead into the strings of args, which must
    // not change until the parse is done.
    std::vector<const char*> pointers = {"mimex"};
    for (size_t i = 1; i < args.size(); ++i) pointers.push_back(args[i].c_str());
    try {
        // CallForHelp derives from ParseError in CLI11, so its handler has to come first;
        // otherwise a request for help would end as a usage error.
        line.app().parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForHelp&) {
        std::fputs(line.app().help().c_str(), stdout);
        return ParseResult::Exit0;
    } catch (const CLI::ParseError& error) {
        UsageError(ParseMessage(error), text->name);
        return ParseResult::Usage;
    }
    // Comes before the extras and Check, so "mimex list --version" works without a MAIL.
    if (version) {
        PrintVersion();
        return ParseResult::Exit0;
    }
    // Tells an option that was given from one left at its default, which the bound value alone
    // does not show. An option this command does not have gives null and so counts as not given.
    auto given = [&](const char* name) {
        const CLI::Option* option = line.app().get_option_no_throw(name);
        return option && option->count() > 0;
    };
    options.hasNewName = given("--new-name");
    options.hasNewType = given("--new-type");
    options.hasOutDir = given("--directory");
    // Replaces the rough guess made from the raw arguments: a MAIL after "--" that is called
    // "--on-failure" set the field there but does not count here.
    options.hasOnFailure = given("--on-failure");
    // Only two policies are assigned; "reject" or no option at all leaves onFailure with the value
    // it came in with.
    if (options.onFailureName == "keep") options.onFailure = FailurePolicy::Keep;
    if (options.onFailureName == "tempfail") options.onFailure = FailurePolicy::Tempfail;
    std::vector<std::string> extras = line.app().remaining();
    if (!extras.empty()) {
        // Only the first unknown argument is reported, as one is enough to refuse the command
        // line.
        UnknownArgument(extras.front(), *text);
        return ParseResult::Usage;
    }
    // Appended after the parse, so CLI11 never sees these words and a leading dash does no harm:
    // "a.eml -- -b.eml" gives a.eml and -b.eml. It has to happen before Check, which counts the
    // inputs.
    options.inputs.insert(options.inputs.end(), literal.begin(), literal.end());
    if (!Check(*text, options)) return ParseResult::Usage;
    // Comes last because it depends on the full list of inputs and on the final hasOnFailure.
    options.filterMode = AsksForFilterMode(options);
    return ParseResult::Run;
}

// Reads only command, hasOnFailure, output and inputs, so it can also be asked about Options that
// are filled in part.
bool AsksForFilterMode(const Options& options) {
    if (options.command != Command::Strip && options.command != Command::Replace) return false;
    // Without --on-failure, both ends must be the standard streams: "strip -o - -" with its
    // pattern is a filter, "strip -o - a.eml" is not.
    return options.hasOnFailure ||
           (options.output == "-" && options.inputs.size() == 1 && options.inputs[0] == "-");
}

const char* CommandName(Command command) {
    for (const CommandText& text : kCommands)
        if (text.command == command) return text.name;
    // Command::None has no row in the table, so it gets the program's own name and the result is
    // not null.
    return "mimex";
}

}  // namespace mimex::tool
