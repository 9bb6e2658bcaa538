/*
 * Codes 8 kHz speech into iLBC frames, one frame per call. Each frame is high-passed, its spectrum
 * is analysed and quantised as LSFs, and the filters interpolated from them turn the sound into a
 * residual. The residual is then coded block by block, each block searched in a memory of blocks
 * already rebuilt as the decoder will rebuild them, and the parameters are packed. Filter and LSF
 * histories carry over between calls, so one encoder serves one stream and takes its frames in
 * order.
 */
#include "core/media/audio/ilbc/ilbc_encoder.h"

#include <algorithm>

#include "core/media/audio/ilbc/ilbc_codebook.h"
#include "core/media/audio/ilbc/ilbc_filters.h"
#include "core/media/audio/ilbc/ilbc_frame_params.h"
#include "core/media/audio/ilbc/ilbc_lpc_analysis.h"
#include "core/media/audio/ilbc/ilbc_lsf.h"
#include "core/media/audio/ilbc/ilbc_start_state.h"

namespace OrvaLib {

using namespace ilbc;

namespace {

// Input high-pass (second order, about 90 Hz): keeps DC and hum out of the analysis.
constexpr float kHighPassZeros[3] = {0.92727436f, -1.8544941f, 0.92727436f};
// The leading 1 belongs to the output itself, so highPass reads only the other two. At DC the
// zeros sum to about 0.000055 and the poles to 0.00546, a gain near 0.01: a constant 1000 settles
// at about 10.
constexpr float kHighPassPoles[3] = {1.0f, -1.9059465f, 0.9114024f};

}  // namespace

struct IlbcEncoder::State {
    explicit State(const FrameLayout& l)
        : layout(l),
          frameSamples(l.frameMs * 8),
          subframes(frameSamples / kSubframeSamples),
          lpc(frameSamples) {
        // Both histories start at the mean, so the first frame has something to interpolate from.
        std::copy(kLsfMean, kLsfMean + kOrder, oldLsf);
        std::copy(kLsfMean, kLsfMean + kOrder, oldLsfDeq);
    }

    void encode(const int16_t* pcm, uint8_t* frame);
    void highPass(const int16_t* pcm, float* out);
    void encodeResidual(const float* residual, const SubframeFilters& filters, FrameParams& params);

