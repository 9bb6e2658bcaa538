// The two threads of an audio channel: the receiver (received packets to the engine or
// the DTMF queue) and the sender (queued conference buffers). Each runs one loop of its
// channel until asked to stop; the channel joins it before anything it uses goes.
#pragma once

#include <atomic>
#include <thread>

namespace halvero::rtp {

class AudioChannel;

// Thread: start, shutdown and join on the thread that opens and closes the channel;
// isShutdown and isStopped from any thread.
class AudioChannelThread {
public:
    AudioChannelThread() = default;
    virtual ~AudioChannelThread();
    AudioChannelThread(const AudioChannelThread&) = delete;
    AudioChannelThread& operator=(const AudioChannelThread&) = delete;

    void setChannel(AudioChannel* channel) { channel_ = channel; }
    // Starts the body; false when a thread is running already or none could be made.
    bool run();
    // Asks the body to end; it checks between units of work.
    void shutdown() { shutdown_ = true; }
    bool isShutdown() const { return shutdown_; }
    // True while no body runs.
    bool isStopped() const { return stopped_; }
    void join();

protected:
    virtual void body(AudioChannel& channel) = 0;

private:
    AudioChannel* channel_ = nullptr;
    std::atomic<bool> shutdown_{false};
    std::atomic<bool> stopped_{true};
    std::thread thread_;
};

class RTPAudioReceiver : public AudioChannelThread {
protected:
    void body(AudioChannel& channel) override;
};

class RTPAudioSender : public AudioChannelThread {
protected:
    void body(AudioChannel& channel) override;
};

}  // namespace halvero::rtp
