/*
 * Queues tasks in Qt's event loop, refusing them without a context object.
 */
#include "platform/gui/gui_poster.h"

#include <QMetaObject>
#include <QObject>

bool QtGuiPoster::Post(std::function<void()> task) {
  if (!context_) return false;
  return QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}
