// Names for peers in a test's own /etc/hosts: run_with_private_hosts.sh gives the test
// a private copy of the file (and says so through HALVERO_PRIVATE_HOSTS), so a peer in
// a namespace can be reached by a name the system's resolver knows.
//
// Thread: the test's main thread.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace halvero::test {

inline bool privateHostsAvailable() { return std::getenv("HALVERO_PRIVATE_HOSTS") != nullptr; }

#define REQUIRE_PRIVATE_HOSTS() \
    if (!privateHostsAvailable()) GTEST_SKIP() << "no private /etc/hosts (needs root and unshare)"

// Names address as "<prefix>-<tag>.halvero.test" and returns the name.
inline std::string namePrivateHost(const std::string& address, const std::string& prefix,
                                   const std::string& tag) {
    const std::string name = prefix + "-" + tag + ".halvero.test";
    std::ofstream hosts("/etc/hosts", std::ios::app);
    hosts << address << " " << name << "\n";
    return name;
}

}  // namespace halvero::test
