#pragma once
// The session ids of the calls mixed in the local conference, in the order they were
// added. Ids below 1 are never stored.
//
// Thread: GUI thread only (owned by the call window).

#include <vector>

class Conference {
 public:
  virtual ~Conference() = default;

  void Add(int sessionId);
  bool Contains(int sessionId) const;
  // Removes the first entry equal to sessionId, if any.
  void Remove(int sessionId);
  void Clear() { members_.clear(); }
  int Size() const { return static_cast<int>(members_.size()); }
  const std::vector<int>& Members() const { return members_; }

 private:
  std::vector<int> members_;
};
