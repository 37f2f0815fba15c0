// Log lines as text, and the appenders that show them.
#pragma once

#include "auf/log/appender.hpp"

namespace auf {

// The fields before the message. With all of them:
//
//     2030-01-31 12:34:56.789 [#5f3a09c1-S] T#4242 P.N [WARN] [phone.audio] mixer@0012ff40: Lost 3 frames
enum LogFormatFlags : unsigned {
    kLogFormatTime = 0x01,
    kLogFormatThread = 0x02,  // with its strand, or else its pool
    kLogFormatComponent = 0x04,
    kLogFormatLevel = 0x08,
    kLogFormatObject = 0x10,
    kLogFormatDateAndTime = 0x20,
    kLogFormatKey = 0x40,  // with S for a safe component, else u
    kLogFormatNoSourceLocation = 0x80,
    kLogFormatDefault = 0xFFFFFFFF,
};

// Its lines end in a newline, after " (*)" if lines were lost just before. One thread at a time may use it.
VANTREL_API IntrusivePtr<ILogFormatter> createStandardLogFormatter(unsigned flags);

// These use the global formatter.
VANTREL_API IntrusivePtr<ILogAppender> createStdoutLogAppender();
VANTREL_API IntrusivePtr<ILogAppender> createStderrLogAppender();

// Null if the formatter is.
VANTREL_API IntrusivePtr<ILogAppender> createStdoutLogAppender(const IntrusivePtr<ILogFormatter>& formatter);
VANTREL_API IntrusivePtr<ILogAppender> createStderrLogAppender(const IntrusivePtr<ILogFormatter>& formatter);

namespace win {
// To the debugger, through OutputDebugStringA, with the global formatter.
VANTREL_API IntrusivePtr<ILogAppender> createOutputDebugStringLogAppender();
}  // namespace win

}  // namespace auf
