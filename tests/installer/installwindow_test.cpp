// The installer window driven in-process on the offscreen platform: the
// pages through "Next", the copying one entry per tick, the elevated
// restart through an injected launcher.
#include "installer/installwindow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "zipbuilder.h"

namespace fs = std::filesystem;

namespace {

// One application object serves every test in the binary; argc and argv are static because
// QApplication keeps referring to them for as long as it lives.
QApplication& App() {
  static int argc = 1;
  static char name[] = "installer_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Pumps events until `done` holds, returning false after 20 seconds so a caller can ASSERT on it;
// the 1 ms sleep keeps the loop from spinning.
bool WaitUntil(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QApplication::processEvents();
    QThread::msleep(1);
  }
  return true;
}

std::string Page(const TForm1& form) { return form.RichEdit1()->toPlainText().toStdString(); }

// The colour of the text on the page's line that starts with `start`.
QColor LineColor(const TForm1& form, const std::string& start) {
  for (QTextBlock b = form.RichEdit1()->document()->begin(); b.isValid(); b = b.next()) {
    // rfind with position 0 only matches at the start, so this is a prefix test.
    if (b.text().toStdString().rfind(start, 0) == 0) {
      QTextCursor c(b);
      // The character format at a cursor is that of the character before it, so the cursor is
      // moved past the first character.
      c.movePosition(QTextCursor::NextCharacter);
      return c.charFormat().foreground().color();
    }
  }
  // An invalid colour when no line starts with `start`, which makes the comparison fail.
  return {};
}

// The time given to every test entry; the page shows it as "23/05/12 10:00".
const time_t kMay23 = LocalTime(2012, 5, 23, 10, 0);

class InstallWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application must exist before any widget is made.
    App();
    if (const char* path = std::getenv("PATH")) oldPath_ = path;
    // A blank and "~1" in the host folder name make sure the path is used exactly as written.
    host_ = tmp_.Path() / "host dir~1";
    fs::create_directory(host_);
    bytes_ = BuildZip({{"plugins/", "", 0755, kMay23},
                       {"plugins/evaluate.LMP", "plug-in", 0755, kMay23},
                       {"qv3", "runner", 0755, kMay23}},
                      tmp_.Path() / "p.zip");
    // Only the bytes are kept; the window is handed them, not the file.
    fs::remove(tmp_.Path() / "p.zip");
    ASSERT_FALSE(bytes_.empty());
  }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }

  // The host program on the search path, or a search path without it.
  void HostOnPath(bool found) {
    if (found) WriteText(host_ / "lumeta", "");
    // The first entry does not exist and the second is quoted, so the lookup has to skip one and
    // unquote the other.
    setenv("PATH", ("/nonexistent:\"" + host_.string() + "\"").c_str(), 1);
  }
  std::unique_ptr<TForm1> Show(std::string folder = {}, std::vector<uint8_t> bytes = {}) {
    // Empty bytes mean the fixture's package; a non-empty folder starts the window as the elevated
    // run, which copies without the welcome pages, and "/opt/packinstall" is the program path that
    // reaches the elevated launcher.
    auto form = std::make_unique<TForm1>(bytes.empty() ? bytes_ : bytes, folder, "/opt/packinstall");
    // A 1 ms tick keeps WaitUntil short; the link opener and cancel question are swapped for
    // recorders so no desktop or dialog is involved.
    form->SetTickInterval(1);
    form->SetLinkOpener([this](const std::string& link) { links_.push_back(link); });
    form->SetCancelQuestion([this] {
      ++cancelAsked_;
      return cancelAnswer_;
    });
    form->show();
    return form;
  }
  // The button reads "Finish" once the copying has ended, whether it succeeded or failed.
  bool Finished(const TForm1& form) { return form.BitBtn1()->text() == "Finish"; }

  TTempFolder tmp_;
  fs::path host_;
  std::vector<uint8_t> bytes_;
  std::string oldPath_;
  std::vector<std::string> links_;
  // cancelAsked_ counts the cancel questions and cancelAnswer_ is what each one answers.
  int cancelAsked_ = 0;
  bool cancelAnswer_ = true;
};

