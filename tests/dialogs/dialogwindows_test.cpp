// The dialog windows, driven in-process on the offscreen platform: every way
// out of every dialogue, the layout rules, the timers, the caller's window,
// the notices.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include <unistd.h>

#include "common/dialogs/windows/dialogwindows.h"
#include "common/dialogs/windows/qtdialogs.h"

namespace {

namespace fs = std::filesystem;

// Builds one QApplication on the first call and returns that same object on every later call. argc
// and argv are static because QApplication keeps referring to them for its whole lifetime. The
// object is allocated once and never deleted, so it outlives every test.
QApplication& App() {
  static int argc = 1;
  static char name[] = "dialogs_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Checks the top-level widgets in order and returns the first one that has this object name and is
// visible. A hidden window with the name counts as absent, so a dialogue that has ended is not
// found again.
QWidget* Shown(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
  return nullptr;
}

// Runs `act` on the shown window named `name` from inside the dialogue's own
// loop. A window that never shows, or is still there fifteen seconds after
// `act`, fails the test (and is closed), so no fault ends in a hang.
void WhenShown(const char* name, std::function<void(QWidget*)> act, int delayMs = 0) {
  // The timer's lambda copies share one state through the shared_ptr. ticks counts 10 ms polls and
  // goes back to zero when act runs, so each limit counts from its own start.
  struct TState {
    int ticks = 0;
    bool acted = false;
    QPointer<QWidget> target;  // the window `act` ran on, while it lasts
  };
  // The poll is parented to the application so it survives the dialogue's nested loop. Every way
  // of ending calls deleteLater on it. At a 10 ms interval, 500 ticks give the window about five
  // seconds to appear.
  auto* poll = new QTimer(qApp);
  poll->setInterval(10);
  auto state = std::make_shared<TState>();
  // The timer itself is the context object, so the connection ends with it. The lambda captures
  // poll, state, name and act by value.
  QObject::connect(poll, &QTimer::timeout, poll, [=] {
    ++state->ticks;
    if (!state->acted) {
      if (QWidget* w = Shown(name)) {
        state->acted = true;
        state->target = w;
        // Resetting ticks makes the left-open limit count from the moment act ran, not from the
        // moment the poll started.
        state->ticks = 0;
        // `act` may wait in a loop of its own: no tick may start it twice.
        poll->stop();
        act(w);
        // The poll restarts only after act returns. It then watches until the target is hidden or
        // destroyed.
        poll->start();
      } else if (state->ticks > 500) {
        ADD_FAILURE() << name << " never showed";
        poll->deleteLater();
      }
      return;
    }
    // The QPointer turns null if the window is destroyed. Either that or the window being hidden
    // ends the watch without a failure.
    if (!state->target || !state->target->isVisible()) {
      poll->deleteLater();
    } else if (state->ticks > 1500) {
      ADD_FAILURE() << name << " was left open";
      // Only a QDialog can be ended with done(0). Any other widget left open just records the
      // failure.
      if (auto* d = qobject_cast<QDialog*>(state->target.data())) d->done(0);
      poll->deleteLater();
    }
  });
  // delayMs holds off the first poll. MessageBoxTimers passes 300, so the box must stay open at
  // least 300 ms before it is clicked. The single shot uses poll as its context, so it is dropped
  // if the poll is already gone.
  QTimer::singleShot(delayMs, poll, [poll] { poll->start(); });
}

// Every dialogue in these tests is run with this unit, and the pixel geometries expected below are
// the ones for a 7 by 13 unit.
constexpr TLayoutUnit k7x13{7, 13};

// dynamic_cast gives null if the shown window is not a T, and callers use the result without
// checking it.
template <class T>
T* Part(QWidget* w) {
  return dynamic_cast<T*>(w);
}

class DialogWindows : public ::testing::Test {
 protected:
  // Creates the application before any test of this suite runs, and before any FilePickers test,
  // since FilePickers derives from this suite.
  static void SetUpTestSuite() { App(); }
};

// ---- input box ---------------------------------------------------------------------

TEST_F(DialogWindows, InputBoxAnswers) {
  // Each case gives a trace label, the default text the box opens with, what is done to the open
  // box, and the string RunInputBox must return.
  struct TCase {
    const char* how;
    QString defaultText;
    std::function<void(TInputBox*)> act;
    QString answer;
  };
  // 1100 characters is past the 1023-character cap that the "capped" case expects.
  const QString longText(1100, QLatin1Char('a'));
  // The four-byte UTF-8 character becomes two UTF-16 units at indexes 1022 and 1023, so a plain
  // 1023-unit cut would split it. The case expects the whole pair dropped, leaving the 1022 'b's.
  const QString pairAtCut = QString(1022, QLatin1Char('b')) + QString::fromUtf8("\xF0\x9F\x98\x80") + "c";
  // Esc, Cancel and the window's close all return the default and drop the typed text. Only OK and
  // Enter return what is in the edit, even when it is empty.
  const TCase cases[] = {
      {"typed, OK", "abc", [](TInputBox* d) { QTest::keyClicks(d->edit, "xyz"); d->ok->click(); }, "xyz"},
      {"typed, Enter", "abc", [](TInputBox* d) { QTest::keyClicks(d->edit, "hello"); QTest::keyClick(d->edit, Qt::Key_Return); }, "hello"},
      {"typed, Esc", "abc", [](TInputBox* d) { QTest::keyClicks(d->edit, "zz"); QTest::keyClick(d->edit, Qt::Key_Escape); }, "abc"},
      {"typed, Cancel", "abc", [](TInputBox* d) { QTest::keyClicks(d->edit, "zz"); d->cancel->click(); }, "abc"},
      {"typed, closed", "abc", [](TInputBox* d) { QTest::keyClicks(d->edit, "zz"); d->close(); }, "abc"},
      {"cleared, OK", "abc", [](TInputBox* d) { d->edit->clear(); d->ok->click(); }, ""},
      {"accents kept", QString::fromUtf8("Grüße, Zoë"), [](TInputBox* d) { d->ok->click(); }, QString::fromUtf8("Grüße, Zoë")},
      {"capped", longText, [](TInputBox* d) { d->ok->click(); }, longText.left(1023)},
      {"pair not split", pairAtCut, [](TInputBox* d) { d->ok->click(); }, pairAtCut.left(1022)},
  };
  // WhenShown is armed before the blocking Run call, because RunInputBox does not return until the
  // box ends. The poll acts on the box from inside that call's loop.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.how);
    // The case's function is copied into the closure, so the timer holds its own copy for as long
    // as it lives.
    auto act = c.act;
    WhenShown(kInputBoxName, [act](QWidget* w) {
      auto* d = Part<TInputBox>(w);
      // The default is selected and the keys go to the edit: typing replaces it.
      EXPECT_EQ(d->edit->selectedText(), d->edit->text());
      EXPECT_EQ(d->focusWidget(), d->edit);
      act(d);
    });
    EXPECT_EQ(RunInputBox("T", "P", c.defaultText, k7x13), c.answer);
  }
}

TEST_F(DialogWindows, InputBoxLayout) {
  WhenShown(kInputBoxName, [](QWidget* w) {
    auto* d = Part<TInputBox>(w);
    // Fixed size, button and label places for the 7 by 13 unit with a one-line prompt.
    EXPECT_EQ(d->size(), QSize(350, 130));
    EXPECT_EQ(d->windowTitle(), "Caption");
    EXPECT_EQ(d->ok->geometry(), QRect(105, 60, 60, 20));
    EXPECT_EQ(d->cancel->geometry(), QRect(175, 60, 60, 20));
    EXPECT_EQ(d->ok->text(), "OK");
    EXPECT_EQ(d->cancel->text(), "Cancel");
    EXPECT_EQ(d->prompt->geometry(), QRect(14, 13, 300, 20));
    EXPECT_EQ(d->prompt->text(), "Prompt");
    EXPECT_EQ(d->edit->geometry(), QRect(14, 30, 315, 20));
    // The box is expected at a fixed screen point.
    EXPECT_EQ(d->pos(), QPoint(200, 300));
    d->ok->click();
  });
  RunInputBox("Caption", "Prompt", "x", k7x13);
}

// The mark-up's question has two lines, and a long line wraps: the prompt
// gets the room its lines need, and the edit and the buttons stay below it.
TEST_F(DialogWindows, InputBoxShowsTheWholePrompt) {
  // The prompts cover an explicit two-line prompt, one line long enough to wrap at 300 pixels, and
  // three explicit lines.
  const QString prompts[] = {
      "? Mark-up \"TYPE\" not specified\nEnter actual parameter",
      "A prompt far longer than the three hundred pixels of its place, so that it has to wrap",
      "one\ntwo\nthree",
  };
  for (const QString& text : prompts) {
    SCOPED_TRACE(text.toStdString());
    WhenShown(kInputBoxName, [text](QWidget* w) {
      auto* d = Part<TInputBox>(w);
      const QRect label = d->prompt->geometry();
      EXPECT_EQ(label.topLeft(), QPoint(14, 13));
      EXPECT_EQ(label.width(), 300);
      EXPECT_TRUE(d->prompt->wordWrap());
      // Measures the text with the same 300-pixel width and word wrap as the label. The 1000-pixel
      // height only makes sure the measure is not clipped.
      const QRect needed = d->prompt->fontMetrics().boundingRect(QRect(0, 0, 300, 1000),
                                                                  Qt::AlignLeft | Qt::TextWordWrap, text);
      EXPECT_GE(label.height(), needed.height());
      // Each of these prompts takes at least two lines, so the label must be at least two font
      // lines high.
      EXPECT_GE(label.height(), 2 * d->prompt->fontMetrics().height());
      EXPECT_GE(d->edit->y(), label.y() + label.height());
      // Below the edit the distances are those of a one-line prompt.
      EXPECT_EQ(d->ok->y() - d->edit->y(), 60 - 30);
      // The gap from the OK row to the bottom stays 70, as in the 350 by 130 one-line box.
      EXPECT_EQ(d->height() - d->ok->y(), 130 - 60);
      d->ok->click();
    });
    RunInputBox("Mark-up parameter", text, "x", k7x13);
  }
}

TEST_F(DialogWindows, LayoutUnitFallsBackOnAnEmptyMeasure) {
  // Whatever the font measures on this platform, both parts of the unit must come out above zero.
  const TLayoutUnit u = LayoutUnitOf(DialogFont());
  EXPECT_GT(u.cx, 0);
  EXPECT_GT(u.cy, 0);
}

// ---- memo ----------------------------------------------------------------------------

TEST_F(DialogWindows, MemoAnswers) {
  // The answer is the edit's text after the memo ends, or the case's expected result.
  struct TCase {
    const char* how;
    QString text;
    std::function<void(TMemoDialog*)> act;
    QString answer;
  };
  // On OK every CR, LF or CR LF becomes CR LF. Cancel gives an empty string. Closing the window
  // returns the opening text as it was, without its breaks converted and without what was typed.
  // Esc is ignored. The answer is capped at 1023 characters.
  const TCase cases[] = {
      {"lines joined by CR LF", "a\nb\rc\r\nd", [](TMemoDialog* d) { d->ok->click(); }, "a\r\nb\r\nc\r\nd"},
      {"typed lines", "", [](TMemoDialog* d) { QTest::keyClicks(d->edit, "x"); QTest::keyClick(d->edit, Qt::Key_Return); QTest::keyClicks(d->edit, "y"); d->ok->click(); }, "x\r\ny"},
      {"Cancel gives nothing", "keep", [](TMemoDialog* d) { d->cancel->click(); }, ""},
      {"closed gives the text", "a\nb", [](TMemoDialog* d) { QTest::keyClicks(d->edit, "zz"); d->close(); }, "a\nb"},
      {"Esc does nothing", "t", [](TMemoDialog* d) { QTest::keyClick(d, Qt::Key_Escape); EXPECT_TRUE(d->isVisible()); d->ok->click(); }, "t"},
      {"capped", QString(1100, 'm'), [](TMemoDialog* d) { d->ok->click(); }, QString(1023, 'm')},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.how);
    auto act = c.act;
    // The memo cases share no opening checks, so the case's function runs directly on the cast
    // window.
    WhenShown(kMemoName, [act](QWidget* w) { act(Part<TMemoDialog>(w)); });
    EXPECT_EQ(RunMemoDialog("T", "P", c.text, k7x13), c.answer);
  }
}

