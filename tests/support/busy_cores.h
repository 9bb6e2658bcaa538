// Every core of the machine kept busy while the object lives: spinning child processes
// (one per core unless asked for more) at normal priority, as other work on a shared
// machine would be. The children
// are killed and reaped with the object, and die with the test if it is killed.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace halvero::test {

class BusyCores {
public:
    explicit BusyCores(unsigned perCore = 1) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores * perCore; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile unsigned long spins = 0;
                for (;;) spins = spins + 1;
            }
            if (child > 0) children_.push_back(child);
        }
    }
    ~BusyCores() {
        for (const pid_t child : children_) ::kill(child, SIGKILL);
        for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

    std::size_t count() const { return children_.size(); }

private:
    std::vector<pid_t> children_;
};

}  // namespace halvero::test
