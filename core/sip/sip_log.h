// The core's SIP log files beside the host executable: "Halvero_DEBUG_LOG.log"
// (every message in full) or "Halvero_INFO_LOG.log" (start lines and notes).
// Secrets never reach the file: SRTP keys and credentials are masked first.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace halvero::sip {

// Thread: any thread; one log per process, guarded by its own mutex.
class SipLog {
public:
    static SipLog& instance();

    // Mode 1 opens the debug log, any other value the info log; a later call
    // switches file and level. False when the file cannot be opened.
    bool enable(int mode);
    // Like enable, in a given folder (ending with '/').
    bool enableIn(const std::string& folder, int mode);
    void disable();

    // A SIP message sent (outgoing) or received.
    void message(bool outgoing, std::string_view text);
    void note(std::string_view text);
    // A note for the debug log only.
    void debugNote(std::string_view text);
    // A note on the whole process (not one moment): written now when a log is open,
    // and again after the first line of every log enabled later; empty for none.
    void setStartNote(std::string text);

    std::string path() const;

    // The folder of the running executable, ending with '/'.
    static std::string executableFolder();

private:
    SipLog() = default;
    void write(std::string_view text);

    mutable std::mutex mutex_;
    std::FILE* file_ = nullptr;  // guarded by mutex_
    bool debug_ = false;         // guarded by mutex_
    std::string path_;           // guarded by mutex_
    std::string startNote_;      // guarded by mutex_
};

// Masks what must stay secret in a SIP message: a=crypto key material and the
// values of Authorization and Proxy-Authorization headers.
std::string redactSecrets(std::string_view message);

}  // namespace halvero::sip
