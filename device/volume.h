#pragma once
// A mixer volume as the host sees it. Hosts work on the range 0 to 65535 (a track bar of
// that range in the audio setup dialog); ALSA elements have ranges of their own (0-87,
// 0-127, 0-65536...), so every value is scaled between the two.
//
// Thread: each object lives for one export call on the caller's thread.

#include <cstdint>

class IVolume {
 public:
  static constexpr int kHostMaximum = 65535;

  virtual ~IVolume() = default;
  virtual int Available() const = 0;  // 1 when a volume can be read and set
  virtual int Steps() const = 0;      // distinct raw values of the control
  virtual int Minimum() const = 0;    // on the host scale
  virtual int Maximum() const = 0;
  virtual int Get() const = 0;        // -1 when it cannot be read
  // Ignored unless Minimum() <= value <= Maximum().
  virtual void Set(unsigned value) = 0;
  virtual void Done() = 0;            // closes the mixer
};

// One control's raw range and the scaling to and from the host's 0..65535.
struct VolumeRange {
  long rawMinimum = 0;
  long rawMaximum = 0;

  bool Usable() const { return rawMaximum > rawMinimum; }
  int Steps() const { return Usable() ? static_cast<int>(rawMaximum - rawMinimum + 1) : 0; }
  int ToHost(long raw) const {
    if (!Usable()) return -1;
    if (raw <= rawMinimum) return 0;
    if (raw >= rawMaximum) return IVolume::kHostMaximum;
    const std::int64_t span = rawMaximum - rawMinimum;
    return static_cast<int>(((raw - rawMinimum) * std::int64_t{IVolume::kHostMaximum} + span / 2) / span);
  }
  long ToRaw(unsigned host) const {
    const std::int64_t span = rawMaximum - rawMinimum;
    return rawMinimum + static_cast<long>((std::int64_t{host} * span + IVolume::kHostMaximum / 2) / IVolume::kHostMaximum);
  }
};
