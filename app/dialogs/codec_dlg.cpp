/*
 * Runs the audio and video codec dialogs from one class, with a CodecDialogTable supplying the
 * option columns, defaults, codec details and save function. OnInitDialog copies the stored names
 * into available_ and selected_, and the move methods change only those two vectors and redraw
 * through ShowLists. List rows and vector positions must match, because a row index read from the
 * surface is used directly on the vectors. Nothing reaches the options or the store before OnOk.
 */
#include "app/dialogs/codec_dlg.h"

#include <utility>

#include "app/shell/halv_utility.h"
#include "app/stores/options_info.h"
#include "app/stores/wrenfoil_stores.h"

using namespace codec_ids;

// With six codecs and a capacity of six, either list can hold them all. A codec added to the table
// needs the capacity and the option columns to grow with it.
const CodecDialogTable CAudioCodecDlg::kTable{
    IDD_AUDIO_CODECS,
    6,
    [](OptionsInfo& o) { return std::span<std::string>(o.EnableAudioCodec); },
    [](OptionsInfo& o) { return std::span<std::string>(o.DisableAudioCodec); },
    {"GSM", "G723.1", "iLBC"},
    {"G711 uLaw", "G711 aLaw", "G729"},
    {
        // Each range is the codec's own rate in bit/s (G.723.1 at 5.3 or 6.3 kbit/s, iLBC
        // at 13.33 kbit/s with 30 ms frames or 15.2 kbit/s with 20 ms frames).
        {"G729", "G729", "8000 - 8000", "Narrowband (8000)", 12, 85},
        {"G723.1", "G723.1", "5300 - 6300", "Narrowband (8000)", 8, 80},
        {"G711 aLaw", "G711 aLaw", "64000 - 64000", "Narrowband (8000)", 2, 95},
        {"G711 uLaw", "G711 uLaw", "64000 - 64000", "Narrowband (8000)", 2, 95},
        {"GSM", "GSM", "13200 - 13200", "Narrowband (8000)", 8, 87},
        {"iLBC", "iLBC", "13330 - 15200", "Narrowband (8000)", 10, 88},
    },
    [](WrenfoilStores& stores, const OptionsInfo& o) {
      return stores.SaveAudioCodecs(o.EnableAudioCodec, o.DisableAudioCodec);
    },
};

// The null bit range and fidelity make ShowProperties leave those two fields alone.
const CodecDialogTable CVideoCodecDlg::kTable{
    IDD_VIDEO_CODECS,
    3,
    [](OptionsInfo& o) { return std::span<std::string>(o.EnableVideoCodec); },
    [](OptionsInfo& o) { return std::span<std::string>(o.DisableVideoCodec); },
    {"H.263+(1998)"},
    {"H.263", "H.264"},
    {
        {"H.263", "H.263", nullptr, nullptr, 30, 50},
        {"H.263+(1998)", "H.263+(1998)", nullptr, nullptr, 50, 75},
        {"H.264", "H.264", nullptr, nullptr, 65, 100},
    },
    [](WrenfoilStores& stores, const OptionsInfo& o) {
      return stores.SaveVideoCodecs(o.EnableVideoCodec, o.DisableVideoCodec);
    },
};

// The table is kept by reference and must outlive the dialog; the two derived classes pass their
// static kTable.
CCodecDlg::CCodecDlg(const CodecDialogTable& table, DialogContext& context, WidgetSurface& surface)
    : SettingsDialog(context, surface), table_(table) {}

void CCodecDlg::OnInitDialog() {
  surface_.SetButtonBitmap(IDC_BTN_CODEC_UP, "ArrowUp.bmp", 0xFF00FF);
  surface_.SetButtonBitmap(IDC_BTN_CODEC_DOWN, "ArrowDown.bmp", 0xFF00FF);
  // Shown, never typed into.
  surface_.Enable(IDC_EDT_CODEC_DESCRIPTION, false);
  surface_.Enable(IDC_EDT_CODEC_BITRANGE, false);
  surface_.Enable(IDC_EDT_CODEC_FIDELITY, false);
  surface_.SetRange(IDC_PRG_CODEC_CPU, 0, 100);
  surface_.SetRange(IDC_PRG_CODEC_QUALITY, 0, 100);

  available_.clear();
  selected_.clear();
  // Empty strings are unused columns, which OnOk writes to pad a short list.
  for (const std::string& name : table_.disabled(c_.options))
    if (!name.empty()) available_.push_back(name);
  for (const std::string& name : table_.enabled(c_.options))
    if (!name.empty()) selected_.push_back(name);
  // Defaults apply only when both lists are empty. A user who has deselected every codec still has
  // names in available_, so that choice survives reopening.
  if (available_.empty() && selected_.empty()) {
    available_.assign(table_.defaultAvailable.begin(), table_.defaultAvailable.end());
    selected_.assign(table_.defaultSelected.begin(), table_.defaultSelected.end());
  }
  ShowLists(-1);
}