// Buttons 150 and 75 from the right and 50 from the bottom, the content at
// (15, 40), at the first size and after every resize.
void ExpectSizableLayout(TSizableDialog* d, QWidget* content) {
  // The dialogue's starting size, one larger and one smaller. At 640 by 480, Cancel must be at
  // (490, 430) and OK at (565, 430).
  for (const QSize size : {QSize(350, 390), QSize(640, 480), QSize(300, 200)}) {
    d->resize(size);
    // Lets the resize events run, so the children are placed before their positions are read.
    QApplication::processEvents();
    const int w = d->width(), h = d->height();
    EXPECT_EQ(d->cancel->pos(), QPoint(w - 150, h - 50)) << w << "x" << h;
    EXPECT_EQ(d->ok->pos(), QPoint(w - 75, h - 50));
    EXPECT_EQ(d->ok->size(), QSize(60, 20));
    EXPECT_EQ(content->pos(), QPoint(15, 40));
    // The content's size is taken from the frame geometry, not the client size: frame width minus
    // 40 by frame height minus 150.
    EXPECT_EQ(content->size(), QSize(d->frameGeometry().width() - 40, d->frameGeometry().height() - 150));
  }
}

TEST_F(DialogWindows, MemoLayout) {
  WhenShown(kMemoName, [](QWidget* w) {
    auto* d = Part<TMemoDialog>(w);
    EXPECT_EQ(d->size(), QSize(350, 390));
    // The ampersand marks a keyboard mnemonic in Qt, unlike the input box's plain "OK".
    EXPECT_EQ(d->ok->text(), "&OK");
    EXPECT_EQ(d->focusWidget(), d->edit);
    EXPECT_EQ(d->prompt->geometry(), QRect(14, 13, 900, 13));
    ExpectSizableLayout(d, d->edit);
    d->ok->click();
  });
  RunMemoDialog("T", "P", "x", k7x13);
}

