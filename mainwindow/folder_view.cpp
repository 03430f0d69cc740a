#include "mainwindow/folder_view.h"

#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QStandardItemModel>
#include <QStringDecoder>
#include <QStyle>
#include <QTimer>
#include <QTreeWidgetItem>

#include <algorithm>

#include "mail/mx_charset.h"
#include "mail/mx_exception.h"
#include "mail/mx_text.h"
#include "mainwindow/folder_operations.h"
#include "mainwindow/main_window.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "store/account_settings.h"
#include "store/message_store.h"
#include "store/shared_helpers.h"

namespace {

// A tooltip shows text that looks like markup as rich text: a subject such as
// <img src="..."> would load a local file into it. Escaped inside a paragraph that keeps
// its spaces, the text is shown exactly as it came.
QString PlainTextToolTip(const QString& text) {
  return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

bool IsAscii(std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c >= 0x80) return false;
  }
  return true;
}

}  // namespace

QString StoredBytesToText(std::string_view bytes) {
  if (IsAscii(bytes))
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  if (IsValidUtf8(bytes)) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  }
  const std::string utf8 = Windows1252ToUtf8(bytes);
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

bool IsBidiControl(QChar c) {
  return IsBidiControl(static_cast<char32_t>(c.unicode()));
}

QString ShownMailText(QString text) {
  text.removeIf([](QChar c) { return IsBidiControl(c); });
  return text;
}

int MessageColumnPosition(int id) {
  for (int i = 0; i < kMessageListColumnCount; ++i) {
    if (kMessageListColumns[i].Id == id) return i;
  }
  return -1;
}

TMessageRow RowFromRecordLine(TBrkApart& splitter, const std::string& line,
                              const TDateFormats& formats, bool folder_is_out) {
  TMessageRow row;
  row.Record = ParseRecordLine(splitter, line);
  row.Read = row.Record.ReadCode();
  row.FileCount = row.Record.FileCountValue();
  try {
    row.Date = ParseRecordDateTime(row.Record.Date, formats);
  } catch (const EMxException&) {
    // A date no locale reads is shown empty; the message is listed all the same.
    row.Date = TRecordDateTime{};
  }
  row.WhoIsTo = folder_is_out;
  return row;
}

TFolderRows FolderRowsFromLines(TBrkApart& splitter, const std::vector<std::string>& lines,
                                std::string_view folder, const TDateFormats& formats,
                                bool folder_is_out, const std::string& file_name) {
  TFolderRows result;
  int first_damaged = 0;
  std::string first_error;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (RecordFolder(line) != folder) continue;
    try {
      result.Rows.push_back(RowFromRecordLine(splitter, line, formats, folder_is_out));
    } catch (const EMxException& error) {
      if (result.DamagedLines++ == 0) {
        first_damaged = static_cast<int>(i) + 1;
        first_error = error.Message();
      }
    }
  }
  if (result.DamagedLines > 0) {
    result.Error = "Line " + std::to_string(first_damaged) + " of '" + file_name +
                   "' is damaged and not listed: " + first_error;
    if (result.DamagedLines > 1) {
      result.Error += "\n" + std::to_string(result.DamagedLines - 1) +
                      " more damaged line(s) of this folder are not listed either.";
    }
  }
  return result;
}

TMessageListModel::TMessageListModel(QObject* parent) : QAbstractTableModel(parent) {
  SetDateFormats(TDateFormats::System());
}

void TMessageListModel::SetDateFormats(const TDateFormats& formats) {
  formats_ = formats;
  // Date and time in the order of the user's locale, with a 12-hour clock.
  display_time_format_ = QStringLiteral("h:mm:ss AP");
}

int TMessageListModel::WidestDateWidth() const {
  const QFontMetrics metrics(fonts_set_ ? unread_font_ : QFont());
  int widest = 0;
  // Every month and both halves of the day, with two-digit days and hours: month names
  // and day-period marks differ in width from one to the other.
  for (int month = 1; month <= 12; ++month) {
    for (const QTime time : {QTime(10, 58, 58), QTime(22, 58, 58)}) {
      const TRecordDateTime when{QDate(2028, month, 28), time};
      widest = std::max(widest, metrics.horizontalAdvance(DisplayDate(when)));
    }
  }
  return widest;
}

int TMessageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TMessageListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kMessageListColumnCount;
}

QString TMessageListModel::DisplayDate(const TRecordDateTime& when) const {
  // A message without a date, or with a date that could not be read, has none to show.
  if (!when.Date.isValid() || when.Date == ZeroDateTime().date()) return QString();
  return formats_.Locale.toString(when.Date, formats_.DateFormat) + u' ' +
         formats_.Locale.toString(when.Time, display_time_format_);
}

QString TMessageListModel::Text(int row, int id) const {
  const TMessageRow& r = rows_[static_cast<std::size_t>(row)];
  const TIndexRecord& f = r.Record;
  switch (id) {
    case mcRead:
      return QString::number(r.Read);
    case mcWho:
      return StoredBytesToText(r.WhoIsTo ? f.To : f.SenderText);
    case mcTo:
      return StoredBytesToText(f.To);
    case mcSubject:
      return StoredBytesToText(f.Subject);
    case mcDate:
      return DisplayDate(r.Date);
    case mcSize:
      return StoredBytesToText(f.Size);
    case mcMessageID:
      return StoredBytesToText(f.MessageID);
    case mcUIDL:
      return StoredBytesToText(f.UIDL);
    case mcInternalID:
      return StoredBytesToText(f.InternalID);
    case mcReplyTo:
      return StoredBytesToText(f.ReplyTo);
    case mcUnixTime:
      return StoredBytesToText(f.UnixTime);
    case mcFolder:
      return StoredBytesToText(f.Folder);
    case mcHeaderFileName:
      return QString::fromStdString(f.HeaderFileName);
    case mcMessageFileName:
      return QString::fromStdString(f.MessageFileName);
    case mcMessageType:
      return StoredBytesToText(f.MessageType);
    case mcDeleteFromServer:
      return StoredBytesToText(f.DeleteFromServer);
    case mcAttachList:
      return r.FileCount > 0 ? QString::fromStdString(f.AttachList) : QString();
    case mcFileCount:
      return QString::number(r.FileCount);
    default:
      return QString();
  }
}

QVariant TMessageListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kMessageListColumnCount) {
    return {};
  }
  const int id = kMessageListColumns[index.column()].Id;
  const TMessageRow& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      if (id == mcPicture) return {};
      if (id == mcSize) return Text(index.row(), id) + u'K';
      return ShownMailText(Text(index.row(), id));
    case Qt::ToolTipRole:
      if (id == mcWho || id == mcSubject) {
        return PlainTextToolTip(ShownMailText(Text(index.row(), id)));
      }
      return {};
    case Qt::FontRole:
      if (!fonts_set_) return {};
      return row.Read == rcUnread ? unread_font_ : other_font_;
    case Qt::TextAlignmentRole:
      if (id == mcSize) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case Qt::UserRole:
      return row.Read;
    default:
      return {};
  }
}

QVariant TMessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kMessageListColumnCount) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  if (role == Qt::DisplayRole) return QString::fromLatin1(kMessageListColumns[section].Caption);
  if (role == IdRole) return kMessageListColumns[section].Id;
  return {};
}

void TMessageListModel::Clear() {
  if (rows_.empty()) return;
  beginResetModel();
  rows_.clear();
  rows_.shrink_to_fit();
  endResetModel();
}

void TMessageListModel::AppendRows(std::vector<TMessageRow> rows) {
  if (rows.empty()) return;
  if (rows_.empty()) {
    // A folder being filled: one reset lets the views take all rows at once.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  const int first = rowCount();
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows.size()) - 1);
  rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
  endInsertRows();
}

void TMessageListModel::AppendRow(TMessageRow row) {
  std::vector<TMessageRow> rows;
  rows.push_back(std::move(row));
  AppendRows(std::move(rows));
}

void TMessageListModel::SetRow(int row, TMessageRow value) {
  rows_[static_cast<std::size_t>(row)] = std::move(value);
  emit dataChanged(index(row, 0), index(row, kMessageListColumnCount - 1));
}

