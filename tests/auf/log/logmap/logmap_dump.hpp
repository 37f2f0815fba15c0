// A logmap as plain text, byte for byte, for comparing one that a test made with one that a program built.
#pragma once

#include <cstdio>
#include <string>

#include "auf/log/logmap.hpp"

namespace test {

inline std::string dumpLogmap(const auf::logmap_t& logmap) {
    std::string out;
    const auto appendBytes = [&](const std::string& text) {
        for (const char c : text) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(c));
            out += hex;
        }
    };
    for (const auto& [key, info] : logmap) {
        out += std::to_string(key) + " ";
        appendBytes(info.format);
        for (const auf::LogInfo::SourceLocation& location : info.locations) {
            out += " ";
            appendBytes(location.file);
            out += ":" + std::to_string(location.line);
        }
        out += "\n";
    }
    return out;
}

}  // namespace test
