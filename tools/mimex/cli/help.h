// The texts of mimex --help and of each command's help, and the layout
// they have always had: usage, what the command does, its options by
// group, then the exit statuses.
#pragma once

#include "cli/plan.h"

#include <CLI/CLI.hpp>

#include <string>
#include <span>
#include <string_view>

namespace mimex::tool {

struct CommandText {
    const char* name;
    Command command;
    const char* summary;  // one line, for the list of commands
    const char* usage;
    const char* description;
};

// The commands in the order the main help lists them.
std::span<const CommandText> Commands();
// The command named name, or null.
const CommandText* FindCommand(std::string_view name);

inline constexpr char kOptionsGroup[] = "options";
inline constexpr char kInputGroup[] = "input options";
inline constexpr char kCommonGroup[] = "common options";

// Help in the layout mimex has always had: usage, what the command does,
// its options by group, then the common footer.
class HelpFormatter : public CLI::Formatter {
public:
    explicit HelpFormatter(const CommandText& text) : text_(text) {}

    std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override;

    // The options of one group, "" when it has none.
    static std::string OptionGroup(const CLI::App* app, const std::string& group);

private:
    static std::string OptionLine(const CLI::Option* option);

    const CommandText& text_;
};

// mimex --help; listCommand: the list command, whose common options every
// command takes.
std::string MainHelp(const CLI::App& listCommand);

}  // namespace mimex::tool