TEST_F(InstallWindow, HostFoundThroughNextToTheFinishedCopy) {
  HostOnPath(true);
  auto form = Show();
  EXPECT_EQ(form->windowTitle(), "Corvelin UPDATE  - QV3/OCR");
  // The states run 20 for the welcome page, 30 for the folder page and 50 for copying, each
  // reached by a click on the one button.
  EXPECT_EQ(form->State(), 20);  // the welcome page is up
  EXPECT_EQ(Page(*form).rfind("Corvelin Lumeta Scripting and OCR\n\n"
                              "Corvelin Lumeta QV3 EVALUATE Plugin version 3.4\n\n", 0), 0u);
  EXPECT_NE(Page(*form).find("Tesseract OCR engine version 3.1"), std::string::npos);
  EXPECT_EQ(LineColor(*form, "Corvelin Lumeta Scripting"), QColor(0, 0, 255));

  form->BitBtn1()->click();
  std::string folder = host_.string() + "/";
  EXPECT_EQ(form->State(), 30);
  EXPECT_EQ(form->Lmlocation(), folder);
  EXPECT_EQ(Page(*form), "Corvelin Lumeta Scripting and OCR\n\nSoftware will be installed in folder \n\n" +
                             folder + "\n\nClose all Corvelin programs and click NEXT\n\n");

  form->BitBtn1()->click();
  EXPECT_EQ(form->State(), 50);
  EXPECT_EQ(form->BitBtn1()->text(), "Cancel");
  EXPECT_TRUE(form->Timer1()->isActive());
  // ASSERT so the page is never checked before the copying ends.
  ASSERT_TRUE(WaitUntil([&] { return Finished(*form); }));
  EXPECT_EQ(Page(*form), "Copying files to folder \n\n" + folder + "\n\n" +
                             "    23/05/12 10:00  .\\plugins\\\n"
                             "    23/05/12 10:00  .\\plugins\\evaluate.LMP\n"
                             "    23/05/12 10:00  .\\qv3\n"
                             "\n\nCorvelin Lumeta update complete\n");
  EXPECT_EQ(LineColor(*form, "    23/05/12 10:00  .\\qv3"), QColor(0, 0, 0));
  EXPECT_EQ(LineColor(*form, "Corvelin Lumeta update complete"), QColor(0, 0, 255));
  EXPECT_EQ(ReadText(host_ / "plugins" / "evaluate.LMP"), "plug-in");
  EXPECT_EQ(ReadText(host_ / "qv3"), "runner");
  // The window stays open on "Finish" and only ends when it is clicked.
  EXPECT_FALSE(form->Ended());
  form->BitBtn1()->click();
  EXPECT_TRUE(form->Ended());
  EXPECT_EQ(form->ExitCode(), 0);
}

TEST_F(InstallWindow, FailedEntryInRedAndTheFailureSummary) {
  HostOnPath(true);
  std::vector<uint8_t> bad = BuildZip({{"a.txt", "HELLO-a", 0644, kMay23, true},
                                       {"b.txt", "HELLO-b", 0644, kMay23, true}},
                                      tmp_.Path() / "bad.zip");
  // Changing "HELLO-" to "JELLO-" in both entries makes each one's content disagree with its
  // recorded CRC, so both fail.
  ASSERT_EQ(Patch(bad, "HELLO-", "JELLO-"), 2);
  auto form = Show({}, bad);
  form->BitBtn1()->click();
  form->BitBtn1()->click();
  ASSERT_TRUE(WaitUntil([&] { return Finished(*form); }));
  EXPECT_NE(Page(*form).find("Corvelin Lumeta update failed - 2 errors detected\n"), std::string::npos);
  EXPECT_EQ(LineColor(*form, "    23/05/12 10:00  .\\a.txt (CRC verification error)"), QColor(255, 0, 0));
  EXPECT_EQ(LineColor(*form, "Corvelin Lumeta update failed"), QColor(255, 0, 0));
  EXPECT_EQ(form->Errors(), 2);
  form->BitBtn1()->click();
  // A failed install ends with exit code 1.
  EXPECT_EQ(form->ExitCode(), 1);
}

