// A second core for message and presence tests: message_peer (built beside the message
// tests) in a network namespace, told what to do through a pipe on its stdin, its events
// read from its output lines. Needs HALVERO_MESSAGE_PEER, the program's path.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/peer_process.h"
#include "support/temp_dir.h"

namespace halvero::test {

class RemoteMember {
public:
    // user registers (password "secret") at server:serverPort from localAddress, inside the
    // network namespace netns.
    RemoteMember(const std::string& netns, const std::string& localAddress, const std::string& user,
                 const std::string& server, int serverPort)
        : commands_(folder_ / "commands") {
        if (::mkfifo(commands_.c_str(), 0600) != 0) return;
        // Held open for reading too, so neither side's open waits for the other; closed
        // on exec, so the peer sees the end of its input once we close it.
        fd_ = ::open(commands_.c_str(), O_RDWR | O_CLOEXEC);
        process_ = std::make_unique<PeerProcess>(
            std::vector<std::string>{"sh", "-c", "exec \"$@\" < \"$0\"", commands_, "ip", "netns", "exec", netns,
                                     HALVERO_MESSAGE_PEER, user, "secret", localAddress, server,
                                     std::to_string(serverPort)},
            folder_.path());
    }
    ~RemoteMember() {
        if (fd_ >= 0) {
            tell("quit");
            ::close(fd_);
        }
        if (process_ && process_->wait(std::chrono::seconds(5)) != 0) ADD_FAILURE() << "message_peer: " << output();
    }
    RemoteMember(const RemoteMember&) = delete;
    RemoteMember& operator=(const RemoteMember&) = delete;

    void tell(const std::string& command) const {
        const std::string line = command + "\n";
        ASSERT_EQ(::write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    bool sees(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        return process_ && process_->waitForOutput(line + "\n", limit);
    }
    // Waits until the output holds text anywhere (at most 10 s).
    bool shows(const std::string& text) const {
        return process_ && process_->waitForOutput(text, std::chrono::seconds(10));
    }
    // The ids of every "subscribe-request ID REMOTE" line so far, in order.
    std::vector<int> subscriptionRequests() const {
        std::vector<int> ids;
        const std::string text = output();
        for (auto at = text.find("subscribe-request "); at != std::string::npos;
             at = text.find("subscribe-request ", at + 1))
            ids.push_back(std::atoi(text.c_str() + at + 18));
        return ids;
    }
    // The id of the first request once one arrived (at most 10 s); 0 when none did.
    int subscriptionRequest() const {
        if (!process_ || !process_->waitForOutput("subscribe-request ", std::chrono::seconds(10))) return 0;
        return subscriptionRequests().front();
    }
    std::string output() const { return process_ ? process_->output() : "not started"; }

private:
    TempDir folder_;
    std::string commands_;
    int fd_ = -1;
    std::unique_ptr<PeerProcess> process_;
};

}  // namespace halvero::test