    // Held by reference: the layout must outlive this state.
    const FrameLayout& layout;
    // Stays declared ahead of subframes and lpc, which are initialised from it. A 30 ms frame
    // gives 240 samples and 6 subframes.
    int frameSamples;
    int subframes;
    LpcAnalysis lpc;
    float hpIn[2] = {};   // x[n-1], x[n-2]
    float hpOut[2] = {};  // y[n-1], y[n-2]
    float oldLsf[kOrder];
    // The quantised counterpart of oldLsf: what came out of quantizeLsf for the previous frame's
    // last set.
    float oldLsfDeq[kOrder];
    float analysisHistory[kOrder] = {};  // last filtered input samples of the previous frame
    bool started = false;
};

void IlbcEncoder::State::highPass(const int16_t* pcm, float* out) {
    for (int n = 0; n < frameSamples; ++n) {
        const float x = pcm[n];
        const float y = kHighPassZeros[0] * x + kHighPassZeros[1] * hpIn[0] + kHighPassZeros[2] * hpIn[1] -
                        kHighPassPoles[1] * hpOut[0] - kHighPassPoles[2] * hpOut[1];
        // The older value moves back before the newer one replaces it. These histories outlast the
        // frame, so the filter runs on without a break at frame edges.
        hpIn[1] = hpIn[0];
        hpIn[0] = x;
        hpOut[1] = hpOut[0];
        hpOut[0] = y;
        out[n] = y;
    }
}

void IlbcEncoder::State::encode(const int16_t* pcm, uint8_t* frame) {
    // A stream opens with a silent frame. Decoders that start from zero LSF history
    // instead of the mean (libavcodec's does) build wildly resonant filters for the
    // first frame; a loud one drives their fixed-point synthesis into saturation that
    // can ring on for the rest of the call. Silence there decodes to silence everywhere.
    static const int16_t kSilence[kMaxFrameSamples] = {};
    // The caller's first frame is replaced, not delayed: its samples are never coded.
    if (!started) {
        pcm = kSilence;
        started = true;
    }

    float input[kOrder + kMaxFrameSamples];
    // The kOrder samples before x let the first subframe's filter look back into the previous
    // frame instead of starting from zeros.
    std::copy(analysisHistory, analysisHistory + kOrder, input);
    float* x = input + kOrder;
    highPass(pcm, x);

    FrameParams params;
    const int sets = lpc.lsfSets();
    float lsf[2 * kOrder], lsfDeq[2 * kOrder];
    lpc.analyse(x, lsf);
    quantizeLsf(lsf, sets, params.lsfIndex.data(), lsfDeq);
    SubframeFilters filters;
    // Must run before the two copies below, which overwrite the previous frame's LSFs with this
    // frame's last set.
    interpolateFilters(lsf, lsfDeq, oldLsf, oldLsfDeq, subframes, filters);
    std::copy(lsf + (sets - 1) * kOrder, lsf + sets * kOrder, oldLsf);
    std::copy(lsfDeq + (sets - 1) * kOrder, lsfDeq + sets * kOrder, oldLsfDeq);

    float residual[kMaxFrameSamples];
    for (int s = 0; s < subframes; ++s)
        firFilter(x + s * kSubframeSamples, kSubframeSamples, filters.synthesis[s], residual + s * kSubframeSamples);
    std::copy(x + frameSamples - kOrder, x + frameSamples, analysisHistory);

    encodeResidual(residual, filters, params);
    packFrame(layout, params, frame);
}

// Codes the residual from the start state outwards: first the rest of the start block,
// then the later subframes forwards in time, then the earlier ones backwards in time,
// each predicted from what the decoder will have rebuilt by then.
void IlbcEncoder::State::encodeResidual(const float* residual, const SubframeFilters& filters,
                                        FrameParams& params) {
    const int stateShort = layout.stateShortSamples;
    // The start block spans two subframes, 80 samples; the scalar-coded state covers stateShort of
    // them and the codebook the other diff. With 58 state samples, 22 are left, before or after
    // the state as stateFirst tells.
    const int diff = kStateSamples - stateShort;
    const int start = chooseStartBlock(residual, subframes);
    const int blockPos = (start - 1) * kSubframeSamples;
    params.startBlock = start;
    params.stateFirst = chooseStateFirst(residual + blockPos, stateShort);
    const int statePos = blockPos + (params.stateFirst ? 0 : diff);

    // Holds only rebuilt samples. The codebook memories are filled from here and never from
    // residual, because the decoder has nothing else to predict from.
    float decoded[kMaxFrameSamples] = {};
    // The last field is where, within the state, the block's second subframe begins. A state at
    // the front reaches it after 40 samples; one of 58 samples at the back starts 22 into the
    // block and reaches it after 18, which is 58 - 40.
    const StartStateFilters stateFilters{filters.synthesis[start - 1], filters.weighting[start - 1],
                                         filters.weighting[start],
                                         params.stateFirst ? kSubframeSamples : stateShort - kSubframeSamples};
    encodeStartState(residual + statePos, stateShort, stateFilters, params.scaleIndex, params.stateIndex.data(),
                     decoded + statePos);

    float mem[kCodebookMemory];
    // The start block's rest is searched in only the last kStartMemory samples of mem.
    float* startMem = mem + kCodebookMemory - kStartMemory;
    CodebookChoice choice{};
    if (params.stateFirst) {
        std::fill(mem, mem + kCodebookMemory, 0.0f);
        std::copy(decoded + statePos, decoded + statePos + stateShort, mem + kCodebookMemory - stateShort);
        searchCodebook(startMem, kStartMemory, residual + statePos + stateShort, diff, filters.weighting[start], 0,
                       choice);
        constructCodebookBlock(startMem, kStartMemory, choice, diff, decoded + statePos + stateShort);
    } else {
        // The block's opening samples, coded backwards in time from the state.
        float target[kStateSamples], rebuilt[kStateSamples];
        for (int k = 0; k < diff; ++k) target[k] = residual[statePos - 1 - k];
        std::fill(mem, mem + kCodebookMemory, 0.0f);
        // The memory is mirrored like the target: its last cell is the state's first sample, next
        // in reversed time to target[0], the sample just before the state.
        for (int k = 0; k < stateShort; ++k) mem[kCodebookMemory - 1 - k] = decoded[statePos + k];
        searchCodebook(startMem, kStartMemory, target, diff, filters.weighting[start - 1], 0, choice);
        constructCodebookBlock(startMem, kStartMemory, choice, diff, rebuilt);
        for (int k = 0; k < diff; ++k) decoded[statePos - 1 - k] = rebuilt[k];
    }
    for (int k = 0; k < kStages; ++k) {
        params.startCbIndex[k] = choice.index[k];
        params.startGainIndex[k] = choice.gainIndex[k];
    }

    int coded = 0;
    // Stores indices in coding order, not time order: forward subframes first, then backward ones.
    // The coded + 1 passed to the searches is that order too, block 0 being the start block's
    // rest.
    auto record = [&](const CodebookChoice& c) {
        for (int k = 0; k < kStages; ++k) {
            params.cbIndex[coded * kStages + k] = c.index[k];
            params.gainIndex[coded * kStages + k] = c.gainIndex[k];
        }
        ++coded;
    };
    // Slides the newest rebuilt subframe into the end of the memory. It has to follow the search
    // and construction of that subframe, which both need the memory as it was before.
    auto pushMemory = [&](const float* block) {
        std::copy(mem + kSubframeSamples, mem + kCodebookMemory, mem);
        std::copy(block, block + kSubframeSamples, mem + kCodebookMemory - kSubframeSamples);
    };

    // With 6 subframes and start 3, the start block is subframes 2 and 3, so 4 and 5 are coded
    // forwards here, then 1 and 0 backwards below.
    const int forward = subframes - start - 1;
    if (forward > 0) {
        std::fill(mem, mem + kCodebookMemory - kStateSamples, 0.0f);
        std::copy(decoded + blockPos, decoded + blockPos + kStateSamples, mem + kCodebookMemory - kStateSamples);
        for (int i = 0; i < forward; ++i) {
            const int s = start + 1 + i;
            float* out = decoded + s * kSubframeSamples;
            searchCodebook(mem, kCodebookMemory, residual + s * kSubframeSamples, kSubframeSamples,
                           filters.weighting[s], coded + 1, choice);
            constructCodebookBlock(mem, kCodebookMemory, choice, kSubframeSamples, out);
            pushMemory(out);
            record(choice);
        }
    }

    const int backward = start - 1;
    if (backward > 0) {
        float target[kMaxFrameSamples], rebuilt[kMaxFrameSamples];
        const int span = backward * kSubframeSamples;
        for (int k = 0; k < span; ++k) target[k] = residual[span - 1 - k];
        // Everything from the start block to the frame's end is rebuilt by now, forward subframes
        // included, so all of it may serve as memory, up to kCodebookMemory. With 6 subframes and
        // start 5 that is just the block's 80 samples.
        const int available = std::min(kSubframeSamples * (subframes + 1 - start), kCodebookMemory);
        std::fill(mem, mem + kCodebookMemory, 0.0f);
        for (int k = 0; k < available; ++k) mem[kCodebookMemory - 1 - k] = decoded[blockPos + k];
        for (int i = 0; i < backward; ++i) {
            float* out = rebuilt + i * kSubframeSamples;
            searchCodebook(mem, kCodebookMemory, target + i * kSubframeSamples, kSubframeSamples,
                           filters.weighting[start - 2 - i], coded + 1, choice);
            constructCodebookBlock(mem, kCodebookMemory, choice, kSubframeSamples, out);
            pushMemory(out);
            record(choice);
        }
        // Turns the rebuilt span back into time order.
        for (int k = 0; k < span; ++k) decoded[span - 1 - k] = rebuilt[k];
    }

    // The first coded subframe's later stages travel in 7 bits.
    for (int k = 1; k < kStages; ++k) params.cbIndex[k] = toWireIndex(params.cbIndex[k]);
}

// A frame length without a layout leaves state_ null: both sizes then read 0 and encode returns
// false.
IlbcEncoder::IlbcEncoder(int frameMs) : frameMs_(frameLayout(frameMs) ? frameMs : 0) {
    if (const FrameLayout* layout = frameLayout(frameMs)) state_ = std::make_unique<State>(*layout);
}

IlbcEncoder::~IlbcEncoder() = default;

size_t IlbcEncoder::frameSamples() const { return state_ ? static_cast<size_t>(state_->frameSamples) : 0; }

size_t IlbcEncoder::frameBytes() const { return state_ ? static_cast<size_t>(state_->layout.frameBytes) : 0; }

// pcm must hold frameSamples() samples and frame must have room for frameBytes() bytes; neither
// length is checked here.
bool IlbcEncoder::encode(const int16_t* pcm, uint8_t* frame) {
    if (!state_ || pcm == nullptr || frame == nullptr) return false;
    state_->encode(pcm, frame);
    return true;
}

}  // namespace OrvaLib
