/*
 * Two field-choosing dialogs share these list helpers: each fills a QListWidget from field entries
 * and keeps every field's state in its item's kItemFlagRole flags. A mouse click, or Space or
 * Enter on the current item, reaches the dialog's click handler by row through ConnectClicks.
 * TFChooser toggles kFieldLeading on each click, while Tmchooser shows a four-item menu whose
 * choice rewrites the flags as include as graphic, include as text or exclude. Both recount the
 * kFieldLeading rows after each change and read the chosen fields back from those flags in list
 * order.
 */
#include "scriptdesk/choosers.h"

#include <QAction>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidgetItem>
#include <QScreen>
#include <QVBoxLayout>
#include <initializer_list>
#include <utility>

#include "common/dialogs/dialogs.h"
#include "scriptdesk/fieldlist.h"
#include "scriptdesk/filetext.h"
#include "scriptdesk/configwindow.h"

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// Both windows open in the middle of the desktop, as the configuration window does.
void CentreOnDesktop(QWidget* window) {
  // primaryScreen gives null when no screen is known; the window then keeps its position.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // With an available area of 1920 x 1040 at the origin, center() is (959, 519), so a 612 x 656
    // window moves to (653, 191).
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
  }
}

// The field lists are drawn by flags with the configuration window's pictures.
void SetUpFieldList(QListWidget* list) {
  // The delegate is parented to the list and is deleted with it.
  list->setItemDelegate(new TFieldItemDelegate(list));
  list->setUniformItemSizes(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
}

void FillList(QListWidget* list, const std::vector<TFieldEntry>& fields) {
  // Refilling replaces the earlier items, so flags clicked on them are lost unless the entries
  // carry them again.
  list->clear();
  for (const TFieldEntry& field : fields) AddFieldItem(list, field.name, field.flags);
}

// The controls carry their names, so a window system session (or the
// wizard) can find them by name.
void NameControls(std::initializer_list<std::pair<QObject*, const char*>> controls) {
  for (const auto& [control, name] : controls) control->setObjectName(QLatin1String(name));
}

int ItemFlags(const QListWidget* list, int row) {
  const QListWidgetItem* item = list->item(row);
  // A row with no item, such as -1 or one past the end, reads as no flags, so callers may pass any
  // row.
  return item != nullptr ? item->data(kItemFlagRole).toInt() : 0;
}

// A menu caption shows "&" only when it is doubled; a single one would
// underline the next letter of the field's name instead.
QString MenuText(const std::string& text) {
  QString caption = ShownBytes(text);
  // For example, "A&B" becomes "A&&B", which the menu shows as "A&B".
  caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return caption;
}

// Space or Enter on the list's current item counts as a click on it, so the
// choosers can be used without a mouse; Enter must not reach the dialog,
// where it would press OK.
class TItemKeys : public QObject {
 public:
  // Parented to the list, the filter is deleted together with it.
  TItemKeys(QListWidget* list, std::function<void(int)> click)
      : QObject(list), list_(list), click_(std::move(click)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
        // currentRow is -1 when the list has no current item; the key then passes on unhandled.
        if (const int row = list_->currentRow(); row >= 0) {
          click_(row);
          // Consuming the event keeps Enter from reaching the dialog.
          return true;
        }
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QListWidget* list_;
  std::function<void(int)> click_;
};

void ConnectClicks(QListWidget* list, QObject* context, const std::function<void(int)>& click) {
  // The context object ends the connection when it is destroyed, and turning the item into its row
  // lets mouse and keyboard share one handler.
  QObject::connect(list, &QListWidget::itemClicked, context,
                   [list, click](QListWidgetItem* item) { click(list->row(item)); });
  list->installEventFilter(new TItemKeys(list, click));
}

}  // namespace

// 0 gives "No fields selected", 1 gives "1 Field selected" and 3 gives "3 fields selected";
// negative counts also take the last form.
std::string SelectedCountText(int count) {
  if (count == 0) return "No fields selected";
  if (count == 1) return "1 Field selected";
  return std::to_string(count) + " fields selected";
}

// ---------------------------------------------------------------------------
// TFChooser

TFChooser::TFChooser(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Select OCR Fields"));
  resize(612, 656);
  setFont(QFont(QStringLiteral("Segoe UI"), 10));

  // The list fills the dialog above the bottom panel; its stretch of 1 gives it all extra height.
  allFields = new QListWidget(this);
  allFields->setFrameShape(QFrame::NoFrame);
  SetUpFieldList(allFields);

  auto* panel = new QWidget(this);
  countLabel = new QLabel(Q(SelectedCountText(0)), panel);
  OK = new QPushButton(QStringLiteral("OK"), panel);
  Cancel = new QPushButton(QStringLiteral("Cancel"), panel);
  auto* bottom = new QHBoxLayout(panel);
  // The label's stretch pushes both buttons to the right edge.
  bottom->addWidget(countLabel, 1);
  bottom->addWidget(OK);
  bottom->addWidget(Cancel);

  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);
  top->addWidget(allFields, 1);
  top->addWidget(panel);

  connect(OK, &QPushButton::clicked, this, &QDialog::accept);
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
  ConnectClicks(allFields, this, [this](int row) { allFieldsClick(row); });
  NameControls({{this, "FChooser"},
                {allFields, "allFields"},
                {countLabel, "countLabel"},
                {OK, "OK"},
                {Cancel, "Cancel"}});
  // Centring comes after resize so that it uses the final window size.
  CentreOnDesktop(this);
}

