// Two and three cores in one process on the real audio adapter, the engine on paced file
// and null devices: calls carry each side's tone to the other, hold leaves only
// keep-alives on the wire, RFC 2833 tones arrive as events, a local conference mixes, SRTP
// hides the voice, and two lines on two codecs never mix up their payload numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include <vorbis/vorbisfile.h>

#include <filesystem>

#include "core/media/audio/codec_g711.h"
#include "platform/audio/wav_file_reader.h"
#include "tests/core/media/adapters/audio_call_side.h"

namespace halvero::test {
namespace {

using namespace std::chrono_literals;

constexpr double kAliceHz = 1000;
constexpr double kBobHz = 600;
constexpr double kCarolHz = 1500;
constexpr auto kKeepAliveInterval = 200ms;

class AudioCalls : public ::testing::Test {
protected:
    void SetUp() override { PendingEngines::install(kKeepAliveInterval, folder / "records"); }
    void TearDown() override { api::setServicesForNewCores(nullptr); }

    TempDir folder;
};

// What from sent to: both ends' port ranges must match, since other tests running at
// the same time send RTP over loopback too, into ranges that may overlap one side's.
std::vector<SniffedRtp> sent(const std::vector<SniffedRtp>& packets, const AudioCallSide& from,
                             const AudioCallSide& to) {
    const auto within = [](int port, const AudioCallSide& side) {
        return port >= side.audioFirstPort && port <= side.audioLastPort + 1;
    };
    std::vector<SniffedRtp> chosen;
    for (const SniffedRtp& p : packets)
        if (within(p.destinationPort, to) && within(p.sourcePort, from)) chosen.push_back(p);
    return chosen;
}

std::set<int> payloadTypes(const std::vector<SniffedRtp>& packets) {
    std::set<int> types;
    for (const SniffedRtp& p : packets) types.insert(p.payloadType);
    return types;
}

// The sniffed payloads read as G.711 u-law, one PCM stream.
std::vector<std::int16_t> asPcmu(const std::vector<SniffedRtp>& packets) {
    std::vector<std::int16_t> pcm;
    for (const SniffedRtp& p : packets)
        for (std::uint8_t code : p.payload) pcm.push_back(OrvaLib::CCodecG711::DecodeSample(OrvaLib::CCodecG711::Law::kMu, code));
    return pcm;
}

TEST_F(AudioCalls, CarriesToneBothWaysHoldsWithKeepAlivesAndResumes) {
    LoopbackRtpSniffer sniffer(20000, 60000);
    AudioCallSide alice("alice", kAliceHz, folder, {0});
    AudioCallSide bob("bob", kBobHz, folder, {0});
    ASSERT_TRUE(alice.core && bob.core);
    const auto [aliceSession, bobSession] = connect(alice, bob, "bob");
    ASSERT_GT(bobSession, 0) << "the call connects (no 488)";
    EXPECT_EQ(alice.countOf(SIP_EVENT_INVITE_FAILURE), 0);

    EXPECT_TRUE(bob.hears(kAliceHz));
    EXPECT_TRUE(alice.hears(kBobHz));

    if (sniffer.ok()) {
        ASSERT_TRUE(sniffer.waitFor([&](const auto& all) { return sent(all, alice, bob).size() > 20; }, 5s));
        EXPECT_EQ(payloadTypes(sent(sniffer.packets(), alice, bob)), std::set<int>{0});
        // Each 20 ms of G.711 is 160 samples on the RTP clock.
        const auto voice = sent(sniffer.packets(), alice, bob);
        for (std::size_t i = 1; i < voice.size(); ++i)
            if (voice[i].ssrc == voice[i - 1].ssrc && voice[i].sequence == voice[i - 1].sequence + 1) {
                EXPECT_EQ(voice[i].timestamp - voice[i - 1].timestamp, 160u);
            }
    }

    // RFC 2833 (the default mode) both ways: event 25 with the key's event number.
    Halvero_sendDTMF(alice.core, aliceSession, '5');
    ASSERT_TRUE(bob.waitForEvent(SIP_EVENT_DTMF_RECEIVED));
    int tone = -1;
    EXPECT_EQ(bob.sessionOf(SIP_EVENT_DTMF_RECEIVED, &tone), bobSession);
    EXPECT_EQ(tone, 5);
    Halvero_sendDTMF(bob.core, bobSession, '#');
    ASSERT_TRUE(alice.waitForEvent(SIP_EVENT_DTMF_RECEIVED));
    alice.sessionOf(SIP_EVENT_DTMF_RECEIVED, &tone);
    EXPECT_EQ(tone, 11);
    EXPECT_EQ(bob.countOf(SIP_EVENT_DTMF_RECEIVED), 1) << "one event per key";

    ASSERT_TRUE(Halvero_hold(alice.core, aliceSession));
    ASSERT_TRUE(bob.waitForEvent(SIP_EVENT_REMOTE_HOLD));
    if (sniffer.ok()) {
        // Voice already in flight when the hold went out may still arrive: judge what
        // follows the first keep-alive.
        ASSERT_TRUE(sniffer.waitFor([&](const auto& all) {
            const auto toBob = sent(all, alice, bob);
            return std::count_if(toBob.begin(), toBob.end(), [](const SniffedRtp& p) { return p.payloadType == 126; }) >= 1;
        }, 5s));
        sniffer.clear();
        ASSERT_TRUE(sniffer.waitFor([&](const auto& all) { return sent(all, alice, bob).size() >= 3; }, 5s));
        const auto held = sent(sniffer.packets(), alice, bob);
        EXPECT_EQ(payloadTypes(held), std::set<int>{126}) << "only keep-alives while held";
        for (const SniffedRtp& p : held) {
            EXPECT_EQ(p.payload, std::vector<std::uint8_t>(10, 0));
            EXPECT_TRUE(p.marker);
        }
    }

    ASSERT_TRUE(resume(alice, aliceSession));
    ASSERT_TRUE(bob.waitForEvent(SIP_EVENT_REMOTE_UNHOLD));
    if (sniffer.ok()) {
        sniffer.clear();
        EXPECT_TRUE(sniffer.waitFor([&](const auto& all) {
            const auto toBob = sent(all, alice, bob);
            return std::count_if(toBob.begin(), toBob.end(), [](const SniffedRtp& p) { return p.payloadType == 0; }) > 10;
        }, 5s)) << "voice again after the resume";
    }
    EXPECT_TRUE(bob.hears(kAliceHz));
    Halvero_terminateCall(alice.core, aliceSession);
    EXPECT_TRUE(bob.waitForEvent(SIP_EVENT_INVITE_CLOSED));
}

TEST_F(AudioCalls, SrtpCarriesTheToneButTheWireDoesNot) {
    LoopbackRtpSniffer sniffer(20000, 60000);
    if (!sniffer.ok()) GTEST_SKIP() << "no packet socket (needs root)";
    AudioCallSide alice("alice", kAliceHz, folder, {0});
    AudioCallSide bob("bob", kBobHz, folder, {0});
    ASSERT_TRUE(alice.core && bob.core);
    Halvero_setSrtp(alice.core, 1);
    Halvero_setSrtp(bob.core, 1);
    const auto [aliceSession, bobSession] = connect(alice, bob, "bob");
    ASSERT_GT(bobSession, 0);
    EXPECT_TRUE(bob.hears(kAliceHz));
    EXPECT_TRUE(alice.hears(kBobHz));
    ASSERT_TRUE(sniffer.waitFor([&](const auto& all) { return sent(all, alice, bob).size() > 100; }, 5s));
    const auto wire = asPcmu(sent(sniffer.packets(), alice, bob));
    // Cipher text read as u-law is noise: its level at any one frequency over 2 s stays
    // far below the tone's (about 8000 in the clear).
    EXPECT_LT(toneAmplitude(wire, kAliceHz), 1000.0) << "the payload on the wire is not the voice";
    (void)aliceSession;
}

TEST_F(AudioCalls, PlainRtpOnTheWireIsTheVoice) {
    LoopbackRtpSniffer sniffer(20000, 60000);
    if (!sniffer.ok()) GTEST_SKIP() << "no packet socket (needs root)";
    AudioCallSide alice("alice", kAliceHz, folder, {0});
    AudioCallSide bob("bob", kBobHz, folder, {0});
    ASSERT_TRUE(alice.core && bob.core);
    ASSERT_GT(connect(alice, bob, "bob").second, 0);
    ASSERT_TRUE(sniffer.waitFor([&](const auto& all) { return sent(all, alice, bob).size() > 50; }, 5s));
    EXPECT_GT(toneAmplitude(asPcmu(sent(sniffer.packets(), alice, bob)), kAliceHz), 3000.0);
}

// Alice calls Bob and Carol and joins them: each of them hears the other through her.
TEST_F(AudioCalls, LocalConferenceMixesThreeParties) {
    AudioCallSide alice("alice", kAliceHz, folder, {0});
    AudioCallSide bob("bob", kBobHz, folder, {0});
    AudioCallSide carol("carol", kCarolHz, folder, {0});
    ASSERT_TRUE(alice.core && bob.core && carol.core);
    const int toBob = connect(alice, bob, "bob").first;
    ASSERT_GT(toBob, 0);
    const int toCarol = connect(alice, carol, "carol").first;
    ASSERT_GT(toCarol, 0);
    ASSERT_TRUE(carol.hears(kAliceHz));
    EXPECT_FALSE(bob.hears(kCarolHz, 600ms)) << "no mix before the conference";
    ASSERT_TRUE(Halvero_startConference(alice.core, toBob, toCarol, 0, 0, 0, 0, 0, 0));
    EXPECT_TRUE(bob.hears(kCarolHz)) << "Carol's voice reaches Bob through the mix";
    EXPECT_TRUE(carol.hears(kBobHz));
    EXPECT_TRUE(bob.hears(kAliceHz));
    EXPECT_TRUE(alice.hears(kBobHz) && alice.hears(kCarolHz));
    ASSERT_TRUE(Halvero_stopConference(alice.core, toBob, toCarol, 0, 0, 0, 0, 0, 0));
}

// Alice has one line to Bob on one codec and one to Carol on another, and holds one of
// them: no packet ever goes out under a payload number that is not its line's.
TEST_F(AudioCalls, TwoCodecsOnTwoLinesWithOneHeldKeepTheirPayloadNumbers) {
    LoopbackRtpSniffer sniffer(20000, 60000);
    if (!sniffer.ok()) GTEST_SKIP() << "no packet socket (needs root)";
    struct Pair { int bobCodec; int carolCodec; bool holdBob; };
    const Pair pairs[] = {{0, 8, true}, {8, 0, false}, {0, 18, true}, {3, 0, false}, {8, 4, true}};
    for (const Pair& pair : pairs) {
        SCOPED_TRACE(testing::Message() << "Bob " << pair.bobCodec << ", Carol " << pair.carolCodec
                                        << (pair.holdBob ? ", Bob held" : ", Carol held"));
        AudioCallSide alice("alice", kAliceHz, folder, {pair.bobCodec, pair.carolCodec});
        AudioCallSide bob("bob", kBobHz, folder, {pair.bobCodec});
        AudioCallSide carol("carol", kCarolHz, folder, {pair.carolCodec});
        ASSERT_TRUE(alice.core && bob.core && carol.core);
        const int toBob = connect(alice, bob, "bob").first;
        const int toCarol = connect(alice, carol, "carol").first;
        ASSERT_GT(toBob, 0);
        ASSERT_GT(toCarol, 0);
        ASSERT_TRUE(Halvero_hold(alice.core, pair.holdBob ? toBob : toCarol));
        AudioCallSide& held = pair.holdBob ? bob : carol;
        AudioCallSide& live = pair.holdBob ? carol : bob;
        const int liveCodec = pair.holdBob ? pair.carolCodec : pair.bobCodec;
        ASSERT_TRUE(held.waitForEvent(SIP_EVENT_REMOTE_HOLD));
        sniffer.clear();
        EXPECT_TRUE(sniffer.waitFor([&](const auto& all) { return sent(all, alice, live).size() > 25 && sent(all, alice, held).size() > 2; }, 5s));
        EXPECT_TRUE(live.hears(kAliceHz)) << "the live line still carries voice";
        const auto all = sniffer.packets();
        for (int bad : payloadTypes(sent(all, alice, live)))
            EXPECT_TRUE(bad == liveCodec || bad == 101) << "live line saw payload " << bad;
        // The sniffer may read a voice packet that left as the hold began after the clear;
        // the line's first keep-alive follows its last voice on the wire.
        const auto heldPackets = sent(all, alice, held);
        const auto firstKeepAlive = std::find_if(heldPackets.begin(), heldPackets.end(),
                                                 [](const SniffedRtp& p) { return p.payloadType == 126; });
        ASSERT_NE(firstKeepAlive, heldPackets.end()) << "the held line sends keep-alives";
        EXPECT_LE(firstKeepAlive - heldPackets.begin(), 3) << "voice went on after the hold";
        for (auto p = firstKeepAlive; p != heldPackets.end(); ++p)
            EXPECT_TRUE(p->payloadType == 126) << "held line saw payload " << p->payloadType;
        sniffer.clear();
    }
}

struct StreamCapture {
    PlayedAudio audio;
    static void callback(void* user, const short* samples, int lengthBytes) {
        static_cast<StreamCapture*>(user)->audio.add(reinterpret_cast<const std::uint8_t*>(samples), lengthBytes);
    }
};

TEST_F(AudioCalls, StreamCallbacksDeliverMicrophonePlayedAndMixedSound) {
    AudioCallSide alice("alice", kAliceHz, folder, {0});
    AudioCallSide bob("bob", kBobHz, folder, {0});
    ASSERT_TRUE(alice.core && bob.core);
    ASSERT_GT(connect(alice, bob, "bob").second, 0);
    ASSERT_TRUE(alice.hears(kBobHz));
    struct Mode { int mode; bool own; bool far; };
    for (const Mode& m : {Mode{1, true, false}, Mode{2, false, true}, Mode{3, true, true}}) {
        SCOPED_TRACE(m.mode);
        StreamCapture capture;
        Halvero_enableAudioStreamCallback(alice.core, m.mode, &capture, &StreamCapture::callback);
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (capture.audio.sampleCount() < 8000 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        Halvero_enableAudioStreamCallback(alice.core, 0, nullptr, nullptr);
        const auto pcm = capture.audio.last(4000);
        ASSERT_GE(pcm.size(), 4000u);
        EXPECT_EQ(toneAmplitude(pcm, kAliceHz) > 1500, m.own);
        EXPECT_EQ(toneAmplitude(pcm, kBobHz) > 1500, m.far);
    }
}

// The samples of the recording in folder (one WAV or Ogg Vorbis file), empty when it
// does not read back.
std::vector<std::int16_t> recordedSamples(const std::string& folder) {
    std::vector<std::int16_t> pcm;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        if (path.ends_with(".wav")) {
            audio::WavFileReader reader;
            if (!reader.open(path)) return {};
            pcm.resize(reader.layout().dataBytes / 2);
            reader.read(reinterpret_cast<std::uint8_t*>(pcm.data()), static_cast<int>(pcm.size() * 2));
        } else {
            OggVorbis_File file;
            if (ov_fopen(path.c_str(), &file) != 0) return {};
            int section = 0;
            float** channels = nullptr;
            for (long n; (n = ov_read_float(&file, &channels, 4096, &section)) > 0;)
                for (long i = 0; i < n; ++i) pcm.push_back(static_cast<std::int16_t>(channels[0][i] * 32767));
            ov_clear(&file);
        }
    }
    return pcm;
}

// Alice records the call, first as WAV, then as Ogg Vorbis: each file holds her own
// tone and bob's.
TEST_F(AudioCalls, RecordingHoldsBothPartiesTones) {
    AudioCallSide alice("alice", kAliceHz, folder, {0});
    AudioCallSide bob("bob", kBobHz, folder, {0});
    ASSERT_TRUE(alice.core && bob.core);
    ASSERT_GT(connect(alice, bob, "bob").second, 0);
    ASSERT_TRUE(alice.hears(kBobHz));
    for (int format : {1, 2}) {
        SCOPED_TRACE(format);
        const std::string records = folder / ("records-" + std::to_string(format));
        std::filesystem::create_directories(records);
        Halvero_setAudioRecordPathName(alice.core, records.c_str(), "call", format);
        Halvero_startAudioRecording(alice.core);
        // Two seconds of the call, on the engine's own pace.
        const std::size_t start = alice.played.sampleCount();
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (alice.played.sampleCount() < start + 16000 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        Halvero_stopAudioRecording(alice.core);
        const std::vector<std::int16_t> recorded = recordedSamples(records);
        ASSERT_GE(recorded.size(), 12000u);
        const std::vector<std::int16_t> tail(recorded.end() - 8000, recorded.end());
        EXPECT_GT(toneAmplitude(tail, kAliceHz), 2000) << "her microphone";
        EXPECT_GT(toneAmplitude(tail, kBobHz), 2000) << "bob as she heard him";
    }
}

// Host threads change settings while the call carries audio (run under the thread
// sanitizer in CI).
TEST_F(AudioCalls, SettingsChangeDuringACall) {
    AudioCallSide alice("alice", kAliceHz, folder, {0});
    AudioCallSide bob("bob", kBobHz, folder, {0});
    ASSERT_TRUE(alice.core && bob.core);
    ASSERT_GT(connect(alice, bob, "bob").second, 0);
    ASSERT_TRUE(bob.hears(kAliceHz));
    std::atomic<bool> stop{false};
    StreamCapture capture;
    std::thread host([&] {
        for (int i = 0; !stop; ++i) {
            Halvero_muteSpeaker(alice.core, i % 2);
            Halvero_enableAGC(alice.core, i % 2);
            Halvero_setRTPJitterBufferLength(alice.core, i % 8);
            Halvero_setAudioDeviceId(alice.core, i % 3, i % 4);
            Halvero_setDTMFSamples(alice.core, 160 + i % 4);
            Halvero_enableAudioStreamCallback(alice.core, i % 4, &capture, &StreamCapture::callback);
            Halvero_setAudioRecordPathName(alice.core, (folder / "records").c_str(), "call", 1 + i % 2);
            std::this_thread::sleep_for(2ms);
        }
    });
    std::thread other([&] {
        for (int i = 0; !stop; ++i) {
            Halvero_muteMicrophone(alice.core, i % 2);
            Halvero_enableAEC(alice.core, i % 2);
            std::this_thread::sleep_for(3ms);
        }
    });
    std::this_thread::sleep_for(600ms);  // the span the settings race the call's threads
    stop = true;
    host.join();
    other.join();
    Halvero_muteMicrophone(alice.core, 0);
    Halvero_enableAudioStreamCallback(alice.core, 0, nullptr, nullptr);
    EXPECT_TRUE(bob.hears(kAliceHz)) << "the call still carries the voice";
}

}  // namespace
}  // namespace halvero::test
