#pragma once
// Stand-ins for the engine's tests: a decoder driven by the payload's bytes and
// renderers that draw into memory and stay readable after the engine released them.

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/media/video/video_play_decoder.h"
#include "core/media/video/video_render_mgr.h"
#include "platform/video/video_render_memory.h"

namespace halvero::test {

// A payload of 5 bytes: width (16 bits), height (16 bits), fill byte. A payload at a
// size other than the last one reports the new size and shows nothing (as decoders
// do); otherwise the frame is filled with the byte, except its first stored row,
// which holds the byte + 1 (so a turn shows).
class ScriptedDecoder : public IVideoPlayDecoder {
public:
  explicit ScriptedDecoder(IVideoFrameSizeListener* listener) : listener_(listener) {}
  static std::vector<uint8_t> Payload(int width, int height, uint8_t fill) {
    return {uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height), fill};
  }
  int Open(const BitmapInfoHeader* format, const BitmapInfoHeader*, int type) override {
    width_ = format->width;
    height_ = format->height;
    open_ = type >= 0 && type <= 4;
    return open_ ? 1 : 0;
  }
  int Decode(const uint8_t* payload, int length, uint8_t* output, int* lengthInOut, int) override {
    ++decodes;
    if (!open_ || length != 5) return 0;
    const int width = payload[0] << 8 | payload[1];
    const int height = payload[2] << 8 | payload[3];
    if (width != width_ || height != height_) {
      width_ = width;
      height_ = height;
      listener_->OnFrameSizeChanged(width, height);
      return 0;
    }
    const int64_t bytes = int64_t{width} * height * 3;
    if (bytes > *lengthInOut) return 0;
    std::memset(output, payload[4], bytes);
    std::memset(output, payload[4] + 1, width * 3);
    *lengthInOut = static_cast<int>(bytes);
    return static_cast<int>(bytes);
  }
  void Close() override { open_ = false; }

  int decodes = 0;

private:
  IVideoFrameSizeListener* listener_;
  int width_ = 0;
  int height_ = 0;
  bool open_ = false;
};

// Every renderer the engine makes draws into a memory renderer kept here.
class MemoryRenderers {
public:
  MemoryRenderers() {
    CVideoRenderMgr::SetRendererFactory([this](int kind) -> std::unique_ptr<CVideoRender> {
      if (kind != kVideoRenderKindWindow) return nullptr;
      auto target = std::make_shared<CVideoRenderMemory>();
      {
        std::lock_guard guard(lock_);
        made_.push_back(target);
      }
      return std::make_unique<Forwarding>(this, target);
    });
  }
  ~MemoryRenderers() { CVideoRenderMgr::SetRendererFactory({}); }
  MemoryRenderers(const MemoryRenderers&) = delete;
  MemoryRenderers& operator=(const MemoryRenderers&) = delete;

  std::shared_ptr<CVideoRenderMemory> Last() {
    std::lock_guard guard(lock_);
    return made_.empty() ? nullptr : made_.back();
  }
  int Made() {
    std::lock_guard guard(lock_);
    return static_cast<int>(made_.size());
  }
  // The renderer last initialised for that window, or null.
  std::shared_ptr<CVideoRenderMemory> ForWindow(NativeWindow window) {
    std::lock_guard guard(lock_);
    for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
      if (it->first == window) return it->second;
    }
    return nullptr;
  }

private:
  class Forwarding : public CVideoRender {
  public:
    Forwarding(MemoryRenderers* owner, std::shared_ptr<CVideoRenderMemory> target)
        : owner_(owner), target_(std::move(target)) {}
    int Init(NativeWindow window, const BitmapInfoHeader* format) override {
      {
        std::lock_guard guard(owner_->lock_);
        owner_->windows_.emplace_back(window, target_);
      }
      const int result = target_->Init(window, format);
      format_ = target_->Format();
      return result;
    }
    int Draw(const uint8_t* picture, int left, int top, int right, int bottom) override {
      return target_->Draw(picture, left, top, right, bottom);
    }
    void Release() override { target_->Release(); }
    void Invalidate(int left, int top, int right, int bottom) override {
      target_->Invalidate(left, top, right, bottom);
    }

  private:
    MemoryRenderers* owner_;
    std::shared_ptr<CVideoRenderMemory> target_;
  };

  std::mutex lock_;
  std::vector<std::shared_ptr<CVideoRenderMemory>> made_;
  std::vector<std::pair<NativeWindow, std::shared_ptr<CVideoRenderMemory>>> windows_;
};

}  // namespace halvero::test
