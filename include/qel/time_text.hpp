// Broken-down times as text. Any thread may call these, at any time.
#pragma once

#include <cstddef>
#include <ctime>

#include "qel/api.hpp"

namespace qel {

// The C runtime's strftime: the length of the text, or 0 when it does not fit.
VANTREL_API std::size_t strftime(char* buffer, std::size_t size, const char* format, const std::tm* time);

// POSIX strptime with English names. Returns the position behind what was read, or null when the
// input does not match, in which case `time` may be partly filled. Only the fields that the format
// names are set: the weekday, for one, is not derived from a date.
//
//   %Y     year                    %H %k  hour, 0-23         %c     "%a %b %d %H:%M:%S %Y"
//   %y     year within century     %I %l  hour, 1-12         %D %x  "%m/%d/%y"
//   %C     century for %y          %p     AM or PM, after    %r     "%I:%M:%S %p"
//   %m     month                          the hour           %R     "%H:%M"
//   %d %e  day of the month        %M     minute             %T %X  "%H:%M:%S"
//   %j     day of the year         %S     second             %n %t  any white space
//   %w     weekday, 0 is Sunday    %a %A  weekday name       %%     a percent sign
//   %U %W  week, read and dropped  %b %B %h  month name
//
// Names are full or of three letters, in either case. Without %C, %y spans 1969 to 2068. White space
// in the format matches any amount, also none. The modifiers E and O are accepted where POSIX has them.
VANTREL_API const char* strptime(const char* input, const char* format, std::tm* time);

}  // namespace qel
