// The script dialogs: the one-line input box, the memo dialogue, the list
// chooser, the two file pickers, the timed message and yes/no boxes, the
// balloon tip and the help popup. Every program that runs scripts shows them
// through this one interface.
//
// The windows themselves live in a module of their own (qv3dialogs.so, on Qt
// Widgets) that is loaded on the first dialog, so a program that shows none
// never loads a window system. Without a display a dialog answers at once, as
// cancelled or timed out, and says on standard error what it skipped.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

class TDialogService {
 public:
  virtual ~TDialogService() = default;

  // False when this service cannot show windows now (no display, no usable
  // application object, called off the window thread): the caller then takes
  // the answers of HeadlessDialogs.
  virtual bool Available() { return true; }
  // The dialogs that open from now on close once `fd` is readable, as their
  // close button closes them (a yes/no box with its default), and none opens
  // while it is: a stop signal came (SysStopWakeFd), and the caller ends its
  // run. -1 watches nothing.
  virtual void EndOnStop(int) {}

  // Caption, prompt and texts in UTF-8; the answers in UTF-8.
  // The answer is the default when the box is cancelled or closed.
  virtual std::string InputBoxW(std::string_view caption, std::string_view prompt,
                                std::string_view defaultText) = 0;
  // Lines of the answer are separated by CR LF; Cancel gives the empty
  // string, closing the window the given text.
  virtual std::string MemoDialog(std::string_view caption, std::string_view prompt, std::string_view text) = 0;
  // Items one per line (CR LF, CR or LF); the chosen line from 0, -1 on Cancel.
  virtual int32_t ChooserDialog(std::string_view caption, std::string_view prompt, std::string_view items) = 0;

  // 8-bit text (the process's code page). The picked file's path, empty when
  // nothing was picked; an empty start folder starts at the current directory.
  virtual std::string BrowseForFile(std::string_view prompt, std::string_view startFolder) = 0;
  // Starts at `path` below `rootFolder` (empty: the whole file system); true
  // and `path` set when a file was picked, else `path` stays as it came.
  virtual bool BrowseForFileRoot(std::string_view prompt, std::string_view rootFolder, std::string& path) = 0;

  // UTF-16 text. A timeout in milliseconds; 0 (or less) waits for the user.
  virtual void TimedMessage(std::u16string_view text, std::u16string_view caption, int32_t timeout) = 0;
  // Yes gives true, No false, the time-out the default.
  virtual bool TimedYesNo(std::u16string_view caption, std::u16string_view text, int32_t timeout,
                          bool defaultAnswer) = 0;
  // Notices that return at once. A second balloon moves and re-texts the
  // first; the balloon stands by the active window.
  virtual void ShowBalloon(std::u16string_view title, std::u16string_view text, int32_t icon) = 0;
  virtual void HelpPopup(std::u16string_view text) = 0;
};

// The process's dialogs: the service a program or test put in place, else
// the window module (loaded on first use), else the headless answers.
TDialogService& Dialogs();
// Puts a service in place for the whole process; nullptr goes back to the
// default. The service must outlive its use.
void SetDialogService(TDialogService* service);

// The answers without a display: cancelled or timed out, each dialog writing
// one line to standard error that names it; messages write their text there.
TDialogService& HeadlessDialogs();

// True when the environment names a window system to show windows on:
// DISPLAY or WAYLAND_DISPLAY not empty, or a Qt platform other than offscreen
// and minimal (those draw into memory, where no one could answer a window).
// Whether the display named can be reached only Qt can tell (see
// DisplayUsable in the window library). Inline: the window module, which
// links nothing of the common library, decides by it too.
inline bool DisplayNamed() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) {
    const std::string_view p(platform);
    return !(p.starts_with("offscreen") || p.starts_with("minimal"));
  }
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wayland && *wayland);
}

// The module's one export: its service, or nullptr when it cannot make one.
extern "C" {
using TDialogModuleEntry = TDialogService* (*)();
}
inline constexpr const char* kDialogModuleName = "qv3dialogs.so";
inline constexpr const char* kDialogModuleEntry = "QV3DialogService";
