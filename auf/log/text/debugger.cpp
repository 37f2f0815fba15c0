/*
 * Sends each formatted log line to the Windows debugger output, skipping lines for which there is
 * no formatter or the formatter returns null.
 */
#include <windows.h>

#include "auf/log/text.hpp"

namespace auf::win {
namespace {

class DebuggerLogAppender final : public AbstractLogAppender {
public:
    void ILogAppender_log(const LogLineMetaData& line, unsigned key, const char* format, const LogArgs& args,
                          const ILogContext& context) override {
        if (!formatter()) return;
        if (const char* const text = formatter()->format(line, key, format, args, context)) {
            OutputDebugStringA(text);
        }
    }

    // Nothing to do, since each line is handed to the system at once and none is held back here.
    void ILogAppender_flush() override {}
};

}  // namespace

IntrusivePtr<ILogAppender> createOutputDebugStringLogAppender() {
    return makeIntrusive<DebuggerLogAppender>();
}

}  // namespace auf::win
