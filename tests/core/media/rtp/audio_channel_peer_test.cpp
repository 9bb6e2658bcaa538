// The audio channel against independent implementations: sipp plays the RFC 2833
// captures it ships (on loopback, and from a network namespace of its own), and tshark's
// RTP event dissector reads the tones the channel sends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/peer_namespace.h"
#include "core/media/rtp/audio_channel.h"
#include "support/temp_dir.h"
#include "tests/core/media/rtp/audio_channel_test_util.h"
#include "tests/core/sip/sipp_process.h"

namespace halvero::rtp::test {
namespace {

using namespace std::chrono_literals;

// These are RFC 2833 event numbers: 0 to 9 are the digits, 10 is star and 11 is pound. The tests
// compare the whole list, so a lost, doubled or swapped key fails them.
const std::vector<int> kAllKeys = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// Two of the twelve captures stand for the set, so an installation with only part of them fails
// the tests instead of skipping them.
bool havePcaps() {
    return std::filesystem::exists("/usr/share/sip-tester/dtmf_2833_0.pcap") &&
           std::filesystem::exists("/usr/share/sip-tester/dtmf_2833_pound.pcap");
}

bool haveProgram(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null").c_str()) == 0; }

std::uint32_t ipOf(const std::string& text) {
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    return ntohl(address.s_addr);
}

std::string textOf(std::uint32_t ip) {
    in_addr address{htonl(ip)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Output and exit status of a shell command.
std::pair<std::string, int> run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {"", -1};
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // pclose waits for the command to end, so it comes after the read loop has emptied the pipe. A
    // command killed by a signal has no exit code and is reported as -1, like a failed popen.
    const int status = pclose(pipe);
    return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Sends an INVITE whose offer names the media address until sipp answers 200; true then.
bool invite(std::uint32_t localIp, const std::string& sippAddress, int sippPort, std::uint16_t mediaPort) {
    SocketHandle socket = bindLoopback(0, localIp);
    const std::string local = textOf(localIp);
    // The c= and m= lines name the channel's address and port, not those of the signalling socket
    // above. Payload 101 must equal the telephoneEventPayloadType that keysFromSipp gives the
    // channel.
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 " + local + "\r\ns=-\r\nc=IN IP4 " + local +
                            "\r\nt=0 0\r\nm=audio " + std::to_string(mediaPort) +
                            " RTP/AVP 0 101\r\na=rtpmap:101 telephone-event/8000\r\n";
    // The socket was bound with port 0, so the system chose the port. It has to be read back for
    // the Via header, because a SIP server on UDP answers to the port named there.
    const std::string port = std::to_string(portOf(socket.get()));
    const std::string message = "INVITE sip:keys@" + sippAddress + ":" + std::to_string(sippPort) +
                                " SIP/2.0\r\nVia: SIP/2.0/UDP " + local + ":" + port +
                                ";branch=z9hG4bK2833\r\nFrom: <sip:caller@" + local +
                                ">;tag=2833\r\nTo: <sip:keys@" + sippAddress + ">\r\nCall-ID: tones-2833@" + local +
                                "\r\nCSeq: 1 INVITE\r\nContact: <sip:caller@" + local + ":" + port +
                                ">\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " +
                                std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    const std::vector<std::uint8_t> bytes(message.begin(), message.end());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // sipp may not be listening yet and UDP may lose a datagram, so the same bytes go out again
    // after each 200 ms without an answer. Branch, tag and Call-ID stay the same, which makes
    // every repeat a retransmission of one request. Provisional answers are read and passed over.
    while (std::chrono::steady_clock::now() < deadline) {
        sendTo(socket.get(), static_cast<std::uint16_t>(sippPort), bytes, ipOf(sippAddress));
        while (auto answer = receiveFrom(socket.get(), 200ms)) {
            if (std::string(answer->begin(), answer->end()).starts_with("SIP/2.0 200")) return true;
        }
    }
    return false;
}

// Opens a channel on sockets bound to localIp, lets sipp at sippAddress play the twelve
// captures to it, and returns the keys the channel heard.
std::vector<int> keysFromSipp(std::uint32_t localIp, const std::string& sippAddress, const halvero::test::SippHost& place,
                              std::string& sippOutput) {
    // The owner is declared before the channel so that it is destroyed after it; the channel keeps
    // a pointer to it.
    RecordingChannelOwner owner;
    AudioChannel channel(&owner, 1);
    SocketPair line = bindPair(localIp);
    EXPECT_TRUE(line.rtp.valid());
    AudioChannelSettings settings;
    settings.remoteAddress = sippAddress;
    settings.telephoneEventPayloadType = 101;
    // The handles in line let go only after a successful open. If open refuses, they still own the
    // sockets and close them on return; after success the channel closes them, and a second owner
    // would close the same numbers again.
    if (!channel.open(onLine(line, 6000, settings))) return {};
    line.rtp.release();
    line.rtcp.release();

    // The channel is already open here, so the first capture finds a receiver. A network namespace
    // has its own port space, so a fixed port cannot collide with the host's there; on the shared
    // loopback sipp takes any port.
    halvero::test::SippProcess sipp(HALVERO_RTP_SCENARIOS "/rfc2833_keys_uas.xml",
                                    place.netns.empty() ? halvero::test::SippProcess::kAnyPort : 15060, {}, place);
    EXPECT_TRUE(invite(localIp, sippAddress, sipp.port(), line.portBase)) << sipp.output();
    std::vector<int> keys;
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // popDTMF does not wait: a negative value means the queue is empty, and the loop tries again
    // after 10 ms. The deadline turns missing keys into a short list that fails the comparison,
    // not a hang.
    while (keys.size() < kAllKeys.size() && std::chrono::steady_clock::now() < deadline) {
        const int key = channel.popDTMF();
        if (key >= 0) {
            keys.push_back(key);
        } else {
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_EQ(sipp.wait(20s), 0);
    sippOutput = sipp.output();
    return keys;
}

TEST(AudioChannelPeers, SippPlayingTheRfc2833CapturesGivesTheKeys) {
    if (!haveProgram("sipp") || !havePcaps()) GTEST_SKIP() << "sipp or its RFC 2833 captures are not installed";
    std::string output;
    EXPECT_EQ(keysFromSipp(kLoopback, "127.0.0.1", {}, output), kAllKeys) << output;
}

TEST(AudioChannelPeers, SippInANetworkNamespaceGivesTheKeys) {
    if (!haveProgram("sipp") || !havePcaps()) GTEST_SKIP() << "sipp or its RFC 2833 captures are not installed";
    halvero::test::PeerNamespace peer("rtpch");
    if (!peer.available()) GTEST_SKIP() << peer.problem();
    std::string output;
    // Each namespace has a loopback of its own, so the channel binds to the local end of the link
    // to the peer, which sipp can reach.
    EXPECT_EQ(keysFromSipp(ipOf(peer.localAddress()), peer.peerAddress(), {peer.name(), peer.peerAddress()}, output),
              kAllKeys)
        << output;
}

// A capture file of the datagrams as the peer received them (raw IPv4 link type), so
// that tshark reads exactly what went over the wire.
void writePcap(const std::string& path, const std::vector<std::vector<std::uint8_t>>& datagrams,
               std::uint16_t sourcePort, std::uint16_t destinationPort) {
    std::ofstream out(path, std::ios::binary);
    // Values are written in the machine's own byte order. A pcap reader tells the order from the
    // magic number that comes first, so the file header and the record headers must use the same
    // one.
    const auto put32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    put32(0xa1b2c3d4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(101);  // LINKTYPE_RAW
    std::uint32_t microseconds = 0;
    for (const auto& payload : datagrams) {
        // An IPv4 header of 20 bytes (0x45: version 4, five words) carrying protocol 17, UDP. The
        // lengths are patched in below: a 16-byte RTP packet gives a total of 44 and a UDP length
        // of 24. A UDP checksum of 0 means none was computed.
        std::vector<std::uint8_t> packet = {0x45, 0, 0, 0, 0, 0, 0x40, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
        const std::size_t total = 20 + 8 + payload.size();
        packet[2] = static_cast<std::uint8_t>(total >> 8);
        packet[3] = static_cast<std::uint8_t>(total);
        const std::size_t udpLength = 8 + payload.size();
        const std::uint8_t udp[8] = {static_cast<std::uint8_t>(sourcePort >> 8), static_cast<std::uint8_t>(sourcePort),
                                     static_cast<std::uint8_t>(destinationPort >> 8),
                                     static_cast<std::uint8_t>(destinationPort),
                                     static_cast<std::uint8_t>(udpLength >> 8), static_cast<std::uint8_t>(udpLength), 0,
                                     0};
        packet.insert(packet.end(), udp, udp + 8);
        packet.insert(packet.end(), payload.begin(), payload.end());
        put32(0);
        // Capture times are made up, 30 ms apart, and the seconds field stays 0. Twenty packets
        // reach 600000; more than 33 would pass the million microseconds that make a second.
        put32(microseconds += 30000);
        put32(static_cast<std::uint32_t>(packet.size()));
        put32(static_cast<std::uint32_t>(packet.size()));
        out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
    }
}

TEST(AudioChannelPeers, TsharkReadsOurTones) {
    if (!haveProgram("tshark")) GTEST_SKIP() << "tshark is not installed";
    LoopbackCall call;
    ASSERT_TRUE(call.open());
    call.channel->sendDTMF('7', 101, 160);
    call.channel->sendDTMF('#', 101, 160);
    std::vector<std::vector<std::uint8_t>> datagrams;
    while (auto bytes = call.fromChannel(300ms)) datagrams.push_back(*bytes);
    ASSERT_EQ(datagrams.size(), 20u);

    halvero::test::TempDir folder;
    const std::string path = folder / "tones.pcap";
    writePcap(path, datagrams, call.channelPort, call.peerPair.portBase);
    // The -d option makes tshark decode this port as RTP, which it cannot know from a bare UDP
    // stream. Its error output is discarded, so that what remains is one comma-separated line per
    // packet.
    const auto [output, status] =
        run("timeout 60 tshark -r " + path + " -d udp.port==" + std::to_string(call.peerPair.portBase) +
            ",rtp -T fields -E separator=, -e rtp.p_type -e rtp.marker -e rtpevent.event_id -e rtpevent.end_of_event"
            " -e rtpevent.volume -e rtpevent.duration 2>/dev/null");
    ASSERT_EQ(status, 0) << output;
    std::vector<std::string> lines;
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 20u) << output;
    // With a unit of 160 ticks, the three starts carry one unit, the four continuations two to
    // five, and the three ends six, which is 960.
    const char* durations[] = {"160", "160", "160", "320", "480", "640", "800", "960", "960", "960"};
    for (int key = 0; key < 2; ++key) {
        for (int i = 0; i < 10; ++i) {
            SCOPED_TRACE("key " + std::to_string(key) + " packet " + std::to_string(i + 1));
            // The first packet of key 7 reads "101,1,7,0,10,160" and the last one of the pound key
            // "101,0,11,1,10,960".
            const std::string expected = std::string("101,") + (i < 3 ? "1" : "0") + "," + (key == 0 ? "7" : "11") +
                                         "," + (i >= 7 ? "1" : "0") + ",10," + durations[i];
            EXPECT_EQ(lines[key * 10 + i], expected);
        }
    }
}

}  // namespace
}  // namespace halvero::rtp::test
