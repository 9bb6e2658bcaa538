// A peer's re-offer that our core cannot take, against sipp in a network namespace of
// the test's own: the re-INVITE is refused with 488 and a Warning, and the call goes on
// as it was. sipp echoes our RTP, so our tone coming back means sound still flows both
// ways; hold, resume, a later re-offer and the hang-up still work.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "support/peer_namespace.h"
#include "tests/core/media/adapters/audio_call_side.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

constexpr double kOurHz = 1000;
constexpr int kSippPort = 5070;  // inside the peer's own namespace, so always free
constexpr int kSippMediaPort = 6000;

struct RefusedReoffer {
    const char* name;
    std::string offer;     // the body of the re-INVITE we must refuse
    int warningCode;       // of the refusal's Warning
    bool srtp = false;     // the call runs under SRTP policy 1
};

std::string withHead(const std::string& media, const std::string& address = "[media_ip]") {
    return "v=0\no=peer 1 9 IN IP4 [media_ip]\ns=-\nc=IN IP4 " + address + "\nt=0 0\n" + media;
}

std::string manyMediaLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "m=audio " + std::to_string(7000 + 2 * i) + " RTP/AVP 0\n";
    return lines;
}

const RefusedReoffer kCases[] = {
    {"UnknownCodecOnly", withHead("m=audio 6100 RTP/AVP 96\na=rtpmap:96 NOSUCH/8000"), 305},
    {"Port65536", withHead("m=audio 65536 RTP/AVP 0"), 399},
    {"TruncatedBody", "v=0\no=peer 1 9 IN IP4 [media_ip]\ns=-\nc=IN IP4 [media_ip]\nt=0 0\nm=aud", 399},
    {"TwoThousandMediaLines", withHead(manyMediaLines(2000)), 399},
    {"AddressOutOfRange", withHead("m=audio 6100 RTP/AVP 0", "999.999.999.999"), 301},
    {"T38Fax", withHead("m=image 6100 udptl t38\na=T38FaxVersion:0\na=T38FaxRateManagement:transferredTCF"), 304},
    {"BadCryptoUnderSrtp",
     withHead("m=audio [media_port] RTP/SAVP 0\na=rtpmap:0 PCMU/8000\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:short"),
     399, true},
};

class CallsReofferRefused : public ::testing::TestWithParam<RefusedReoffer> {
protected:
    void SetUp() override {
        if (!programExists("sipp")) GTEST_SKIP() << "sipp is not installed";
        net = std::make_unique<PeerNamespace>("reoffer");
        if (!net->available()) GTEST_SKIP() << net->problem();
        PendingEngines::install(10s, folder / "records");
    }
    void TearDown() override { api::setServicesForNewCores(nullptr); }

    // The scenario with the row's descriptions in place.
    std::string scenario(const RefusedReoffer& row) const {
        std::ifstream in(std::string(HALVERO_SIP_SCENARIOS) + "/calls_uas_reoffer_refused.xml");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string answer = row.srtp ? "m=audio [media_port] RTP/SAVP 0\na=rtpmap:0 PCMU/8000\n"
                                              "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:[$key]"
                                            : "m=audio [media_port] RTP/AVP 0\na=rtpmap:0 PCMU/8000";
        text = std::regex_replace(text, std::regex("@ANSWER@"), answer);
        text = std::regex_replace(text, std::regex("@BAD_OFFER@"), row.offer);
        const std::string path = folder / "scenario.xml";
        std::ofstream(path) << text;
        return path;
    }

    // Whether the core has traced (event 22) the re-INVITE we refuse; a message too long
    // for the record comes without its text, and only that re-INVITE is so long.
    static bool refusalTraced(const AudioCallSide& side) {
        bool seen = false;
        for (std::size_t i = 0; i < side.sink.count(); ++i)
            side.sink.inspect(i, [&](const SIPCallbackCommand& r) {
                if (r.eventType == SIP_EVENT_SIP_MESSAGE_RECEIVED &&
                    (!r.sipMessage || std::string_view(r.sipMessage).find("CSeq: 7001 INVITE") != std::string_view::npos))
                    seen = true;
            });
        return seen;
    }

