#pragma once
// The round-robin real-time class for a thread that keeps a sound clock: one that waits
// behind every busy thread of the machine is late, and a late sound thread is heard (a
// gap) or shifts the echo path under the canceller.

namespace halvero::audio {

// Asks it for the calling thread; refused without the right, the thread runs as it is,
// and the device log says so once. True when granted.
bool askRealTimePriority();

}  // namespace halvero::audio
