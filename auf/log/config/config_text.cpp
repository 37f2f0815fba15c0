/*
 * Turns configuration text of key=value lines into ConfigValues and back. Each trimmed line goes
 * to Parser, which finds its key in one table, or, for trigger settings under either of two
 * prefixes, its suffix in a second one. The order of lines matters: a setting acts on the trigger,
 * dump or condition added last before it, so the writing side puts the line that creates an object
 * ahead of its details. The first line that fails ends the reading, and what earlier lines stored
 * stays. The checks at the end tell whether texts fit this line format.
 */
#include "auf/log/config/config_text.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <iterator>
#include <memory>

#include "auf/log/factory.hpp"
#include "platform/files/config_format.hpp"
#include "platform/text/ascii.hpp"

namespace auf::log_config::internal {
namespace {

using qel::internal::parseConfigNumber;

// Neither prefix includes the dot behind it: once the prefix is cut off, the rest of the key
// starts with '.', as the suffixes in kSectionKeys do.
constexpr std::string_view kTriggerPrefix = "Trigger";
constexpr std::string_view kDumpConfigPrefix = "LogFile.Config";

struct OperationText {
    MatchingOperation op;
    std::string_view text;
};

// In the order in which a value is tried: the two-character texts first.
constexpr OperationText kOperationTexts[] = {
    {kMatchEqual, "=="},  {kMatchNotEqual, "!="}, {kMatchGreaterOrEqual, ">="}, {kMatchLessOrEqual, "<="},
    {kMatchGreater, ">"}, {kMatchLess, "<"},      {kMatchEqual, "="},           {kMatchContains, "~"},
};

// The first match wins, so kMatchEqual is written as "==" although "=" is read too. That keeps a
// value starting with '=' intact: "=x" for argument 3 is written as "3===x" and read as "==" with
// "=x", while "3==x" would lose a character.
std::string_view operationText(MatchingOperation op) {
    const auto found = std::ranges::find(kOperationTexts, op, &OperationText::op);
    return found != std::end(kOperationTexts) ? found->text : "=";
}

LogComponent* rootComponent() { return LogFactory::instance().rootComponent(); }

bool isRoot(const LogComponent* component) { return component == rootComponent(); }

// "name:LEVEL", or the level alone for the root. The level follows the last ':', since level names have none.
ComponentLevel readComponentLevel(std::string_view value) {
    // "a:b:INFO" gives the component "a:b" and the level text "INFO". With nothing behind the last
    // ':' there is no level to split off, and the whole value is taken as the root's level.
    const std::size_t colon = value.rfind(':');
    // levelFromString needs null-terminated text. The level runs to the end of the value, so a
    // pointer into this copy serves for it; the name ends earlier and needs its own copy.
    const std::string whole(value);
    if (colon == std::string_view::npos || colon + 1 == value.size()) {
        return {rootComponent(), LogFactory::levelFromString(whole.c_str())};
    }
    const std::string name(value.substr(0, colon));
    return {LogFactory::instance().component(name.c_str()),
            LogFactory::levelFromString(whole.c_str() + colon + 1)};
}

// The level's name where that reads back as the same number; the number otherwise, since a level between two
// names (or the default force threshold, above them all) would come back changed.
std::string levelText(LogLevel level) {
    const char* const name = LogFactory::levelToString(level);
    return LogFactory::levelFromString(name) == level ? name : std::to_string(level);
}

std::string componentLevelText(const ComponentLevel& entry) {
    const std::string level = levelText(entry.level);
    // Leaving out the root's name matches readComponentLevel, which gives a value without ':' to
    // the root. The component must not be null, as its name is read; isStorable checks that for
    // the filters of a trigger.
    return isRoot(entry.component) ? level : std::string(entry.component->name()) + ":" + level;
}

// The number is read into 64 bits and checked before it is narrowed, so 4294967296 is refused
// instead of becoming 0. On failure `value` keeps what it had, as in the other read functions
// here.
bool readUnsigned32(std::string_view text, std::uint32_t& value) {
    std::int64_t number = 0;
    if (!parseConfigNumber(text, number) || number < 0 || number > UINT32_MAX) return false;
    value = static_cast<std::uint32_t>(number);
    return true;
}

// `allowNegative` moves the lower bound from 0 to INT_MIN; the upper bound is INT_MAX either way.
bool readInt(std::string_view text, int& value, bool allowNegative) {
    std::int64_t number = 0;
    if (!parseConfigNumber(text, number) || number > INT_MAX || number < (allowNegative ? INT_MIN : 0)) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

// Every number other than 0 that fits 32 bits counts as true; the writing side uses just 1 and 0.
bool readFlag(std::string_view text, bool& value) {
    std::uint32_t number = 0;
    if (!readUnsigned32(text, number)) return false;
    value = number != 0;
    return true;
}

bool readHex(std::string_view text, unsigned& value) {
    // The prefix is optional, so "0x1F" and "1F" both give 31. It has to go first, because
    // from_chars does not accept it and would stop at the 'x'.
    if (!qel::ascii::consume(text, "0x")) qel::ascii::consume(text, "0X");
    const char* const begin = std::to_address(text.begin());
    const char* const end = begin + text.size();
    unsigned number = 0;
    const auto [stop, error] = std::from_chars(begin, end, number, 16);
    // from_chars succeeds on a valid beginning, so `stop` must be compared with the end to refuse
    // "12G". Too large a number comes back as an error, and "0x" alone leaves no text and is
    // refused as well.
    if (text.empty() || error != std::errc() || stop != end) return false;
    value = number;
    return true;
}

// The position (with an optional sign), the operation's text, and the rest as the value.
bool readMatcher(std::string_view text, ArgMatcher& matcher) {
    // Counts the characters of the position, the sign included. For "-1>=20" this is 2: the
    // argument is -1, the operation is ">=" and the value "20".
    std::size_t digits = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
    while (digits < text.size() && qel::ascii::isDigit(text[digits])) ++digits;
    int arg = 0;
    if (!readInt(text.substr(0, digits), arg, true)) return false;
    text.remove_prefix(digits);
    // Stays in force when no operation text follows the position, so "2abc" means that argument 2
    // equals "abc".
    MatchingOperation op = kMatchEqual;
    for (const OperationText& candidate : kOperationTexts) {
        if (qel::ascii::consume(text, candidate.text)) {
            op = candidate.op;
            break;
        }
    }
    matcher = ArgMatcher(arg, op, std::string(text));
    return true;
}

std::string matcherText(const ArgMatcher& matcher) {
    return std::to_string(matcher.arg()) + std::string(operationText(matcher.op())) + matcher.value();
}

std::string hexText(unsigned value) {
    // Eight digits hold any 32-bit value. to_chars adds neither a prefix nor a terminating null,
    // so the string is built from the two ends: 31 gives "1f", which readHex takes as it is.
    char text[8];
    const auto [end, error] = std::to_chars(std::begin(text), std::end(text), value, 16);
    return {text, end};
}

// ---- Sections of trigger settings, under either prefix ----

using SectionReader = bool (*)(TriggerConfig& config, std::string_view value);

// `read` returns false for a value it cannot use. It has no access to the parse failure, so
// Parser::section reports the bad line for it.
struct SectionKey {
    std::string_view suffix;
    SectionReader read;
};

// Setters of a trigger's settings, each reading the value in its form.
template <void (TriggerConfig::*kSet)(std::string)>
bool setText(TriggerConfig& config, std::string_view value) {
    (config.*kSet)(std::string(value));
    return true;
}

// The setter is a template argument so that each instance is a plain function that fits
// SectionReader. It is called only once the value has been read, so a bad value leaves the config
// as it was.
template <void (TriggerConfig::*kSet)(bool)>
bool setFlag(TriggerConfig& config, std::string_view value) {
    bool flag = false;
    if (!readFlag(value, flag)) return false;
    (config.*kSet)(flag);
    return true;
}

template <void (TriggerConfig::*kSet)(unsigned)>
bool setLogId(TriggerConfig& config, std::string_view value) {
    unsigned logId = 0;
    if (!readHex(value, logId)) return false;
    (config.*kSet)(logId);
    return true;
}

template <void (TriggerConfig::*kAdd)(int, MatchingOperation, std::string)>
bool addMatcher(TriggerConfig& config, std::string_view value) {
    // Just a slot for readMatcher to overwrite; these starting values never reach the config.
    ArgMatcher matcher(0, kMatchEqual, {});
    if (!readMatcher(value, matcher)) return false;
    (config.*kAdd)(matcher.arg(), matcher.op(), matcher.value());
    return true;
}

// A name or matcher for a condition that is not there has nothing to act on, and makes the file bad.
template <SectionReader kRead>
bool forLastCondition(TriggerConfig& config, std::string_view value) {
    return config.numConditions() != 0 && kRead(config, value);
}

// The suffixes must stay the same as those in writeSection and writeCondition, or written text no
// longer reads back. ".Name" has no row, because that line creates the config and so belongs to
// Parser::kKeys. ".Condition.LogId" adds a condition, which the Name and Matcher lines after it
// then refer to; the reset condition's rows need no such check, as a config has just one.
constexpr SectionKey kSectionKeys[] = {
    {".KivNs", setText<&TriggerConfig::setKivNs>},
    {".IncludeUnsafe", setFlag<&TriggerConfig::setIncludeUnsafe>},
    {".ReenableAfterTriggering", setFlag<&TriggerConfig::setReenableAfterTriggering>},
    {".Condition.LogId", setLogId<&TriggerConfig::addCondition>},
    {".Condition.Name", forLastCondition<setText<&TriggerConfig::setConditionName>>},
    {".Condition.Matcher", forLastCondition<addMatcher<&TriggerConfig::addArgMatcher>>},
    {".ResetCondition.LogId", setLogId<&TriggerConfig::setResetCondition>},
    {".ResetCondition.Name", setText<&TriggerConfig::setResetConditionName>},
    {".ResetCondition.Matcher", addMatcher<&TriggerConfig::addResetArgMatcher>},
    {".Filter",
     [](TriggerConfig& config, std::string_view value) {
         const ComponentLevel filter = readComponentLevel(value);
         config.addFilter(filter.component, filter.level);
         return true;
     }},
    {".Metadata",
     [](TriggerConfig& config, std::string_view value) {
         // Splits at the first ':', so the value may contain more of them: "path:a:b" gives the
         // key "path" and the value "a:b". This is why isStorable refuses a ':' in keys but not in
         // values.
         const std::size_t colon = value.find(':');
         if (colon == std::string_view::npos) return false;
         config.addMetadata(std::string(value.substr(0, colon)), std::string(value.substr(colon + 1)));
         return true;
     }},
};

void writeCondition(std::string& out, std::string_view prefix, std::string_view kind,
                    const Condition& condition) {
    const std::string start = std::string(prefix) + "." + std::string(kind) + ".";
    // LogId has to come first: reading it adds the condition that the Name and Matcher lines below
    // apply to.
    out += start + "LogId=" + hexText(condition.logId()) + "\n";
    out += start + "Name=" + condition.name() + "\n";
    for (unsigned i = 0; i < condition.numMatchers(); ++i) {
        out += start + "Matcher=" + matcherText(condition.matcher(i)) + "\n";
    }
}

void writeSection(std::string& out, std::string_view prefix, const TriggerConfig& config) {
    const std::string p(prefix);
    // The name has to come first, since reading it creates the config that all further lines of
    // the section are stored in.
    out += p + ".Name=" + config.name() + "\n";
    out += p + ".KivNs=" + config.kivNs() + "\n";
    out += p + ".IncludeUnsafe=" + (config.includeUnsafe() ? "1" : "0") + "\n";
    out += p + ".ReenableAfterTriggering=" + (config.reenableAfterTriggering() ? "1" : "0") + "\n";
    for (unsigned i = 0; i < config.numConditions(); ++i) {
        writeCondition(out, prefix, "Condition", config.condition(i));
    }
    // A log id of 0 stands for no reset condition, so its name and matchers are not written
    // either.
    if (config.resetCondition().logId() != 0) {
        writeCondition(out, prefix, "ResetCondition", config.resetCondition());
    }
    for (unsigned i = 0; i < config.numFilters(); ++i) {
        out += p + ".Filter=" + componentLevelText(config.filter(i)) + "\n";
    }
    for (const auto& [key, value] : config.allMetadata()) {
        out.append(p).append(".Metadata=").append(key).append(":").append(value).append("\n");
    }
}

// ---- The keys of the file ----

class Parser {
public:
    Parser(ConfigValues& values, ParseFailure& failure) : values_(values), failure_(failure) {}

    bool line(std::string_view line);

private:
    using Reader = bool (Parser::*)(std::string_view value);
    // A reader may return false without calling fail(); line() then reports kBadLine. It calls
    // fail() itself only for a more specific error.
    struct Key {
        std::string_view key;
        Reader read;
    };
    static const Key kKeys[];

    bool fail(ParseError error) {
        // `line_` is a view into the text being parsed, so the failure gets a copy that can
        // outlive it. The false result lets callers return the call directly.
        failure_ = {error, std::string(line_)};
        return false;
    }
    bool badLine() { return fail(ParseError::kBadLine); }

    bool section(TriggerConfig* config, std::string_view suffix, std::string_view value);

    bool componentLevels(std::string_view value) {
        values_.levels.push_back(readComponentLevel(value));
        return true;
    }
    bool appenderType(std::string_view value) { return readInt(value, values_.logFile.type, true); }
    bool appenderLocation(std::string_view value) {
        values_.logFile.path = value;
        return true;
    }
    bool appenderEncryption(std::string_view value) {
        return readInt(value, values_.logFile.encryption, true);
    }
    bool appenderMaxSize(std::string_view value) { return readUnsigned32(value, values_.logFile.maxSize); }
    bool appenderMaxRotations(std::string_view value) {
        return readInt(value, values_.logFile.maxRotations, false);
    }
    bool appenderThreshold(std::string_view value) {
        // The temporary string lives until the end of the full expression, which is long enough
        // for the call that reads it.
        values_.logFile.threshold = LogFactory::levelFromString(std::string(value).c_str());
        return true;
    }
    bool appenderForceThreshold(std::string_view value) {
        values_.logFile.forceThreshold = LogFactory::levelFromString(std::string(value).c_str());
        return true;
    }
    bool bufferBuffer(std::string_view value) {
        // "65536:INFO" is a store of 65536 with the level INFO. Unlike in a component level, the
        // part before the ':' is required here.
        const std::size_t colon = value.rfind(':');
        std::uint32_t size = 0;
        if (colon == std::string_view::npos || !readUnsigned32(value.substr(0, colon), size)) return false;
        values_.buffers.push_back(
            {size, LogFactory::levelFromString(std::string(value.substr(colon + 1)).c_str())});
        return true;
    }
    bool bufferStoreUnsafe(std::string_view value) { return readFlag(value, values_.storeUnsafe); }
    bool logmapPath(std::string_view value) {
        values_.logmapPaths.emplace_back(value);
        return true;
    }
    // Each such line starts a new trigger, even if the name repeats, and the section lines that
    // follow go to the one started last.
    bool triggerName(std::string_view value) {
        values_.triggers.push_back(TriggerConfig::create());
        values_.triggers.back()->setName(std::string(value));
        return true;
    }
    // The Trigger.File settings are stored once for all triggers, not in the last one, so they may
    // also stand before the first trigger.
    bool dumpMaxSize(std::string_view value) { return readUnsigned32(value, values_.dumpFile.maxSize); }
    bool dumpEncoding(std::string_view value) { return readInt(value, values_.dumpFile.encoding, false); }
    bool dumpEncryption(std::string_view value) { return readInt(value, values_.dumpFile.encryption, false); }
    bool logFilePath(std::string_view value) {
        // Starts a dump with no trigger config and a creation time of 0, for the LogFile lines
        // that follow to fill in.
        values_.dumps.push_back({nullptr, 0, std::string(value)});
        return true;
    }
    bool logFileCreated(std::string_view value) {
        std::int64_t us = 0;
        // Tested ahead of the number, so that a line without a dump is reported as kNoDump even if
        // its value is bad too.
        if (values_.dumps.empty()) return fail(ParseError::kNoDump);
        // A negative time must be refused before the cast, which would turn -1 into the largest
        // 64-bit number.
        if (!parseConfigNumber(value, us) || us < 0) return false;
        values_.dumps.back().createdUs = static_cast<std::uint64_t>(us);
        return true;
    }
    bool logFileConfigName(std::string_view value) {
        if (values_.dumps.empty()) return fail(ParseError::kNoDump);
        // A reference, so that the new config lands in the dump itself. A dump takes one config at
        // most; a second name is an error instead of silently replacing the settings read so far.
        IntrusivePtr<TriggerConfig>& config = values_.dumps.back().config;
        if (config) return fail(ParseError::kDumpHasTrigger);
        config = TriggerConfig::create();
        config->setName(std::string(value));
        return true;
    }

    ConfigValues& values_;
    ParseFailure& failure_;
    std::string_view line_;
};

// Keys match in full and are looked up before the section prefixes. "Trigger.Name", the
// "Trigger.File" keys and "LogFile.Config.Name" depend on that, as they start with those prefixes
// but have no row in kSectionKeys.
const Parser::Key Parser::kKeys[] = {
    {"ComponentLevels", &Parser::componentLevels},
    {"Appender.Type", &Parser::appenderType},
    {"Appender.Location", &Parser::appenderLocation},
    {"Appender.Encryption", &Parser::appenderEncryption},
    {"Appender.MaxSize", &Parser::appenderMaxSize},
    {"Appender.MaxRotations", &Parser::appenderMaxRotations},
    {"Appender.Threshold", &Parser::appenderThreshold},
    {"Appender.ForceThreshold", &Parser::appenderForceThreshold},
    {"Buffer.Buffer", &Parser::bufferBuffer},
    {"Buffer.StoreUnsafe", &Parser::bufferStoreUnsafe},
    {"Filter.LogMap.Path", &Parser::logmapPath},
    {"Trigger.Name", &Parser::triggerName},
    {"Trigger.File.MaxSize", &Parser::dumpMaxSize},
    {"Trigger.File.Encoding", &Parser::dumpEncoding},
    {"Trigger.File.Encryption", &Parser::dumpEncryption},
    {"LogFile.Path", &Parser::logFilePath},
    {"LogFile.Created", &Parser::logFileCreated},
    {"LogFile.Config.Name", &Parser::logFileConfigName},
};

bool Parser::section(TriggerConfig* config, std::string_view suffix, std::string_view value) {
    const auto key = std::ranges::find(kSectionKeys, suffix, &SectionKey::suffix);
    if (key == std::end(kSectionKeys)) return badLine();
    if (!config) return false;  // the caller has said why
    return key->read(*config, value) || badLine();
}

bool Parser::line(std::string_view text) {
    line_ = text;
    // Only the first '=' separates, so "Trigger.Condition.Matcher=2==5" has the value "2==5".
    // Spaces around it are not removed: "Appender.Type = 1" has a key ending in a space, which is
    // not known.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) return badLine();
    const std::string_view key = text.substr(0, equals);
    const std::string_view value = text.substr(equals + 1);

    if (const auto known = std::ranges::find(kKeys, key, &Key::key); known != std::end(kKeys)) {
        // badLine() returns false, so the result is false either way; the test only keeps it from
        // overwriting an error that the reader has already set. It relies on parseConfig clearing
        // the failure at the start and stopping at the first one.
        return (this->*known->read)(value) || (failure_.error == ParseError::kNone && badLine());
    }
    std::string_view suffix = key;
    if (qel::ascii::consume(suffix, kTriggerPrefix) && suffix.starts_with('.')) {
        if (values_.triggers.empty()) {
            // A known setting is only missing its trigger, which is worth its own error; an
            // unknown one would be wrong anywhere and stays a bad line.
            return std::ranges::find(kSectionKeys, suffix, &SectionKey::suffix) == std::end(kSectionKeys)
                       ? badLine()
                       : fail(ParseError::kNoTrigger);
        }
        return section(values_.triggers.back().get(), suffix, value);
    }
    // The test above may have cut "Trigger" off and then failed for want of a '.', so the second
    // prefix is tried on the whole key again.
    suffix = key;
    if (qel::ascii::consume(suffix, kDumpConfigPrefix) && suffix.starts_with('.')) {
        if (values_.dumps.empty()) return fail(ParseError::kNoDump);
        TriggerConfig* const config = values_.dumps.back().config.get();
        // The dump has had no LogFile.Config.Name line yet, so there is no config to store the
        // setting in.
        if (!config) return badLine();
        return section(config, suffix, value);
    }
    return badLine();
}

}  // namespace

// Adds to `values` without clearing it first: list entries are appended, and single settings that
// no line mentions keep what they held.
bool parseConfig(std::string_view text, ConfigValues& values, ParseFailure& failure) {
    failure = {};
    Parser parser(values, failure);
    while (!text.empty()) {
        // The last line may have no '\n'; find then gives npos, which is brought down to the size
        // of the text.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // Takes the '\n' along with the line. For a last line "b" without one, `end` is 1 and `end
        // + 1` is 2, beyond what is left, and removing more than the view holds is undefined.
        text.remove_prefix(std::min(end + 1, text.size()));
        qel::ascii::skipSpace(line);
        while (!line.empty() && qel::ascii::isSpace(line.back())) line.remove_suffix(1);
        // A '#' marks a comment only at the start of the trimmed line; further on it belongs to
        // the value.
        if (line.empty() || line.front() == '#') continue;
        if (!parser.line(line)) return false;
    }
    return true;
}

std::string writeConfig(const ConfigValues& values) {
    std::string out;
    for (const ComponentLevel& entry : values.levels) {
        out += "ComponentLevels=" + componentLevelText(entry) + "\n";
    }
    // Without a log file none of its settings are written, so path and thresholds of such values
    // do not survive a round trip.
    if (const LogFileSettings& file = values.logFile; file.type != kLogFileNone) {
        out += "Appender.Type=" + std::to_string(file.type) + "\n";
        out += "Appender.Location=" + file.path + "\n";
        out += "Appender.Encryption=" + std::to_string(file.encryption) + "\n";
        out += "Appender.MaxSize=" + std::to_string(file.maxSize) + "\n";
        out += "Appender.MaxRotations=" + std::to_string(file.maxRotations) + "\n";
        out += "Appender.Threshold=" + levelText(file.threshold) + "\n";
        out += "Appender.ForceThreshold=" + levelText(file.forceThreshold) + "\n";
    }
    // The flag is written only along with at least one buffer; without buffers it is dropped even
    // when set.
    if (!values.buffers.empty()) {
        for (const auto& store : values.buffers) {
            out += "Buffer.Buffer=" + std::to_string(store.size) + ":" + levelText(store.level) + "\n";
        }
        out += std::string("Buffer.StoreUnsafe=") + (values.storeUnsafe ? "1" : "0") + "\n";
    }
    for (const std::string& path : values.logmapPaths) out += "Filter.LogMap.Path=" + path + "\n";
    for (const auto& config : values.triggers) writeSection(out, kTriggerPrefix, *config);
    out += "Trigger.File.MaxSize=" + std::to_string(values.dumpFile.maxSize) + "\n";
    out += "Trigger.File.Encoding=" + std::to_string(values.dumpFile.encoding) + "\n";
    out += "Trigger.File.Encryption=" + std::to_string(values.dumpFile.encryption) + "\n";
    for (const RecordedDump& dump : values.dumps) {
        // The path has to come first, since reading it adds the dump that the creation time and
        // the trigger config then belong to.
        out += "LogFile.Path=" + dump.path + "\n";
        out += "LogFile.Created=" + std::to_string(dump.createdUs) + "\n";
        if (dump.config) writeSection(out, kDumpConfigPrefix, *dump.config);
    }
    return out;
}

// A line break inside a text would end its line early, and the rest would be read as a line of its
// own: the name "a\nb" would leave "b", which has no '=' and fails the parse.
bool isStorableText(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

// Covers the free texts that writeSection puts out; numbers, flags and operations cannot contain a
// line break. The reset condition is checked even if its log id is 0 and it would not be written.
bool isStorable(const TriggerConfig& config) {
    const auto conditionIsStorable = [](const Condition& condition) {
        if (!isStorableText(condition.name())) return false;
        for (unsigned i = 0; i < condition.numMatchers(); ++i) {
            if (!isStorableText(condition.matcher(i).value())) return false;
        }
        return true;
    };
    if (!isStorableText(config.name()) || !isStorableText(config.kivNs()) ||
        !conditionIsStorable(config.resetCondition())) {
        return false;
    }
    for (unsigned i = 0; i < config.numConditions(); ++i) {
        if (!conditionIsStorable(config.condition(i))) return false;
    }
    for (unsigned i = 0; i < config.numFilters(); ++i) {
        const LogComponent* const component = config.filter(i).component;
        // componentLevelText reads the component's name without a check of its own, so a null
        // component has to be turned down here.
        if (!component || !isStorableText(component->name())) return false;
    }
    // A key with ':' would read back split at that ':'.
    return std::ranges::all_of(config.allMetadata(), [](const auto& entry) {
        return isStorableText(entry.first) && isStorableText(entry.second) &&
               entry.first.find(':') == std::string::npos;
    });
}

}  // namespace auf::log_config::internal
