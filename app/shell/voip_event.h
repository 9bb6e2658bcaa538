#pragma once
// The application's event sink: hands each core event record to the GUI thread, where the
// main frame routes it. Each sink belongs to one engine run; the frame drops records of a
// run that has ended, so a stopped engine's events never reach the next engine's lines.
//
// Thread: onEvent runs on whatever thread the core raises events on (its core thread, or
// the caller of Halvero_unInitialize); it only queues the record. The sink must outlive
// Halvero_unInitialize.

#include <halvero/sip_callback_command.h>

class GuiPoster;

// Receives records on the GUI thread; reads them, never keeps or frees them.
class CoreEventRouter {
 public:
  virtual ~CoreEventRouter() = default;
  virtual void RouteCoreEvent(const SIPCallbackCommand& record, unsigned engineRun) = 0;
};

class VoipEvent final : public SIPCallbackEvent {
 public:
  VoipEvent(GuiPoster& poster, CoreEventRouter& router, unsigned engineRun)
      : poster_(poster), router_(router), engineRun_(engineRun) {}
  ~VoipEvent() = default;

  // Takes ownership of record. It is freed exactly once, through its virtual destructor:
  // after routing, or at once when it cannot be queued, or when the queued task is
  // dropped unrun.
  void onEvent(SIPCallbackCommand* record) override;

 private:
  GuiPoster& poster_;
  CoreEventRouter& router_;
  const unsigned engineRun_;
};
