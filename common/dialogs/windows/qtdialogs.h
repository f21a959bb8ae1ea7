// The dialog service on Qt Widgets, the one thing the window module hands
// out.
#pragma once

#include <optional>

#include "common/dialogs/dialogs.h"
#include "common/dialogs/windows/dialogwindows.h"

class TQtDialogs final : public TDialogService {
 public:
  // Makes the application object when the process has none; true when
  // windows can be shown from this thread on a real display.
  bool Available() override;

  std::string InputBoxW(std::string_view caption, std::string_view prompt, std::string_view defaultText) override;
  std::string MemoDialog(std::string_view caption, std::string_view prompt, std::string_view text) override;
  int32_t ChooserDialog(std::string_view caption, std::string_view prompt, std::string_view items) override;
  std::string BrowseForFile(std::string_view prompt, std::string_view startFolder) override;
  bool BrowseForFileRoot(std::string_view prompt, std::string_view rootFolder, std::string& path) override;
  void TimedMessage(std::u16string_view text, std::u16string_view caption, int32_t timeout) override;
  bool TimedYesNo(std::u16string_view caption, std::u16string_view text, int32_t timeout,
                  bool defaultAnswer) override;
  void ShowBalloon(std::u16string_view title, std::u16string_view text, int32_t icon) override;
  void HelpPopup(std::u16string_view text) override;
  void EndOnStop(int fd) override { SetStopDescriptor(fd); }

  // The layout unit the dialogues use; measured from the dialog font unless
  // set (a test sets the unit a layout rule names).
  void SetLayoutUnit(std::optional<TLayoutUnit> unit) { unit_ = unit; }
  TNotices& notices() { return notices_; }

 private:
  TLayoutUnit Unit() const;
  std::optional<TLayoutUnit> unit_;
  TNotices notices_;
};
