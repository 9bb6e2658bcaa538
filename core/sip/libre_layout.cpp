/*
 * Decides whether the running libre is the version this build was made for, and keeps the answer
 * for later calls. The shared state is read and written under one mutex, which both public
 * functions take before calling decide().
 */
#include "core/sip/libre_layout.h"

#include <mutex>
#include <optional>
#include <string>

#include "core/sip/sip_log.h"

namespace halvero::sip::libre_layout {
namespace {

std::mutex mutex;
std::optional<std::string> fakedVersion;  // guarded by mutex
std::optional<bool> decided;              // guarded by mutex

// The caller must hold the mutex, which is not recursive. A match sets an empty start note, so a
// mismatch note from an earlier decision does not linger.
bool decide() {
    const char* running = fakedVersion ? fakedVersion->c_str() : sys_libre_version_get();
    const std::string version = running ? running : "";
    const bool same = version == HALVERO_LIBRE_VERSION;
    // Every log, also one the host enables later, carries the line.
    SipLog::instance().setStartNote(
        same ? std::string()
             : "libre " + version + " is running, built for " HALVERO_LIBRE_VERSION
               ": transport choice per destination, message filters and rewrites, public "
               "address discovery, connection close reports and outgoing TLS are off");
    return same;
}

}  // namespace

bool usable() {
    std::lock_guard<std::mutex> guard(mutex);
    if (!decided)
        decided = decide();
    return *decided;
}

void fakeRunningVersion(const char* version) {
    std::lock_guard<std::mutex> guard(mutex);
    fakedVersion = version ? std::optional<std::string>(version) : std::nullopt;
    decided = decide();
}

}  // namespace halvero::sip::libre_layout