// A file that cannot be put in place once all are copied (here a folder
// appears at its name): its failure is a red line of its own, while the last
// entry's line, which was fine, stays black; the old files are back.
TEST_F(InstallWindow, ARefusedSwapIsItsOwnRedLine) {
  HostOnPath(true);
  WriteText(host_ / "qv3", "old runner");
  auto form = Show();
  // A one-minute tick never fires during the test; Timer1Timer is called directly instead.
  form->SetTickInterval(60000);
  form->BitBtn1()->click();
  form->BitBtn1()->click();
  // The copier exists only once the second click has started the copying.
  ASSERT_NE(form->Copier(), nullptr);
  form->Copier()->SetPlacingHook([&](size_t placed) {
    // When the hook reports 1, the old qv3 is swapped for a folder, so putting the new qv3 in
    // place fails.
    if (placed == 1) fs::remove(host_ / "qv3"), fs::create_directory(host_ / "qv3");
  });
  form->Timer1Timer();
  ASSERT_TRUE(Finished(*form));
  // The first line of that start is the entry's own.
  EXPECT_EQ(LineColor(*form, "    23/05/12 10:00  .\\qv3"), QColor(0, 0, 0));
  EXPECT_NE(Page(*form).find("    23/05/12 10:00  .\\qv3\n    23/05/12 10:00  .\\qv3 (write error: a folder stands at its name)\n"),
            std::string::npos)
      << Page(*form);
  EXPECT_EQ(LineColor(*form, "    23/05/12 10:00  .\\qv3 (write error"), QColor(255, 0, 0));
  EXPECT_NE(Page(*form).find("Corvelin Lumeta update failed - 1 error detected"), std::string::npos);
  // No plugins folder is left, so what had been placed was taken back; qv3 stays the folder the
  // hook made.
  EXPECT_EQ(Listing(host_), (std::vector<std::string>{"lumeta", "qv3/"}));
}

// What an interrupted install left is settled before the copying and told
// on the page, in red, above the first entry.
TEST_F(InstallWindow, AnInterruptedInstallIsToldOnThePage) {
  HostOnPath(true);
  // A journal with a "made" line and the folder it names stand in for an install stopped partway.
  WriteText(host_ / ".packinstall-journal", "packinstall journal 1\nmade\tplugins/tesseract\n");
  fs::create_directories(host_ / "plugins" / "tesseract");
  auto form = Show();
  form->BitBtn1()->click();
  form->BitBtn1()->click();
  ASSERT_TRUE(WaitUntil([&] { return Finished(*form); }));
  const std::string told = "An install into " + host_.string() +
                           "/ was stopped before it replaced any file: the files it had copied were removed.";
  EXPECT_NE(Page(*form).find(told + "\n    23/05/12 10:00  .\\plugins\\\n"), std::string::npos) << Page(*form);
  EXPECT_EQ(LineColor(*form, "An install into"), QColor(255, 0, 0));
  EXPECT_EQ(form->Errors(), 0);
  // Neither the journal nor plugins/tesseract is left, and Errors stays 0: the notice is red but
  // not counted.
  EXPECT_EQ(Listing(host_), (std::vector<std::string>{"lumeta", "plugins/", "plugins/evaluate.LMP", "qv3"}));
}

// The copying is paced by time: one tick copies entries for as long as its
// slice lasts, not one entry each.
TEST_F(InstallWindow, OneTickCopiesManyEntries) {
  HostOnPath(true);
  std::vector<TTestEntry> entries;
  for (int i = 0; i < 200; ++i) entries.push_back({"f" + std::to_string(i), "data", 0644, kMay23});
  std::vector<uint8_t> many = BuildZip(entries, tmp_.Path() / "many.zip");
  auto form = Show({}, many);
  // With a one-hour slice a single call of Timer1Timer copies all 200 entries; 201 counts them
  // plus lumeta.
  form->SetTickInterval(60000);
  form->SetTimeSlice(3600 * 1000);
  form->BitBtn1()->click();
  form->BitBtn1()->click();
  form->Timer1Timer();
  EXPECT_TRUE(Finished(*form));
  EXPECT_EQ(form->Errors(), 0);
  EXPECT_EQ(Listing(host_).size(), 201u);
}

