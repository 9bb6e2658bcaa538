#pragma once
// An instant-message window with one peer, as the main frame's chat list sees it.
//
// Thread: GUI thread only.

#include <string>

class CChatWnd {
 public:
  explicit CChatWnd(std::string peerUri) : peerUri_(std::move(peerUri)) {}
  virtual ~CChatWnd() = default;
  const std::string& GetPeerUri() const { return peerUri_; }

 private:
  std::string peerUri_;
};
