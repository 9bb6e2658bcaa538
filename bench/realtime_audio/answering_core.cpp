/*
 * Starts a core on a free UDP port and answers its incoming calls from a separate thread. Events
 * gather in sink_; the thread reads them in order and appends each answered session to answered_
 * under mutex_, which answered() copies and waitForAnswered() polls. If construction fails, core_
 * stays null and no thread starts, so check ok() first.
 */
#include "answering_core.h"

#include <halvero/halvero.h>

#include "tests/core/media/adapters/audio_call_side.h"

namespace halvero::bench {

AnsweringCore::AnsweringCore(const std::string& address, int lines) {
    // Another process can take the free port before the core binds it, so each attempt picks a new
    // one.
    for (int attempt = 0; attempt < 5 && !core_; ++attempt) {
        sipPort_ = test::freeUdpPort();
        core_ = Halvero_initialize(&sink_, false, lines, "bob", "bob", "secret", "Wrenfoil", address.c_str(), sipPort_,
                                   "", "", 0, "", 0, "", 0);
    }
    if (!core_) return;
    ports_ = std::make_unique<test::RtpPortClaim>(20 * lines);
    if (ports_->first() == 0) {
        Halvero_unInitialize(core_);
        core_ = nullptr;
        return;
    }
    // With 5 lines and 100 claimed ports from F, the ranges are F to F+48 and F+50 to F+98.
    const int first = ports_->first(), last = first + 10 * lines - 2;
    Halvero_setRtpPortRange(core_, first, last, last + 2, last + 10 * lines);
    Halvero_addAudioCodec(core_, 0);  // PCMU
    answering_ = std::thread([this] { answerIncoming(); });
}

AnsweringCore::~AnsweringCore() {
    // The thread calls into core_, so it must have ended before the core is released.
    stop_ = true;
    if (answering_.joinable()) answering_.join();
    if (core_) Halvero_unInitialize(core_);
}

std::vector<int> AnsweringCore::answered() const {
    std::lock_guard lock(mutex_);
    return answered_;
}

bool AnsweringCore::waitForAnswered(std::size_t count, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (answered().size() < count) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void AnsweringCore::answerIncoming() {
    std::size_t seen = 0;
    while (!stop_) {
        // The 50 ms limit lets the loop notice stop_ when no events come.
        sink_.waitForCount(seen + 1, std::chrono::milliseconds(50));
        for (; seen < sink_.count(); ++seen) {
            int incoming = 0;
            sink_.inspect(seen, [&](const SIPCallbackCommand& record) {
                if (record.eventType == SIP_EVENT_INVITE_INCOMING) incoming = record.sessionId;
            });
            if (incoming == 0) continue;
            const bool ok = Halvero_answerCall(core_, incoming);
            if (ok) {
                std::lock_guard lock(mutex_);
                answered_.push_back(incoming);
            }
        }
    }
}

}  // namespace halvero::bench