// ---- chooser ----------------------------------------------------------------------------

TEST_F(DialogWindows, ChooserAnswers) {
  // The answer is the picked row's index, or -1 when nothing is taken.
  struct TCase {
    const char* how;
    std::function<void(TChooserDialog*)> act;
    int answer;
  };
  // Closing the window with a row picked returns that row, while Cancel always gives -1. Clicking
  // the disabled OK leaves the dialogue open.
  const TCase cases[] = {
      {"picked, OK", [](TChooserDialog* d) { d->list->setCurrentRow(1); EXPECT_TRUE(d->ok->isEnabled()); d->ok->click(); }, 1},
      {"picked, Cancel", [](TChooserDialog* d) { d->list->setCurrentRow(2); d->cancel->click(); }, -1},
      {"picked, closed", [](TChooserDialog* d) { d->list->setCurrentRow(0); d->list->setCurrentRow(2); d->close(); }, 2},
      {"closed unpicked", [](TChooserDialog* d) { d->close(); }, -1},
      {"OK disabled", [](TChooserDialog* d) { d->ok->click(); EXPECT_TRUE(d->isVisible()); d->cancel->click(); }, -1},
      // The first entry has the cursor, unselected: Down selects the next.
      {"by keys", [](TChooserDialog* d) { QTest::keyClick(d->list, Qt::Key_Down); EXPECT_TRUE(d->ok->isEnabled()); d->ok->click(); }, 1},
      {"by keys, back up", [](TChooserDialog* d) { QTest::keyClick(d->list, Qt::Key_Down); QTest::keyClick(d->list, Qt::Key_Up); d->ok->click(); }, 0},
      {"Esc does nothing", [](TChooserDialog* d) { QTest::keyClick(d, Qt::Key_Escape); EXPECT_TRUE(d->isVisible()); d->close(); }, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.how);
    auto act = c.act;
    WhenShown(kChooserName, [act](QWidget* w) {
      auto* d = Part<TChooserDialog>(w);
      // In every case nothing is selected when the chooser opens, so OK starts disabled and the
      // list has the focus.
      EXPECT_FALSE(d->ok->isEnabled());
      EXPECT_EQ(d->focusWidget(), d->list);
      act(d);
    });
    // The entries "a\nb\nc" give rows 0 to 2.
    EXPECT_EQ(RunChooserDialog("T", "P", "a\nb\nc", k7x13), c.answer);
  }
}

