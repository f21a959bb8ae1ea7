// The two field choosers driven in-process: click sequences and popup
// choices against the flags, counts and labels the wizard reads, the tag
// balloon, the popup's captions and place, refilling, and real mouse and
// key presses reaching the click rules.
#include "scriptdesk/choosers.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/dialogs/dialogs.h"
#include "scriptdesk/fieldlist.h"
#include "scriptdesk/configwindow.h"
#include "tests/scriptdesk/testsupport.h"

namespace {

// Replaces the dialog service for these tests. Each balloon is recorded instead of shown, so a
// test can check its title, text and icon; SetUp installs it with SetDialogService.
class TBalloonDialogs : public TQuietDialogs {
 public:
  struct TBalloon {
    std::u16string title, text;
    int32_t icon;
  };
  // Balloons in call order. gtest builds a new fixture for each test, so every test starts with
  // this list empty.
  std::vector<TBalloon> balloons;
  // The views are copied into owned strings because nothing shown here says they outlive the call.
  void ShowBalloon(std::u16string_view title, std::u16string_view text, int32_t icon) override {
    balloons.push_back({std::u16string(title), std::u16string(text), icon});
  }
};

// The configuration window's list as the wizard copies it: the configured
// field, plain fields and a tag without data.
const std::vector<TFieldEntry> kFields = {
    {"AMOUNT", 0x02}, {"INVOICE", 0x04}, {"CUSTOMER", 0x02}, {"HEADER", 0x20}, {"TOTAL", 0x02}};

// Reads FlagsAt for every row, so one comparison covers the whole list. For example, clicking row
// 0 of kFields gives {0x42, 0x04, 0x02, 0x20, 0x02}.
std::vector<int> AllFlags(const TFChooser& chooser) {
  std::vector<int> flags;
  for (int row = 0; row < chooser.allFields->count(); ++row) flags.push_back(chooser.FlagsAt(row));
  return flags;
}

// The same for the SQL chooser, whose list member is spelled allfields.
std::vector<int> AllFlags(const Tmchooser& chooser) {
  std::vector<int> flags;
  for (int row = 0; row < chooser.allfields->count(); ++row) flags.push_back(chooser.FlagsAt(row));
  return flags;
}

// Sends a left press and then a release at the centre of the row's rectangle. Both go through
// sendEvent, so they are handled before this returns and need no event loop. The row must exist,
// since its rectangle is looked up.
void Click(QListWidget* list, int row) {
  const QPoint at = list->visualItemRect(list->item(row)).center();
  // visualItemRect is in viewport coordinates, so the events go to the viewport and not to the
  // list itself.
  const QPoint global = list->viewport()->mapToGlobal(at);
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // The release carries no buttons, because none is held once it is let go.
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &press);
  QApplication::sendEvent(list->viewport(), &release);
}

