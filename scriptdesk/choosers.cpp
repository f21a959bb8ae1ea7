#include "scriptdesk/choosers.h"

// Placeholder bodies: the choosers' windows and rules are filled in next.

std::string SelectedCountText(int count) {
  if (count == 0) return "No fields selected";
  if (count == 1) return "1 Field selected";
  return std::to_string(count) + " fields selected";
}

TFChooser::TFChooser(QWidget* parent) : QDialog(parent) {
  allFields = new QListWidget(this);
  countLabel = new QLabel(this);
  OK = new QPushButton("OK", this);
  Cancel = new QPushButton("Cancel", this);
}
void TFChooser::Fill(const std::vector<TFieldEntry>&) {}
void TFChooser::allFieldsClick(int) {}
std::vector<std::string> TFChooser::SelectedNames() const { return {}; }
int TFChooser::FlagsAt(int) const { return 0; }
void TFChooser::Recount() {}

Tmchooser::Tmchooser(QWidget* parent) : QDialog(parent) {
  dbname = new QLineEdit("TEST.SQLITE", this);
  tblname = new QLineEdit("Test", this);
  Label1 = new QLabel(this);
  OK = new QPushButton("OK", this);
  Cancel = new QPushButton("Cancel", this);
  Splitter1 = new QSplitter(this);
  allfields = new QListWidget(this);
  popup = new QMenu(this);
}
void Tmchooser::Fill(const std::vector<TFieldEntry>&) {}
void Tmchooser::allfieldsClick(int) {}
void Tmchooser::SqlChoiceClick(int, int) {}
int Tmchooser::FlagsAt(int) const { return 0; }
std::vector<Tmchooser::TChoice> Tmchooser::SelectedFields() const { return {}; }
void Tmchooser::resizeEvent(QResizeEvent* event) { QDialog::resizeEvent(event); }
void Tmchooser::Recount() {}
