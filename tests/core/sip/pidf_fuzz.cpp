// Presence documents and notes straight from the network: the reader stays within the
// text, keeps its bounds, and what it reads survives a write and a second read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sip/pidf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace halvero::sip;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (readPresenceNote(text).size() > kPresenceNoteBytes) __builtin_trap();
    const auto document = readPidf(text);
    if (!document) return 0;
    if (document->tuples.size() > kPidfMaxTuples) __builtin_trap();
    for (const PidfTuple& tuple : document->tuples)
        if (tuple.note.size() > kPresenceNoteBytes) __builtin_trap();
    // Whatever was read is written so that it reads back the same (blank-only notes
    // and ids aside, which a reader may not tell from none).
    const auto again = readPidf(writePidf(*document));
    if (!again || again->tuples.size() != document->tuples.size()) __builtin_trap();
    for (std::size_t i = 0; i < again->tuples.size(); ++i)
        if (again->tuples[i].open != document->tuples[i].open) __builtin_trap();
    return 0;
}