// Sends only the key press, with no release, and handles it at once.
void Press(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

class ChoosersTest : public ::testing::Test {
 protected:
  // The application must exist before any widget is built. The recorder then takes the balloons
  // that the choosers raise.
  void SetUp() override {
    EnsureApp();
    SetDialogService(&dialogs_);
  }
  // Detaches the recorder so that nothing reaches it after the fixture that owns it is destroyed.
  void TearDown() override { SetDialogService(nullptr); }

  // The SQL chooser with its popup replaced: each show takes the next
  // answer and records the captions and the place it was shown at.
  void Answer(Tmchooser& chooser, std::deque<int> answers) {
    // The queue lives in the fixture because the lambda below captures only this and reads
    // answers_ at each show.
    answers_ = std::move(answers);
    // Returns the index of the picked caption. An empty queue returns -1, as a dismissed popup
    // would.
    chooser.showPopup = [this](QMenu& menu, const QPoint& where) {
      std::vector<std::string> captions;
      for (const QAction* action : menu.actions()) captions.push_back(action->text().toStdString());
      // Every show is recorded, even one with no answer left, so shown_.size() counts the popups
      // opened.
      shown_.push_back({captions, where});
      if (answers_.empty()) return -1;
      const int answer = answers_.front();
      answers_.pop_front();
      return answer;
    };
  }

  struct TShown {
    std::vector<std::string> captions;
    QPoint where;
  };
  TBalloonDialogs dialogs_;
  std::deque<int> answers_;
  // Never cleared by the fixture; tests that loop over cases clear it themselves.
  std::vector<TShown> shown_;
};

TEST_F(ChoosersTest, WindowsShowTheirCaptionsSizesAndFirstTexts) {
  TFChooser ocr;
  Tmchooser sql;
  EXPECT_EQ(ocr.windowTitle().toStdString(), "Select OCR Fields");
  EXPECT_EQ(ocr.size(), QSize(612, 656));
  EXPECT_EQ(sql.windowTitle().toStdString(), "SQL database creation tasks ");
  EXPECT_EQ(sql.size(), QSize(701, 454));
  EXPECT_EQ(sql.dbname->text().toStdString(), "TEST.SQLITE");
  EXPECT_EQ(sql.tblname->text().toStdString(), "Test");
  EXPECT_EQ(sql.Label1->text().toStdString(),
            "No fields selected - select items to include from the \"defined\" list ");
  std::vector<std::string> groups;
  for (const QGroupBox* group : sql.findChildren<QGroupBox*>())
    groups.push_back(group->title().toStdString());
  std::sort(groups.begin(), groups.end());
  EXPECT_EQ(groups,
            (std::vector<std::string>{"Current defined fields", "Step 1 - Choose database name",
                                      "Step 2 - Choose table name", "Step 3 - select fields"}));
  EXPECT_EQ(sql.Label1->parentWidget()->property("title").toString().toStdString(),
            "Step 3 - select fields");
  EXPECT_EQ(sql.OK->parentWidget(), sql.Label1->parentWidget());
  // The splitter holds two panes, and the pane with the defined-fields list is the second.
  EXPECT_EQ(sql.Splitter1->count(), 2);
  EXPECT_EQ(sql.Splitter1->indexOf(sql.allfields->parentWidget()), 1);
  // Each list gets one item only so that a row height can be measured; both lists must give 22.
  for (QListWidget* list : {ocr.allFields, sql.allfields}) {
    list->addItem(QStringLiteral("X"));
    EXPECT_EQ(list->visualItemRect(list->item(0)).height(), 22);
  }
}

// Only a count of exactly one uses the singular, capitalised "Field"; zero has a text of its own.
TEST(SelectedCountText, SaysNoneOneOrTheNumber) {
  EXPECT_EQ(SelectedCountText(0), "No fields selected");
  EXPECT_EQ(SelectedCountText(1), "1 Field selected");
  EXPECT_EQ(SelectedCountText(2), "2 fields selected");
  EXPECT_EQ(SelectedCountText(12), "12 fields selected");
}

// Each OCR click toggles 0x40 on the clicked row and leaves the kind bits alone. For example,
// clicks {0, 2, 4, 2} select rows 0 and 4, while row 2 goes on and off again: count 2.
TEST_F(ChoosersTest, OcrClicksToggleTheSelection) {
  struct TCase {
    std::vector<int> clicks;
    std::vector<int> flags;
    int count;
    std::string label;
  };
  const TCase cases[] = {
      {{}, {0x02, 0x04, 0x02, 0x20, 0x02}, 0, "No fields selected"},
      {{0}, {0x42, 0x04, 0x02, 0x20, 0x02}, 1, "1 Field selected"},
      {{0, 0}, {0x02, 0x04, 0x02, 0x20, 0x02}, 0, "No fields selected"},
      // The configured field can be picked like any other.
      {{1}, {0x02, 0x44, 0x02, 0x20, 0x02}, 1, "1 Field selected"},
      {{4, 1, 0}, {0x42, 0x44, 0x02, 0x20, 0x42}, 3, "3 fields selected"},
      {{0, 2, 4, 2}, {0x42, 0x04, 0x02, 0x20, 0x42}, 2, "2 fields selected"},
      // A row past the list changes nothing.
      {{7, -1}, {0x02, 0x04, 0x02, 0x20, 0x02}, 0, "No fields selected"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.clicks));
    TFChooser chooser;
    chooser.Fill(kFields);
    for (const int row : c.clicks) {
      // The current row is set only for rows that exist, yet allFieldsClick still gets 7 and -1,
      // which must change nothing.
      if (row >= 0 && row < chooser.allFields->count()) chooser.allFields->setCurrentRow(row);
      chooser.allFieldsClick(row);
      // No item stays selected after a click, so the choice lives only in the flags.
      EXPECT_TRUE(chooser.allFields->selectedItems().isEmpty());
    }
    EXPECT_EQ(AllFlags(chooser), c.flags);
    EXPECT_EQ(chooser.SelectedCount(), c.count);
    EXPECT_EQ(chooser.countLabel->text().toStdString(), c.label);
  }
}