void CCodecDlg::OnCommand(int id) {
  switch (id) {
    case IDC_BTN_CODEC_IN: MoveIn(); break;
    case IDC_BTN_CODEC_OUT: MoveOut(); break;
    case IDC_BTN_CODEC_UP: MoveUp(); break;
    case IDC_BTN_CODEC_DOWN: MoveDown(); break;
    case IDC_BTN_CODEC_OK: OnOk(); break;
    default: break;
  }
}

void CCodecDlg::OnSelectionChange(int id) {
  if (id != IDC_LST_CODECS && id != IDC_LST_SELECTED_CODECS) return;
  const std::vector<std::string>& list = id == IDC_LST_CODECS ? available_ : selected_;
  const int row = surface_.CurrentIndex(id);
  // The row is checked against the vector because there may be no selection, given as a negative
  // index.
  if (row >= 0 && row < static_cast<int>(list.size())) ShowProperties(list[row]);
}

// Tells the lists apart by address, so the argument must be the member itself; a copy of
// available_ would be taken for the selected list.
int CCodecDlg::FromListId(const std::vector<std::string>& list) const {
  return &list == &available_ ? IDC_LST_CODECS : IDC_LST_SELECTED_CODECS;
}

void CCodecDlg::Move(std::vector<std::string>& from, std::vector<std::string>& to) {
  const int row = surface_.CurrentIndex(FromListId(from));
  if (row < 0 || row >= static_cast<int>(from.size())) return;
  // Only so many names of a list can be stored: more would be lost at Ok.
  if (to.size() >= table_.capacity) {
    surface_.MessageBox(kCodecListFullText, "Wrenfoil", kMbIconInformation);
    return;
  }
  // The name is appended before the erase, since erasing first would put the next name, or none,
  // at this row. It lands at the end, which for selected_ means lowest preference.
  to.push_back(std::move(from[row]));
  from.erase(from.begin() + row);
  ShowLists(-1);
}

void CCodecDlg::MoveUp() {
  const int row = surface_.CurrentIndex(IDC_LST_SELECTED_CODECS);
  // Row 0 has nothing above it, and a negative row means no selection.
  if (row <= 0 || row >= static_cast<int>(selected_.size())) return;
  std::swap(selected_[row], selected_[row - 1]);
  // The selection follows the moved codec, so pressing the button again moves the same one
  // further.
  ShowLists(row - 1);
}

void CCodecDlg::MoveDown() {
  const int row = surface_.CurrentIndex(IDC_LST_SELECTED_CODECS);
  // With three codecs, row 2 stops here because 2 + 1 reaches the size.
  if (row < 0 || row + 1 >= static_cast<int>(selected_.size())) return;
  std::swap(selected_[row], selected_[row + 1]);
  ShowLists(row + 1);
}

// Both lists are rebuilt from the vectors, which keeps rows and vector positions equal. The
// available list always loses its selection; selectedRow concerns only the selected list, with -1
// for none.
void CCodecDlg::ShowLists(int selectedRow) {
  surface_.ClearItems(IDC_LST_CODECS);
  for (const std::string& name : available_) surface_.AddItem(IDC_LST_CODECS, name);
  surface_.SetCurrentIndex(IDC_LST_CODECS, -1);
  surface_.ClearItems(IDC_LST_SELECTED_CODECS);
  for (const std::string& name : selected_) surface_.AddItem(IDC_LST_SELECTED_CODECS, name);
  surface_.SetCurrentIndex(IDC_LST_SELECTED_CODECS, selectedRow);
}

void CCodecDlg::ShowProperties(const std::string& name) {
  for (const CodecProperties& codec : table_.properties) {
    // Names match without regard to case. A name missing from the table leaves the previous
    // codec's details on show.
    if (HalvUtility::CompareNoCase(name, codec.name) != 0) continue;
    surface_.SetText(IDC_EDT_CODEC_DESCRIPTION, codec.description);
    if (codec.bitRange) surface_.SetText(IDC_EDT_CODEC_BITRANGE, codec.bitRange);
    if (codec.fidelity) surface_.SetText(IDC_EDT_CODEC_FIDELITY, codec.fidelity);
    surface_.SetRange(IDC_PRG_CODEC_CPU, 0, 100);
    surface_.SetRange(IDC_PRG_CODEC_QUALITY, 0, 100);
    surface_.SetValue(IDC_PRG_CODEC_CPU, codec.cpuUsage);
    surface_.SetValue(IDC_PRG_CODEC_QUALITY, codec.quality);
    return;
  }
}

void CCodecDlg::OnOk() {
  // Works on a copy so that the other options keep their values and c_.options changes in a single
  // assignment.
  OptionsInfo updated = c_.options;
  const auto fill = [](std::span<std::string> columns, const std::vector<std::string>& names) {
    // Every column is written, so old names cannot linger: two names over six columns fill columns
    // 0 and 1 and empty 2 to 5.
    for (std::size_t i = 0; i < columns.size(); ++i) columns[i] = i < names.size() ? names[i] : std::string();
  };
  fill(table_.enabled(updated), selected_);
  fill(table_.disabled(updated), available_);
  if (!table_.save(c_.stores, updated)) ReportSaveFailure();
  // Taken over even after a failed save, so the choice holds in the running program although it
  // was not stored.
  c_.options = updated;
  surface_.EndDialog(kIdOk);
}
