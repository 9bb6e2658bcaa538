#include "support/xvfb_server.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace halvero::test {

XvfbServer::XvfbServer(const std::string& screen) {
    if (!available()) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "halvero-xvfb-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    process_ = std::make_unique<PeerProcess>(
        // -noreset: the server would otherwise restart, refusing connections for a while,
        // each time its last client leaves.
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", screen},
        folder_);
    // With -displayfd the server writes its display number on a line of its own once it
    // accepts connections (warnings may come before it).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline && !process_->finished()) {
        std::istringstream lines(process_->output());
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos &&
                !lines.eof()) {
                display_ = ":" + line;
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

XvfbServer::~XvfbServer() {
    if (process_) process_->stop();
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
}

}  // namespace halvero::test