void TMessageListModel::RemoveRow(int row) {
  beginRemoveRows(QModelIndex(), row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
}

void TMessageListModel::RemoveRows(const std::vector<int>& rows) {
  if (rows.empty()) return;
  // Blocks of neighbouring rows, each [first, last].
  std::vector<std::pair<int, int>> blocks;
  for (int row : rows) {
    if (!blocks.empty() && blocks.back().second + 1 == row) {
      blocks.back().second = row;
    } else {
      blocks.emplace_back(row, row);
    }
  }
  // Each removed block makes the sorted view and the selection go over all rows once; past
  // a few blocks one reset is cheaper.
  constexpr std::size_t kMostBlocks = 16;
  if (blocks.size() <= kMostBlocks) {
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
      beginRemoveRows(QModelIndex(), block->first, block->second);
      rows_.erase(rows_.begin() + block->first, rows_.begin() + block->second + 1);
      endRemoveRows();
    }
    return;
  }
  emit RowsDropping(rows);
  beginResetModel();
  std::size_t kept = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (next < rows.size() && static_cast<std::size_t>(rows[next]) == i) {
      ++next;
      continue;
    }
    if (kept != i) rows_[kept] = std::move(rows_[i]);
    ++kept;
  }
  rows_.resize(kept);
  endResetModel();
}

void TMessageListModel::SetRead(int row, int read) {
  TMessageRow& r = rows_[static_cast<std::size_t>(row)];
  r.Read = read;
  r.Record.Read = std::to_string(read);
  emit dataChanged(index(row, 0), index(row, kMessageListColumnCount - 1));
}

void TMessageListModel::SetRead(const std::vector<int>& rows, int read) {
  if (rows.empty()) return;
  const std::string code = std::to_string(read);
  for (int row : rows) {
    TMessageRow& r = rows_[static_cast<std::size_t>(row)];
    r.Read = read;
    r.Record.Read = code;
  }
  emit dataChanged(index(rows.front(), 0), index(rows.back(), kMessageListColumnCount - 1));
}

void TMessageListModel::SetFonts(const QFont& unread, const QFont& other) {
  unread_font_ = unread;
  other_font_ = other;
  fonts_set_ = true;
  if (!rows_.empty())
    emit dataChanged(index(0, 0), index(rowCount() - 1, kMessageListColumnCount - 1));
}

bool TMessageSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const auto* model = static_cast<const TMessageListModel*>(sourceModel());
  const TMessageRow& a = model->Row(left.row());
  const TMessageRow& b = model->Row(right.row());
  const int id = kMessageListColumns[left.column()].Id;
  switch (id) {
    case mcPicture:
    case mcRead:
      return a.Read < b.Read;
    case mcFileCount:
      return a.FileCount < b.FileCount;
    case mcDate:
      return a.Date < b.Date;
    case mcSize: {
      bool a_ok = false;
      bool b_ok = false;
      const long long a_size = QString::fromStdString(a.Record.Size).toLongLong(&a_ok);
      const long long b_size = QString::fromStdString(b.Record.Size).toLongLong(&b_ok);
      if (a_ok && b_ok) return a_size < b_size;
      return a.Record.Size < b.Record.Size;
    }
    default:
      if (keys_.size() == static_cast<std::size_t>(model->rowCount())) {
        return keys_[static_cast<std::size_t>(left.row())].compare(
                   keys_[static_cast<std::size_t>(right.row())]) < 0;
      }
      return model->Text(left.row(), id).localeAwareCompare(model->Text(right.row(), id)) < 0;
  }
}

void TMessageSortModel::setSourceModel(QAbstractItemModel* model) {
  QSortFilterProxyModel::setSourceModel(model);
  // Keys made for a sort are good only while the rows stay as they were.
  connect(model, &QAbstractItemModel::modelReset, this, &TMessageSortModel::DropKeys);
  connect(model, &QAbstractItemModel::layoutChanged, this, &TMessageSortModel::DropKeys);
  connect(model, &QAbstractItemModel::rowsInserted, this, &TMessageSortModel::DropKeys);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &TMessageSortModel::DropKeys);
  connect(model, &QAbstractItemModel::dataChanged, this, &TMessageSortModel::DropKeys);
  if (auto* list = qobject_cast<TMessageListModel*>(model)) {
    connect(list, &TMessageListModel::RowsDropping, this, &TMessageSortModel::KeepKeysOfRemaining);
  }
}

