/*
 * Turns the command line into a Plan for one command, or into another result with its message
 * already printed. General help and version are answered first; then the named command is looked
 * up and its options are built for CLI11, which writes the values straight into a Bound. After the
 * parse, the facts that a value alone cannot show, such as whether an option was given, are filled
 * in, leftover arguments are refused and the rules between options are checked. A line that passes
 * all of this is moved into the caller's plan.
 */
#include "cli/command_line.h"

#include "cli/help.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#ifndef MIMEX_VERSION
#define MIMEX_VERSION "0"
#endif

namespace mimex::tool {

namespace {

// A content type as a header can carry it: token "/" token.
bool IsContentType(const std::string& type) {
    static const char kTokenSeparators[] = "()<>@,;:\\\"/[]?= ";
    size_t slash = type.find('/');
    // Both halves need at least one character: for text/plain the slash is at 4 and the test
    // passes, while /plain fails at slash 0 and text/ fails because 5 equals the size.
    if (slash == std::string::npos || slash == 0 || slash + 1 == type.size()) return false;
    for (size_t i = 0; i < type.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(type[i]);
        // Only the first slash is skipped. The separator list holds the slash as well, so a/b/c is
        // refused at its second one.
        if (i == slash) continue;
        if (c <= 0x20 || c >= 0x7F || std::strchr(kTokenSeparators, c)) return false;
    }
    return true;
}

// A type whose content is parts or a message, which the engine does not
// write for a part that holds a file.
bool IsCompositeType(const std::string& type) {
    std::string major = type.substr(0, type.find('/'));
    for (char& c : major) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return major == "multipart" || major == "message";
}

// The loop variable is unsigned so that UTF-8 bytes from 0x80 up pass; as signed chars they would
// be negative, below 0x20, and a name with such letters would be refused.
bool HasControlBytes(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// A check whose message is the whole usage error: it returns "" for a good
// value.
CLI::Validator Check(std::function<std::string(const std::string&)> check) {
    return CLI::Validator([check](std::string& value) { return check(value); }, "");
}

// What the command line binds to: the plan of every command, of which the
// one named is kept.
struct Bound {
    InputPlan inputs;
    EnginePlan engine;
    ListPlan list;
    ExtractPlan extract;
    StripPlan strip;
    ReplacePlan replace;
    StructurePlan structure;
    bool version = false;
};

// The whole command line: one subcommand a command, each added when it is
// first asked for.  A run reads its own command's options only, and the
// options of all of them take CLI11 as long to build as a small mail takes
// to decode: a delivery pipe that runs one mail a process pays for that.
class CommandLine {
public:
    explicit CommandLine(Bound& bound) : bound_(bound) {
        // Called without a name, this removes CLI11's own help flag from the root.
        // ParseCommandLine answers the general help before CLI11 runs, and AddCommand gives each
        // command a flag of its own.
        root_.set_help_flag();
        // A MAIL named like a command stays a MAIL: once a command is
        // taken, no other is looked for.
        root_.require_subcommand(1);
    }

    CLI::App& root() { return root_; }
    // name is one of Commands().
    CLI::App& command(const char* name) {
        for (const auto& [added, app] : added_)
            if (std::strcmp(added, name) == 0) return *app;
        AddCommand(*FindCommand(name), bound_);
        // AddCommand leaves app_ pointing at the new command. The root App owns it; the entry
        // keeps two plain pointers, so name must outlive this object.
        added_.emplace_back(name, app_);
        return *app_;
    }

private:
    void AddCommand(const CommandText& text, Bound& bound) {
        app_ = root_.add_subcommand(text.name);
        CLI::App& app = *app_;
        app.formatter(std::make_shared<HelpFormatter>(text));
        // Unknown options are collected instead of ending the parse, so that UnknownArgument can
        // later tell whether another command has them.
        app.allow_extras();
        Command command = text.command;
        bool batch = command != Command::Structure;
        InputPlan& inputs = bound.inputs;

        switch (command) {
        case Command::List:
            Flag("--json", bound.list.json, "one JSON document per mail, one per line");
            Flag("-r,--recursive", inputs.recursive,
                 "list the parts of attached mails too, down to 16 levels");
            break;
        case Command::Extract: {
            ExtractPlan& extract = bound.extract;
            Value("-d,--directory", extract.outDir, "DIR",
                  "the directory to write into (default: the current directory)");
            Flag("-r,--recursive", inputs.recursive,
                 "extract the parts of attached mails too, down to 16 levels");
            Flag("--force", extract.force, "overwrite existing files");
            Flag("--per-mail", extract.perMail,
                 "write each mail's parts into a directory of its own in DIR,\n"
                 "named after the mail");
            Flag("--json", extract.json,
                 "one JSON document per mail, one per line, with the path\n"
                 "each part was written to");
            Value("--part", extract.partIndexes, "N",
                  "only the part with index N (as list shows it: 2, or 2.1\n"
                  "with -r); may be given more than once")
                ->check(Check([](const std::string& index) -> std::string {
                    // This checks the form alone: 2 and 2.1 pass, while .1, 2., 2..1 and 2a are
                    // refused. Whether the mail has such a part is not known yet, so 99 passes as
                    // well. The test for empty comes first because front and back need a
                    // character.
                    bool good = !index.empty() && index.front() != '.' && index.back() != '.' &&
                                index.find("..") == std::string::npos &&
                                index.find_first_not_of("0123456789.") == std::string::npos;
                    return good ? ""
                                : "--part needs a part index such as 2 or 2.1, not '" + index + "'";
                }));
            Value("--name", extract.nameGlobs, "GLOB",
                  "only the parts whose name matches GLOB; may be given\n"
                  "more than once");
            Flag("-O,--stdout", extract.toStdout,
                 "write the one selected part to the standard output");
            break;
        }
        case Command::Strip:
            Value("--remove", bound.strip.removeGlobs, "GLOB", "remove matching parts");
            Value("--keep", bound.strip.keepGlobs, "GLOB",
                  "never remove matching parts; with only --keep, every\n"
                  "other part that the mail names is removed");
            Flag("--unnamed", bound.strip.unnamed,
                 "also remove the parts that the mail gives no name\n"
                 "(UnknownXXXX.data: often the message's own text)");
            Flag("-r,--recursive", inputs.recursive,
                 "strip attached mails too, down to 16 levels");
            AddRewrite(bound.strip.rewrite);
            break;
        case Command::Replace: {
            ReplacePlan& replace = bound.replace;
            Value("--name", replace.nameGlobs, "GLOB",
                  "the parts to replace (may be given more than once)");
            Value("--with", replace.withFile, "FILE", "the new content ('-': the standard input)");
            Value("--new-name", replace.newName, "N", "the name the replaced parts get")
                ->check(Check([](const std::string& name) -> std::string {
                    if (name.empty() || name.size() > 259 || HasControlBytes(name))
                        return "--new-name needs 1 to 259 characters without control characters";
                    return "";
                }));
            Value("--new-type", replace.newType, "T",
                  "the content type (type/subtype) the replaced parts get")
                ->check(Check([](const std::string& type) -> std::string {
                    // The form is tested before the major type, because IsCompositeType relies on
                    // the slash. text/plain passes both tests, text is refused by the first and
                    // message/rfc822 by the second.
                    if (type.size() > 63 || !IsContentType(type))
                        return "--new-type needs a content type such as text/plain "
                               "(at most 63 characters)";
                    if (IsCompositeType(type))
                        return "--new-type cannot be a multipart or message type: the part "
                               "holds only the new content";
                    return "";
                }));
            Flag("-r,--recursive", inputs.recursive,
                 "replace in attached mails too, down to 16 levels");
            AddRewrite(replace.rewrite);
            break;
        }
        case Command::Structure:
            Flag("--json", bound.structure.json,
                 "one JSON document per file, one per line, with the\n"
                 "nodes as an array");
            break;
        case Command::None:
            break;
        }

        if (batch) {
            CLI::Option* list = Value("--files-from", inputs.filesFrom, "FILE",
                                      "also process the files named in FILE, one a line ('-': the\n"
                                      "standard input)")
                                    ->group(kInputGroup);
            Flag("-0,--null", inputs.nulSeparated,
                 "the names in the --files-from list end in NUL bytes\n"
                 "(find -print0), not in line ends")
                ->group(kInputGroup)
                ->needs(list);
            CLI::Option* mbox = app.add_flag_callback(
                                       "--mbox", [&inputs] { inputs.mbox = MboxMode::Always; },
                                       "split every MAIL into mbox messages, whatever its\n"
                                       "first line")
                                    ->disable_flag_override()
                                    ->group(kInputGroup);
            CLI::Option* noMbox =
                app.add_flag_callback(
                       "--no-mbox", [&inputs] { inputs.mbox = MboxMode::Never; },
                       "take every MAIL for one mail, even when it starts\n"
                       "with an mbox \"From \" line")
                    ->disable_flag_override()
                    ->group(kInputGroup);
            mbox->excludes(noMbox);
        }

        // structure shows the scanner built into mimex: it loads no engine
        // and makes no work files.
        if (batch) {
            EnginePlan& engine = bound.engine;
            Value("--engine", engine.library, "PATH",
                  "the engine library to load (default: the one beside\n"
                  "mimex, then the installed one)")
                ->group(kCommonGroup);
            Value("--work-dir", engine.workDir, "DIR",
                  "make the private work directory in DIR (default $TMPDIR;\n"
                  "extract: a hidden one in -d, so that parts are linked, not copied)")
                ->group(kCommonGroup);
            Flag("--filter", engine.filter, "only scan files named *.mme, *.mime, *.uue, *.mim")
                ->group(kCommonGroup);
            Value("-j,--jobs", engine.jobs, "N", "process N files at a time (default: one per core)")
                ->check(Check([](const std::string& value) -> std::string {
                    char* end = nullptr;
                    // The whole text must be a number: 8x leaves end at the x and is refused. An
                    // empty value needs its own test, as end then points at the closing NUL just
                    // as after a good number. A number too large for long comes back as LONG_MAX
                    // and fails the upper limit.
                    long jobs = std::strtol(value.c_str(), &end, 10);
                    if (value.empty() || *end != '\0' || jobs < 1 || jobs > 1024)
                        return "-j needs a number from 1 to 1024, not '" + value + "'";
                    return "";
                }))
                ->group(kCommonGroup);
            Flag("-q,--quiet", engine.quiet, "print nothing but errors")->group(kCommonGroup);
        }
        Flag("--version", bound.version, "print the version")->group(kCommonGroup);
        app.set_help_flag("-h,--help", "print this help")->group(kCommonGroup);

        // MAIL is not marked as required, because --files-from may supply the files instead; Check
        // reports the case where both are missing. The empty group is CLI11's way to hide an
        // option from the help listing.
        app.add_option("MAIL", inputs.mails, "the mail files")->group("");
    }

    // Where strip and replace write, and filter mode.
    void AddRewrite(RewritePlan& rewrite) {
        Value("-o,--output", rewrite.output, "OUT",
              "write the result to OUT ('-': standard output); one MAIL")
            ->check(Check([](const std::string& out) -> std::string {
                return out.empty() ? "-o needs a file name" : "";
            }));
        Value("--on-failure", rewrite.onFailureName, "POLICY",
              "filter mode: a mail that cannot be handled is kept\n"
              "(passed on unchanged, exit 0), reject-ed (exit 65) or\n"
              "tempfail-ed (exit 75); the default is reject")
            ->check(Check([](const std::string& policy) -> std::string {
                return policy == "keep" || policy == "reject" || policy == "tempfail"
                           ? ""
                           : "--on-failure takes keep, reject or tempfail, not '" + policy + "'";
            }));
        Flag("--mark", rewrite.mark,
             "with --on-failure keep: add 'X-Mimex: not processed;\n"
             "REASON' to the header of a mail passed on unchanged");
        Flag("--in-place", rewrite.inPlace,
             "replace each MAIL by its result, once it is complete,\n"
             "keeping its owner, group and mode");
        Flag("--force", rewrite.force, "let -o replace an existing file");
        Flag("--dry-run", rewrite.dryRun, "say what would be changed and write nothing");
    }

    // A flag may be repeated, as the last one counts. Giving it a value, as in --json=false, is
    // refused by disable_flag_override, and ParseMessage words that error.
    CLI::Option* Flag(const std::string& names, bool& target, const std::string& help) {
        return app_->add_flag(names, target, help)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
            ->disable_flag_override()
            ->group(kOptionsGroup);
    }

    template <typename T>
    CLI::Option* Value(const std::string& names, T& target, const std::string& type,
                       const std::string& help) {
        CLI::Option* option =
            app_->add_option(names, target, help)->type_name(type)->group(kOptionsGroup);
        // A single value may be given again and the last one counts: -j 2 -j 4 gives 4. A list
        // collects every occurrence but takes one value from each, so in strip --remove A mail.eml
        // the last word stays a MAIL instead of becoming another pattern.
        if constexpr (!std::is_same_v<T, std::vector<std::string>>)
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        else
            option->allow_extra_args(false);  // one pattern per --remove
        return option;
    }

    CLI::App root_;
    // The options hold references into this object and write to them during the parse, so it must
    // outlive the CommandLine; ParseCommandLine declares it first.
    Bound& bound_;
    std::vector<std::pair<const char*, CLI::App*>> added_;
    CLI::App* app_ = nullptr;  // the command being added
};

// Prints the message with a hint at the fitting help; a null command gives the general one. The
// result is false in both cases, so that a check can print and fail in one return statement.
bool UsageError(const std::string& message, const char* command) {
    std::fprintf(stderr, "mimex: %s\n", message.c_str());
    if (command)
        std::fprintf(stderr, "Try 'mimex %s --help'.\n", command);
    else
        std::fprintf(stderr, "Try 'mimex --help'.\n");
    return false;
}

void PrintVersion() { std::printf("mimex %s\n", MIMEX_VERSION); }

// An argument that the command does not know: an option of another command
// or no option at all.
void UnknownArgument(CommandLine& line, const std::string& argument, const CommandText& text) {
    // The value is cut off so that --directory=out is looked up as --directory. An argument such
    // as -=x would leave a lone dash, hence the step back to the whole argument.
    std::string name = argument.substr(0, argument.find('='));
    if (name.size() < 2) name = argument;
    for (const CommandText& other : Commands()) {
        if (&other == &text) continue;
        if (line.command(other.name).get_option_no_throw(name)) {
            UsageError("option " + name + " does not apply to '" + text.name + "'", text.name);
            return;
        }
    }
    UsageError("unknown option '" + name + "' for '" + text.name + "'", text.name);
}

// CLI11's message for a failed parse in our words where it has a fixed form.
std::string ParseMessage(const CLI::ParseError& error) {
    // CLI11 writes the option's name and a colon with a blank before the text that a check
    // returned. Cutting after the first such colon leaves the check's own sentence, even when that
    // holds a colon itself.
    std::string message = error.what();
    size_t colon = message.find(": ");
    if (dynamic_cast<const CLI::ValidationError*>(&error) && colon != std::string::npos)
        return message.substr(colon + 2);  // our own check's whole message
    const std::string override = " was given a disallowed flag override";
    // The sizes are compared first because the subtraction is unsigned and would wrap for a
    // message shorter than the suffix. What stands before the suffix is taken as the bare name:
    // json gives "option --json takes no value".
    if (message.size() > override.size() &&
        message.compare(message.size() - override.size(), override.size(), override) == 0)
        return "option --" + message.substr(0, message.size() - override.size()) +
               " takes no value";
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) && colon != std::string::npos)
        return "option " + message.substr(0, colon) + " needs a value";
    return message;
}

// Filter mode: strip or replace with --on-failure, or one mail from the
// standard input to the standard output.
bool AsksForFilterMode(Command command, const RewritePlan& rewrite, const InputPlan& inputs) {
    // Writing to the standard output is not enough: strip --remove A -o - mail.eml stays outside
    // filter mode, while the same line with - as its one mail is inside. --on-failure puts any
    // strip or replace in it, also with several mails.
    if (command != Command::Strip && command != Command::Replace) return false;
    return rewrite.hasOnFailure ||
           (rewrite.output == "-" && inputs.mails.size() == 1 && inputs.mails[0] == "-");
}

bool CheckRewrite(const RewritePlan& rewrite, const InputPlan& inputs, const char* command) {
    // After the first two tests exactly one of -o and --in-place is set, except in a dry run,
    // which may have neither.
    if (rewrite.inPlace && !rewrite.output.empty())
        return UsageError("give either -o OUT or --in-place", command);
    if (!rewrite.inPlace && rewrite.output.empty() && !rewrite.dryRun)
        return UsageError("give either -o OUT or --in-place (or --dry-run)", command);
    if (!rewrite.output.empty() && (inputs.mails.size() != 1 || !inputs.filesFrom.empty()))
        return UsageError("-o takes exactly one mail file; use --in-place for several", command);
    if (rewrite.inPlace && std::count(inputs.mails.begin(), inputs.mails.end(), "-"))
        return UsageError("--in-place cannot rewrite the standard input; use -o OUT", command);
    return true;
}

// Tests the rules that span several options. It needs the given-or-not flags set and the mails
// from behind -- already added, and it stops at the first broken rule, so one message is printed.
bool Check(const CommandText& text, const Bound& bound) {
    const char* command = text.name;
    const InputPlan& inputs = bound.inputs;
    auto is = [&](Command c) { return text.command == c; };
    if (inputs.mails.empty() && inputs.filesFrom.empty())
        return UsageError("no mail file given", command);
    // Three places can ask for the standard input: a MAIL, --files-from and the new content of
    // replace. replace --name A --with - -o OUT - counts two and is refused; withFile counts for
    // replace alone.
    size_t standardInputs = std::count(inputs.mails.begin(), inputs.mails.end(), "-") +
                            (inputs.filesFrom == "-" ? 1 : 0) +
                            (is(Command::Replace) && bound.replace.withFile == "-" ? 1 : 0);
    if (standardInputs > 1)
        return UsageError("the standard input can be read only once ('-' is given twice)", command);
    const RewritePlan* rewrite = is(Command::Strip)     ? &bound.strip.rewrite
                                 : is(Command::Replace) ? &bound.replace.rewrite
                                                        : nullptr;
    if (rewrite && !CheckRewrite(*rewrite, inputs, command)) return false;
    if (rewrite && rewrite->mark &&
        !(rewrite->hasOnFailure && rewrite->onFailure == FailurePolicy::Keep))
        return UsageError("--mark applies to --on-failure keep", command);
    if (is(Command::Strip) && bound.strip.removeGlobs.empty() && bound.strip.keepGlobs.empty() &&
        !bound.strip.unnamed)
        return UsageError("strip needs --remove GLOB, --keep GLOB or --unnamed", command);
    const ExtractPlan& extract = bound.extract;
    if (is(Command::Extract) && extract.toStdout) {
        if (extract.hasOutDir || extract.perMail)
            return UsageError("-O writes to the standard output; -d and --per-mail do not apply",
                              command);
        if (extract.json)
            return UsageError("-O and --json both write to the standard output", command);
        if (inputs.mails.size() != 1 || !inputs.filesFrom.empty())
            return UsageError("-O takes exactly one mail file", command);
    }
    if (is(Command::Replace)) {
        if (bound.replace.nameGlobs.empty()) return UsageError("replace needs --name GLOB", command);
        if (bound.replace.withFile.empty()) return UsageError("replace needs --with FILE", command);
    }
    return true;
}

}  // namespace