TEST_F(DialogWindows, ChooserEntriesAndLayout) {
  // CR LF, CR and LF each split entries. A trailing break adds an empty last entry, and empty text
  // still gives one empty entry.
  const std::pair<QString, QStringList> cases[] = {
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\n", {"a", ""}},
      {"", {""}},
      {"\n\nz", {"", "", "z"}},
  };
  for (const auto& [items, entries] : cases) {
    // entries is captured by reference. The lambda runs inside RunChooserDialog, while the loop's
    // binding still exists.
    WhenShown(kChooserName, [&entries](QWidget* w) {
      auto* d = Part<TChooserDialog>(w);
      QStringList shown;
      for (int i = 0; i < d->list->count(); ++i) shown << d->list->item(i)->text();
      EXPECT_EQ(shown, entries);
      EXPECT_EQ(d->prompt->geometry(), QRect(14, 13, 900, 26));
      ExpectSizableLayout(d, d->list);
      d->cancel->click();
    });
    RunChooserDialog("T", "P", items, k7x13);
  }
}

// ---- message boxes -----------------------------------------------------------------

QAbstractButton* BoxButton(QWidget* w, QMessageBox::StandardButton which) {
  // Treats the window as a QMessageBox. button() gives null if the box lacks that standard button,
  // which YesNoAnswers checks.
  return static_cast<QMessageBox*>(w)->button(which);
}