// Names follow list order, not click order: clicks on rows 4, 2 and 0 give AMOUNT, CUSTOMER,
// TOTAL.
TEST_F(ChoosersTest, OcrSelectedNamesFollowTheListAndFillStartsAgain) {
  TFChooser chooser;
  chooser.Fill(kFields);
  for (const int row : {4, 2, 0}) chooser.allFieldsClick(row);
  EXPECT_EQ(chooser.SelectedNames(), (std::vector<std::string>{"AMOUNT", "CUSTOMER", "TOTAL"}));

  // Fill replaces the rows and resets both the count and the label.
  chooser.Fill({{"NAME", 0x02}, {"STREET", 0x04}});
  EXPECT_EQ(chooser.allFields->count(), 2);
  EXPECT_EQ(chooser.SelectedCount(), 0);
  EXPECT_TRUE(chooser.SelectedNames().empty());
  EXPECT_EQ(chooser.countLabel->text().toStdString(), "No fields selected");
}

TEST_F(ChoosersTest, SqlPopupChoicesSetTheFlagsAndBothCounts) {
  // Choices: 0 graphic, 1 text, 2 exclude, 3 Cancel, -1 dismissed.
  struct TCase {
    std::vector<std::pair<int, int>> steps;  // row, answer
    std::vector<int> flags;
    int count, textCount;
    std::string label;
  };
  const std::string initial =
      "No fields selected - select items to include from the \"defined\" list ";
  // Answer 0 turns 0x02 into 0x48 and answer 1 into 0x42. For example, {0,0},{2,1},{4,0} makes
  // rows 0 and 4 graphic and row 2 text: count 3, text count 1.
  const TCase cases[] = {
      {{{0, 0}}, {0x48, 0x04, 0x02, 0x20, 0x02}, 1, 0, "1 Field selected"},
      {{{0, 1}}, {0x42, 0x04, 0x02, 0x20, 0x02}, 1, 1, "1 Field selected"},
      // Graphic, then text: one field, counted once in both counts.
      {{{0, 0}, {0, 1}}, {0x42, 0x04, 0x02, 0x20, 0x02}, 1, 1, "1 Field selected"},
      {{{0, 1}, {0, 0}}, {0x48, 0x04, 0x02, 0x20, 0x02}, 1, 0, "1 Field selected"},
      // Excluding keeps the kind bit and leaves both counts.
      {{{0, 1}, {0, 2}}, {0x02, 0x04, 0x02, 0x20, 0x02}, 0, 0, "No fields selected"},
      {{{0, 0}, {0, 2}}, {0x08, 0x04, 0x02, 0x20, 0x02}, 0, 0, "No fields selected"},
      {{{0, 0}, {2, 1}, {0, 2}}, {0x08, 0x04, 0x42, 0x20, 0x02}, 1, 1, "1 Field selected"},
      {{{0, 0}, {2, 1}, {4, 0}}, {0x48, 0x04, 0x42, 0x20, 0x48}, 3, 1, "3 fields selected"},
      // Cancel and a dismissed popup change nothing.
      {{{0, 3}}, {0x02, 0x04, 0x02, 0x20, 0x02}, 0, 0, initial},
      {{{0, -1}}, {0x02, 0x04, 0x02, 0x20, 0x02}, 0, 0, initial},
      {{{0, 1}, {0, 3}, {0, -1}}, {0x42, 0x04, 0x02, 0x20, 0x02}, 1, 1, "1 Field selected"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.steps));
    Tmchooser chooser;
    chooser.Fill(kFields);
    std::deque<int> answers;
    // One answer is queued for each click, in step order.
    for (const auto& step : c.steps) answers.push_back(step.second);
    Answer(chooser, answers);
    for (const auto& step : c.steps) {
      chooser.allfields->setCurrentRow(step.first);
      chooser.allfieldsClick(step.first);
    }
    // Every click on a plain field opens exactly one popup, even when it is cancelled or
    // dismissed.
    EXPECT_EQ(shown_.size(), c.steps.size());
    // The fixture lives across all the cases, so the record is emptied for the next one.
    shown_.clear();
    EXPECT_EQ(AllFlags(chooser), c.flags);
    EXPECT_EQ(chooser.SelectedCount(), c.count);
    EXPECT_EQ(chooser.SelectedTextCount(), c.textCount);
    EXPECT_EQ(chooser.Label1->text().toStdString(), c.label);
  }
}

