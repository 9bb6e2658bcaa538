/*
 * Routes Xlib errors through one process-wide handler: Register adds a display to a mutex-guarded
 * map and installs the handler, which counts errors of displays in the map and passes those of all
 * others to the handler it displaced.
 */
#include "platform/video/x11_error_trap.h"

#include <X11/Xlib.h>

#include <mutex>
#include <unordered_map>

namespace {

using ErrorHandler = int (*)(Display*, XErrorEvent*);

struct Registry {
  std::mutex lock;
  std::unordered_map<Display*, uint64_t> errors;  // ours, with their error counts
  ErrorHandler previous = nullptr;
};

Registry& TheRegistry() {
  // Never destroyed: a handler may still run while statics are torn down at exit.
  static Registry* registry = new Registry;
  return *registry;
}

int SwallowOurErrors(Display* display, XErrorEvent* event) {
  ErrorHandler previous = nullptr;
  {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.lock);
    auto found = registry.errors.find(display);
    if (found != registry.errors.end()) {
      ++found->second;
      return 0;
    }
    // Copied out so that the lock is released before the call: a foreign handler that came back
    // into the registry would otherwise block on a mutex this thread holds.
    previous = registry.previous;
  }
  return previous != nullptr ? previous(display, event) : 0;
}

}  // namespace

void CX11ErrorTrap::Register(Display* display) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  registry.errors[display] = 0;
  ErrorHandler current = XSetErrorHandler(SwallowOurErrors);
  // A second Register usually gets our own handler back; kept as previous, it would call itself
  // without end for foreign displays.
  if (current != SwallowOurErrors) registry.previous = current;
}

void CX11ErrorTrap::Unregister(Display* display) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  registry.errors.erase(display);
}

uint64_t CX11ErrorTrap::ErrorCount(Display* display) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  auto found = registry.errors.find(display);
  return found != registry.errors.end() ? found->second : 0;
}