TEST_F(InstallWindow, HostNotFoundTheFolderIsChosen) {
  HostOnPath(false);
  fs::path chosen = tmp_.Path() / "chosen";
  fs::create_directory(chosen);
  auto form = Show();
  std::string title;
  form->SetFolderPicker([&](std::string& folder, const std::string& t) {
    title = t;
    folder = chosen.string() + "/";
    return true;
  });
  form->BitBtn1()->click();
  // Without the host the warning page comes first, state 25, and the next click opens the folder
  // picker.
  EXPECT_EQ(form->State(), 25);
  EXPECT_EQ(Page(*form), "Corvelin Lumeta Scripting and OCR\n\nWARNING - Lumeta.exe could not be found in "
                         "search path. Click NEXT to specify the install folder.\n");
  EXPECT_EQ(LineColor(*form, "WARNING"), QColor(255, 0, 0));
  form->BitBtn1()->click();
  EXPECT_EQ(title, "Choose installation folder");
  EXPECT_EQ(form->State(), 30);
  EXPECT_EQ(Page(*form), "Corvelin Lumeta Optical Character Recognition plugin install\n\n\n\n"
                         "Software will be installed in \n\n" + chosen.string() + "/\n\n");
  form->BitBtn1()->click();
  ASSERT_TRUE(WaitUntil([&] { return Finished(*form); }));
  EXPECT_EQ(ReadText(chosen / "qv3"), "runner");
}

TEST_F(InstallWindow, CancelledFolderDialogEndsTheProgram) {
  HostOnPath(false);
  auto form = Show();
  // The picker returns false as if cancelled, which ends the program on the second click with a
  // non-zero code.
  form->SetFolderPicker([](std::string&, const std::string&) { return false; });
  form->BitBtn1()->click();
  form->BitBtn1()->click();
  EXPECT_TRUE(form->Ended());
  EXPECT_NE(form->ExitCode(), 0);
}

// The folder cannot be written (the check says so, as it does for an
// ordinary user in a protected folder): the program restarts itself
// elevated with its path and the folder. The fake launcher plays the
// elevated run in-process.
TEST_F(InstallWindow, NotWritableFolderRestartsElevated) {
  HostOnPath(false);
  fs::path locked = tmp_.Path() / "Program Files" / "Host";
  fs::create_directories(locked);
  std::string folder = locked.string() + "/";
  auto form = Show();
  // The check always says no, so the elevated path is taken whatever the real permissions are.
  form->SetFolderCheck([](const std::string&) { return false; });
  form->SetFolderPicker([&](std::string& f, const std::string&) {
    f = folder;
    return true;
  });
  std::vector<std::string> calls;
  std::string secondPage;
  // The launcher gets the program path and the folder; here it plays the elevated run in-process
  // with a second window.
  form->SetElevatedLauncher([&](const std::string& program, const std::string& f) {
    calls.push_back(program + "|" + f);
    auto second = Show(f);
    // The elevated window starts at state 0 with its button hidden and shows it only once the
    // copying has finished.
    EXPECT_EQ(second->State(), 0);
    EXPECT_TRUE(second->BitBtn1()->isHidden());
    EXPECT_TRUE(WaitUntil([&] { return Finished(*second); }));
    EXPECT_TRUE(second->BitBtn1()->isVisible());
    EXPECT_EQ(second->State(), 50);
    secondPage = Page(*second);
    // The first window ends with the elevated run's exit code.
    return TElevatedRun{true, second->ExitCode()};
  });
  form->BitBtn1()->click();
  form->BitBtn1()->click();
  // Welcome to warning, warning to the picker and folder page, then this click elevates instead of
  // copying.
  form->BitBtn1()->click();
  EXPECT_EQ(calls, std::vector<std::string>{"/opt/packinstall|" + folder});
  EXPECT_TRUE(form->Ended());
  EXPECT_EQ(form->ExitCode(), 0);
  EXPECT_EQ(secondPage.rfind("Corvelin Lumeta update installation\n\n" + folder + "\n\n", 0), 0u);
  EXPECT_NE(secondPage.find("Corvelin Lumeta update complete"), std::string::npos);
  EXPECT_EQ(ReadText(locked / "plugins" / "evaluate.LMP"), "plug-in");
}