TEST_F(ChoosersTest, SqlConfiguredFieldAndTagOpenNoPopup) {
  Tmchooser chooser;
  chooser.Fill(kFields);
  // Answers are queued so that a popup opened by mistake would show up in the flags as well as in
  // shown_.
  Answer(chooser, {0, 0});
  chooser.allfieldsClick(1);
  EXPECT_TRUE(shown_.empty());
  EXPECT_TRUE(dialogs_.balloons.empty());

  // Row 3 is the tag 0x20: it raises a balloon with icon 0 instead of a popup.
  chooser.allfieldsClick(3);
  EXPECT_TRUE(shown_.empty());
  ASSERT_EQ(dialogs_.balloons.size(), 1u);
  EXPECT_EQ(dialogs_.balloons[0].title, u"Field definitions");
  EXPECT_EQ(dialogs_.balloons[0].text,
            u"TAG contains no data          \nSelect a FIELD or PLUGIN definition");
  EXPECT_EQ(dialogs_.balloons[0].icon, 0);

  EXPECT_EQ(AllFlags(chooser), (std::vector<int>{0x02, 0x04, 0x02, 0x20, 0x02}));
  EXPECT_EQ(chooser.SelectedCount(), 0);
}

TEST_F(ChoosersTest, SqlPopupCaptionsAndPlace) {
  QWidget configuration;
  configuration.move(200, 150);
  Tmchooser chooser;
  chooser.configurationWindow = &configuration;
  chooser.Fill({{"INV NO", 0x02}, {"P&L", 0x02}});
  Answer(chooser, {3, 3});
  chooser.allfieldsClick(0);
  chooser.allfieldsClick(1);
  ASSERT_EQ(shown_.size(), 2u);
  EXPECT_EQ(shown_[0].captions,
            (std::vector<std::string>{"SQL:Include field \"INV NO\" as graphic",
                                      "SQL:Include field \"INV NO\" as text",
                                      "SQL:Exclude field \"INV NO\"", "Cancel"}));
  // The popup sits 100 pixels right of and below the configuration window's frame corner.
  EXPECT_EQ(shown_[0].where, configuration.frameGeometry().topLeft() + QPoint(100, 100));
  // The menu shows an ampersand of a name only when it is doubled.
  EXPECT_EQ(shown_[1].captions[2], "SQL:Exclude field \"P&&L\"");
  // Four actions after two shows: the menu is rebuilt at each show, not added to.
  EXPECT_EQ(chooser.popup->actions().size(), 4);
}

TEST_F(ChoosersTest, SqlMenuActionsApplyTheirChoiceOnce) {
  Tmchooser chooser;
  chooser.Fill(kFields);
  std::vector<int> seen;
  // As a real menu does: the picked action fires, then the menu says which it was.
  chooser.showPopup = [&](QMenu& menu, const QPoint&) {
    menu.actions().at(1)->trigger();
    seen.push_back(chooser.FlagsAt(2));
    return 1;
  };
  chooser.allfieldsClick(2);
  EXPECT_EQ(seen, std::vector<int>{0x42});
  EXPECT_EQ(chooser.FlagsAt(2), 0x42);
  EXPECT_EQ(chooser.SelectedCount(), 1);
  EXPECT_EQ(chooser.SelectedTextCount(), 1);
}

