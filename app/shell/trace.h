#pragma once
// The program's trace on standard error: each line's status text, the status line, the
// contacts' presence and the settings dialogs' results, which the program's own tests read.
// These lines name the parties a user calls and what contacts say of themselves, and the
// program keeps no log: the trace is written only when the environment holds
// WRENFOIL_TRACE=1, and is off otherwise.
//
// Thread: any; each line is written whole.

namespace wrenfoil_trace {

// Whether WRENFOIL_TRACE=1 was set when the program started (read once).
bool Enabled();

// One line of the trace, printf-style; control characters of the text (a peer's reason
// phrase or note) become '?', so no text can start a line of its own. Nothing when the
// trace is off.
void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace wrenfoil_trace