TEST_F(DialogWindows, MessageBoxTimers) {
  // A time-out ends the box by itself.
  QElapsedTimer t;
  t.start();
  // A 100 ms time-out with nobody acting: the call must take at least 100 ms and well under four
  // seconds.
  RunTimedMessage("text", "caption", 100);
  EXPECT_GE(t.elapsed(), 100);
  EXPECT_LT(t.elapsed(), 4000);
  // 0 waits for the user.
  WhenShown(kMessageName, [](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), "caption");
    EXPECT_EQ(static_cast<QMessageBox*>(w)->text(), "text");
    EXPECT_EQ(static_cast<QMessageBox*>(w)->icon(), QMessageBox::Information);
    BoxButton(w, QMessageBox::Ok)->click();
  }, 300);
  t.restart();
  RunTimedMessage("text", "caption", 0);
  EXPECT_GE(t.elapsed(), 300);
  // Closed by its window button.
  WhenShown(kMessageName, [](QWidget* w) { w->close(); });
  RunTimedMessage("text", "caption", 0);
}

TEST_F(DialogWindows, YesNoAnswers) {
  struct TCase {
    const char* how;
    int timeout;
    bool defaultAnswer;
    std::function<void(QWidget*)> act;
    bool answer;
  };
  // Does nothing to the box, so only the time-out can end it.
  const auto none = [](QWidget*) {};
  // A time-out returns the default answer. A click before the time-out wins over the default, and
  // a time-out of 0 waits for a button.
  const TCase cases[] = {
      {"Yes", 0, false, [](QWidget* w) { BoxButton(w, QMessageBox::Yes)->click(); }, true},
      {"No", 0, true, [](QWidget* w) { BoxButton(w, QMessageBox::No)->click(); }, false},
      {"timed out, default false", 100, false, none, false},
      {"timed out, default true", 100, true, none, true},
      {"answered before the time-out", 3000, true, [](QWidget* w) { BoxButton(w, QMessageBox::No)->click(); }, false},
      {"neither close nor Esc ends it", 0, false,
       [](QWidget* w) {
         // Tries both close and Esc: the box must stay visible, and only the Yes click ends it.
         w->close();
         QTest::keyClick(w, Qt::Key_Escape);
         EXPECT_TRUE(w->isVisible());
         BoxButton(w, QMessageBox::Yes)->click();
       },
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.how);
    auto act = c.act;
    WhenShown(kMessageName, [act](QWidget* w) {
      // Every case first checks that the box offers both Yes and No.
      EXPECT_NE(BoxButton(w, QMessageBox::Yes), nullptr);
      EXPECT_NE(BoxButton(w, QMessageBox::No), nullptr);
      act(w);
    });
    EXPECT_EQ(RunTimedYesNo("caption", "Go on?", c.timeout, c.defaultAnswer), c.answer);
  }
}

// ---- file pickers -------------------------------------------------------------------

class FilePickers : public DialogWindows {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in the writable buffer with a unique name and creates that
    // folder.
    std::string pattern = (fs::temp_directory_path() / "qv3pick-XXXXXX").string();
    folder_ = QString::fromStdString(mkdtemp(pattern.data()));
    // The fixture leaves a folder with top.txt and sub/file.txt. TearDown removes the whole tree
    // after each test.
    fs::create_directory(folder_.toStdString() + "/sub");
    std::ofstream(folder_.toStdString() + "/sub/file.txt") << "x";
    std::ofstream(folder_.toStdString() + "/top.txt") << "x";
  }
  void TearDown() override { fs::remove_all(folder_.toStdString()); }
  QString folder_;
};

QPushButton* PickerOk(QWidget* w) {
  // Reaches the Open button through the child object names of Qt's widget-based QFileDialog.
  return w->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
}

// Names `path` in the picker as a user types it into the name box, and lets
// the picker's own updates run.
void Select(QWidget* w, const QString& path) {
  auto* d = static_cast<QFileDialog*>(w);
  // A failed ASSERT here returns from Select only, not from the test.
  auto* name = d->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText(path);
  // Polls up to three seconds until the first selected file is path. On a time-out, the message
  // shows what was selected instead.
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->selectedFiles().value(0) == path; }, 3000))
      << path.toStdString() << " selected " << d->selectedFiles().join(",").toStdString();
  // A further 50 ms lets the picker update its Open button after the selection.
  QTest::qWait(50);
}

