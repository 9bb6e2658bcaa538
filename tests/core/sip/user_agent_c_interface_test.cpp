// Registration and message waiting end to end through the C interface of
// libhalverocore.so, against a hand-made registrar on 127.0.0.1.
#include <gtest/gtest.h>

#include <halvero/halvero.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "auto_registrar.h"
#include "sipp_process.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

// Runs whole cores through the exported C functions and checks them from both ends: a Sink gathers
// the events a core raises, while an AutoRegistrar holds the requests that core sent. Events need
// not come on the test's thread, so Sink copies each record under a mutex and the tests wait on it
// with a time limit. Each test starts a core, registers it, has the registrar send a message
// summary, and shuts the core down while its Sink is still alive.
struct Event {
    int type;
    int statusCode;
    std::string statusText;
    std::string account;
    // Voice fills slots 0 to 3 and fax 4 to 7, each as urgent new, urgent old, new, old.
    int counts[8];
    // Empty when the record carried no message.
    std::string sipMessage;
};

class Sink : public SIPCallbackEvent {
public:
    void onEvent(SIPCallbackCommand* record) override {
        Event e {record->eventType, record->statusCode, record->statusText, record->messageAccount,
                  {record->voiceUrgentNewMessages, record->voiceUrgentOldMessages,
                   record->voiceNewMessages, record->voiceOldMessages,
                   record->faxUrgentNewMessages, record->faxUrgentOldMessages,
                   record->faxNewMessages, record->faxOldMessages},
                  record->sipMessage ? record->sipMessage : ""};
        // The sink owns the record it is handed. Everything kept was copied into e above, so
        // nothing refers to the record after this.
        delete record;
        std::lock_guard<std::mutex> guard(mutex_);
        events_.push_back(std::move(e));
        changed_.notify_all();
    }
    // Returns copies in order of arrival, so a test can read them unlocked while more come in. The
    // result is empty when none came: wait before using front().
    std::vector<Event> ofType(int type) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::vector<Event> found;
        for (const auto& e : events_)
            if (e.type == type)
                found.push_back(e);
        return found;
    }
    // Counts from the sink's creation, not from this call: with one such event already in, a count
    // of 3 needs two more.
    bool waitFor(int type, size_t count = 1, std::chrono::milliseconds limit = 10s) {
        return waitUntil([&](const Event& e) { return e.type == type; }, count, limit);
    }
    // The condition is tested before sleeping, so events that came earlier count too. match runs
    // with the mutex held and must not call back into this Sink, which would deadlock.
    bool waitUntil(const std::function<bool(const Event&)>& match, size_t count = 1,
                   std::chrono::milliseconds limit = 10s) {
        std::unique_lock<std::mutex> guard(mutex_);
        return changed_.wait_for(guard, limit, [&] {
            size_t n = 0;
            for (const auto& e : events_)
                n += match(e);
            return n >= count;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

HalveroCore* start(Sink& sink, int serverPort) {
    HalveroCore* core = nullptr;
    // A port found free can be taken before the core binds it, so each try picks a new one. After
    // five failures the result is null.
    for (int tries = 0; tries < 5 && !core; ++tries)
        core = Halvero_initialize(&sink, false, 5, "alice", "alice", "secret", "Halvero-Test/1.0",
                                  "127.0.0.1", freeUdpPort(), "", "127.0.0.1", serverPort, "", 0,
                                  "", 0);
    return core;
}

// Registration and message waiting, as a host sees them:
//   us                                 registrar / voice mail
//   REGISTER (Expires 90)        -->
//   401                          <--
//   REGISTER (Authorization)     -->
//   200 (Expires 2)              <--   event 1 "Register Success"
//   SUBSCRIBE message-summary    -->   once, though every refresh succeeds
//   200                          <--
//   REGISTER (refreshes)         -->   event 1 each
//   NOTIFY (2/8 (0/2), fax 1/0)  <--   events 23 and 24, event 22 with the NOTIFY
//   REGISTER (Expires 0)         -->   at Halvero_unRegisterServer
TEST(UserAgentCInterface, RegistersSubscribesOnceAndReportsMessageWaiting) {
    // We ask for 90 seconds but are granted 2, which brings the refreshes within the waits below.
    AutoRegistrar registrar(2);
    Sink sink;
    HalveroCore* core = start(sink, registrar.port());
    ASSERT_NE(core, nullptr);
    ASSERT_TRUE(Halvero_registerServer(core, 90));
    ASSERT_TRUE(sink.waitFor(SIP_EVENT_REGISTER_SUCCESS));
    const Event success = sink.ofType(SIP_EVENT_REGISTER_SUCCESS).front();
    EXPECT_EQ(success.statusCode, 200);
    EXPECT_EQ(success.statusText, "Register Success");

    const auto registers = registrar.requests("REGISTER");
    // At least two, not exactly: a refresh may already have followed the challenged and the
    // authorized request.
    ASSERT_GE(registers.size(), 2u);
    EXPECT_EQ(headerValue(registers[0], "Expires"), "90");
    EXPECT_EQ(headerValue(registers[0], "User-Agent"), "Halvero-Test/1.0");
    EXPECT_EQ(headerValue(registers[0], "Contact").rfind("<sip:alice@127.0.0.1:", 0), 0u);
    EXPECT_NE(headerValue(registers[1], "Authorization").find("username=\"alice\""),
              std::string::npos);

    ASSERT_TRUE(sink.waitFor(SIP_EVENT_REGISTER_SUCCESS, 3)) << "refreshes before expiry";
    EXPECT_EQ(registrar.requests("SUBSCRIBE").size(), 1u);

    registrar.notifySummary(
        "Messages-Waiting: yes\r\nMessage-Account: sip:alice@vmail.example.com\r\n"
        "Voice-Message: 2/8 (0/2)\r\nFax-Message: 1/0\r\n");
    // The voice event is read next without a wait of its own, so this relies on it being reported
    // before the fax one.
    ASSERT_TRUE(sink.waitFor(SIP_EVENT_FAX_MESSAGE_WAITING));
    const Event voice = sink.ofType(SIP_EVENT_VOICE_MESSAGE_WAITING).at(0);
    EXPECT_EQ(voice.account, "sip:alice@vmail.example.com");
    // In the body, "2/8 (0/2)" puts the urgent pair last; in counts it comes first, giving 0, 2,
    // 2, 8.
    EXPECT_EQ(std::vector<int>(voice.counts, voice.counts + 4), (std::vector<int>{0, 2, 2, 8}));
    const Event fax = sink.ofType(SIP_EVENT_FAX_MESSAGE_WAITING).at(0);
    EXPECT_EQ(std::vector<int>(fax.counts + 4, fax.counts + 8), (std::vector<int>{0, 0, 1, 0}));
    EXPECT_TRUE(sink.waitUntil([](const Event& e) {
        return e.type == SIP_EVENT_SIP_MESSAGE_RECEIVED &&
               e.sipMessage.rfind("NOTIFY sip:alice@", 0) == 0 &&
               e.sipMessage.find("Voice-Message: 2/8 (0/2)") != std::string::npos;
    })) << "the whole NOTIFY, body included";

    Halvero_unRegisterServer(core);
    // Refreshes make the number of REGISTERs unpredictable here, so the removal is looked for by
    // its Expires value.
    EXPECT_TRUE(registrar.waitFor([&] {
        for (const auto& r : registrar.requests("REGISTER"))
            if (headerValue(r, "Expires") == "0")
                return true;
        return false;
    }));
    Halvero_unInitialize(core);
}

// Two cores in one process share the SIP stack thread; one shutting down leaves
// the other registered and working.
TEST(UserAgentCInterface, TwoCoresRegisterAndOneOutlivesTheOther) {
    // With 600 seconds granted, no refresh falls within the test and the REGISTER counts below can
    // be exact.
    AutoRegistrar firstRegistrar(600), secondRegistrar(600);
    Sink firstSink, secondSink;
    HalveroCore* first = start(firstSink, firstRegistrar.port());
    HalveroCore* second = start(secondSink, secondRegistrar.port());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(Halvero_registerServer(first, 600));
    ASSERT_TRUE(Halvero_registerServer(second, 600));
    ASSERT_TRUE(firstSink.waitFor(SIP_EVENT_REGISTER_SUCCESS));
    ASSERT_TRUE(secondSink.waitFor(SIP_EVENT_REGISTER_SUCCESS));

    Halvero_unInitialize(first);
    // Checked without waiting, so the removal has to be at the registrar by the time
    // Halvero_unInitialize returns.
    EXPECT_EQ(firstRegistrar.requests("REGISTER").size(), 3u) << "challenge, grant, removal";

    secondRegistrar.notifySummary("Messages-Waiting: yes\r\nVoice-Message: 1/0\r\n");
    EXPECT_TRUE(secondSink.waitFor(SIP_EVENT_VOICE_MESSAGE_WAITING));
    Halvero_unRegisterServer(second);
    EXPECT_TRUE(secondRegistrar.waitFor([&] { return secondRegistrar.requests("REGISTER").size() == 3; }));
    Halvero_unInitialize(second);
}

}  // namespace
}  // namespace halvero::test