void TMessageSortModel::DropKeys() {
  if (keep_keys_over_reset_) {
    keep_keys_over_reset_ = false;
    return;
  }
  keys_.clear();
}

void TMessageSortModel::KeepKeysOfRemaining(const std::vector<int>& dropped) {
  const auto* model = static_cast<const TMessageListModel*>(sourceModel());
  if (keys_.empty() || keys_.size() != static_cast<std::size_t>(model->rowCount())) return;
  std::size_t kept = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (next < dropped.size() && static_cast<std::size_t>(dropped[next]) == i) {
      ++next;
      continue;
    }
    if (kept != i) keys_[kept] = std::move(keys_[i]);
    ++kept;
  }
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(kept), keys_.end());
  keep_keys_over_reset_ = true;
}

void TMessageSortModel::sort(int column, Qt::SortOrder order) {
  keys_.clear();
  const auto* model = static_cast<const TMessageListModel*>(sourceModel());
  if (model != nullptr && column >= 0 && column < kMessageListColumnCount) {
    const int id = kMessageListColumns[column].Id;
    const bool text_column =
        id != mcPicture && id != mcRead && id != mcFileCount && id != mcDate && id != mcSize;
    if (text_column) {
      QCollator collator(model->DateFormats().Locale);
      keys_.reserve(static_cast<std::size_t>(model->rowCount()));
      for (int row = 0; row < model->rowCount(); ++row) {
        keys_.push_back(collator.sortKey(model->Text(row, id)));
      }
    }
  }
  QSortFilterProxyModel::sort(column, order);
}

TReadStateDelegate::TReadStateDelegate(QString program_folder, QObject* parent)
    : QStyledItemDelegate(parent), program_folder_(std::move(program_folder)) {}

QString TReadStateDelegate::PictureFile(int read) {
  switch (read) {
    case rcUnread:
      return QStringLiteral("mailunread.bmp");
    case rcRead:
      return QStringLiteral("mailread.BMP");
    case rcSent:
      return QStringLiteral("tick.BMP");
    case rcSaved:
      return QStringLiteral("question.BMP");
    default:
      return QString();
  }
}

void TReadStateDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  QStyledItemDelegate::paint(painter, option, index);
  if (kMessageListColumns[index.column()].Id != mcPicture) return;
  const int read = index.data(Qt::UserRole).toInt();
  const QString file = PictureFile(read);
  if (file.isEmpty()) return;
  QString folder = program_folder_;
  if (!folder.endsWith(u'/')) folder += u'/';
  QPixmap picture;
  if (!picture.load(folder + file)) {
    // Only this cell fails; the error is shown once, after the painting, not from inside
    // it (a box shown on every repaint would never let the user go on).
    const QString path = folder + file;
    if (!reported_.contains(path)) {
      reported_.append(path);
      QTimer::singleShot(0, [path] { dialogs().ShowError("Cannot load picture '" + path + "'"); });
    }
    return;
  }
  const QRect cell = option.rect;
  if (read == rcRead) {
    painter->drawPixmap(cell, picture);
  } else {
    const int down = read == rcUnread ? 1 : 2;
    painter->drawPixmap(cell.left() + 2, cell.top() + down, picture);
  }
}

// ---------------------------------------------------------------------------------------
// The folder view of the main window

