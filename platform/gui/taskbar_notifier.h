#pragma once
// A pop-up notice: a frameless tool window of our own that slides up from the bottom edge
// of the screen's work area, shows a plain text, slides back and deletes itself. Only a
// few are shown at once; a notice beyond that is dropped.
//
// Thread: GUI thread only.

#include <string>

#include <QWidget>

class QLabel;

class CTaskbarNotifier : public QWidget {
 public:
  static constexpr int kMaxShown = 4;
  static constexpr int kWidthPx = 220;
  static constexpr int kHeightPx = 80;

  // False when kMaxShown notices are on screen already.
  static bool Notify(const std::string& text, int appearMs, int stayMs, int hideMs);
  static int ShownCount() { return shown_; }

 private:
  CTaskbarNotifier(const std::string& text, int slot);
  ~CTaskbarNotifier() override;
  void Run(int appearMs, int stayMs, int hideMs);

  static int shown_;
  QLabel* label_;
  int slot_;
};