void TFChooser::Fill(const std::vector<TFieldEntry>& fields) {
  FillList(allFields, fields);
  // Recounting after filling makes the label match the flags the incoming entries already carry.
  Recount();
}

void TFChooser::allFieldsClick(int row) {
  QListWidgetItem* item = allFields->item(row);
  if (item == nullptr) return;
  // XOR flips only kFieldLeading and keeps every other flag bit, so a second click restores the
  // item.
  item->setData(kItemFlagRole, item->data(kItemFlagRole).toInt() ^ kFieldLeading);
  // A selected item would not report a second click on it as a change.
  allFields->clearSelection();
  Recount();
}

// Names come in list order, one for each row with kFieldLeading set.
std::vector<std::string> TFChooser::SelectedNames() const {
  std::vector<std::string> names;
  for (int row = 0; row < allFields->count(); ++row) {
    if (ItemFlags(allFields, row) & kFieldLeading)
      names.push_back(FieldItemName(allFields->item(row)));
  }
  return names;
}

int TFChooser::FlagsAt(int row) const {
  return ItemFlags(allFields, row);
}

// selected_ is cached here for the label and is only up to date after a Fill or a click.
void TFChooser::Recount() {
  selected_ = 0;
  for (int row = 0; row < allFields->count(); ++row) {
    if (ItemFlags(allFields, row) & kFieldLeading) ++selected_;
  }
  countLabel->setText(Q(SelectedCountText(selected_)));
}

// ---------------------------------------------------------------------------
// Tmchooser

namespace {

// Shown in Label1 whenever no field is included.
constexpr const char* kLabel1Initial =
    "No fields selected - select items to include from the \"defined\" list ";

}  // namespace