namespace {

constexpr int kColumnWidths[] = {22, 40, 210, 120, 360, 170, 70, 80, 80, 80,
                                 80, 80, 60,  80,  80,  60,  40, 80, 40};
static_assert(std::size(kColumnWidths) == std::size(kMessageListColumns));

// The End, Home and Delete keys of the message list.
class GridKeyFilter : public QObject {
 public:
  GridKeyFilter(TForm1* form, QObject* parent) : QObject(parent), form_(form) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      return form_->JfGrid2KeyDown(static_cast<QKeyEvent*>(event));
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  TForm1* form_;
};

void ProcessPendingMessages() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

void TForm1::SetUpFolderViewAndPreview() {
  MessageList = new TMessageListModel(this);
  MessageList->setObjectName("MessageList");
  MessageList->SetFonts(skin_.Font("sf5"), skin_.Font("sf3"));
  MessageListShown = new TMessageSortModel(this);
  MessageListShown->setObjectName("MessageListShown");
  MessageListShown->setSourceModel(MessageList);
  MessageListShown->setDynamicSortFilter(true);
  JfGrid2->setModel(MessageListShown);
  JfGrid2->setItemDelegate(new TReadStateDelegate(ProgramFolder(), JfGrid2));
  JfGrid2->setSortingEnabled(false);
  QHeaderView* header = JfGrid2->header();
  header->setSectionsMovable(false);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(18);
  header->setSectionsClickable(true);
  for (int c = 0; c < kMessageListColumnCount; ++c) {
    JfGrid2->setColumnHidden(c, !kMessageListColumns[c].Shown);
    JfGrid2->setColumnWidth(c, kColumnWidths[c]);
  }
  header->setSectionResizeMode(MessageColumnPosition(mcPicture), QHeaderView::Fixed);
  header->resizeSection(MessageColumnPosition(mcPicture), 18);
  header->setSectionResizeMode(MessageColumnPosition(mcSubject), QHeaderView::Stretch);
  FitDateColumn();

  connect(JfTree1, &QTreeWidget::currentItemChanged, this, [this] {
    try {
      JfTree1SelectCell();
    } catch (...) {
      TorvaneApplication::ShowCurrentException();
    }
  });
  connect(JfGrid2->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
    if (!LoadingFolder) JfGrid2SelectCell();
  });
  connect(header, &QHeaderView::sectionClicked, this, &TForm1::JfGrid2OrderChanged);
  JfGrid2->installEventFilter(new GridKeyFilter(this, JfGrid2));
  connect(JfPopupMenu2, &QMenu::aboutToShow, this, &TForm1::JfPopupMenu2Popup);
  connect(JfPopupMenu6, &QMenu::aboutToShow, this, &TForm1::JfPopupMenu6Popup);

  SetUpPreview();
}

QString TForm1::SelectedAccountName() const {
  const QTreeWidgetItem* node = JfTree1->currentItem();
  if (node == nullptr || node->parent() == nullptr) return QString();
  return node->parent()->text(0);
}

QString TForm1::SelectedFolder() const {
  const QTreeWidgetItem* node = JfTree1->currentItem();
  if (node == nullptr || node->parent() == nullptr) return QString();
  return node->text(0);
}

int TForm1::AccountIndexOf(const QString& account_name) {
  return AccountIndexByName(settings_, account_name.toStdString());
}

int TForm1::SelectedRow() const {
  const QModelIndex current = JfGrid2->selectionModel()->currentIndex();
  if (!current.isValid()) return -1;
  return MessageListShown->mapToSource(current).row();
}

