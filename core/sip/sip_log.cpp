/*
 * Appends timestamped entries to one log file per process and masks credentials and SRTP keys in
 * SIP messages on the way. message, note and debugNote each take the mutex, check that a file is
 * open and pass their text to write, which takes no lock of its own. Message text goes through
 * redactSecrets, which splits it into lines and lets redactLine decide what to mask in each.
 * enableIn swaps the file and level under the same mutex, so an entry goes whole to either the old
 * file or the new one.
 */
#include "core/sip/sip_log.h"

#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

namespace halvero::sip {
namespace {

bool startsWithNoCase(std::string_view line, std::string_view prefix) {
    // The size check must come first: strncasecmp reads raw pointers, and a string_view need not
    // end in a zero byte.
    return line.size() >= prefix.size() &&
           strncasecmp(line.data(), prefix.data(), prefix.size()) == 0;
}

size_t findNoCase(std::string_view text, std::string_view needle) {
    // Adding on the left avoids size_t underflow: a needle longer than the text ends the loop at
    // once.
    for (size_t at = 0; at + needle.size() <= text.size(); ++at) {
        if (startsWithNoCase(text.substr(at), needle))
            return at;
    }
    return std::string_view::npos;
}

// Header names whose whole value is a credential.
bool isCredentialHeader(std::string_view line) {
    for (std::string_view name : {"Authorization", "Proxy-Authorization"}) {
        if (startsWithNoCase(line, name)) {
            std::string_view rest = line.substr(name.size());
            // Blanks may stand before the colon, so "Authorization : Digest" matches, while
            // "Authorization-Info:" does not because '-' follows the name.
            while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
                rest.remove_prefix(1);
            if (!rest.empty() && rest.front() == ':')
                return true;
        }
    }
    return false;
}

std::string redactLine(std::string_view line) {
    // The colon is known to exist here, so the cut keeps the name as written: "Authorization:
    // Digest abc" becomes "Authorization: [redacted]". A CR at the line end goes with the value.
    if (isCredentialHeader(line))
        return std::string(line.substr(0, line.find(':') + 1)) + " [redacted]";
    if (startsWithNoCase(line, "a=crypto:")) {
        // a=crypto:<tag> <suite> inline:<key>[|lifetime][|MKI] [session params]
        // The key method is read without regard to case, so "INLINE:" carries a key too.
        std::string out;
        std::string_view rest = line;
        size_t at;
        // A line can hold several keys, so each pass copies the text through the 7 characters of
        // "inline:", adds the mask and goes on after the key. "inline:KEY1|2^20;inline:KEY2"
        // becomes "inline:[redacted]|2^20;inline:[redacted]".
        while ((at = findNoCase(rest, "inline:")) != std::string_view::npos) {
            out.append(rest.substr(0, at + 7)).append("[redacted]");
            rest = rest.substr(at + 7);
            // The delimiter itself stays in rest and is copied later. Without one the key runs to
            // the line end, and rest becomes empty so that no part of the key is appended.
            const size_t end = rest.find_first_of(" ;|\r");
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
        }
        out.append(rest);
        return out;
    }
    return std::string(line);
}

}  // namespace

std::string redactSecrets(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    while (!message.empty()) {
        // A last line without LF is still masked, and gets no LF added.
        const size_t end = message.find('\n');
        const std::string_view line = message.substr(0, end);
        out.append(redactLine(line));
        if (end == std::string_view::npos)
            break;
        out.push_back('\n');
        message.remove_prefix(end + 1);
    }
    return out;
}

SipLog& SipLog::instance() {
    static SipLog* log = new SipLog;  // never destroyed: written to until the process ends
    return *log;
}

std::string SipLog::executableFolder() {
    char buffer[4096];
    // readlink adds no terminating zero, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return "./";
    std::string path(buffer, size_t(length));
    // Keeps the slash, as enableIn joins folder and file name directly: "/opt/app/host" gives
    // "/opt/app/".
    return path.substr(0, path.rfind('/') + 1);
}

bool SipLog::enable(int mode) { return enableIn(executableFolder(), mode); }

bool SipLog::enableIn(const std::string& folder, int mode) {
    const bool debug = mode == 1;
    const std::string path = folder + (debug ? "Halvero_DEBUG_LOG.log" : "Halvero_INFO_LOG.log");
    // Opened before the current file is touched, so a failure leaves the running log as it was.
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file)
        return false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (file_)
            std::fclose(file_);
        file_ = file;
        debug_ = debug;
        path_ = path;
    }
    // note locks mutex_ itself and std::mutex is not recursive, so the block above must have
    // released it.
    note("Halvero VoIP SDK log started");
    std::lock_guard<std::mutex> guard(mutex_);
    if (!startNote_.empty())
        write(startNote_);
    return true;
}

void SipLog::setStartNote(std::string text) {
    std::lock_guard<std::mutex> guard(mutex_);
    startNote_ = std::move(text);
    if (file_ && !startNote_.empty())
        write(startNote_);
}

void SipLog::disable() {
    std::lock_guard<std::mutex> guard(mutex_);
    if (file_)
        std::fclose(file_);
    // Null is what the writing methods test, so later entries are dropped until the next enable.
    file_ = nullptr;
    path_.clear();
}

std::string SipLog::path() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return path_;
}

void SipLog::message(bool outgoing, std::string_view text) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (!file_)
        return;
    std::string line = outgoing ? "sent: " : "received: ";
    if (debug_) {
        line += "\n" + redactSecrets(text);
    } else {
        line += redactSecrets(text.substr(0, text.find_first_of("\r\n")));
    }
    write(line);
}

void SipLog::note(std::string_view text) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (file_)
        write(text);
}

void SipLog::debugNote(std::string_view text) {
    std::lock_guard<std::mutex> guard(mutex_);
    if (file_ && debug_)
        write(text);
}

void SipLog::write(std::string_view text) {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
    // The precision bounds the read, since text may lack a terminating zero.
    std::fprintf(file_, "%s Halvero VoIP SDK %.*s\n", stamp, int(text.size()), text.data());
    // Flushing each entry hands it to the system at once, so it survives a crash of the process.
    std::fflush(file_);
}

}  // namespace halvero::sip