TEST_F(InstallWindow, RefusedOrMissingElevationInstallsNothingAndSaysSo) {
  // Not started, exit 126 and exit 127 each give their own page; with 127 the launcher's message
  // follows "pkexec said:", or "pkexec gave no reason." when it is empty.
  struct Case {
    TElevatedRun run;
    const char* page;
  } cases[] = {
      {{false, 0}, "pkexec could not be started. Nothing was installed.\n"},
      {{true, 126, "Not authorized.\n"}, "The elevation was refused. Nothing was installed.\n"},
      {{true, 127, "pkexec must be setuid root\n"},
       "The elevation could not be obtained. Nothing was installed.\npkexec said: pkexec must be setuid root\n"},
      {{true, 127, ""}, "The elevation could not be obtained. Nothing was installed.\npkexec gave no reason.\n"},
  };
  HostOnPath(false);
  fs::create_directory(tmp_.Path() / "locked");
  for (const Case& c : cases) {
    auto form = Show();
    form->SetFolderCheck([](const std::string&) { return false; });
    form->SetFolderPicker([&](std::string& f, const std::string&) {
      f = (tmp_.Path() / "locked").string() + "/";
      return true;
    });
    // The case is captured by reference, and the form and its launcher both end within the
    // iteration.
    form->SetElevatedLauncher([&](const std::string&, const std::string&) { return c.run; });
    form->BitBtn1()->click();
    form->BitBtn1()->click();
    form->BitBtn1()->click();
    EXPECT_EQ(Page(*form), c.page);
    EXPECT_EQ(form->BitBtn1()->text(), "Finish");
    EXPECT_FALSE(form->Ended());
    form->BitBtn1()->click();
    EXPECT_TRUE(form->Ended());
    EXPECT_EQ(form->ExitCode(), 1);
    // After every outcome the locked folder is still empty.
    EXPECT_TRUE(fs::is_empty(tmp_.Path() / "locked"));
  }
}

