#include "app/shell/voip_event.h"

#include <memory>

#include "platform/gui/gui_poster.h"

void VoipEvent::onEvent(SIPCallbackCommand* record) {
  if (!record) return;
  // Shared only so the task stays copyable; exactly one owner frees the record.
  std::shared_ptr<SIPCallbackCommand> owned(record);
  CoreEventRouter* router = &router_;
  const unsigned run = engineRun_;
  poster_.Post([owned, router, run]() mutable {
    router->RouteCoreEvent(*owned, run);
    owned.reset();
  });
  // When Post fails, the task (and with it the last owner) is already gone.
}
