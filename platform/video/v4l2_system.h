#pragma once
// The system calls the camera layer makes, behind one seam, so tests can put a fake V4L2
// device (fake_v4l2_system.h) where the kernel's would be. The calls keep the system's
// own contracts: -1 with errno set on failure, MAP_FAILED from mmap.
//
// Thread: an implementation must take calls from several threads at once (the streaming
// thread polls and dequeues while the owner's thread closes).

#include <poll.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace halvero::video {

class V4l2System {
 public:
  virtual ~V4l2System() = default;

  // The numbers N of the /dev/videoN nodes present, in ascending order.
  virtual std::vector<int> ListNodes() const = 0;
  // The path of node N ("/dev/videoN").
  static std::string NodePath(int node);

  virtual int Open(const std::string& path, int flags) = 0;
  virtual int Close(int fd) = 0;
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  virtual void* Mmap(std::size_t lengthBytes, int protection, int flags, int fd, off_t offset) = 0;
  virtual int Munmap(void* address, std::size_t lengthBytes) = 0;
  virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
};

// The kernel's V4L2 devices.
class SystemV4l2 : public V4l2System {
 public:
  std::vector<int> ListNodes() const override;
  int Open(const std::string& path, int flags) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  void* Mmap(std::size_t lengthBytes, int protection, int flags, int fd, off_t offset) override;
  int Munmap(void* address, std::size_t lengthBytes) override;
  int Poll(pollfd* fds, nfds_t count, int timeoutMs) override;
};

// The system's devices, shared by every user in the process.
std::shared_ptr<V4l2System> SystemV4l2Instance();

// ioctl again while it is interrupted by a signal.
int IoctlRetry(V4l2System& system, int fd, unsigned long request, void* argument);

}  // namespace halvero::video
