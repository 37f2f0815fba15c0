// The configuration store: a small key=value file of the user's that keeps settings across runs.
//
// Starting the library loads it, stopping the library saves and empties it. Keys and values are byte
// strings, UTF-8 by convention. Any thread may call these functions while the library runs; each runs
// under one lock. The file is "Orvane\Vantrel\vantrel.conf" in the user's roaming folder.
#pragma once

#include <cstdint>
#include <string>

#include "qel/api.hpp"

namespace qel {

// Reads the file into memory, where its values replace those of the same keys, and returns whether the
// whole file could be read. Without a file, as on a first run, the entries stay as they were.
VANTREL_API bool configLoad();

// Writes every entry to the file, creating its folder if need be. Whatever happens, the file holds either
// the old contents or the new ones. Returns whether all of it was written.
VANTREL_API bool configSave();

// Saves, then forgets every entry.
VANTREL_API void configStop();

// Copies the value into `value` and returns true, or returns false and leaves `value` alone.
VANTREL_API bool configGetString(const std::string& key, std::string& value);

// Sets the value in memory; configSave() writes it. A key that is empty or holds "=" or a line break, or
// a value with a line break, would read back as something else, and is refused with false.
VANTREL_API bool configSetString(const std::string& key, const std::string& value);

// Reads a decimal number, or 0 or 1 for a bool, that fills the whole value apart from leading white
// space, and may have a sign. False when the key is absent or its value is anything else, such as a number
// out of range or a "-" before an unsigned one; `value` is then left alone.
VANTREL_API bool configGetUnsigned(const std::string& key, unsigned& value);
VANTREL_API bool configGetInt64(const std::string& key, std::int64_t& value);
VANTREL_API bool configGetBool(const std::string& key, bool& value);

// Stores the number in signed decimal.
VANTREL_API void configSetInt64(const std::string& key, std::int64_t value);

}  // namespace qel
