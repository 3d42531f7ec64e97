/*
 * Assembles the help texts as strings and leaves printing them to the caller. A static table holds
 * one row for each command; FindCommand searches it by name and MainHelp turns it into the command
 * list. make_help joins the usage and description of its row with option lines read from the CLI11
 * app, so these follow what was registered there and need no second list. MainHelp takes the
 * common options from the app of the list command in the same way, through OptionGroup.
 */
#include "cli/help.h"

#include <cstdio>

namespace mimex::tool {

namespace {

const char kMainUsage[] = "usage: mimex COMMAND [OPTIONS] MAIL...\n";

const char kMainDescription[] = "Takes Internet mail files apart with the mimex engine.\n";

// MainHelp puts the common options right after this text. It ends in a line end, so the one that
// OptionGroup starts with makes the blank line between them.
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

const char kFilterStatus[] =
    "In filter mode (strip or replace with --on-failure, or -o - of the MAIL\n"
    "'-') the statuses are sysexits': 0 done (or passed on by keep), 65 a mail\n"
    "that cannot be handled (reject), 75 everything else: an I/O or resource\n"
    "failure, a usage error, an interrupted run, or a mail that cannot be\n"
    "handled under tempfail.\n";

// Width of the names column: a description starts after 21 characters, and its further lines are
// indented by as many blanks.
constexpr size_t kOptionColumn = 21;

// The order of the rows is the order of the command list in the main help. A summary must stay one
// short line, because MainHelp formats it into a fixed buffer; usage and description must end in a
// line end, because make_help adds only the blank lines between the blocks.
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

}  // namespace

// The name and the mode that CLI11 passes are ignored; the texts come from text_ and only the
// options from app. The two must therefore belong to the same command, or the usage would not fit
// the options below it.
std::string HelpFormatter::make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const {
    std::string out = text_.usage;
    out += "\n";
    out += text_.description;
    // This order is the order on the screen. A group without options adds nothing, not even its
    // heading.
    for (const char* group : {kOptionsGroup, kInputGroup, kCommonGroup})
        out += OptionGroup(app, group);
    out += "\n";
    out += kExitStatus;
    if (text_.command == Command::Strip || text_.command == Command::Replace)
        out += kFilterStatus;
    return out;
}

// Static, so that MainHelp can use it without a formatter. It picks options by comparing the
// group's text, which is also printed as the heading, and leaves out positionals such as the MAIL
// arguments.
std::string HelpFormatter::OptionGroup(const CLI::App* app, const std::string& group) {
    std::vector<const CLI::Option*> options = app->get_options([&](const CLI::Option* option) {
        return option->get_group() == group && option->nonpositional();
    });
    if (options.empty()) return {};
    std::string out = "\n" + group + ":\n";
    for (const CLI::Option* option : options) out += OptionLine(option);
    return out;
}

// Short names come before long ones, joined by commas, then the value's type name, then the
// description. For -r and --recursive the names part is "  -r, --recursive", 17 characters, so 4
// blanks fill it up to the column.
std::string HelpFormatter::OptionLine(const CLI::Option* option) {
    std::string names;
    for (const std::string& name : option->get_snames())
        names += (names.empty() ? "-" : ", -") + name;
    for (const std::string& name : option->get_lnames())
        names += (names.empty() ? "--" : ", --") + name;
    // CLI11 gives a flag an expected maximum of 0, so the type name is shown only for options that
    // take a value.
    if (option->get_expected_max() > 0) names += " " + option->get_type_name();
    std::string line = "  " + names;
    // Up to 19 characters leave at least two blanks before the description. Longer names put it on
    // the next line: "  -d, --directory DIR" has 21. The test also keeps the unsigned subtraction
    // from wrapping.
    line += line.size() + 1 < kOptionColumn ? std::string(kOptionColumn - line.size(), ' ')
                                            : std::string("\n") + std::string(kOptionColumn, ' ');
    // Continuation lines of a description line up with its start.
    for (char c : option->get_description()) {
        line += c;
        if (c == '\n') line += std::string(kOptionColumn, ' ');
    }
    return line + "\n";
}

std::span<const CommandText> Commands() { return kCommands; }

const CommandText* FindCommand(std::string_view name) {
    for (const CommandText& text : kCommands)
        if (name == text.name) return &text;
    return nullptr;
}

// Both status texts are printed, since this help covers the commands with a filter mode as well as
// the others.
std::string MainHelp(const CLI::App& listCommand) {
    std::string out = kMainUsage;
    out += "\n";
    out += kMainDescription;
    out += "\ncommands:\n";
    for (const CommandText& text : kCommands) {
        // A line takes 2 blanks, 10 columns of name, a blank, the summary and a line end, so 96
        // bytes with the closing NUL leave room for a summary of 81 characters. A longer one would
        // be cut and lose its line end.
        char line[96];
        std::snprintf(line, sizeof line, "  %-10s %s\n", text.name, text.summary);
        out += line;
    }
    out += "\n";
    out += kMainFooter;
    // The options every command takes, as a command's help shows them.
    out += HelpFormatter::OptionGroup(&listCommand, kCommonGroup);
    out += "\n";
    out += kExitStatus;
    out += kFilterStatus;
    return out;
}

}  // namespace mimex::tool
