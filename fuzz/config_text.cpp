// The log's configuration file, read whole as the library reads it, and written back.
#include "auf/log/config/config_text.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.hpp"

using namespace auf::log_config::internal;
using auf::log_config::TriggerConfig;

namespace fuzz {
void resetLogFactory();  // in log_factory_stand_in.cpp
}  // namespace fuzz

namespace {

// What the text holds of a trigger; a reset condition is written only with a logId.
bool sameSection(const TriggerConfig& a, const TriggerConfig& b) {
    if (a.resetCondition().logId() != 0) return a.sameTrigger(b) && a.allMetadata() == b.allMetadata();
    if (b.resetCondition().logId() != 0 || a.name() != b.name() || a.kivNs() != b.kivNs() ||
        a.includeUnsafe() != b.includeUnsafe() ||
        a.reenableAfterTriggering() != b.reenableAfterTriggering() ||
        a.numConditions() != b.numConditions() || a.numFilters() != b.numFilters() ||
        a.allMetadata() != b.allMetadata()) {
        return false;
    }
    for (unsigned i = 0; i < a.numConditions(); ++i) {
        if (!(a.condition(i) == b.condition(i))) return false;
    }
    for (unsigned i = 0; i < a.numFilters(); ++i) {
        if (!(a.filter(i) == b.filter(i))) return false;
    }
    return true;
}

// Whether `read` holds all that was written of `first`.
bool sameValues(const ConfigValues& first, const ConfigValues& read) {
    const bool hasFile = first.logFile.type != auf::log_config::kLogFileNone;
    if (first.levels != read.levels ||
        (hasFile ? first.logFile != read.logFile : read.logFile != LogFileSettings{}) ||
        first.buffers.size() != read.buffers.size() ||
        (!first.buffers.empty() && first.storeUnsafe != read.storeUnsafe) ||
        first.logmapPaths != read.logmapPaths || first.triggers.size() != read.triggers.size() ||
        first.dumpFile.maxSize != read.dumpFile.maxSize ||
        first.dumpFile.encoding != read.dumpFile.encoding ||
        first.dumpFile.encryption != read.dumpFile.encryption || first.dumps.size() != read.dumps.size()) {
        return false;
    }
    for (std::size_t i = 0; i < first.buffers.size(); ++i) {
        if (first.buffers[i].size != read.buffers[i].size ||
            first.buffers[i].level != read.buffers[i].level) {
            return false;
        }
    }
    for (std::size_t i = 0; i < first.triggers.size(); ++i) {
        if (!sameSection(*first.triggers[i], *read.triggers[i])) return false;
    }
    for (std::size_t i = 0; i < first.dumps.size(); ++i) {
        const RecordedDump& a = first.dumps[i];
        const RecordedDump& b = read.dumps[i];
        if (a.path != b.path || a.createdUs != b.createdUs || !a.config != !b.config ||
            (a.config && !sameSection(*a.config, *b.config))) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::resetLogFactory();
    // The file's bytes, whatever they are.
    const std::string text(reinterpret_cast<const char*>(data), size);
    // As a start with no file. (The library's start also takes the dump-file settings from its log options;
    // to the text they are only values to write back.)
    ConfigValues first;
    ParseFailure failure;
    if (!parseConfig(text, first, failure)) {
        FUZZ_CHECK(failure.error != ParseError::kNone && text.find(failure.line) != std::string::npos);
        return 0;
    }
    FUZZ_CHECK(failure.error == ParseError::kNone);

    const std::string written = writeConfig(first);
    ConfigValues read;
    FUZZ_CHECK(parseConfig(written, read, failure));
    FUZZ_CHECK(sameValues(first, read));
    FUZZ_CHECK(writeConfig(read) == written);
    return 0;
}
