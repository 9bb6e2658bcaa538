// baresip (Debian's baresip-core) as an independent peer: a tone file as its microphone
// (aufile), a null ALSA output, and every call's received sound written to WAV files
// (sndfile) for the test to read. Listens on one address only, never the machine's other
// interfaces.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/peer_process.h"
#include "support/tone_wav.h"
#include "tests/core/sip/sipp_process.h"

namespace halvero::test {

struct BaresipOptions {
    std::string address = "127.0.0.1";
    int sipPort = 0;  // 0 on 127.0.0.1: a free port picked by BaresipPeer
    int rtpFirstPort = 0;  // a range of 100 ports
    double toneHz = 600;
    double toneSeconds = 2;  // baresip ends the call when its tone file ends
    std::string mediaEncryption;  // "", "srtp" (SDES offered on RTP/AVP), "srtp-mand" (RTP/SAVP)
    std::string codecs = "PCMU,PCMA";
    std::string netns;             // run inside this network namespace when set
    std::vector<std::string> commands;  // run at start ("/dial sip:...")
    std::vector<std::string> appModules;  // further application modules ("contact.so")
    int maxCalls = 10;
    std::vector<std::string> configLines;  // further lines of its config ("cons_listen ...")
    // The output: a paced bridge device (ALSA's null device is not paced and would make
    // baresip spin).
    std::string player = "aubridge,sink";
    // The input: "" plays the tone file (aufile); "aubridge,loop" with the same player
    // sends back what each call received.
    std::string source;
    // Video with H.264 (avcodec, Debian's baresip-ffmpeg) from and to fakevideo, its
    // test picture as camera and a display that only counts frames.
    bool video = false;
};

class BaresipPeer {
public:
    // Without a SIP port, one free a moment ago is picked, and the constructor returns once
    // baresip holds it; another is tried while a test beside this one takes it first.
    BaresipPeer(const std::string& folder, BaresipOptions options) : folder_(folder) {
        std::filesystem::create_directories(folder_ + "/records");
        writeToneWav(folder_ + "/tone.wav", options.toneHz, options.toneSeconds);
        if (options.sipPort != 0) {
            start(options);
            return;
        }
        onFreePort([&](int port) {
            options.sipPort = port;
            start(options);
            return process_->waitUntilHoldsUdpPort(port);
        });
    }

    PeerProcess& process() { return *process_; }
    int sipPort() const { return sipPort_; }

    // The sound baresip received and decoded in its calls so far (the WAV files it wrote,
    // read whatever their headers say, since a file still open has no final length).
    std::vector<std::int16_t> receivedSound() const {
        std::vector<std::int16_t> pcm;
        for (const std::vector<std::int16_t>& call : receivedCalls()) pcm.insert(pcm.end(), call.begin(), call.end());
        return pcm;
    }
    // The same, one entry per call, in no particular order. Files are named by the
    // second their call started, so calls that are to be told apart start seconds apart.
    std::vector<std::vector<std::int16_t>> receivedCalls() const {
        std::vector<std::vector<std::int16_t>> calls;
        for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/records")) {
            const std::string name = entry.path().filename().string();
            if (name.find("-dec.wav") == std::string::npos) continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const std::size_t data = bytes.find("data");
            if (data == std::string::npos) continue;
            std::vector<std::int16_t>& pcm = calls.emplace_back();
            for (std::size_t i = data + 8; i + 1 < bytes.size(); i += 2)
                pcm.push_back(static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                        static_cast<std::uint8_t>(bytes[i + 1]) << 8));
        }
        return calls;
    }

private:
    void start(const BaresipOptions& options) {
        // Closed (so written out) before baresip starts and reads them.
        {
            std::ofstream config(folder_ + "/config");
            config << "poll_method epoll\n"
                   << "sip_listen " << options.address << ":" << options.sipPort << "\n"
                   << "net_interface " << options.address << "\n"
                   << "module_path /usr/lib/baresip/modules\n"
                   << "module g711.so\nmodule aufile.so\nmodule alsa.so\nmodule sndfile.so\nmodule srtp.so\nmodule aubridge.so\n"
                   << "module_app account.so\nmodule_app menu.so\n";
            for (const std::string& module : options.appModules) config << "module_app " << module << "\n";
            if (options.video)
                config << "module avcodec.so\nmodule fakevideo.so\n"
                       << "video_source fakevideo,nil\nvideo_display fakevideo,nil\n"
                       << "video_size 352x288\nvideo_fps 15\n";
            config
                   << "audio_player " << options.player << "\naudio_alert " << options.player << "\n"
                   << "audio_source " << (options.source.empty() ? "aufile," + folder_ + "/tone.wav" : options.source) << "\n"
                   << "snd_path " << folder_ << "/records\n"
                   << "rtp_ports " << options.rtpFirstPort << "-" << options.rtpFirstPort + 2 * options.maxCalls + 98 << "\n"
                   << "rtp_timeout 0\n"
                   << "call_max_calls " << options.maxCalls << "\n";
            for (const std::string& line : options.configLines) config << line << "\n";
            std::ofstream accounts(folder_ + "/accounts");
            accounts << "<sip:bob@" << options.address << ":" << options.sipPort << ">;regint=0;answermode=auto;audio_codecs="
                     << options.codecs;
            if (!options.mediaEncryption.empty()) accounts << ";mediaenc=" << options.mediaEncryption;
            accounts << "\n";
        }
        std::vector<std::string> args;
        if (!options.netns.empty()) args = {"ip", "netns", "exec", options.netns};
        args.insert(args.end(), {"baresip", "-f", folder_});
        if (options.video) args.push_back("-v");
        for (const std::string& command : options.commands) args.insert(args.end(), {"-e", command});
        process_.reset();  // the one before, which could not bind its port
        process_ = std::make_unique<PeerProcess>(args, folder_);
        sipPort_ = options.sipPort;
    }

    std::string folder_;
    int sipPort_ = 0;
    std::unique_ptr<PeerProcess> process_;
};

}  // namespace halvero::test
