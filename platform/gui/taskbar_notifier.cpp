/*
 * Slides a short text into view at the right of the primary screen's work area, then out again.
 * Each notice owns itself: the end of its animation closes it, closing deletes it, and the
 * destructor lowers the shared count. That count both limits the notices and gives the next one
 * its slot.
 */
#include "platform/gui/taskbar_notifier.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSequentialAnimationGroup>

int CTaskbarNotifier::shown_ = 0;

bool CTaskbarNotifier::Notify(const std::string& text, int appearMs, int stayMs, int hideMs) {
  if (shown_ >= kMaxShown) return false;
  auto* notifier = new CTaskbarNotifier(text, shown_);
  notifier->Run(appearMs, stayMs, hideMs);
  return true;
}

CTaskbarNotifier::CTaskbarNotifier(const std::string& text, int slot)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      label_(new QLabel(this)),
      slot_(slot) {
  // Paired with the destructor, so the count follows the object's lifetime, not its visibility.
  ++shown_;
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setObjectName("CTaskbarNotifier");
  setStyleSheet("#CTaskbarNotifier{background:#f4f7fc;border:1px solid #1b2a41;} QLabel{color:#1b2a41;}");
  setFixedSize(kWidthPx, kHeightPx);
  // What a peer sends is never read as markup.
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setText(QString::fromStdString(text));
  label_->setGeometry(20, 25, kWidthPx - 40, kHeightPx - 40);
}

CTaskbarNotifier::~CTaskbarNotifier() { --shown_; }

void CTaskbarNotifier::Run(int appearMs, int stayMs, int hideMs) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
  const int x = area.right() - kWidthPx;
  const QPoint hidden(x, area.bottom() + 1);
  // Slots stack upwards: with area.bottom() at 1039, slot 0 has its top at 960 and slot 1 at 880.
  const QPoint shown(x, area.bottom() + 1 - kHeightPx * (slot_ + 1));
  move(hidden);
  show();
  auto* steps = new QSequentialAnimationGroup(this);
  auto* appear = new QPropertyAnimation(this, "pos");
  appear->setDuration(appearMs);
  appear->setStartValue(hidden);
  appear->setEndValue(shown);
  steps->addAnimation(appear);
  steps->addPause(stayMs);
  auto* hide = new QPropertyAnimation(this, "pos");
  hide->setDuration(hideMs);
  hide->setStartValue(shown);
  hide->setEndValue(hidden);
  steps->addAnimation(hide);
  // With WA_DeleteOnClose this close frees the notice, its label and the animation group, which is
  // its child.
  QObject::connect(steps, &QSequentialAnimationGroup::finished, this, &QWidget::close);
  steps->start();
}