TEST_F(FilePickers, OkOnlyForAFile) {
  // The lambda captures its own copy of the folder path.
  const QString folder = folder_;
  WhenShown(kFilePickerName, [folder](QWidget* w) {
    auto* d = static_cast<QFileDialog*>(w);
    EXPECT_EQ(d->directory().absolutePath(), folder);
    QTest::qWait(50);
    // The Open button is disabled while nothing is named and while a folder is named. It is
    // enabled only for a file, and the window title follows the named file.
    EXPECT_FALSE(PickerOk(w)->isEnabled());
    EXPECT_EQ(w->windowTitle(), "Browse for file");
    Select(w, folder + "/sub");
    EXPECT_FALSE(PickerOk(w)->isEnabled());
    Select(w, folder + "/top.txt");
    EXPECT_TRUE(PickerOk(w)->isEnabled());
    EXPECT_EQ(w->windowTitle(), folder + "/top.txt");
    PickerOk(w)->click();
  });
  EXPECT_EQ(RunBrowseForFile("Pick a file", folder_), folder_ + "/top.txt");
}

TEST_F(FilePickers, AFolderOpensAndIsNeverTaken) {
  const QString folder = folder_;
  WhenShown(kFilePickerName, [folder](QWidget* w) {
    auto* d = static_cast<QFileDialog*>(w);
    // Accepting a folder opens it.
    Select(w, folder + "/sub");
    // Calls accept through the meta-object, as pressing Enter would. With a folder named, the
    // picker must stay open and move into that folder.
    QMetaObject::invokeMethod(d, "accept");
    QTest::qWait(50);
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(d->directory().absolutePath(), folder + "/sub");
    Select(w, folder + "/sub/file.txt");
    PickerOk(w)->click();
  });
  EXPECT_EQ(RunBrowseForFile("p", folder_), folder_ + "/sub/file.txt");
}

TEST_F(FilePickers, Cancelled) {
  WhenShown(kFilePickerName, [](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  EXPECT_EQ(RunBrowseForFile("p", folder_), "");
  // The root form starts at the path it is given and leaves it on Cancel.
  const QString folder = folder_;
  WhenShown(kFilePickerName, [folder](QWidget* w) {
    EXPECT_EQ(static_cast<QFileDialog*>(w)->directory().absolutePath(), folder + "/sub");
    static_cast<QDialog*>(w)->reject();
  });
  QString path = folder_ + "/sub";
  // The root form returns whether a file was taken and writes it into path. On Cancel it returns
  // false and leaves path unchanged, so the next call starts again in sub.
  EXPECT_FALSE(RunBrowseForFileRoot("p", "", path));
  EXPECT_EQ(path, folder_ + "/sub");
  WhenShown(kFilePickerName, [folder](QWidget* w) {
    Select(w, folder + "/sub/file.txt");
    PickerOk(w)->click();
  });
  EXPECT_TRUE(RunBrowseForFileRoot("p", "", path));
  EXPECT_EQ(path, folder_ + "/sub/file.txt");
}

// ---- the caller's window -----------------------------------------------------------------

TEST_F(DialogWindows, CallerDisabledWhileADialogueRuns) {
  // Each case runs one kind of dialogue and ends it a different way, including time-outs that need
  // no action.
  struct TCase {
    const char* how;
    const char* name;
    std::function<void()> run;
    std::function<void(QWidget*)> end;
  };
  const auto closeIt = [](QWidget* w) { w->close(); };
  const TCase cases[] = {
      {"input box, OK", kInputBoxName, [] { RunInputBox("T", "P", "d", k7x13); }, [](QWidget* w) { Part<TInputBox>(w)->ok->click(); }},
      {"input box, Esc", kInputBoxName, [] { RunInputBox("T", "P", "d", k7x13); }, [](QWidget* w) { QTest::keyClick(Part<TInputBox>(w)->edit, Qt::Key_Escape); }},
      {"input box, closed", kInputBoxName, [] { RunInputBox("T", "P", "d", k7x13); }, closeIt},
      {"memo, Cancel", kMemoName, [] { RunMemoDialog("T", "P", "d", k7x13); }, [](QWidget* w) { Part<TMemoDialog>(w)->cancel->click(); }},
      {"memo, closed", kMemoName, [] { RunMemoDialog("T", "P", "d", k7x13); }, closeIt},
      {"chooser, closed", kChooserName, [] { RunChooserDialog("T", "P", "a", k7x13); }, closeIt},
      {"message, OK", kMessageName, [] { RunTimedMessage("t", "c", 0); }, [](QWidget* w) { BoxButton(w, QMessageBox::Ok)->click(); }},
      {"message, timed out", kMessageName, [] { RunTimedMessage("t", "c", 200); }, [](QWidget*) {}},
      {"yes/no, timed out", kMessageName, [] { RunTimedYesNo("c", "t", 200, true); }, [](QWidget*) {}},
      {"file picker, cancelled", kFilePickerName, [] { RunBrowseForFile("p", ""); }, [](QWidget* w) { static_cast<QDialog*>(w)->reject(); }},
  };
  // A plain shown window made active before each run. It must be disabled while the dialogue is
  // shown and enabled again after.
  QWidget caller;
  caller.setWindowTitle("caller");
  caller.show();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.how);
    // Activation is set again each round, because the previous dialogue took it.
    QApplication::setActiveWindow(&caller);
    ASSERT_EQ(QApplication::activeWindow(), &caller);
    bool seen = false;
    auto end = c.end;
    QWidget* callerWindow = &caller;
    // seen is captured by reference. The lambda only runs inside c.run(), which blocks until the
    // dialogue ends.
    WhenShown(c.name, [&seen, end, callerWindow](QWidget* w) {
      seen = true;
      EXPECT_FALSE(callerWindow->isEnabled());
      end(w);
    });
    c.run();
    // seen proves the dialogue actually showed, even in the cases that end by time-out.
    EXPECT_TRUE(seen);
    EXPECT_TRUE(caller.isEnabled());
  }
  // A window its owner had disabled stays so.
  caller.setEnabled(false);
  QApplication::setActiveWindow(&caller);
  WhenShown(kInputBoxName, [](QWidget* w) { w->close(); });
  RunInputBox("T", "P", "d", k7x13);
  EXPECT_FALSE(caller.isEnabled());
}