    // Our tone, echoed by sipp, in a second of sound played from now on.
    static bool hearsFromNowOn(const AudioCallSide& side) {
        const std::size_t from = side.played.sampleCount();
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (side.played.sampleCount() < from + 8000 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        return side.played.sampleCount() >= from + 8000 && side.hears(kOurHz, 5s);
    }

    TempDir folder;
    std::unique_ptr<PeerNamespace> net;
};

TEST_P(CallsReofferRefused, AnswersWithWarningAndTheCallGoesOn) {
    const RefusedReoffer& row = GetParam();
    AudioCallSide alice("alice", kOurHz, folder, {0}, net->localAddress());
    ASSERT_TRUE(alice.core);
    if (row.srtp) Halvero_setSrtp(alice.core, 1);
    // Keys go as SIP INFO: one tells sipp when to send its re-offer.
    Halvero_enableDTMFOfInfo(alice.core);
    SippProcess sipp(scenario(row), kSippPort,
                     {"-mi", net->peerAddress(), "-mp", std::to_string(kSippMediaPort), "-rtp_echo"},
                     {net->name(), net->peerAddress()});
    const std::string target = "sip:bob@" + net->peerAddress() + ":" + std::to_string(kSippPort);
    int session = 0;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!alice.waitForEvent(SIP_EVENT_INVITE_ANSWERED, 1s) && std::chrono::steady_clock::now() < end) {
        // sipp may still be starting: a call it never saw fails and is placed again.
        if (session == 0 || alice.countOf(SIP_EVENT_INVITE_FAILURE) > 0 || alice.countOf(SIP_EVENT_INVITE_CLOSED) > 0)
            session = Halvero_call(alice.core, target.c_str(), true);
    }
    ASSERT_TRUE(alice.waitForEvent(SIP_EVENT_INVITE_ANSWERED, 1s)) << sipp.output();
    int dialogKey = -1, index = -1;
    ASSERT_TRUE(alice.core->findLineBySession(session, dialogKey, index));
    auto& line = alice.core->line(index);
    ASSERT_TRUE(hearsFromNowOn(alice)) << "sound both ways before the re-offer";
    Halvero_sendDTMF(alice.core, session, '1');

    // Traced once the core has settled it.
    const auto refusedBy = std::chrono::steady_clock::now() + 10s;
    while (!refusalTraced(alice) && std::chrono::steady_clock::now() < refusedBy)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(refusalTraced(alice)) << sipp.output();
    EXPECT_TRUE(hearsFromNowOn(alice)) << "sound both ways after the refusal";
    EXPECT_TRUE(line.isInUse());
    EXPECT_EQ(line.remoteAudioPort(), kSippMediaPort);

    // Refused while the 488 is still on its way out; the host tries again.
    const auto holdBy = std::chrono::steady_clock::now() + 5s;
    while (!Halvero_hold(alice.core, session) && std::chrono::steady_clock::now() < holdBy)
        std::this_thread::sleep_for(20ms);
    const auto heldBy = std::chrono::steady_clock::now() + 10s;
    while (line.getHoldAnswerState() != 2 && std::chrono::steady_clock::now() < heldBy)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(line.getHoldAnswerState(), 2) << "the hold is answered";
    ASSERT_TRUE(resume(alice, session));
    EXPECT_TRUE(alice.waitForEvent(SIP_EVENT_INVITE_UPDATED, 10s)) << "the later re-offer is taken\n" << sipp.output();
    EXPECT_TRUE(hearsFromNowOn(alice)) << "sound both ways after hold, resume and re-offer";
    EXPECT_EQ(alice.countOf(SIP_EVENT_INVITE_CLOSED), 0) << "no event 8 before the hang-up";

    Halvero_terminateCall(alice.core, session);
    EXPECT_EQ(sipp.wait(20s), 0) << sipp.output();
    EXPECT_FALSE(line.isInUse()) << "hung up";
    const std::regex warning("SIP/2\\.0 488[\\s\\S]*?\\nWarning: (\\d{3}) ");
    std::smatch found;
    const std::string messages = sipp.messages();
    ASSERT_TRUE(std::regex_search(messages, found, warning)) << messages;
    EXPECT_EQ(std::stoi(found[1]), row.warningCode);
}

INSTANTIATE_TEST_SUITE_P(Offers, CallsReofferRefused, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvero::test
