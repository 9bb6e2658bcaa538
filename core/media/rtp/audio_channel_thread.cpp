/*
 * Runs one loop of a channel on its own thread: run starts the body, shutdown only raises a flag
 * and join waits, while the receiver and sender differ just in which loop they enter.
 */
#include "core/media/rtp/audio_channel_thread.h"

#include <system_error>

#include "core/media/rtp/audio_channel.h"

namespace halvero::rtp {

AudioChannelThread::~AudioChannelThread() {
    shutdown();
    join();
}

bool AudioChannelThread::run() {
    // A body that has ended still blocks a new start until join.
    if (thread_.joinable()) return false;
    shutdown_ = false;
    try {
        thread_ = std::thread([this] {
            stopped_ = false;
            if (channel_ != nullptr) body(*channel_);
            stopped_ = true;
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void AudioChannelThread::join() {
    if (thread_.joinable()) thread_.join();
}

void RTPAudioReceiver::body(AudioChannel& channel) { channel.receiveLoop(); }

void RTPAudioSender::body(AudioChannel& channel) { channel.sendLoop(); }

}  // namespace halvero::rtp