// ---- notices ----------------------------------------------------------------------------

TEST_F(DialogWindows, BalloonReturnsAtOnceAndIsReused) {
  // The balloon is expected at the active window's frame corner plus (95, 21).
  QWidget anchor;
  anchor.setGeometry(400, 200, 300, 200);
  anchor.show();
  QApplication::setActiveWindow(&anchor);
  TNotices notices;
  QElapsedTimer t;
  t.start();
  // ShowBalloon must return without waiting. The whole test checks that it stays under two
  // seconds.
  notices.ShowBalloon("title", "first");
  QWidget* first = notices.current();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->pos(), anchor.frameGeometry().topLeft() + QPoint(95, 21));
  // The balloon's two labels hold the title and then the text.
  const QList<QLabel*> labels = first->findChildren<QLabel*>();
  ASSERT_EQ(labels.size(), 2);
  EXPECT_EQ(labels[0]->text(), "title");
  EXPECT_EQ(labels[1]->text(), "first");

  // After the anchor moves, a second balloon must reuse the same widget, replace both texts and
  // follow the anchor to its new place.
  anchor.move(100, 100);
  QApplication::processEvents();
  notices.ShowBalloon("title 2", "second");
  EXPECT_EQ(notices.current(), first);
  EXPECT_EQ(labels[0]->text(), "title 2");
  EXPECT_EQ(labels[1]->text(), "second");
  EXPECT_EQ(first->pos(), anchor.frameGeometry().topLeft() + QPoint(95, 21));
  EXPECT_LT(t.elapsed(), 2000);
  first->close();
}

TEST_F(DialogWindows, HelpPopup) {
  // The popup is expected at a fixed point in Arial 12 bold, with a 50-pixel margin.
  TNotices notices;
  notices.HelpPopup("Working...");
  auto* popup = qobject_cast<QLabel*>(notices.current());
  ASSERT_NE(popup, nullptr);
  EXPECT_TRUE(popup->isVisible());
  EXPECT_EQ(popup->text(), "Working...");
  EXPECT_EQ(popup->pos(), QPoint(300, 300));
  EXPECT_EQ(popup->font().family(), "Arial");
  EXPECT_EQ(popup->font().pointSize(), 12);
  EXPECT_TRUE(popup->font().bold());
  EXPECT_EQ(popup->margin(), 50);
  // What is drawn: blue text, the frame round the margins.
  const QImage drawn = popup->grab().toImage();
  int blue = 0;
  for (int y = 0; y < drawn.height(); ++y)
    for (int x = 0; x < drawn.width(); ++x)
      if (drawn.pixelColor(x, y) == QColor(0, 0, 255)) ++blue;
  EXPECT_GT(blue, 20);
  EXPECT_GT(popup->width(), 100);
  // The middle column from y 2 to 44 lies inside the 50-pixel top margin and must contain no blue.
  // Starting at 2 steps over the top edge rows.
  for (int y = 2; y < 45; ++y) EXPECT_NE(drawn.pixelColor(drawn.width() / 2, y), QColor(0, 0, 255)) << y;
  // The next notice takes its place.
  QPointer<QWidget> old = popup;
  notices.ShowBalloon("t", "b");
  QApplication::processEvents();
  EXPECT_TRUE(!old || !old->isVisible());
  notices.current()->close();
}