int TForm1::SelectedRowPosition() const {
  const QModelIndex current = JfGrid2->selectionModel()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

QList<int> TForm1::SelectedRows() const {
  // Whole rows are selected, so each range of the selection covers rows in full; going
  // over the ranges keeps this linear in the rows however scattered the selection is.
  const int count = MessageListShown->rowCount();
  std::vector<char> selected(static_cast<std::size_t>(count), 0);
  for (const QItemSelectionRange& range : JfGrid2->selectionModel()->selection()) {
    if (range.parent().isValid()) continue;
    for (int row = std::max(range.top(), 0); row <= range.bottom() && row < count; ++row) {
      selected[static_cast<std::size_t>(row)] = 1;
    }
  }
  QList<int> rows;
  for (int position = 0; position < count; ++position) {
    if (selected[static_cast<std::size_t>(position)] == 0) continue;
    rows.append(MessageListShown->mapToSource(MessageListShown->index(position, 0)).row());
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TForm1::SelectRowAtPosition(int position) {
  const int count = MessageListShown->rowCount();
  if (count == 0) return;
  position = std::clamp(position, 0, count - 1);
  const QModelIndex index = MessageListShown->index(position, 0);
  JfGrid2->selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  JfGrid2->scrollTo(index);
}

void TForm1::EnableMessageButtons() {
  const bool rows = MessageList->rowCount() > 0;
  for (QWidget* button :
       {static_cast<QWidget*>(JfSpeedButton15), static_cast<QWidget*>(JfSpeedButton7),
        static_cast<QWidget*>(JfSpeedButton8), static_cast<QWidget*>(JfSpeedButton16)}) {
    button->setEnabled(rows);
  }
}

void TForm1::FitDateColumn() {
  // The cell's margins on both sides and room for the sort arrow's side of the header.
  const int margins = 2 * (JfGrid2->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) + 12;
  const int needed = MessageList->WidestDateWidth() + margins;
  const int column = MessageColumnPosition(mcDate);
  // Only ever wider: a width the user gave the column stays when it is enough.
  if (JfGrid2->columnWidth(column) < needed) JfGrid2->setColumnWidth(column, needed);
}

void TForm1::JfTree1SelectCell() {
  // Processing window messages below may run the load of a folder the user chose
  // meanwhile; that load is the one the list shows, and this one stops.
  const unsigned this_load = ++FolderLoadCount;
  // 1. Empty views.
  ClearPreview();
  MessageListShown->sort(-1);
  JfGrid2->header()->setSortIndicatorShown(false);
  MessageList->Clear();
  ProcessPendingMessages();
  ProcessPendingMessages();
  if (FolderLoadCount != this_load) return;

  // 2. The account buttons follow whether a node is selected.
  const bool node_selected = JfTree1->currentItem() != nullptr;
  JfSpeedButton1->setEnabled(node_selected);
  JfSpeedButton9->setEnabled(node_selected);
  JfSpeedButton11->setEnabled(node_selected);

  // 3. The account and folder of the node.
  const QString account = SelectedAccountName();
  const QString folder = SelectedFolder();
  LoadingFolder = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{LoadingFolder};
  if (!account.isEmpty()) {
    // 4. The folder's records, in file order.
    const QTreeWidgetItem* node = JfTree1->currentItem();
    const std::string index_path = AccountIndexFilePath(ProgramFolderPath(), account.toStdString());
    const std::vector<std::string> lines = LoadIndexLines(index_lock_, index_path);
    // While it waited for the lock the window went on, and the user may have chosen
    // another folder (or the same one again), which that selection has loaded already.
    if (FolderLoadCount != this_load || JfTree1->currentItem() != node) return;
    // A checker may have handed over a row while this load waited; the lines just read
    // hold its record, so the list starts again from them.
    MessageList->Clear();
    const std::string folder_name = folder.toStdString();
    const bool folder_is_out = folder_name == kFolderOut;
    const TDateFormats formats = TDateFormats::System();
    MessageList->SetDateFormats(formats);
    FitDateColumn();
    // A damaged line is left out (and kept in the file as it is); every other row is
    // listed, and the user is told once which line of which file was left out.
    TFolderRows read =
        FolderRowsFromLines(BrkApart1, lines, folder_name, formats, folder_is_out, index_path);
    read.Rows.shrink_to_fit();
    MessageList->AppendRows(std::move(read.Rows));
    if (!read.Error.empty()) dialogs().ShowError(QString::fromStdString(read.Error));

    // 5. The remembered row and the sort column.
    if (MessageList->rowCount() > 0) {
      const int n = AccountIndexOf(account);
      if (n >= 0) {
        const int position = settings_.ReadInteger(
            AccountKey(n, account_key::MailFolderPosition + account + folder), 0);
        const int active = settings_.ReadInteger("ActiveIndex", -1);
        if (active >= 0 && active < kMessageListColumnCount) {
          MessageListShown->sort(active, Qt::AscendingOrder);
          JfGrid2->header()->setSortIndicator(active, Qt::AscendingOrder);
          JfGrid2->header()->setSortIndicatorShown(true);
        }
        SelectRowAtPosition(std::min(position, MessageListShown->rowCount() - 1));
      }
    }
  }
  // 6. The message buttons.
  EnableMessageButtons();
  // 7. Show the selected message.
  FolderLoaded = true;
  LoadingFolder = false;
  LoadMessage();
}

void TForm1::JfGrid2SelectCell() {
  try {
    LoadMessage();
  } catch (...) {
    TorvaneApplication::ShowCurrentException();
  }
}

void TForm1::JfGrid2OrderChanged(int position) {
  if (SelectedRow() < 0 || position < 0 || position >= kMessageListColumnCount) {
    // The header may have flipped its arrow on the click: it shows the order as it is.
    const int sorted_by = MessageListShown->sortColumn();
    JfGrid2->header()->setSortIndicatorShown(sorted_by >= 0);
    if (sorted_by >= 0) JfGrid2->header()->setSortIndicator(sorted_by, Qt::AscendingOrder);
    return;
  }
  LoadingFolder = true;
  MessageListShown->sort(position, Qt::AscendingOrder);
  LoadingFolder = false;
  JfGrid2->header()->setSortIndicator(position, Qt::AscendingOrder);
  JfGrid2->header()->setSortIndicatorShown(true);
  settings_.WriteInteger("ActiveIndex", position);
  JfGrid2->scrollTo(JfGrid2->selectionModel()->currentIndex());
  LoadMessage();
}

bool TForm1::JfGrid2KeyDown(QKeyEvent* event) {
  const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
  switch (event->key()) {
    case Qt::Key_End:
      if (shift) return false;
      SelectRowAtPosition(MessageListShown->rowCount() - 1);
      return true;
    case Qt::Key_Home:
      if (shift) return false;
      SelectRowAtPosition(0);
      return true;
    case Qt::Key_Delete:
      JfSpeedButton16Click();
      return true;
    default:
      return false;
  }
}

void TForm1::JfPopupMenu2Popup() {
  const bool rows = MessageList->rowCount() > 0;
  const QString folder = JfTree1->currentItem() ? JfTree1->currentItem()->text(0) : QString();
  JfMenuItem56->setEnabled(rows && folder == "SPAM");   // UnSpam This Message
  JfMenuItem62->setEnabled(rows && folder == "IN");     // Report This Message As Spam
  JfMenuItem65->setEnabled(rows && folder == "TRASH");  // UnDelete this Message
  JfMenuItem66->setEnabled(rows && folder == "IN");     // Re-Download This Message
  const bool in_a_folder =
      rows && (folder == "IN" || folder == "SPAM" || folder == "TRASH" || folder == "OUT");
  for (QAction* action :
       {JfMenuItem19, JfMenuItem17, JfMenuItem59->menuAction(), JfMenuItem18, JfMenuItem38}) {
    action->setEnabled(in_a_folder);
  }
}

void TForm1::JfPopupMenu6Popup() {
  const bool selected = SelectedRow() >= 0;
  JfMenuItem27->setEnabled(selected);
  JfMenuItem28->setEnabled(selected);
}

void TForm1::MessagesToAdd(const QString& checker_account, const std::string& record_to_add) {
  const QTreeWidgetItem* node = JfTree1->currentItem();
  if (node == nullptr || node->childCount() > 0 || node->parent() == nullptr) return;
  const QString account = node->parent()->text(0);
  if (checker_account != account) return;
  if (!record_to_add.empty()) {
    const std::string folder = node->text(0).toStdString();
    if (RecordFolder(record_to_add) == folder) {
      try {
        MessageList->AppendRow(RowFromRecordLine(BrkApart1, record_to_add,
                                                 MessageList->DateFormats(), folder == kFolderOut));
      } catch (...) {
        TorvaneApplication::ShowCurrentException();
      }
    }
  }
  SelectRowAtPosition(MessageListShown->rowCount() - 1);
  EnableMessageButtons();
}

int TForm1::RowOf(const std::string& message_file_name) const {
  return ListRowOf(*this, message_file_name);
}

void TForm1::RefreshRow(int row, const std::string& record_line) {
  MessageList->SetRow(row, RowFromRecordLine(BrkApart1, record_line, MessageList->DateFormats(),
                                             SelectedFolder() == "OUT"));
}

void TForm1::MarkRowRead(int row) {
  MessageList->SetRead(row, 1);
}