// What elevated rights cannot mend is told once, before any elevation is
// asked for and before anything is written: a folder that does not exist,
// a package folder that is a link or a file.
TEST_F(InstallWindow, AMissingFolderOrALinkOnTheWayIsToldOnceAndNothingIsInstalled) {
  HostOnPath(false);
  const fs::path elsewhere = tmp_.Path() / "elsewhere";
  fs::create_directory(elsewhere);
  const fs::path linked = tmp_.Path() / "linked", file = tmp_.Path() / "file";
  fs::create_directories(linked);
  // In one folder plugins is a link to another folder, in the next it is a file; elevated rights
  // cannot change either.
  fs::create_directory_symlink(elsewhere, linked / "plugins");
  fs::create_directories(file);
  WriteText(file / "plugins", "a file where the folder should be");
  const struct {
    fs::path folder;
    std::string page;
  } cases[] = {
      {tmp_.Path() / "missing", "The folder " + (tmp_.Path() / "missing").string() + "/ does not exist"},
      {linked, "The folder " + linked.string() + "/plugins is a symbolic link, which is never written through"},
      {file, file.string() + "/plugins is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto form = Show();
    form->SetFolderPicker([&](std::string& f, const std::string&) {
      f = c.folder.string() + "/";
      return true;
    });
    int elevated = 0;
    // The comma counts the call and returns an empty TElevatedRun; a count of 0 afterwards shows
    // the check came first.
    form->SetElevatedLauncher([&](const std::string&, const std::string&) { return ++elevated, TElevatedRun{}; });
    form->BitBtn1()->click();
    form->BitBtn1()->click();
    form->BitBtn1()->click();
    EXPECT_EQ(Page(*form), c.page + ". Nothing was installed.\n");
    EXPECT_EQ(elevated, 0);
    EXPECT_EQ(form->BitBtn1()->text(), "Finish");
    form->BitBtn1()->click();
    EXPECT_EQ(form->ExitCode(), 1);
    // The elevated run, which copies without asking, says it once too.
    auto second = Show(c.folder.string() + "/");
    ASSERT_TRUE(WaitUntil([&] { return Finished(*second); }));
    const std::string page = Page(*second);
    EXPECT_NE(page.find("\n" + c.page + ". Nothing was installed.\n"), std::string::npos) << page;
    EXPECT_NE(page.find("Corvelin Lumeta update failed - 1 error detected"), std::string::npos) << page;
    EXPECT_EQ(second->ExitCode(), 1);
  }
  // The missing folder was not created and nothing was written through the link.
  EXPECT_FALSE(fs::exists(tmp_.Path() / "missing"));
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(Listing(linked), std::vector<std::string>{"plugins"});
}

// "Cancel" while copying asks first: a second click meant for "Next" goes
// on with the copying; a confirmed cancel ends it and installs nothing.
TEST_F(InstallWindow, CancelWhileCopyingAsksAndInstallsNothing) {
  HostOnPath(true);
  auto form = Show();
  form->SetTickInterval(60000);
  // A zero slice makes each direct tick copy a single entry.
  form->SetTimeSlice(0);
  form->BitBtn1()->click();
  form->BitBtn1()->click();
  form->Timer1Timer();  // one entry
  cancelAnswer_ = false;
  // Declined, the copying goes on with the timer still running.
  form->BitBtn1()->click();
  EXPECT_EQ(cancelAsked_, 1);
  EXPECT_FALSE(form->Ended());
  EXPECT_TRUE(form->Timer1()->isActive());
  form->Timer1Timer();  // the copying goes on
  EXPECT_NE(Page(*form).find(".\\plugins\\evaluate.LMP"), std::string::npos);
  cancelAnswer_ = true;
  // Confirmed: the program ends with exit code 1 and the timer stops.
  form->BitBtn1()->click();
  EXPECT_EQ(cancelAsked_, 2);
  EXPECT_TRUE(form->Ended());
  EXPECT_EQ(form->ExitCode(), 1);
  EXPECT_FALSE(form->Timer1()->isActive());
  // The plug-in was copied under a temporary name: it goes with its folder.
  EXPECT_EQ(Listing(host_), std::vector<std::string>{"lumeta"});
}

// A double click on "Next" on the folder page: the copying starts and the
// second click only asks; declined, the install finishes whole.
TEST_F(InstallWindow, DoubleClickOnNextDoesNotStopTheCopying) {
  HostOnPath(true);
  auto form = Show();
  form->BitBtn1()->click();
  // Set before the second click, but the question is only asked by the third: the second still
  // counts as "Next" and starts the copying.
  cancelAnswer_ = false;
  form->BitBtn1()->click();  // the two clicks of a double click
  EXPECT_EQ(form->BitBtn1()->text(), "Cancel");
  form->BitBtn1()->click();
  EXPECT_EQ(cancelAsked_, 1);
  ASSERT_TRUE(WaitUntil([&] { return Finished(*form); }));
  EXPECT_EQ(ReadText(host_ / "qv3"), "runner");
  EXPECT_EQ(form->Errors(), 0);
  form->BitBtn1()->click();
  // "Finish" asks nothing, so the count stays at 1.
  EXPECT_EQ(cancelAsked_, 1);
  EXPECT_EQ(form->ExitCode(), 0);
}

// A relative search-path entry ("bin") reaches the folder check and pkexec
// as an absolute folder: pkexec starts the elevated run in root's home
// folder, where "bin/" would name another place. The fake pkexec records
// the folder it was started in and its arguments.
TEST_F(InstallWindow, RelativeFolderReachesTheCheckAndPkexecAbsolute) {
  // Canonical, so the expected strings match what pwd in the fake pkexec prints.
  const fs::path root = fs::canonical(tmp_.Path());
  fs::create_directories(root / "bin");
  fs::create_directories(root / "fake");
  WriteText(root / "bin" / "lumeta", "");
  const fs::path record = root / "record";
  WriteText(root / "fake" / "pkexec", "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" +
                                          record.string() + "'\nexit 0\n");
  fs::permissions(root / "fake" / "pkexec", fs::perms(0755));
  const char* display = std::getenv("DISPLAY");
  const std::string oldDisplay = display ? display : "";
  // Without DISPLAY the launcher passes the program and folder straight to pkexec, with no env in
  // front, as the PkexecLauncher test shows.
  unsetenv("DISPLAY");
  const fs::path oldFolder = fs::current_path();
  fs::current_path(root);
  // Relative entries: "bin" is where lookup finds lumeta and "fake" holds the pkexec the default
  // launcher finds.
  setenv("PATH", "bin:fake", 1);
  auto form = Show();
  std::vector<std::string> checked;
  form->SetFolderCheck([&](const std::string& folder) {
    checked.push_back(folder);
    return false;
  });
  form->BitBtn1()->click();
  EXPECT_EQ(form->Lmlocation(), root.string() + "/bin/");
  EXPECT_NE(Page(*form).find("\n" + root.string() + "/bin/\n"), std::string::npos) << Page(*form);
  // The check says no, so this click runs the fake pkexec; it exits 0 and the window ends with 0.
  form->BitBtn1()->click();
  fs::current_path(oldFolder);
  if (display) setenv("DISPLAY", oldDisplay.c_str(), 1);
  EXPECT_EQ(checked, std::vector<std::string>{root.string() + "/bin/"});
  EXPECT_TRUE(form->Ended());
  EXPECT_EQ(form->ExitCode(), 0);
  // The record holds the folder pkexec was started in, then the program path and the absolute
  // folder.
  EXPECT_EQ(ReadText(record), root.string() + "\n/opt/packinstall\n" + root.string() + "/bin/\n");

  // A folder chosen as a relative path is made absolute the same way.
  HostOnPath(false);
  fs::current_path(root);
  auto chooser = Show();
  chooser->SetFolderPicker([](std::string& folder, const std::string&) {
    folder = "chosen/";
    return true;
  });
  // HostOnPath(false) left no lumeta on the search path, so the picker runs, and its "chosen/" is
  // joined to the current folder.
  chooser->BitBtn1()->click();
  chooser->BitBtn1()->click();
  fs::current_path(oldFolder);
  EXPECT_EQ(chooser->Lmlocation(), root.string() + "/chosen/");
}

TEST_F(InstallWindow, ClickedLinkOpensWithTheDesktop) {
  HostOnPath(true);
  auto form = Show();
  // A fixed size so the link is laid out where the cursor rectangle says it is.
  form->resize(901, 644);
  QTextEdit* edit = form->RichEdit1();
  int at = edit->toPlainText().indexOf("www.apache.org");
  ASSERT_GE(at, 0);
  QTextCursor c(edit->document());
  c.setPosition(at + 3);
  edit->setTextCursor(c);
  edit->ensureCursorVisible();
  QApplication::processEvents();
  QTest::mouseClick(edit->viewport(), Qt::LeftButton, {}, edit->cursorRect(c).center());
  // The opener gets the whole address of the link, not the text shown.
  EXPECT_EQ(links_, std::vector<std::string>{"http://www.apache.org/licenses/LICENSE-2.0"});
}

TEST_F(InstallWindow, UnreadablePackageSaysSoAndFails) {
  HostOnPath(true);
  // Bytes that are not a zip: the page opens with the error, one click ends with 1 and nothing is
  // written.
  auto form = Show({}, {'n', 'o', 't', ' ', 'z', 'i', 'p'});
  EXPECT_EQ(Page(*form).find("The package could not be read"), 0u);
  form->BitBtn1()->click();
  EXPECT_TRUE(form->Ended());
  EXPECT_EQ(form->ExitCode(), 1);
  EXPECT_TRUE(Listing(host_) == std::vector<std::string>{"lumeta"});
}

}  // namespace