// ---- the service ---------------------------------------------------------------------

TEST_F(DialogWindows, ServiceNotAvailableOffscreenNorOffThread) {
  // The service must report itself unavailable from a thread other than the GUI thread as well.
  TQtDialogs service;
  EXPECT_FALSE(service.Available());  // the tests' platform draws offscreen
  bool fromThread = true;
  // The thread writes through a reference and is joined before the value is read.
  std::thread([&] { fromThread = service.Available(); }).join();
  EXPECT_FALSE(fromThread);
}

TEST_F(DialogWindows, ServiceCarriesTexts) {
  TQtDialogs service;
  // Gives the service the same unit the direct Run calls use, so the geometries stay the same.
  service.SetLayoutUnit(k7x13);
  WhenShown(kInputBoxName, [](QWidget* w) {
    auto* d = Part<TInputBox>(w);
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8("Tö"));
    EXPECT_EQ(d->edit->text(), QString::fromUtf8("dé"));
    d->ok->click();
  });
  // UTF-8 text must reach the title and the edit unchanged and come back as the answer.
  EXPECT_EQ(service.InputBoxW("Tö", "P", "dé"), "dé");
  WhenShown(kMemoName, [](QWidget* w) { w->close(); });
  // Closing the memo returns the text as given, with its LF not converted, as in MemoAnswers.
  EXPECT_EQ(service.MemoDialog("T", "P", "x\ny"), "x\ny");
  WhenShown(kMessageName, [](QWidget* w) {
    EXPECT_EQ(w->windowTitle(), "script");
    BoxButton(w, QMessageBox::No)->click();
  });
  // No must win even though the default answer is true.
  EXPECT_FALSE(service.TimedYesNo(u"script", u"q", 0, true));
}

// A stop signal's descriptor turning readable closes whichever dialogue is
// open (the input box and the yes/no box answer their defaults), and keeps
// the next one from opening at all.
TEST_F(DialogWindows, AStopClosesTheOpenDialogueAsCancelled) {
  // The read end goes to EndOnStop. Writing one byte to the write end is the stop.
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  TQtDialogs service;
  service.SetLayoutUnit(k7x13);
  service.EndOnStop(stop[0]);
  // Arms a poll that optionally changes the open dialogue first, then writes the stop byte. first
  // must be set before the write, so its change is the one discarded.
  const auto stopWhenShown = [&stop](const char* name, std::function<void(QWidget*)> first = {}) {
    WhenShown(name, [&stop, first](QWidget* w) {
      if (first) first(w);
      ASSERT_EQ(write(stop[1], "x", 1), 1);
    });
  };
  // Reads the byte back, so the descriptor is no longer readable; otherwise the next dialogue
  // would not open, as the final block shows.
  const auto drain = [&stop] {
    char byte;
    ASSERT_EQ(read(stop[0], &byte, 1), 1);
  };
  stopWhenShown(kInputBoxName, [](QWidget* w) { Part<TInputBox>(w)->edit->setText("typed"); });
  // The typed text is discarded, and the default comes back.
  EXPECT_EQ(service.InputBoxW("T", "P", "default"), "default");
  drain();
  stopWhenShown(kChooserName, [](QWidget* w) { Part<TChooserDialog>(w)->list->setCurrentRow(1); });
  // The chooser's answer is not checked. The test only checks that the chooser is gone after the
  // call.
  service.ChooserDialog("T", "P", "a\nb");
  EXPECT_EQ(Shown(kChooserName), nullptr);
  drain();
  stopWhenShown(kMessageName);
  // The yes/no box returns its default, false here.
  EXPECT_FALSE(service.TimedYesNo(u"T", u"q", 0, false));
  drain();
  stopWhenShown(kMessageName);
  service.TimedMessage(u"text", u"T", 0);
  EXPECT_EQ(Shown(kMessageName), nullptr);
  drain();
  stopWhenShown(kFilePickerName);
  // A stopped picker gives the empty answer, as Cancel does.
  EXPECT_EQ(service.BrowseForFile("P", ""), "");
  drain();
  // Already stopped: nothing opens, the answer is the cancelled one.
  ASSERT_EQ(write(stop[1], "x", 1), 1);
  // The byte stays unread from here on, so each call finds the stop already there.
  service.MemoDialog("T", "P", "text");
  EXPECT_EQ(Shown(kMemoName), nullptr);
  EXPECT_EQ(service.InputBoxW("T", "P", "default"), "default");
  // The service stops watching the descriptor before both ends of the pipe are closed.
  service.EndOnStop(-1);
  close(stop[0]);
  close(stop[1]);
}

}  // namespace
