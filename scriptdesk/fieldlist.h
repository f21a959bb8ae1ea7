// The field list's pictures and its drawing, shared by the configuration
// window and the field choosers: each item carries a flag number (item data
// kItemFlagRole) that picks the pictures drawn beside its name.
#pragma once

#include <QListWidget>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <string>

// Picture `index` of the window's image list (0..41), 16 x 16 pixels. The
// pictures the field list uses (8, 9, 14, 15, 39) each have their own look.
QPixmap FieldPicture(int index);

// The picture drawn at the right of an item for its flags: the first of
// 0x20 (8), 4 (39), 2 (15); -1 when none of them is set.
int MainPictureFor(int flags);

// A field list item for the name `name` (its bytes) with its flags.
QListWidgetItem* AddFieldItem(QListWidget* list, const std::string& name, int flags);
// The name of a field list item, as its bytes (its text when it came
// without them).
std::string FieldItemName(const QListWidgetItem* item);

class TFieldItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
