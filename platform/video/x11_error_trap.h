#pragma once
// Xlib's default error handler ends the process. The renderers draw into windows the
// host owns and may destroy at any moment, so errors on our own connections are
// counted and swallowed here; errors on any other connection go to the handler that
// was installed before ours.
//
// Thread: any thread. The handler runs inside Xlib on the thread that reads the
// error; it takes only the registry's own lock.

#include <cstdint>

typedef struct _XDisplay Display;

class CX11ErrorTrap {
public:
  // Makes the display one of ours and (re)installs the handler when another handler
  // replaced it since.
  static void Register(Display* display);
  static void Unregister(Display* display);
  // Errors seen on the display since it was registered.
  static uint64_t ErrorCount(Display* display);
};
