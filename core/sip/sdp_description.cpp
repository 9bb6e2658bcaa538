/*
 * Reads received SDP text in a single pass and builds an SdpDescription from it.
 * SdpDescription::parse cuts off one line at a time and acts on its type letter. The last entry of
 * description.media is the current level, so c= and a= lines ahead of the first m= line set
 * session values and later ones belong to the latest media line. An m= line creates the formats;
 * rtpmap and fmtp only fill in formats already there. A malformed or surplus m= line rejects the
 * whole text, while a bad attribute is passed over.
 */
#include "core/sip/sdp_description.h"

#include "core/sip/sdp_text.h"

namespace halvero::sip {

namespace {

using sdp_text::parseDecimal;
using sdp_text::nextToken;
using sdp_text::trimBlanks;

struct StaticFormat {
    int payloadType;
    const char* name;
    int clockRateHz;
};

// RFC 3551 static payload types: a format listed without "a=rtpmap" carries these.
constexpr StaticFormat kStaticFormats[] = {
    {0, "PCMU", 8000},   {3, "GSM", 8000},    {4, "G723", 8000},   {5, "DVI4", 8000},
    {6, "DVI4", 16000},  {7, "LPC", 8000},    {8, "PCMA", 8000},   {9, "G722", 8000},
    {10, "L16", 44100},  {11, "L16", 44100},  {12, "QCELP", 8000}, {13, "CN", 8000},
    {14, "MPA", 90000},  {15, "G728", 8000},  {16, "DVI4", 11025}, {17, "DVI4", 22050},
    {18, "G729", 8000},  {25, "CelB", 90000}, {26, "JPEG", 90000}, {28, "nv", 90000},
    {31, "H261", 90000}, {32, "MPV", 90000},  {33, "MP2T", 90000}, {34, "H263", 90000},
};

// Compares the whole attribute with case, so "SendOnly" or "sendonly:1" gives nothing.
std::optional<SdpDirection> directionOf(std::string_view attribute) {
    if (attribute == "sendrecv") return SdpDirection::SendRecv;
    if (attribute == "sendonly") return SdpDirection::SendOnly;
    if (attribute == "recvonly") return SdpDirection::RecvOnly;
    if (attribute == "inactive") return SdpDirection::Inactive;
    return std::nullopt;
}

// "IN IP4 192.0.2.1[/ttl[/count]]": the address alone.
std::string connectionAddressOf(std::string_view value) {
    // Each call moves value forward, so these two must run before the address is read. With fewer
    // than three tokens the result is an empty string.
    nextToken(value);  // network type
    nextToken(value);  // address type
    std::string_view address = nextToken(value);
    return std::string(address.substr(0, address.find('/')));
}

// The pointer goes into media.formats and is good only until the next push_back there.
SdpFormat* findFormat(SdpMedia& media, int payloadType) {
    for (SdpFormat& format : media.formats) {
        if (format.payloadType == payloadType) return &format;
    }
    return nullptr;
}

// "m=<media> <port>[/<count>] <proto> <fmt> ...".
bool parseMediaLine(std::string_view value, SdpMedia& media) {
    media.name = std::string(nextToken(value));
    std::string_view port = nextToken(value);
    // "49170/2" keeps 49170. Without a slash, find gives npos and the whole token stays.
    port = port.substr(0, port.find('/'));
    media.protocol = std::string(nextToken(value));
    const auto portNumber = parseDecimal(port, 65535);
    // Port 0 passes, since it marks a declined line; a missing or non-numeric port fails.
    if (media.name.empty() || media.protocol.empty() || !portNumber) return false;
    media.port = static_cast<int>(*portNumber);
    for (std::string_view token = nextToken(value); !token.empty(); token = nextToken(value)) {
        // Formats of other protocols are not RTP payload numbers; they are not ours.
        const auto number = parseDecimal(token, 127);
        // Skipping instead of failing keeps a media line of another protocol in the list, with no
        // formats, so the positions of the media lines still match the received text.
        if (!number || media.formats.size() >= SdpDescription::kMaxFormatsPerMedia) continue;
        // A repeated number keeps its first place, so each payload type has one entry for rtpmap
        // and fmtp to find.
        if (findFormat(media, static_cast<int>(*number)) != nullptr) continue;
        SdpFormat format;
        format.payloadType = static_cast<int>(*number);
        // Number 8 starts as PCMA at 8000 Hz; 96 is not in the table and stays nameless with rate
        // 0 until an rtpmap names it.
        for (const StaticFormat& known : kStaticFormats) {
            if (known.payloadType == format.payloadType) {
                format.encodingName = known.name;
                format.clockRateHz = known.clockRateHz;
            }
        }
        media.formats.push_back(std::move(format));
    }
    return true;
}

// "rtpmap:<pt> <name>/<rate>[/<channels>]".
void applyRtpMap(std::string_view value, SdpMedia& media) {
    const auto number = parseDecimal(nextToken(value), 127);
    SdpFormat* format = number ? findFormat(media, static_cast<int>(*number)) : nullptr;
    if (format == nullptr) return;
    std::string_view encoding = nextToken(value);
    const std::size_t slash = encoding.find('/');
    // "/8000" has no name, so the format keeps what it had.
    if (slash == 0 || encoding.empty()) return;
    format->encodingName = std::string(encoding.substr(0, slash));
    // The old rate must not survive under the new name: "0 PCMU" without a rate ends with 0, not
    // the static 8000.
    format->clockRateHz = 0;
    if (slash != std::string_view::npos) {
        std::string_view rate = encoding.substr(slash + 1);
        // "opus/48000/2" leaves 48000 here; the channel count is dropped.
        rate = rate.substr(0, rate.find('/'));
        if (const auto hz = parseDecimal(rate, 10'000'000)) format->clockRateHz = static_cast<int>(*hz);
    }
}

// "fmtp:<pt> <parameters>".
void applyFormatParameters(std::string_view value, SdpMedia& media) {
    const auto number = parseDecimal(nextToken(value), 127);
    SdpFormat* format = number ? findFormat(media, static_cast<int>(*number)) : nullptr;
    // A later fmtp for the same number replaces the earlier text.
    if (format != nullptr) format->formatParameters = std::string(trimBlanks(value));
}

void applyMediaAttribute(std::string_view attribute, SdpMedia& media) {
    const std::size_t colon = attribute.find(':');
    const std::string_view name = attribute.substr(0, colon);
    const std::string_view value =
        colon == std::string_view::npos ? std::string_view() : attribute.substr(colon + 1);
    if (name == "rtpmap") {
        applyRtpMap(value, media);
    } else if (name == "fmtp") {
        applyFormatParameters(value, media);
    } else if (name == "crypto") {
        // Once the limit is reached further values are dropped, so the earliest ones are kept.
        if (media.cryptoValues.size() < SdpDescription::kMaxCryptoPerMedia) {
            media.cryptoValues.emplace_back(trimBlanks(value));
        }
    } else if (const auto direction = directionOf(attribute)) {
        // The last direction attribute of a level wins, unlike c=, where the first one stays.
        media.direction = *direction;
    }
}

}  // namespace

std::optional<SdpDescription> SdpDescription::parse(std::string_view text) {
    if (text.size() > kMaxTextBytes) return std::nullopt;
    SdpDescription description;
    bool first = true;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // Moved on before any continue below, so each round shortens text and the loop ends even
        // when the last line has no newline.
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (first) {
            // Only the prefix is checked, not the version number. Empty lines before it are
            // tolerated.
            if (!line.starts_with("v=")) return std::nullopt;
            first = false;
            continue;
        }
        if (line.size() < 2 || line[1] != '=') continue;  // not an SDP line: skipped
        const char type = line[0];
        const std::string_view value = line.substr(2);
        // Fetched anew for each line because push_back may move the entries and leave an older
        // pointer dangling.
        SdpMedia* media = description.media.empty() ? nullptr : &description.media.back();
        switch (type) {
            case 'm': {
                if (description.media.size() >= kMaxMediaLines) return std::nullopt;
                SdpMedia added;
                if (!parseMediaLine(value, added)) return std::nullopt;
                description.media.push_back(std::move(added));
                break;
            }
            case 'c': {
                // The first connection line of a level is the one in use.
                std::string& address = media ? media->connectionAddress : description.connectionAddress;
                // A c= line that yields no address leaves the field empty, so the next one can
                // still fill it.
                if (address.empty()) address = connectionAddressOf(value);
                break;
            }
            case 'a':
                if (media) {
                    applyMediaAttribute(trimBlanks(value), *media);
                } else if (const auto direction = directionOf(trimBlanks(value))) {
                    description.direction = *direction;
                }
                break;
            default:
                break;
        }
    }
    // Still set when the text was empty or held only blank lines.
    if (first) return std::nullopt;
    return description;
}

}  // namespace halvero::sip