Tmchooser::Tmchooser(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("SQL database creation tasks "));
  resize(701, 454);
  setFont(QFont(QStringLiteral("Segoe UI"), 10));

  // These groups get no parent until the splitter takes them, and addWidget reparents them.
  auto* left = new QWidget;
  auto* step1 = new QGroupBox(QStringLiteral("Step 1 - Choose database name"), left);
  dbname = new QLineEdit(QStringLiteral("TEST.SQLITE"), step1);
  (new QVBoxLayout(step1))->addWidget(dbname);

  auto* step2 = new QGroupBox(QStringLiteral("Step 2 - Choose table name"), left);
  tblname = new QLineEdit(QStringLiteral("Test"), step2);
  (new QVBoxLayout(step2))->addWidget(tblname);

  auto* step3 = new QGroupBox(QStringLiteral("Step 3 - select fields"), left);
  Label1 = new QLabel(Q(kLabel1Initial), step3);
  Label1->setWordWrap(true);
  OK = new QPushButton(QStringLiteral("OK"), step3);
  Cancel = new QPushButton(QStringLiteral("Cancel"), step3);
  auto* step3Layout = new QVBoxLayout(step3);
  step3Layout->addWidget(Label1);
  step3Layout->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OK);
  buttons->addWidget(Cancel);
  step3Layout->addLayout(buttons);

  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->addWidget(step1);
  leftLayout->addWidget(step2);
  leftLayout->addWidget(step3, 1);

  auto* fieldsGroup = new QGroupBox(QStringLiteral("Current defined fields"));
  allfields = new QListWidget(fieldsGroup);
  SetUpFieldList(allfields);
  (new QVBoxLayout(fieldsGroup))->addWidget(allfields);

  Splitter1 = new QSplitter(Qt::Horizontal, this);
  Splitter1->addWidget(left);
  Splitter1->addWidget(fieldsGroup);
  Splitter1->setStretchFactor(0, 0);
  Splitter1->setStretchFactor(1, 1);
  // 340 of the 701 pixels go to the steps and 361 to the field list; the stretch factors give any
  // extra width to the list.
  Splitter1->setSizes({340, 701 - 340});
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  top->addWidget(Splitter1);

  // One menu serves every click and is cleared before it is rebuilt.
  popup = new QMenu(this);

  connect(OK, &QPushButton::clicked, this, &QDialog::accept);
  connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Moving the splitter repaints the list's viewport, as a resize does.
  connect(Splitter1, &QSplitter::splitterMoved, this, [this](int, int) { Splitter1Moved(); });
  ConnectClicks(allfields, this, [this](int row) { allfieldsClick(row); });
  NameControls({{this, "mchooser"},
                {dbname, "dbname"},
                {tblname, "tblname"},
                {Label1, "Label1"},
                {OK, "OK"},
                {Cancel, "Cancel"},
                {Splitter1, "Splitter1"},
                {allfields, "allfields"},
                {popup, "popup"}});
  // exec blocks until an action is picked or the menu is dismissed; the result is the picked
  // action's position in the menu, or -1 on dismissal. Whatever replaces showPopup must answer the
  // same way.
  showPopup = [](QMenu& menu, const QPoint& where) {
    const QAction* chosen = menu.exec(where);
    return chosen != nullptr ? static_cast<int>(menu.actions().indexOf(chosen)) : -1;
  };
  CentreOnDesktop(this);
}

void Tmchooser::Fill(const std::vector<TFieldEntry>& fields) {
  // The names typed into dbname and tblname stay for the next task.
  FillList(allfields, fields);
  Recount();
  // The long prompt appears only when nothing is included; otherwise the count text is shown.
  Label1->setText(selected_ == 0 ? Q(kLabel1Initial) : Q(SelectedCountText(selected_)));
}

