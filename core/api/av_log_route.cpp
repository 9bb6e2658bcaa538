#include "core/api/av_log_route.h"

#include <cstdarg>
#include <mutex>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "core/sip/sip_log.h"

namespace halvero::api {
namespace {

// libav writes a line in several calls; each thread gathers its own until the line ends.
thread_local std::string pendingLine;
thread_local int pendingLevel = AV_LOG_QUIET;
thread_local int printPrefix = 1;

void writeLine(int coreLevel, const std::string& line) {
    if (line.empty()) return;
    sip::SipLog& log = sip::SipLog::instance();
    if (coreLevel >= 2) {
        log.note(line);
    } else {
        log.debugNote(line);
    }
}

void onAvLog(void* context, int level, const char* format, va_list arguments) {
    const int coreLevel = coreLogLevelOfAvLevel(level);
    if (coreLevel == 0) return;
    char text[1024];
    va_list copy;
    va_copy(copy, arguments);
    // The prefix names the component ("[h263 @ 0x...]") at the start of each line.
    av_log_format_line2(context, level, format, copy, text, sizeof text, &printPrefix);
    va_end(copy);
    if (pendingLine.empty()) pendingLevel = coreLevel;
    pendingLine += text;
    std::size_t end;
    while ((end = pendingLine.find('\n')) != std::string::npos) {
        writeLine(pendingLevel, pendingLine.substr(0, end));
        pendingLine.erase(0, end + 1);
        pendingLevel = coreLevel;
    }
    // A line that never ends is written once it is long enough to be one.
    if (pendingLine.size() > 2048) {
        writeLine(pendingLevel, pendingLine);
        pendingLine.clear();
    }
}

}  // namespace

int coreLogLevelOfAvLevel(int avLevel) {
    if (avLevel <= AV_LOG_WARNING) return 2;
    if (avLevel <= AV_LOG_VERBOSE) return 1;
    return 0;
}

void routeAvLogToCoreLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(onAvLog); });
}

}  // namespace halvero::api
