// The configuration store's file: one "key=value" line for each entry, and nothing else.
//
// Bytes in, values out: no system calls here. Keys and values are bytes, neither trimmed nor escaped. A line
// ends at a line feed or a carriage return; the first "=" ends its key, and a line without one is a key with
// an empty value. A line with an empty key is skipped, and of two lines with one key the later wins.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "qel/api.hpp"

namespace qel::internal {

using ConfigEntries = std::map<std::string, std::string, std::less<>>;

// Reads a file given in pieces of any size.
class ConfigParser {
public:
    explicit ConfigParser(ConfigEntries& entries) : entries_(entries) {}

    void feed(std::string_view bytes);
    // Stores the last line, which needs no line break.
    void finish() { endLine(); }

private:
    void endLine();

    ConfigEntries& entries_;
    std::string key_;
    std::string value_;
    bool inValue_ = false;
};

ConfigEntries parseConfig(std::string_view bytes);

// In ascending order of the keys, each line ended by a line feed.
std::string writeConfig(const ConfigEntries& entries);

// Whether an entry reads back from the file as it was written.
bool isStorableKey(std::string_view key);
bool isStorableValue(std::string_view value);

// A decimal number, perhaps with a sign, that fills the text but for leading white space. False for anything
// else, an empty text and a number out of range included, and `value` is then left alone.
bool parseConfigNumber(std::string_view text, unsigned& value);
bool parseConfigNumber(std::string_view text, std::int64_t& value);
// "0" or "1", after white space.
bool parseConfigBool(std::string_view text, bool& value);

}  // namespace qel::internal
