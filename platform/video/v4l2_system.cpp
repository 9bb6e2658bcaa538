/*
 * Passes the camera layer's system calls on to the kernel and adds the little they need around
 * them: finding the /dev/video nodes, one shared instance, and repeating interrupted ioctls. Apart
 * from that retry, the wrapped calls' results and errno reach the caller as the kernel left them.
 */
#include "platform/video/v4l2_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace halvero::video {

std::string V4l2System::NodePath(int node) { return "/dev/video" + std::to_string(node); }

std::vector<int> SystemV4l2::ListNodes() const {
  std::vector<int> nodes;
  DIR* dir = opendir("/dev");
  if (!dir) return nodes;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (std::strncmp(name, "video", 5) != 0) continue;
    const char* digits = name + 5;
    // The limit of six digits also keeps atoi within int: 999999 is the largest number accepted.
    const std::size_t count = std::strlen(digits);
    // Only "video" followed by at most a few digits: a node number, nothing else.
    if (count == 0 || count > 6 || std::strspn(digits, "0123456789") != count) continue;
    nodes.push_back(std::atoi(digits));
  }
  closedir(dir);
  // readdir has no fixed order; sorting as numbers puts 2 before 10.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// O_CLOEXEC keeps a program that this process executes from inheriting the open device.
int SystemV4l2::Open(const std::string& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC); }
int SystemV4l2::Close(int fd) { return ::close(fd); }
int SystemV4l2::Ioctl(int fd, unsigned long request, void* argument) { return ::ioctl(fd, request, argument); }

void* SystemV4l2::Mmap(std::size_t lengthBytes, int protection, int flags, int fd, off_t offset) {
  return ::mmap(nullptr, lengthBytes, protection, flags, fd, offset);
}

int SystemV4l2::Munmap(void* address, std::size_t lengthBytes) { return ::munmap(address, lengthBytes); }
int SystemV4l2::Poll(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }

std::shared_ptr<V4l2System> SystemV4l2Instance() {
  // Made on first use; C++ runs this initialisation once even when threads race for it.
  static const auto instance = std::make_shared<SystemV4l2>();
  return instance;
}

int IoctlRetry(V4l2System& system, int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = system.Ioctl(fd, request, argument);
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace halvero::video
