#include "scriptdesk/fieldlist.h"

#include <QPainter>
#include <QPainterPath>

#include "scriptdesk/configwindow.h"
#include "scriptdesk/filetext.h"

namespace {

constexpr int kItemHeight = 22;
constexpr int kPictureCount = 42;

}  // namespace

QPixmap FieldPicture(int index) {
  QPixmap picture(16, 16);
  picture.fill(Qt::transparent);
  if (index < 0 || index >= kPictureCount) return picture;
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  switch (index) {
    case 8: {  // a special field: an orange diamond
      QPainterPath path;
      path.moveTo(8, 1);
      path.lineTo(15, 8);
      path.lineTo(8, 15);
      path.lineTo(1, 8);
      path.closeSubpath();
      p.fillPath(path, QColor(230, 140, 20));
      p.setPen(QColor(120, 70, 0));
      p.drawPath(path);
      break;
    }
    case 39:  // the field being configured: a green arrow
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(30, 160, 60));
      p.drawPolygon(QPolygon({QPoint(2, 5), QPoint(8, 5), QPoint(8, 1), QPoint(15, 8), QPoint(8, 15),
                              QPoint(8, 11), QPoint(2, 11)}));
      break;
    case 15:  // any other field: a grey page
      p.setPen(QColor(90, 90, 90));
      p.setBrush(QColor(235, 235, 235));
      p.drawRect(3, 1, 10, 14);
      p.drawLine(5, 5, 11, 5);
      p.drawLine(5, 8, 11, 8);
      p.drawLine(5, 11, 11, 11);
      break;
    case 14:  // marked: a blue tick over the main picture
      p.setPen(QPen(QColor(20, 70, 200), 2.5));
      p.drawPolyline(QPolygon({QPoint(3, 9), QPoint(6, 13), QPoint(14, 3)}));
      break;
    case 9:  // leading mark: a red dot
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(200, 30, 30));
      p.drawEllipse(QPoint(8, 8), 5, 5);
      break;
    default:  // the rest of the list: a plain square with its number's shade
      p.setPen(QColor(120, 120, 120));
      p.setBrush(QColor::fromHsv((index * 37) % 360, 60, 230));
      p.drawRect(2, 2, 12, 12);
      break;
  }
  return picture;
}

int MainPictureFor(int flags) {
  if (flags & kFieldSpecial) return 8;
  if (flags & kFieldCurrent) return 39;
  if (flags & kFieldOther) return 15;
  return -1;
}

void TFieldItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const QRect r = option.rect;
  const bool selected = (option.state & QStyle::State_Selected) != 0;
  const QPalette& palette = option.palette;
  painter->save();
  painter->fillRect(r, selected ? palette.highlight() : palette.base());
  painter->setPen(selected ? palette.highlightedText().color() : palette.text().color());
  painter->setFont(option.font);
  const QString name = index.data(Qt::DisplayRole).toString();
  painter->drawText(QRect(r.left() + 22, r.top() + 2, r.width() - 22, r.height() - 2),
                    Qt::AlignLeft | Qt::AlignTop, name);
  const int flags = index.data(kItemFlagRole).toInt();
  // The right-hand picture's place as the list box has always put it.
  const QPoint right(r.left() + (r.left() + r.width()) - 17, r.top() + 3);
  if (const int main = MainPictureFor(flags); main >= 0) painter->drawPixmap(right, FieldPicture(main));
  if (flags & kFieldMarked) painter->drawPixmap(right, FieldPicture(14));
  if (flags & kFieldLeading) painter->drawPixmap(QPoint(r.left(), r.top() + 3), FieldPicture(9));
  // The list's current item, framed while the list has the focus: Space and
  // Enter act on it, so a keyboard user must see which one it is.
  if (option.state & QStyle::State_HasFocus) {
    painter->setPen(QPen(selected ? palette.highlightedText().color() : palette.text().color(), 1, Qt::DotLine));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(r.adjusted(0, 0, -1, -1));
  }
  painter->restore();
}

QSize TFieldItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  return QSize(QStyledItemDelegate::sizeHint(option, index).width() + 40, kItemHeight);
}

QListWidgetItem* AddFieldItem(QListWidget* list, const std::string& name, int flags) {
  auto* item = new QListWidgetItem(ShownBytes(name), list);
  item->setData(kItemNameRole, QByteArray::fromStdString(name));
  item->setData(kItemFlagRole, flags);
  return item;
}

std::string FieldItemName(const QListWidgetItem* item) {
  // An item put in without its bytes is its text.
  const QVariant bytes = item->data(kItemNameRole);
  return bytes.isValid() ? bytes.toByteArray().toStdString() : item->text().toStdString();
}
