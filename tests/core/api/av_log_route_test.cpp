// libav's messages go to the core's log at their level and never to the host's standard
// error: an H.263 decoder fed a damaged picture complains, and the complaint is found in
// the debug log while standard error stays empty.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "core/api/av_log_route.h"
#include "core/media/video/codec/video_decoder_mgr.h"
#include "core/sip/sip_log.h"
#include "support/temp_dir.h"

namespace halvero::api {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Standard error goes to a file while it lives.
class CapturedStderr {
public:
    explicit CapturedStderr(const std::string& path) : path_(path) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~CapturedStderr() { restore(); }
    std::string text() {
        restore();
        return readFile(path_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

TEST(AvLogRoute, LevelsMapOntoTheCoreLog) {
    const struct {
        int avLevel;
        int coreLevel;
    } rows[] = {
        {AV_LOG_PANIC, 2}, {AV_LOG_FATAL, 2}, {AV_LOG_ERROR, 2}, {AV_LOG_WARNING, 2},
        {AV_LOG_INFO, 1},  {AV_LOG_VERBOSE, 1}, {AV_LOG_DEBUG, 0}, {AV_LOG_TRACE, 0},
    };
    for (const auto& row : rows) EXPECT_EQ(coreLogLevelOfAvLevel(row.avLevel), row.coreLevel) << row.avLevel;
}

TEST(AvLogRoute, DecoderComplaintsReachTheLogNotStandardError) {
    test::TempDir folder;
    sip::SipLog& log = sip::SipLog::instance();
    ASSERT_TRUE(log.enableIn(folder.path() + "/", 1));
    routeAvLogToCoreLog();
    routeAvLogToCoreLog();  // a second core changes nothing
    std::string errors;
    {
        CapturedStderr captured(folder / "stderr.txt");
        CVideoDecoderMgr decoder;
        const BitmapInfoHeader format = MakeRgb24Header(176, 144);
        ASSERT_EQ(decoder.Open(&format, nullptr, kVideoCodecH263Rtp), 1);
        // An RFC 2190 header and bytes that are no picture.
        std::vector<std::uint8_t> damaged = {0x00, 0x40, 0x00, 0x00};
        for (int i = 0; i < 200; ++i) damaged.push_back(static_cast<std::uint8_t>(i * 37 + 11));
        std::vector<std::uint8_t> out(176 * 144 * 3);
        for (int frame = 0; frame < 3; ++frame) {
            int length = static_cast<int>(out.size());
            decoder.Decode(damaged.data(), static_cast<int>(damaged.size()), out.data(), &length, 1);
        }
        av_log(nullptr, AV_LOG_INFO, "a note in two ");
        av_log(nullptr, AV_LOG_INFO, "pieces\n");
        av_log(nullptr, AV_LOG_DEBUG, "a debugging line\n");
        errors = captured.text();
    }
    const std::string logged = readFile(log.path());
    log.disable();
    EXPECT_EQ(errors, "");
    EXPECT_NE(logged.find("[h263 @ "), std::string::npos) << logged;
    EXPECT_NE(logged.find("SDK a note in two pieces\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("a debugging line"), std::string::npos) << logged;

    // The information log keeps errors and warnings only.
    ASSERT_TRUE(log.enableIn(folder.path() + "/", 0));
    av_log(nullptr, AV_LOG_WARNING, "a warning\n");
    av_log(nullptr, AV_LOG_INFO, "a note\n");
    const std::string info = readFile(log.path());
    log.disable();
    EXPECT_NE(info.find("SDK a warning"), std::string::npos) << info;
    EXPECT_EQ(info.find("SDK a note"), std::string::npos) << info;
}

}  // namespace
}  // namespace halvero::api
