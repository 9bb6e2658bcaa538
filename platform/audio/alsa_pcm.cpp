/*
 * Opens a 16-bit mono PCM, sizes its period and ring from the stream's block, and returns it
 * prepared but not started. Hardware parameters are settled first, because the playback thresholds
 * are computed from the sizes the device granted. The caller owns the returned handle and must
 * close it.
 */
#include "platform/audio/alsa_pcm.h"

namespace halvero::audio {

snd_pcm_t* openAlsaPcm(const std::string& name, snd_pcm_stream_t direction,
                       const AudioStreamFormat& format, int keepQueuedPeriods) {
  if (!format.valid() || name.empty()) return nullptr;
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, name.c_str(), direction, 0) < 0) return nullptr;
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_sw_params_alloca(&sw);
  unsigned rate = static_cast<unsigned>(format.sampleRateHz);
  // Two bytes make a frame: 8000 Hz and 20 ms give 320 bytes, so 160 frames and a ring of 640. The
  // near calls below overwrite both with the granted sizes.
  snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(format.blockBytes() / 2);
  snd_pcm_uframes_t buffer = period * kAlsaPeriods;
  bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
            snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
            snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) >= 0 &&
            snd_pcm_hw_params_set_channels(pcm, hw, 1) >= 0 &&
            snd_pcm_hw_params_set_rate_resample(pcm, hw, 1) >= 0 &&
            snd_pcm_hw_params_set_rate(pcm, hw, rate, 0) >= 0 &&
            snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr) >= 0 &&
            snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &buffer) >= 0 &&
            snd_pcm_hw_params(pcm, hw) >= 0;
  if (ok && direction == SND_PCM_STREAM_PLAYBACK) {
    snd_pcm_uframes_t queued = period * static_cast<snd_pcm_uframes_t>(keepQueuedPeriods);
    // Keeping two periods of 160 in a ring of 640 wakes the thread at 320 free frames. The test
    // stops the unsigned subtraction from wrapping.
    snd_pcm_uframes_t availMin = buffer > queued ? buffer - queued : period;
    ok = snd_pcm_sw_params_current(pcm, sw) >= 0 &&
         snd_pcm_sw_params_set_avail_min(pcm, sw, availMin) >= 0 &&
         snd_pcm_sw_params_set_start_threshold(pcm, sw, period) >= 0 &&
         snd_pcm_sw_params(pcm, sw) >= 0;
  }
  if (!ok || snd_pcm_prepare(pcm) < 0) {
    snd_pcm_close(pcm);
    return nullptr;
  }
  return pcm;
}

}  // namespace halvero::audio