// Fill clears every choice, but the typed database and table names stay.
TEST_F(ChoosersTest, SqlFillStartsAgainButKeepsTheTypedNames) {
  Tmchooser chooser;
  chooser.Fill(kFields);
  Answer(chooser, {0, 1});
  chooser.allfieldsClick(0);
  chooser.allfieldsClick(2);
  ASSERT_EQ(chooser.SelectedCount(), 2);
  chooser.dbname->setText(QStringLiteral("SALES.SQLITE"));
  chooser.tblname->setText(QStringLiteral("Orders"));

  chooser.Fill({{"NAME", 0x02}, {"CITY", 0x02}, {"ZIP", 0x04}});
  EXPECT_EQ(chooser.allfields->count(), 3);
  EXPECT_EQ(AllFlags(chooser), (std::vector<int>{0x02, 0x02, 0x04}));
  EXPECT_EQ(chooser.SelectedCount(), 0);
  EXPECT_EQ(chooser.SelectedTextCount(), 0);
  EXPECT_TRUE(chooser.SelectedFields().empty());
  EXPECT_EQ(chooser.Label1->text().toStdString(),
            "No fields selected - select items to include from the \"defined\" list ");
  EXPECT_EQ(chooser.dbname->text().toStdString(), "SALES.SQLITE");
  EXPECT_EQ(chooser.tblname->text().toStdString(), "Orders");
}

TEST_F(ChoosersTest, SqlSelectedFieldsInListOrderWithTheirKinds) {
  Tmchooser chooser;
  chooser.Fill(kFields);
  // Trace: row 4 graphic, row 2 text, row 0 text then graphic (0x48), row 4 excluded (0x08). That
  // leaves AMOUNT graphic and CUSTOMER text.
  Answer(chooser, {0, 1, 1, 0, 2});
  for (const int row : {4, 2, 0, 0, 4}) chooser.allfieldsClick(row);
  const std::vector<Tmchooser::TChoice> chosen = chooser.SelectedFields();
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[0].name, "AMOUNT");
  EXPECT_TRUE(chosen[0].graphic);
  EXPECT_EQ(chosen[1].name, "CUSTOMER");
  EXPECT_FALSE(chosen[1].graphic);
  EXPECT_EQ(chooser.SelectedCount(), 2);
  EXPECT_EQ(chooser.SelectedTextCount(), 1);
}

TEST_F(ChoosersTest, MouseAndKeysReachTheClickRules) {
  TFChooser ocr;
  ocr.Fill(kFields);
  // The list is shown and laid out first, so that item rectangles exist for the mouse clicks.
  ocr.show();
  QApplication::processEvents();
  Click(ocr.allFields, 2);
  EXPECT_EQ(ocr.FlagsAt(2), 0x42);
  // A second click on the same item counts again.
  Click(ocr.allFields, 2);
  EXPECT_EQ(ocr.FlagsAt(2), 0x02);

  ocr.allFields->setCurrentRow(4);
  // Space and Return both toggle the current row, like a click: 0x02 to 0x42 and back again.
  Press(ocr.allFields, Qt::Key_Space);
  EXPECT_EQ(ocr.FlagsAt(4), 0x42);
  Press(ocr.allFields, Qt::Key_Return);
  EXPECT_EQ(ocr.FlagsAt(4), 0x02);
  // Enter on the list belongs to the list, not to the OK button.
  EXPECT_TRUE(ocr.isVisible());
  // A result of 0 means the dialog was not accepted, so Return did not close it.
  EXPECT_EQ(ocr.result(), 0);
  ocr.hide();

  Tmchooser sql;
  sql.Fill(kFields);
  // The click on row 0 takes answer 1 (text, 0x42), and Enter on row 4 takes answer 0 (graphic,
  // 0x48).
  Answer(sql, {1, 0});
  sql.show();
  QApplication::processEvents();
  Click(sql.allfields, 0);
  EXPECT_EQ(sql.FlagsAt(0), 0x42);
  sql.allfields->setCurrentRow(4);
  Press(sql.allfields, Qt::Key_Enter);
  EXPECT_EQ(sql.FlagsAt(4), 0x48);
  EXPECT_EQ(shown_.size(), 2u);
  EXPECT_TRUE(sql.isVisible());
  sql.hide();
}