// The plan is written on the way to Run and stays untouched for every other result. argc must be
// at least 1, as argv[0] is stepped over.
ParseResult ParseCommandLine(int argc, char** argv, Plan& plan) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Bound bound;
    CommandLine line(bound);
    if (args.empty()) {
        std::fputs(MainHelp(line.command("list")).c_str(), stderr);
        return ParseResult::Usage;
    }
    const std::string first = args[0];
    if (first == "--help" || first == "-h" || first == "help") {
        // help strip is rewritten to strip --help and goes through the normal parse. help alone,
        // or with a word that is no command, falls to the general help and exit 0.
        if (first == "help" && args.size() > 1 && FindCommand(args[1])) {
            args = {args[1], "--help"};
        } else {
            std::fputs(MainHelp(line.command("list")).c_str(), stdout);
            return ParseResult::Exit0;
        }
    } else if (first == "--version") {
        PrintVersion();
        return ParseResult::Exit0;
    }
    const CommandText* text = FindCommand(args[0]);
    if (!text) {
        UsageError("unknown command '" + args[0] + "'", nullptr);
        return ParseResult::Usage;
    }
    RewritePlan* rewrite = text->command == Command::Strip     ? &bound.strip.rewrite
                           : text->command == Command::Replace ? &bound.replace.rewrite
                                                               : nullptr;
    // A usage error in filter mode gets its status even when the command
    // line could not be read to the end.
    if (rewrite)
        for (const std::string& arg : args)
            if (arg.rfind("--on-failure", 0) == 0) rewrite->hasOnFailure = true;
    auto usage = [&] {
        return rewrite && AsksForFilterMode(text->command, *rewrite, bound.inputs)
                   ? ParseResult::UsageInFilterMode
                   : ParseResult::Usage;
    };

    // "--" ends the options: what follows is MAILs, even when it starts
    // with a dash.
    std::vector<std::string> literal;
    // The search starts behind the command's name. list a.eml -- -b.eml leaves list a.eml for
    // CLI11 and puts -b.eml aside; the copy is made before erase, which invalidates the iterator.
    auto end = std::find(args.begin() + 1, args.end(), "--");
    if (end != args.end()) {
        literal.assign(end + 1, args.end());
        args.erase(end, args.end());
    }

    CLI::App& command = line.command(text->name);
    // The pointers reach into the strings of args, which must not change until the parse is over.
    // The first entry stands for the program's name, which CLI11 skips.
    std::vector<const char*> pointers = {"mimex"};
    for (const std::string& arg : args) pointers.push_back(arg.c_str());
    // CallForHelp is derived from ParseError, so its handler has to stand first; otherwise --help
    // would end as a usage error.
    try {
        line.root().parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::CallForHelp&) {
        std::fputs(command.help().c_str(), stdout);
        return ParseResult::Exit0;
    } catch (const CLI::ParseError& error) {
        UsageError(ParseMessage(error), text->name);
        return usage();
    }
    if (bound.version) {
        PrintVersion();
        return ParseResult::Exit0;
    }
    // Tells an option that was given from one left at its default. A command without the option
    // gives false, so the questions below can be put to whichever command runs.
    auto given = [&](const char* name) {
        const CLI::Option* option = command.get_option_no_throw(name);
        return option && option->count() > 0;
    };
    bound.replace.hasNewName = given("--new-name");
    bound.replace.hasNewType = given("--new-type");
    bound.extract.hasOutDir = given("--directory");
    if (rewrite) {
        // Replaces the guess made from the raw arguments by what the parse found: --on-failurex
        // matched the prefix there, but is no such option and counts as not given.
        rewrite->hasOnFailure = given("--on-failure");
        if (rewrite->onFailureName == "keep") rewrite->onFailure = FailurePolicy::Keep;
        if (rewrite->onFailureName == "tempfail") rewrite->onFailure = FailurePolicy::Tempfail;
    }
    std::vector<std::string> extras = command.remaining();
    if (!extras.empty()) {
        UnknownArgument(line, extras.front(), *text);
        return usage();
    }
    // Added after the test for leftovers, so that a name with a leading dash is not taken for an
    // option, and before Check, which counts the mails.
    bound.inputs.mails.insert(bound.inputs.mails.end(), literal.begin(), literal.end());
    if (!Check(*text, bound)) return usage();
    // Decided this late because -o - means filter mode only with - as the one mail, and the mails
    // from behind -- have just been added.
    if (rewrite) rewrite->filterMode = AsksForFilterMode(text->command, *rewrite, bound.inputs);

    // bound is spent from here on, piece by piece. The command's name is set after the move, which
    // would overwrite it.
    plan.inputs = std::move(bound.inputs);
    plan.inputs.command = text->name;
    plan.engine = std::move(bound.engine);
    switch (text->command) {
    case Command::List: plan.command = std::move(bound.list); break;
    case Command::Extract: plan.command = std::move(bound.extract); break;
    case Command::Strip: plan.command = std::move(bound.strip); break;
    case Command::Replace: plan.command = std::move(bound.replace); break;
    case Command::Structure: plan.command = std::move(bound.structure); break;
    case Command::None: break;
    }
    if (rewrite) {
        // These bools are read through rewrite after its plan was moved from. A move leaves bools
        // as they were, but not strings, so no text may be taken through rewrite here. A dry run
        // does not count as rewriting.
        plan.inputs.rewrites = !rewrite->dryRun;
        plan.inputs.inPlace = rewrite->inPlace;
    }
    return ParseResult::Run;
}

}  // namespace mimex::tool
