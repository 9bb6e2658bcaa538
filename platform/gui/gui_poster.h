#pragma once
// Hands work to the GUI thread, in place of posting a window message.
//
// Thread: Post may be called on any thread; the task runs later on the GUI thread.

#include <functional>

class QObject;

class GuiPoster {
 public:
  virtual ~GuiPoster() = default;
  // False when the task cannot be queued; it is then destroyed without running. A queued
  // task that never runs (the GUI went away first) is destroyed without running too, so
  // a task must free what it carries in its destructor, not only when it runs.
  virtual bool Post(std::function<void()> task) = 0;
};

// Queues tasks in the event loop of the thread that owns context.
class QtGuiPoster : public GuiPoster {
 public:
  explicit QtGuiPoster(QObject* context) : context_(context) {}
  bool Post(std::function<void()> task) override;

 private:
  QObject* context_;
};
