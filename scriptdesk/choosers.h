// The two field choosers the script wizard shows: TFChooser picks the fields
// of the OCR tasks, Tmchooser picks the fields of the SQL task (each as text
// or as a graphic) and takes the database and table names. Both are filled
// with a copy of the configuration window's field list (names and item
// flags, see configwindow.h) before every show and keep their counts after
// every change.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>

#include <functional>
#include <string>
#include <vector>

// One item of the field list as the wizard copies it.
struct TFieldEntry {
  std::string name;
  int flags = 0;
};

// "No fields selected", "1 Field selected" or "<n> fields selected".
std::string SelectedCountText(int count);

class TFChooser : public QDialog {
 public:
  explicit TFChooser(QWidget* parent = nullptr);

  // Empties the list and fills it with the fields; counts start again.
  void Fill(const std::vector<TFieldEntry>& fields);
  // A click on item `row`: toggles its selection and recounts.
  void allFieldsClick(int row);

  int SelectedCount() const { return selected_; }
  // The names of the selected items, in list order.
  std::vector<std::string> SelectedNames() const;
  // The item's current flags (tests and the wizard read them).
  int FlagsAt(int row) const;

  QListWidget* allFields;
  QLabel* countLabel;
  QPushButton* OK;
  QPushButton* Cancel;

 private:
  void Recount();
  int selected_ = 0;
};

class Tmchooser : public QDialog {
 public:
  explicit Tmchooser(QWidget* parent = nullptr);

  void Fill(const std::vector<TFieldEntry>& fields);
  // A click on item `row`: nothing for the configured field, a balloon for a
  // tag without data, else the popup with the four choices.
  void allfieldsClick(int row);
  // The popup's choice for item `row`: 0 include as graphic, 1 include as
  // text, 2 exclude, 3 cancel.
  void SqlChoiceClick(int row, int choice);

  int SelectedCount() const { return selected_; }
  int SelectedTextCount() const { return selectedText_; }
  int FlagsAt(int row) const;
  // The selected fields in list order, each with its kind.
  struct TChoice {
    std::string name;
    bool graphic = false;
  };
  std::vector<TChoice> SelectedFields() const;

  // Where the popup and the balloon are shown: the configuration window.
  // Unset, the chooser's own parent (or the chooser) stands in.
  QWidget* configurationWindow = nullptr;
  // Shows the popup menu at a screen position and returns the chosen
  // action's index (0..3), -1 when it was dismissed. Tests replace it.
  std::function<int(QMenu& menu, const QPoint& where)> showPopup;

  QLineEdit* dbname;
  QLineEdit* tblname;
  QLabel* Label1;
  QPushButton* OK;
  QPushButton* Cancel;
  QSplitter* Splitter1;
  QListWidget* allfields;
  QMenu* popup;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Recount();
  // Repaints the list when the splitter moves or the window is resized.
  void Splitter1Moved();
  int selected_ = 0;
  int selectedText_ = 0;
  // Set once the shown popup's choice has been applied.
  bool choiceTaken_ = false;
};