void Tmchooser::allfieldsClick(int row) {
  const QListWidgetItem* item = allfields->item(row);
  if (item == nullptr) return;
  const int flags = item->data(kItemFlagRole).toInt();
  // The field being configured cannot store itself.
  if (flags & kFieldCurrent) return;
  // Special fields get a message instead of the menu, and their flags stay as they are.
  if (flags & kFieldSpecial) {
    Dialogs().ShowBalloon(u"Field definitions",
                          u"TAG contains no data          \nSelect a FIELD or PLUGIN definition",
                          0);
    return;
  }

  const std::string name = FieldItemName(item);
  popup->clear();
  const std::string quoted = "\"" + name + "\"";
  const std::string captions[] = {"SQL:Include field " + quoted + " as graphic",
                                  "SQL:Include field " + quoted + " as text",
                                  "SQL:Exclude field " + quoted, "Cancel"};
  // The choice index is the action's position: 0 graphic, 1 text, 2 exclude and 3 Cancel, which
  // SqlChoiceClick ignores.
  for (int choice = 0; choice < 4; ++choice) {
    QAction* action = popup->addAction(MenuText(captions[choice]));
    // Each action captures its row and choice, so a trigger applies to the item that was clicked,
    // even after the list changes.
    connect(action, &QAction::triggered, this,
            [this, row, choice] { SqlChoiceClick(row, choice); });
  }

  // The menu opens 100 pixels right of and below the anchor's top-left corner, taken from the
  // configuration window, else the parent, else this dialog; a top-level anchor uses its frame
  // corner and a child widget is mapped to screen coordinates.
  QWidget* anchor = configurationWindow != nullptr ? configurationWindow
                    : parentWidget() != nullptr    ? parentWidget()
                                                   : this;
  const QPoint corner =
      anchor->isWindow() ? anchor->frameGeometry().topLeft() : anchor->mapToGlobal(QPoint(0, 0));
  // A triggered action sets choiceTaken_ through SqlChoiceClick, so the index returned afterwards
  // does not apply the same choice twice.
  choiceTaken_ = false;
  const int choice = showPopup ? showPopup(*popup, corner + QPoint(100, 100)) : -1;
  // A real menu has already answered through its action; a stand-in only
  // tells which item it picked.
  if (!choiceTaken_ && choice >= 0) SqlChoiceClick(row, choice);
}

void Tmchooser::SqlChoiceClick(int row, int choice) {
  // This flag is set before the checks, so a picked Cancel also stops the second call from the
  // returned index.
  choiceTaken_ = true;
  QListWidgetItem* item = allfields->item(row);
  if (item == nullptr || choice < 0 || choice > 2) return;
  const int flags = item->data(kItemFlagRole).toInt();
  int next = flags;
  switch (choice) {
    case 0:
      // Including replaces all flags; a field included as text and then as graphic loses
      // kFieldOther.
      next = kFieldLeading | kFieldMarked;
      break;
    case 1:
      next = kFieldLeading | kFieldOther;
      break;
    default:
      // Excluded, the field keeps its kind for the next time it is included.
      next = flags & (kFieldOther | kFieldMarked);
      break;
  }
  item->setData(kItemFlagRole, next);
  allfields->clearSelection();
  Recount();
  // Label1 always shows the count after a choice, including the 0 text, not the initial prompt.
  Label1->setText(Q(SelectedCountText(selected_)));
}

int Tmchooser::FlagsAt(int row) const {
  return ItemFlags(allfields, row);
}

// The flag in each choice is true for rows without kFieldOther, which is the graphic choice of the
// menu.
std::vector<Tmchooser::TChoice> Tmchooser::SelectedFields() const {
  std::vector<TChoice> chosen;
  for (int row = 0; row < allfields->count(); ++row) {
    const int flags = ItemFlags(allfields, row);
    if (flags & kFieldLeading)
      chosen.push_back({FieldItemName(allfields->item(row)), !(flags & kFieldOther)});
  }
  return chosen;
}

void Tmchooser::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  Splitter1Moved();
}

void Tmchooser::Splitter1Moved() {
  allfields->viewport()->update();
}

// Label1 is not updated here, so callers set its text after recounting; selectedText_ counts the
// fields included as text.
void Tmchooser::Recount() {
  selected_ = 0;
  selectedText_ = 0;
  for (int row = 0; row < allfields->count(); ++row) {
    const int flags = ItemFlags(allfields, row);
    if (!(flags & kFieldLeading)) continue;
    ++selected_;
    if (flags & kFieldOther) ++selectedText_;
  }
}
