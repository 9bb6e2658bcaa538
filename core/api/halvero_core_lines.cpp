// Call lines: taking a line, finding a call, the RTP port plan, per-line STUN mapping,
// the media services the lines call back into, the DTMF poll and the local address.
#include "core/api/halvero_core.h"

#include <unistd.h>

using halvero::api::LinePorts;
using halvero::api::RtpPortPlan;
using halvero::sip::DialogSession;

int HalveroCore::takeFreeLine() {
    for (int i = 0; i < lineCount_; ++i) {
        if (!lines_[i]->take()) continue;
        const int sessionId = nextSessionId_.fetch_add(1);
        lines_[i]->setSessionId(sessionId);  // written only while the line is still in use
        return i;
    }
    return -1;
}

namespace {

// The first used line in index order that is in use and matches, read under its lock;
// -1 when none.
template <typename Match>
int findInUse(const std::vector<std::unique_ptr<DialogSession>>& lines, int lineCount, Match match) {
    for (int i = 0; i < lineCount; ++i) {
        DialogSession& session = *lines[i];
        std::lock_guard lineLock(session.mutex());
        if (session.isInUse() && match(session)) return i;
    }
    return -1;
}

}  // namespace

bool HalveroCore::findLineByDialog(int dialogKey, int& sessionId, int& index) {
    if (dialogKey == -1) return false;
    const int found = findInUse(lines_, lineCount_, [&](DialogSession& session) {
        if (session.getDialogKey() != dialogKey) return false;
        sessionId = session.getSessionId();
        return true;
    });
    if (found < 0) return false;
    index = found;
    return true;
}

bool HalveroCore::findLineBySession(int sessionId, int& dialogKey, int& index) {
    if (sessionId == -1) return false;
    const int found = findInUse(lines_, lineCount_, [&](DialogSession& session) {
        if (session.getSessionId() != sessionId) return false;
        dialogKey = session.getDialogKey();
        return true;
    });
    if (found < 0) return false;
    index = found;
    return true;
}

void HalveroCore::planRtpPorts(const std::string& localIP) {
    const int audioStart = RtpPortPlan::startFromRandom(halvero::api::RTP_AUDIO_PORT_BASE, services_.random());
    const int videoStart = RtpPortPlan::startFromRandom(halvero::api::RTP_VIDEO_PORT_BASE, services_.random());
    applyPorts(RtpPortPlan::layout(lineCount_, audioStart, videoStart), localIP);
}

bool HalveroCore::setRtpPortRange(int audioMinPort, int audioMaxPort, int videoMinPort,
                                  int videoMaxPort) {
    const auto plan = RtpPortPlan::fromRanges(lineCount_, audioMinPort, audioMaxPort,
                                              videoMinPort, videoMaxPort);
    if (!plan) return false;
    applyPorts(*plan, localIP_);
    return true;
}

void HalveroCore::applyPorts(const std::vector<LinePorts>& plan, const std::string& localIP) {
    for (std::size_t i = 0; i < plan.size() && i < lines_.size(); ++i) {
        halvero::sip::Sdp& sdp = lines_[i]->sdp();
        const LinePorts& ports = plan[i];
        sdp.setLocalAudioPort(ports.audioBasePort);
        sdp.setAudioBasePort(ports.audioBasePort);
        sdp.setLocalVideoPort(ports.videoBasePort);
        sdp.setVideoBasePort(ports.videoBasePort);
        sdp.setAudioPortWindow(ports.audioWindowPorts);
        sdp.setVideoPortWindow(ports.videoWindowPorts);
        sdp.setLocalAddress(localIP);
    }
}

std::optional<HalveroCore::StunPlan> HalveroCore::stunPlan(int index) {
    if (index < 0 || index >= lineCount_) return std::nullopt;
    const halvero::sip::Sdp& sdp = lines_[index]->sdp();
    StunPlan plan;
    plan.localIP = localIP_;
    plan.stun = !stunServer_.empty() && !localIP_.empty();
    plan.audioPort = sdp.localAudioPort();
    plan.videoPort = sdp.isVideoCodecListEmpty() ? 0 : sdp.localVideoPort();
    if (!plan.stun) {
        // Sockets the line already holds stay: binding their ports again would find them
        // taken and move the line on in the middle of its call.
        if (lines_[index]->audioRtpSocket() >= 0) plan.audioPort = 0;
        if (lines_[index]->videoRtpSocket() >= 0) plan.videoPort = 0;
    }
    return plan;
}

