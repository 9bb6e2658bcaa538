#pragma once
// An instant-message window with one peer: a read-only transcript in blocks by speaker
// and a send box whose text goes to the peer as a SIP MESSAGE. Everything shown is plain
// text, and every message line is indented, so no body can pass for a speaker's header.
// The transcript keeps its newest lines only.
//
// The window shares the peer's record with the contacts tree (the tree may drop it at
// sign-out while the window still exists). A window whose message box is open is never
// deleted under it: the main frame keeps it aside until the box has closed.
//
// Thread: GUI thread only.

#include <memory>
#include <string>

#include "app/windows/contact_item_data.h"
#include "platform/gui/widget_surface.h"

class CMainFrame;

namespace chat_ids {
constexpr int IDW_CHAT = 1067;
constexpr int IDC_EDT_SENDMESSAGETEXT = 1068;
constexpr int IDC_EDT_RECVMESSAGETEXT = 1069;
constexpr int IDC_STA_TITLE = 1070;
constexpr int IDC_BTN_MIN = 1001;
constexpr int IDC_BTN_CLOSE = 1002;
}  // namespace chat_ids

namespace chat_text {
inline constexpr char kTooLong[] = "The message is too long.";
inline constexpr char kPagerCaption[] = "Pager Message";
inline constexpr char kSaid[] = " said:";
inline constexpr char kNotDelivered[] = "The message could not be delivered.";
}  // namespace chat_text

class CChatWnd : public WidgetListener {
 public:
  static constexpr std::size_t kMaxMessageBytes = 1024;
  // The transcript is cut back, at a block's start where there is one, once it passes this.
  static constexpr std::size_t kMaxTranscriptLines = 10000;

  // surface: the window's widgets (null: a window that shows nothing, for tests of others).
  CChatWnd(CMainFrame& frame, std::unique_ptr<WidgetSurface> surface);
  ~CChatWnd() override;
  CChatWnd(const CChatWnd&) = delete;
  CChatWnd& operator=(const CChatWnd&) = delete;

  // Null is ignored.
  void SetPeer(std::shared_ptr<const ContactItemData> peer);
  const ContactItemData* Peer() const { return peer_.get(); }
  // The peer's address, empty without a peer.
  std::string GetPeerUri() const;
  void UpdateTitle();
  // sender: the remote party as the core gave it; body: UTF-8 as received.
  void OnMessageReceived(const std::string& sender, const std::string& body);
  // The core could not deliver a message of this window.
  void OnSendFailed();
  // Sends the send box's text. True when it went out (the box is then empty).
  bool Send();
  void Show();
  // Hides the window after the caller took it out of the main frame's list.
  void Retire();

  const std::string& Transcript() const { return transcript_; }
  std::size_t TranscriptLines() const { return lines_; }
  // A message box of this window is open (the window must not be deleted).
  bool Busy() const { return busy_ > 0; }
  WidgetSurface* surface() const { return surface_.get(); }

  // WidgetListener
  void OnCommand(int controlId) override;
  bool OnKey(const KeyEvent& key) override;
  bool OnCloseRequest() override;  // closing hides; the window stays in the list

 private:
  // A new block with its header unless the previous block is the same speaker's.
  void Append(const std::string& speaker, bool fromMe, const std::string& text);
  void AppendRaw(const std::string& text);
  void TrimTranscript();
  void ShowTranscript();

  CMainFrame& frame_;
  std::unique_ptr<WidgetSurface> surface_;
  std::shared_ptr<const ContactItemData> peer_;
  bool lastFromMe_ = false;
  bool hasBlock_ = false;  // the transcript's last block has a speaker
  std::string transcript_;
  std::string unshown_;  // added since the control was last brought up to date
  bool reshow_ = false;  // the transcript was cut: the control needs it whole
  std::size_t lines_ = 0;
  int busy_ = 0;
};
