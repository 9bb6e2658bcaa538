// A user agent started for a benchmark on a free port of 127.0.0.1, and the pump
// that stands in for the core thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/sip/recording_core.h"  // tests/ folder
#include "core/sip/sipp_process.h"
#include "core/sip/user_agent.h"

namespace halvero::bench {

// False when no local port could be had.
inline bool startAgent(test::RecordingCore& core, const std::string& aor, const std::string& server,
                       int serverPort) {
    core.setAgent(sip::createUserAgent(core, false));
    std::lock_guard<std::recursive_mutex> guard(core.coreLock());
    bool added = false;
    for (int tries = 0; tries < 5 && !added; ++tries) added = core.addUdpTransport(test::freeUdpPort());
    if (!added) return false;
    core.agent()->startStackThread();
    core.startUp(aor, "secret", "alice", "", server, serverPort, "Halvero-Bench", "", 0);
    return true;
}

// Processes the agent's events until done or the limit; pause between passes
// (0 spins, which gives the highest rate, a pause keeps the pumping out of the CPU
// figure).
inline bool pumpUntil(test::RecordingCore& core, const std::function<bool()>& done,
                      std::chrono::milliseconds limit, std::chrono::microseconds pause) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        {
            std::lock_guard<std::recursive_mutex> guard(core.coreLock());
            core.agent()->process();
        }
        if (std::chrono::steady_clock::now() > end) return false;
        if (pause.count() == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(pause);
    }
    return true;
}

}  // namespace halvero::bench