// Space and Enter act on the list's current item: while the list has the
// focus that item is framed, selected or not, and its name stays as it was.
TEST_F(ChoosersTest, FocusedCurrentItemIsFramed) {
  QListWidget list;
  auto* item = new QListWidgetItem(QStringLiteral("CUSTOMER"), &list);
  // The delegate reads the kind bits from this role; 0x02 is a plain field.
  item->setData(kItemFlagRole, 0x02);
  const QModelIndex index = list.model()->index(0, 0);
  TFieldItemDelegate delegate;
  const auto draw = [&](QStyle::State state) {
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 200, 22);
    option.palette = list.palette();
    option.font = list.font();
    option.state = QStyle::State_Enabled | state;
    QImage image(200, 22, QImage::Format_ARGB32);
    // Magenta marks any pixel the delegate leaves undrawn, so plain and focused images differ only
    // where their painting differs.
    image.fill(Qt::magenta);
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    painter.end();
    return image;
  };
  for (const QStyle::State selected : {QStyle::State(QStyle::State_None), QStyle::State(QStyle::State_Selected)}) {
    const QImage plain = draw(selected);
    const QImage focused = draw(selected | QStyle::State_HasFocus);
    int edge = 0;
    // Counts the top-row pixels that differ between plain and focused. More than 50 of 200 means a
    // frame runs along the edge.
    for (int x = 0; x < 200; ++x) edge += plain.pixel(x, 0) != focused.pixel(x, 0) ? 1 : 0;
    EXPECT_GT(edge, 50) << "selected " << (selected != QStyle::State_None);
    // The inside, away from the frame, must be identical: the focus does not change the name or
    // its background.
    EXPECT_EQ(plain.copy(2, 2, 150, 18), focused.copy(2, 2, 150, 18));
  }
}

// The chooser's own popup, picked from the keyboard: arrows and Enter.
TEST_F(ChoosersTest, SqlRealPopupTakesArrowsAndEnter) {
  QWidget configuration;
  configuration.move(120, 80);
  Tmchooser chooser;
  chooser.configurationWindow = &configuration;
  chooser.Fill(kFields);
  chooser.show();
  QApplication::processEvents();
  // allfieldsClick blocks while the popup is open. The zero timer runs from the event loop during
  // that time, moves down and confirms.
  const auto pick = [&](int downs) {
    QTimer::singleShot(0, [downs] {
      QWidget* menu = QApplication::activePopupWidget();
      ASSERT_NE(menu, nullptr);
      for (int i = 0; i < downs; ++i) Press(menu, Qt::Key_Down);
      Press(menu, Qt::Key_Return);
    });
  };
  // The results imply that no caption is highlighted when the popup opens. Two Downs reach "as
  // text" (0x42), one reaches "as graphic" (0x48), and four reach Cancel.
  pick(2);
  chooser.allfieldsClick(4);
  EXPECT_EQ(chooser.FlagsAt(4), 0x42);
  EXPECT_EQ(chooser.Label1->text().toStdString(), "1 Field selected");
  pick(1);
  chooser.allfieldsClick(4);
  EXPECT_EQ(chooser.FlagsAt(4), 0x48);
  EXPECT_EQ(chooser.SelectedTextCount(), 0);
  pick(4);
  chooser.allfieldsClick(4);
  EXPECT_EQ(chooser.FlagsAt(4), 0x48);
  // Escape dismisses the popup; the flags and the count stay as they were.
  QTimer::singleShot(0, [] {
    if (QWidget* menu = QApplication::activePopupWidget()) Press(menu, Qt::Key_Escape);
  });
  chooser.allfieldsClick(4);
  EXPECT_EQ(chooser.FlagsAt(4), 0x48);
  EXPECT_EQ(chooser.SelectedCount(), 1);
  chooser.hide();
}

}  // namespace
