// An audio engine that only records what it is asked (as text lines), and lists a given
// number of devices; for tests and benchmarks of what drives the engine.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/media/audio/audio_manager.h"

namespace halvero::test {

// An engine that only records what it is asked.
class RecordingEngine : public OrvaLib::IAudioManager {
public:
    explicit RecordingEngine(int devices) : devices_(devices) {}
    // Returns a copy made under the lock, so a test can walk it while other threads add calls.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    // Compares whole lines: after AddChannel(3, 0), saw("AddChannel 3 0") is true and
    // saw("AddChannel 3") is false.
    bool saw(const std::string& call) const {
        const auto all = calls();
        return std::find(all.begin(), all.end(), call) != all.end();
    }
    // Listing devices leaves no line in calls(), and both directions report the same devices.
    int GetCaptureDevices(OrvaLib::AudioDeviceInfo* d, int capacity) override { return list("capture", d, capacity); }
    int GetPlaybackDevices(OrvaLib::AudioDeviceInfo* d, int capacity) override { return list("playback", d, capacity); }
    // The comma operator records the call first and then returns 1. A device with index 2 gives
    // "OpenCapture 2", a null one "OpenCapture none". The two numbers and the handler are dropped,
    // so no sound is ever delivered to it.
    int OpenCapture(const OrvaLib::AudioDeviceInfo* device, int, int, OrvaLib::CAudioCaptureDataHandler*) override {
        return add("OpenCapture " + (device ? std::to_string(device->index) : std::string("none"))), 1;
    }
    // path must not be null, as a std::string is built from it.
    int SetCaptureInputFile(const char* path, int on, int endMode) override {
        return add("SetCaptureInputFile " + std::string(path) + " " + std::to_string(on) + " " + std::to_string(endMode)), 1;
    }
    void CloseCapture() override { add("CloseCapture"); }
    int EnableRecording(int on) override { return add("EnableRecording " + std::to_string(on)), 1; }
    // The folder stays out of the line, so the expected text is the same whichever folder a test
    // uses.
    int SetRecordPathName(const char* folder, const char* name, int format) override {
        return add("SetRecordPathName " + std::string(name) + " " + std::to_string(format)), 1;
        (void)folder;
    }
    // The callback and its context are dropped; just the enable value can be checked.
    void SetMixedStreamCallback(int enable, void*, OrvaLib::AudioStreamCallback) override {
        add("SetMixedStreamCallback " + std::to_string(enable));
    }
    void SetStreamCallback(int mode, void*, OrvaLib::AudioStreamCallback) override {
        add("SetStreamCallback " + std::to_string(mode));
    }
    int EnableConference(int on, OrvaLib::CConfMixDataHandler*) override { return add("EnableConference " + std::to_string(on)), 1; }
    // Succeeds without leaving a line, so a test cannot see flushes in calls().
    int FlushChannels() override { return 1; }
    int SetJitterBuffer(int depth, int pool) override {
        return add("SetJitterBuffer " + std::to_string(depth) + " " + std::to_string(pool)), 1;
    }
    int AddChannel(int id, int type) override { return add("AddChannel " + std::to_string(id) + " " + std::to_string(type)), 1; }
    int RemoveChannel(int id) override { return add("RemoveChannel " + std::to_string(id)), 1; }
    // Answers yes for any id, even one never added or already removed.
    int HasChannel(int) override { return 1; }
    int SetChannelHold(int id, int hold) override {
        return add("SetChannelHold " + std::to_string(id) + " " + std::to_string(hold)), 1;
    }
    // Each packet adds a line with its channel and payload type, such as "PutReceivedPacket 3 0",
    // so long runs grow the list until clear(). block must not be null.
    int PutReceivedPacket(int id, const AudioBlock* block) override {
        return add("PutReceivedPacket " + std::to_string(id) + " " + std::to_string(block->payloadType)), 1;
    }
    int OpenPlayback(const OrvaLib::AudioDeviceInfo* device, int, int, OrvaLib::CAudioPlayDataHandler*) override {
        return add("OpenPlayback " + (device ? std::to_string(device->index) : std::string("none"))), 1;
    }
    void ClosePlayback() override { add("ClosePlayback"); }
    // The value is read through the pointer for the line, so it must not be null.
    int SetOption(int option, const int* value) override {
        return add("SetOption " + std::to_string(option) + " " + std::to_string(*value)), 1;
    }
    // Returns 0 and leaves the caller's value untouched.
    int GetOption(int, int*) override { return 0; }

private:
    // Fills at most capacity entries: 5 devices with room for 3 give indexes 0, 1 and 2 and return
    // 3. Just the index is written; the other fields stay as the caller left them.
    int list(const char*, OrvaLib::AudioDeviceInfo* devices, int capacity) {
        const int count = std::min(devices_, capacity);
        for (int i = 0; i < count; ++i) devices[i].index = i;
        return count;
    }
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    const int devices_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace halvero::test
