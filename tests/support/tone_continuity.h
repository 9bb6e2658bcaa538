// Whether a steady tone came through a sound path whole, judged 20 ms block by block as a
// listener would hear it. Each block is fitted to the tone at its place in the sample
// count (least squares on the tone's sine and cosine), which gives its level and phase:
// on a whole path the phase holds still from block to block; a block lost or repeated
// moves it by the tone's advance over one block (72 degrees at 440 Hz and 8000 Hz);
// silence put in drops the level; a join inside a block leaves sound the tone does not
// explain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace halvero::test {

inline constexpr int kToneBlockSamples = 160;  // 20 ms at 8000 Hz
inline constexpr int kToneBlocksPerSecond = 50;

struct ToneJudgement {
    std::size_t blocks = 0;     // blocks judged
    std::size_t silent = 0;     // level below three quarters of the tone's
    std::size_t dropped = 0;    // phase moved as by a block missing
    std::size_t repeated = 0;   // phase moved as by a block played twice
    std::size_t otherSteps = 0; // phase moved by any other amount
    std::size_t distorted = 0;  // more than a tenth of the block's level is not the tone
    double largestStepDegrees = 0;
    double levelAmplitude = 0;  // the tone's amplitude (median over the judged blocks)
    std::string firstFaults;    // the first few, with their block numbers, for the failure message
    std::vector<std::size_t> faultBlocks;  // the block of each fault counted, in order
    std::size_t toneStartBlock = 0;        // judgeToneSpan: the first block that carried the tone

    std::size_t faults() const { return silent + dropped + repeated + otherSteps + distorted; }
    // One line of the figures.
    std::string summary() const;
};

// The first block (of kToneBlockSamples, counted from pcm's start) that carries the tone
// at minAmplitude or more; pcm.size() / kToneBlockSamples when none does.
std::size_t firstToneBlock(const std::vector<std::int16_t>& pcm, double toneHz, double minAmplitude);
// The block after the last one that carries the tone at minAmplitude or more; 0 when none.
std::size_t endOfTone(const std::vector<std::int16_t>& pcm, double toneHz, double minAmplitude);

// Judges blocks [firstBlock, endBlock) of pcm (8000 Hz) against a steady tone of toneHz.
ToneJudgement judgeTone(const std::vector<std::int16_t>& pcm, double toneHz, std::size_t firstBlock,
                        std::size_t endBlock);

// Blocks at the tone's end left unjudged: a receiver's fade-out of the last sound.
inline constexpr std::size_t kToneEndBlocks = 5;

// Judges the span of pcm that carried the tone: from a second after it first came (the
// path settles) to kToneEndBlocks before the last block that carries it (at minAmplitude
// or more). A path that
// went quiet for good ends the span early, so callers check how many blocks were judged.
ToneJudgement judgeToneSpan(const std::vector<std::int16_t>& pcm, double toneHz, double minAmplitude);

// The sound of one G.711 RTP stream (packets with sequence, payloadType and decoded pcm)
// in sequence order, silence in place of packets that never came: a packet the sender
// skipped is a hole a listener hears.
template <class Packet>
std::vector<std::int16_t> soundBySequence(const std::vector<Packet>& packets, int payloadType = 0) {
    std::vector<std::int16_t> pcm;
    bool started = false;
    std::uint16_t next = 0;
    for (const Packet& packet : packets) {
        if (packet.payloadType != payloadType) continue;
        const auto ahead = static_cast<std::uint16_t>(packet.sequence - next);
        if (started && ahead >= 0x8000) continue;  // late or repeated: already in place
        if (started) pcm.resize(pcm.size() + std::size_t(ahead) * packet.pcm.size());
        pcm.insert(pcm.end(), packet.pcm.begin(), packet.pcm.end());
        next = static_cast<std::uint16_t>(packet.sequence + 1);
        started = true;
    }
    return pcm;
}

// The tone's amplitude in block `block` of pcm, fitted as the judge fits it.
double toneBlockAmplitude(const std::vector<std::int16_t>& pcm, double toneHz, std::size_t block);

// 8000 Hz samples of a steady tone, as a far end or a microphone would give it.
std::int16_t steadyTone(double toneHz, double amplitude, std::uint64_t sample);

}  // namespace halvero::test
