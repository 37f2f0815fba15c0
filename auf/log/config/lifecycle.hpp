// The configuration module's steps in library start and stop.
#pragma once

namespace auf::log_config::internal {

// Reads the file and installs what it describes, when g_enableLogConfig is set. Writes nothing.
void initLogConfig();
// Removes the buffer and the triggers; the log file and the logmap filter stay until logging stops.
void stopLogConfig();

}  // namespace auf::log_config::internal
