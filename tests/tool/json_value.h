// A small JSON reader for checking the tool's output: enough of the grammar
// for what mimex prints (objects, arrays, strings with escapes, integers,
// true, false, null).  Throws std::runtime_error on malformed input.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mimex::test {

struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    int64_t number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> members;

    const Json& operator[](const std::string& key) const;
    const Json& operator[](size_t index) const;
    bool Has(const std::string& key) const { return members.count(key) != 0; }
    size_t size() const { return type == Type::Array ? items.size() : members.size(); }
};

// Parses one document; the whole text must be that document (white space
// around it allowed).
Json ParseJson(const std::string& text);
// Parses one document per non-empty line.
std::vector<Json> ParseJsonLines(const std::string& text);

}  // namespace mimex::test