halvero::sip::LinePortMapping HalveroCore::queryStun(const StunPlan& plan) {
    const auto server = plan.stun ? stunService_.address() : std::nullopt;
    // Without a server the ports are still bound now, on every address as the channel
    // would bind them: a peer may start sending as soon as it answers, before our channel
    // opens, and what reaches an unbound port is lost (the first key frame of some peers'
    // video among it).
    if (!server) return halvero::sip::bindLinePorts("0.0.0.0", plan.audioPort, plan.videoPort);
    auto mapping = halvero::sip::mapLinePorts(*server, plan.localIP, plan.audioPort, plan.videoPort,
                                              services_.stunTiming);
    if (mapping.asked && !mapping.serverAnswered) {
        // Nothing came back at all: the next calls go without the server for a while
        // instead of each waiting for it again.
        stunService_.reportSilent();
    }
    return mapping;
}

void HalveroCore::applyStun(int index, const StunPlan& plan, halvero::sip::LinePortMapping mapping) {
    DialogSession& session = *lines_[index];
    halvero::sip::Sdp& sdp = session.sdp();
    // A port taken by someone else moves the line on, mapped or not.
    if (mapping.audioPort != 0 && mapping.audioPort != plan.audioPort) sdp.setLocalAudioPort(mapping.audioPort);
    if (mapping.videoPort != 0 && mapping.videoPort != plan.videoPort) sdp.setLocalVideoPort(mapping.videoPort);
    if (mapping.audio) {
        if (mapping.asked) {
            sdp.setPublicAudioPort(mapping.audio->mapped.port);
            sdp.setPublicAddress(mapping.audio->mapped.address);
        }
        session.setAudioSockets(mapping.audio->rtpSocket, mapping.audio->rtcpSocket);
    }
    if (mapping.video) {
        if (mapping.asked) sdp.setPublicVideoPort(mapping.video->mapped.port);
        session.setVideoSockets(mapping.video->rtpSocket, mapping.video->rtcpSocket);
    }
}

void HalveroCore::mapLinePorts(int index) {
    const auto plan = stunPlan(index);
    if (!plan) return;
    applyStun(index, *plan, queryStun(*plan));
}

bool HalveroCore::mapLinePortsUnlocked(std::unique_lock<std::recursive_mutex>& lock, int index,
                                       int sessionId) {
    const auto plan = stunPlan(index);
    if (!plan) return true;
    if (!plan->stun) {
        // Binding alone does not wait.
        applyStun(index, *plan, queryStun(*plan));
        return true;
    }
    lock.unlock();
    auto mapping = queryStun(*plan);
    lock.lock();
    DialogSession& line = *lines_[index];
    if (!initialized_ || !line.isInUse() || line.getSessionId() != sessionId) {
        mapping.discard();
        return false;
    }
    applyStun(index, *plan, std::move(mapping));
    return true;
}

int HalveroCore::openAudioChannel(const halvero::sip::AudioChannelRequest& request) {
    if (!audio_) return 0;
    return audio_->openChannel(request, audioRecording_);
}

int HalveroCore::openVideoChannel(const halvero::sip::VideoChannelRequest& request) {
    if (!video_) return 0;
    return video_->openChannel(request, videoRecording_);
}

void HalveroCore::releaseAudioChannel(int channelId, bool stopRecording) {
    if (audio_ && channelId > 0) audio_->closeChannel(channelId, stopRecording);
}

void HalveroCore::releaseVideoChannel(int channelId) {
    if (video_ && channelId > 0) video_->closeChannel(channelId);
}

void HalveroCore::pollDtmf() {
    if (!audio_) return;
    for (int i = 0; i < lineCount_; ++i) {
        DialogSession& session = *lines_[i];
        int channelId = 0;
        int dialogKey = -1;
        {
            std::lock_guard lineLock(session.mutex());
            channelId = session.getAudioChannelId();
            dialogKey = session.getDialogKey();
        }
        if (channelId == 0) continue;
        const int tone = audio_->popReceivedDTMF(channelId);
        if (tone != -1) onDtmf(dialogKey, tone);
    }
}

std::string HalveroCore::getLocalIP(int index) {
    if (!initialized_ || index < 0 || !services_.localAddresses) return {};
    const std::vector<std::string> addresses = services_.localAddresses();
    if (static_cast<std::size_t>(index) >= addresses.size()) return {};
    return addresses[static_cast<std::size_t>(index)];
}
