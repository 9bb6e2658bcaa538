// Cost of handling a received audio+video offer on a line: parsing it, choosing codecs
// and keys, and writing the answer.
#include <benchmark/benchmark.h>

#include <string>

#include "core/sip/dialog_session.h"
#include "core/sip/sdp_description.h"

namespace {

using namespace halvero::sip;

// Built once at static initialisation, so assembling the text is never timed. The audio crypto
// lines carry a lifetime and an MKI (2^20, 1:4) and the video one carries neither, so parsing
// meets both forms.
const std::string kOffer =
    "v=0\r\n"
    "o=- 1733 1 IN IP4 192.0.2.30\r\n"
    "s=-\r\n"
    "c=IN IP4 192.0.2.30\r\n"
    "t=0 0\r\n"
    "m=audio 7078 RTP/SAVP 96 0 8 18 101\r\n"
    "a=rtpmap:96 opus/48000/2\r\n"
    "a=fmtp:96 useinbandfec=1\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:18 G729/8000\r\n"
    "a=fmtp:18 annexb=no\r\n"
    "a=rtpmap:101 telephone-event/8000\r\n"
    "a=fmtp:101 0-15\r\n"
    "a=ptime:20\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:4\r\n"
    "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:NzB4d1BINUAvLEw6UzF3WSJ+PSdFcGdUJShpX1Zj|2^20|1:4\r\n"
    "a=sendrecv\r\n"
    "m=video 9078 RTP/SAVP 97 98 34\r\n"
    "a=rtpmap:97 H264/90000\r\n"
    "a=fmtp:97 profile-level-id=42801F;packetization-mode=1\r\n"
    "a=rtpmap:98 VP8/90000\r\n"
    "a=rtpmap:34 H263/90000\r\n"
    "a=fmtp:34 CIF=1;QCIF=1\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n"
    "a=rtcp-fb:* nack pli\r\n";

// Constant clock and key keep time reads and random key generation out of the figures and give
// each run the same inputs.
SdpSources fixedSources() {
    SdpSources sources;
    sources.millisecondClock = [] { return std::uint32_t{1}; };
    // 40 base64 characters decode to 30 bytes: the 16-byte key and 14-byte salt of the AES_CM_128
    // suites offered.
    sources.masterKey = [] { return std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn"); };
    return sources;
}

void prepare(DialogSession& line) {
    Sdp& sdp = line.sdp();
    // The offer lists 96 first, which is not added here, so matching has to deal with a leading
    // payload type the line lacks.
    for (int number : {0, 8, 18, 101}) sdp.addAudioCodec(number);
    for (int number : {34, 125}) sdp.addVideoCodec(number);
    sdp.setSrtpPolicy(kSrtpOptional);
    sdp.setLocalAddress("192.0.2.1");
    sdp.setLocalAudioPort(20000);
    sdp.setLocalVideoPort(40000);
}

void BM_ParseAndMatchOffer(benchmark::State& state) {
    DialogSession line(fixedSources());
    prepare(line);
    // One line serves every iteration, so from the second pass on the offer is read into a session
    // that already holds the previous result.
    for (auto _ : state) {
        const auto description = SdpDescription::parse(kOffer);
        const bool accepted = line.readRemoteSdp(*description);
        benchmark::DoNotOptimize(accepted);
    }
}
BENCHMARK(BM_ParseAndMatchOffer)->Unit(benchmark::kMicrosecond);

void BM_WriteAnswer(benchmark::State& state) {
    DialogSession line(fixedSources());
    prepare(line);
    // Read once before the loop: the answer depends on the offer's state, but only writing it is
    // timed.
    line.readRemoteSdp(*SdpDescription::parse(kOffer));
    std::string answer;
    for (auto _ : state) {
        line.sdp().createAnswer(answer, true);
        benchmark::DoNotOptimize(answer.data());
    }
}
BENCHMARK(BM_WriteAnswer)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
