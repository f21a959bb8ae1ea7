// A dialog service for tests that answers every dialog at once, as if it
// were cancelled or left to its default; tests override the dialogs they
// watch or answer otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/dialogs/dialogs.h"

class TQuietDialogs : public TDialogService {
 public:
  std::string InputBoxW(std::string_view, std::string_view, std::string_view d) override { return std::string(d); }
  std::string MemoDialog(std::string_view, std::string_view, std::string_view) override { return {}; }
  int32_t ChooserDialog(std::string_view, std::string_view, std::string_view) override { return -1; }
  std::string BrowseForFile(std::string_view, std::string_view) override { return {}; }
  bool BrowseForFileRoot(std::string_view, std::string_view, std::string&) override { return false; }
  void TimedMessage(std::u16string_view, std::u16string_view, int32_t) override {}
  bool TimedYesNo(std::u16string_view, std::u16string_view, int32_t, bool d) override { return d; }
  void ShowBalloon(std::u16string_view, std::u16string_view, int32_t) override {}
  void HelpPopup(std::u16string_view) override {}
};
