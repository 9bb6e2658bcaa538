// libavcodec's and libswscale's messages ("header damaged", "Bad picture start code"),
// and the notes the media engine makes through av_log (a refused AVI file), belong to
// the core's log, not to the standard error of whatever program hosts the core: one
// process-wide route, set once by the first core.
#pragma once

#include <string_view>

namespace halvero::api {

// Thread: any thread; only the first call installs the route.
void routeAvLogToCoreLog();

// Where a libav level goes: 2 the log in both modes (errors and warnings), 1 the debug
// log only (information and verbose notes), 0 nowhere (debugging and trace output).
int coreLogLevelOfAvLevel(int avLevel);

}  // namespace halvero::api