namespace {

// The default launcher: pkexec by its full path from the search path, the
// program and the folder as separate arguments (no shell), its exit code
// back; without pkexec nothing is started. pkexec clears the environment, so
// with a display env carries DISPLAY and the X cookie to the second run.
TEST(PkexecLauncher, StartsPkexecFromTheSearchPathAndWaits) {
  App();
  TTempFolder tmp;
  // Each variable is kept with whether it was set, so restore can unset one that had no value.
  auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return std::pair<std::string, bool>(v ? v : "", v != nullptr);
  };
  auto restore = [](const char* name, const std::pair<std::string, bool>& v) {
    if (v.second)
      setenv(name, v.first.c_str(), 1);
    else
      unsetenv(name);
  };
  auto oldPath = keep("PATH"), oldDisplay = keep("DISPLAY"), oldCookie = keep("XAUTHORITY"),
       oldHome = keep("HOME");
  fs::path args = tmp.Path() / "args";
  // The fake pkexec writes its own path and each argument on a line, prints a refusal on stderr
  // and exits 126; run.message must hold that stderr text.
  WriteText(tmp.Path() / "pkexec",
            "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"$a\"; done > '" + args.string() +
                "'\necho 'Error executing command as another user: Not authorized' >&2\nexit 126\n");
  fs::permissions(tmp.Path() / "pkexec", fs::perms(0755));
  fs::path home = tmp.Path() / "home";
  fs::create_directory(home);
  WriteText(home / ".Xauthority", "cookie");
  const std::string pkexec = tmp.Path().string() + "/pkexec\n";
  const std::string cookie = "XAUTHORITY=" + home.string() + "/.Xauthority\n";
  // Without a display or with an empty one, no env is put in front. With ":7" env carries DISPLAY
  // and XAUTHORITY, or the home's .Xauthority when XAUTHORITY is unset; with XAUTHORITY empty and
  // no cookie file under HOME only DISPLAY goes. A program path with "=" gets no env, which would
  // read it as an assignment.
  struct Case {
    const char* display;  // nullptr: unset
    const char* xauthority;
    const char* home;  // "*": the home with its cookie file
    std::string program;
    std::string expected;  // after pkexec's own path
  } cases[] = {
      {nullptr, nullptr, "*", "/opt/pack install", "/opt/pack install\n"},
      {"", "/x/a b", "*", "/opt/pack install", "/opt/pack install\n"},
      {":7", "/x/a b", "*", "/opt/pack install",
       "/usr/bin/env\nDISPLAY=:7\nXAUTHORITY=/x/a b\n/opt/pack install\n"},
      {":7", nullptr, "*", "/opt/pack install", "/usr/bin/env\nDISPLAY=:7\n" + cookie + "/opt/pack install\n"},
      {":7", "", "/nonexistent", "/opt/pack install", "/usr/bin/env\nDISPLAY=:7\n/opt/pack install\n"},
      {":7", "/x/a", "*", "/opt/a=b/packinstall", "/opt/a=b/packinstall\n"},
  };
  setenv("PATH", tmp.Path().c_str(), 1);
  for (const Case& c : cases) {
    if (c.display)
      setenv("DISPLAY", c.display, 1);
    else
      unsetenv("DISPLAY");
    if (c.xauthority)
      setenv("XAUTHORITY", c.xauthority, 1);
    else
      unsetenv("XAUTHORITY");
    setenv("HOME", std::string(c.home) == "*" ? home.c_str() : c.home, 1);
    // Quotes, a semicolon and "$x" in the folder must arrive unchanged as one argument, which a
    // shell would not allow.
    TElevatedRun run = PkexecLauncher(c.program, "/opt/a \"b\"; $x/");
    EXPECT_TRUE(run.started);
    EXPECT_EQ(run.exitCode, 126);
    EXPECT_EQ(run.message, "Error executing command as another user: Not authorized\n");
    EXPECT_EQ(ReadText(args), pkexec + c.expected + "/opt/a \"b\"; $x/\n")
        << (c.display ? c.display : "no display") << " " << c.program;
  }
  setenv("PATH", (tmp.Path() / "none").c_str(), 1);
  // With no pkexec on the search path nothing is started.
  EXPECT_FALSE(PkexecLauncher("/opt/packinstall", "/opt/").started);
  restore("PATH", oldPath);
  restore("DISPLAY", oldDisplay);
  restore("XAUTHORITY", oldCookie);
  restore("HOME", oldHome);
}

TEST(OpenWithDesktop, HandsTheLinkToXdgOpenWhole) {
  App();
  TTempFolder tmp;
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  fs::path args = tmp.Path() / "args";
  // The fake writes to a ".new" file and renames it, so the polling below never reads a
  // half-written record.
  WriteText(tmp.Path() / "xdg-open", "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"$a\"; done > '" +
                                         args.string() + ".new' && /bin/mv '" + args.string() + ".new' '" +
                                         args.string() + "'\n");
  fs::permissions(tmp.Path() / "xdg-open", fs::perms(0755));
  setenv("PATH", tmp.Path().c_str(), 1);
  OpenWithDesktop("mailto:a b;c@x.org");
  setenv("PATH", oldPath.c_str(), 1);
  // The test polls for the record instead of reading it right after the call.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(args); }));
  // The blank and semicolon stay inside one argument: the link reaches xdg-open whole.
  EXPECT_EQ(ReadText(args), tmp.Path().string() + "/xdg-open\nmailto:a b;c@x.org\n");
}

}  // namespace
