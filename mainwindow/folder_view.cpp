/*
 * Turns index record lines into message-list rows and serves them to the window's list.
 * FolderRowsFromLines converts a folder's lines, on up to four threads for a large index, and
 * TMessageListModel holds the rows and answers cells through the kMessageListColumns table.
 * TMessageSortModel orders the rows either by the column's value type, by collation keys it makes
 * once per sort, or by the places SortedPlaces worked out beforehand. The keys and places are
 * valid only while the rows stay as they were; RemoveRows' RowsDropping signal lets them be
 * trimmed to the remaining rows instead of being dropped. TReadStateDelegate paints the read-state
 * bitmap from the Read code that the model gives under Qt::UserRole.
 */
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
#include <exception>
#include <iterator>
#include <numeric>
#include <optional>
#include <thread>

#include "mail/mx_charset.h"
#include "mail/mx_exception.h"
#include "mail/mx_text.h"
#include "mainwindow/folder_operations.h"
#include "mainwindow/main_window.h"
#include "mainwindow/run_in_parts.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "store/account_settings.h"
#include "store/message_store.h"
#include "store/record_splitter.h"

namespace {

// A tooltip shows text that looks like markup as rich text: a subject such as
// <img src="..."> would load a local file into it. Escaped inside a paragraph that keeps
// its spaces, the text is shown exactly as it came.
QString PlainTextToolTip(const QString& text) {
  return QStringLiteral("<p style=\"white-space:pre\">") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

}  // namespace

// A linear search of the column table; an Id that no column carries gives -1, which Text turns
// into an empty string.
int MessageColumnPosition(int id) {
  for (int i = 0; i < kMessageListColumnCount; ++i) {
    if (kMessageListColumns[i].Id == id) return i;
  }
  return -1;
}

// Sort numbers are kept in the settings, so a column is found by its number whatever its position;
// a negative number (no sort kept) returns -1 before any search.
int MessageColumnOfSortNumber(int number) {
  if (number < 0) return -1;
  for (int i = 0; i < kMessageListColumnCount; ++i) {
    if (kMessageListColumns[i].SortNumber == number) return i;
  }
  return -1;
}

// Being a free function, it lets the column table's lambdas, which see TMessageListModel only as
// declared, reach DisplayDate.
QString ShownRowDate(const TMessageListModel& model, const TRecordDateTime& when) {
  return model.DisplayDate(when);
}

// A failure in ParseRecordLine, ReadCode or FileCountValue leaves by exception, and the caller
// counts the line as damaged; only the date is forgiven here.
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

namespace {

// The rows of the folder among lines [first, last), and the damaged ones among them.
struct TFolderRowsPart {
  std::vector<TMessageRow> Rows;
  int DamagedLines = 0;
  int FirstDamaged = 0;  // its line number, from 1
  std::string FirstError;
};

// Two passes over the part: the first counts the folder's lines so that Rows is reserved exactly,
// and the second converts them. The recorded line number is the index in the whole file plus 1, so
// it stays true whichever part found it.
TFolderRowsPart FolderRowsOfPart(TBrkApart& splitter, const std::vector<std::string>& lines,
                                 std::size_t first, std::size_t last, std::string_view folder,
                                 const TDateFormats& formats, bool folder_is_out) {
  TFolderRowsPart part;
  std::size_t count = 0;
  for (std::size_t i = first; i < last; ++i) {
    if (RecordFolder(lines[i]) == folder) ++count;
  }
  part.Rows.reserve(count);
  for (std::size_t i = first; i < last; ++i) {
    const std::string& line = lines[i];
    if (RecordFolder(line) != folder) continue;
    try {
      part.Rows.push_back(RowFromRecordLine(splitter, line, formats, folder_is_out));
    } catch (const EMxException& error) {
      // The post-increment tests the count from before this line, so only the first damaged line
      // of the part keeps its number and message.
      if (part.DamagedLines++ == 0) {
        part.FirstDamaged = static_cast<int>(i) + 1;
        part.FirstError = error.Message();
      }
    }
  }
  return part;
}

// Lines converted by one thread; more lines are shared out among several.
constexpr std::size_t kLinesPerThread = 8192;
constexpr unsigned kMostThreads = 4;

}  // namespace

TFolderRows FolderRowsFromLines(TBrkApart& splitter, const std::vector<std::string>& lines,
                                std::string_view folder, const TDateFormats& formats,
                                bool folder_is_out, const std::string& file_name) {
  // A large index is converted in consecutive parts, each on a thread of its own with its
  // own splitter; the parts are joined in file order.
  const unsigned threads = static_cast<unsigned>(std::clamp<std::size_t>(
      std::min<std::size_t>(lines.size() / kLinesPerThread,
                            std::max(1u, std::thread::hardware_concurrency())),
      1, kMostThreads));
  // The part count just computed is lines / 8192, capped by the hardware threads and held to 1..4.
  // With 8 cores, 30000 lines give 3 parts, 5000 lines give 1 and 100000 lines give 4.
  std::vector<TFolderRowsPart> parts(threads);
  // Ceiling division: 30000 lines in 3 parts gives 10000 each. The min calls in convert keep the
  // last part, and any part that starts past the end, inside the lines.
  const std::size_t per_part = (lines.size() + threads - 1) / threads;
  auto convert = [&](unsigned k, TBrkApart& own_splitter) {
    const std::size_t first = std::min(lines.size(), k * per_part);
    const std::size_t last = std::min(lines.size(), first + per_part);
    parts[k] = FolderRowsOfPart(own_splitter, lines, first, last, folder, formats, folder_is_out);
  };
  // Part 0 uses the caller's splitter; every other part gets a splitter of its own.
  RunInParts(threads, [&](std::size_t k) {
    if (k == 0) {
      convert(0, splitter);
    } else {
      TBrkApart own_splitter;
      convert(static_cast<unsigned>(k), own_splitter);
    }
  });

  TFolderRows result;
  std::size_t total = 0;
  for (const TFolderRowsPart& part : parts) total += part.Rows.size();
  // With one part its vector is moved over whole. Otherwise the parts are appended in k order,
  // which is file order, and each emptied vector is replaced so that its memory goes at once.
  if (threads == 1) {
    result.Rows = std::move(parts[0].Rows);
  } else {
    result.Rows.reserve(total);
    for (TFolderRowsPart& part : parts) {
      std::move(part.Rows.begin(), part.Rows.end(), std::back_inserter(result.Rows));
      part.Rows = std::vector<TMessageRow>();
    }
  }
  int first_damaged = 0;
  std::string first_error;
  // The first part in file order that has damage gives the reported line, because its values are
  // taken only while the running total is still 0.
  for (const TFolderRowsPart& part : parts) {
    if (part.DamagedLines > 0 && result.DamagedLines == 0) {
      first_damaged = part.FirstDamaged;
      first_error = part.FirstError;
    }
    result.DamagedLines += part.DamagedLines;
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

// Setting the formats here means display_time_format_ is filled before any date is shown.
TMessageListModel::TMessageListModel(QObject* parent) : QAbstractTableModel(parent) {
  SetDateFormats(TDateFormats::System());
}

void TMessageListModel::SetDateFormats(const TDateFormats& formats) {
  formats_ = formats;
  // Date and time in the order of the user's locale, with a 12-hour clock.
  display_time_format_ = QStringLiteral("h:mm:ss AP");
}

int TMessageListModel::WidestDateWidth() const {
  // Uses the bold unread font once SetFonts has run, and the default font before that.
  const QFontMetrics metrics(fonts_set_ ? unread_font_ : QFont());
  int widest = 0;
  // Every month and both halves of the day, with two-digit days and hours: month names
  // and day-period marks differ in width from one to the other.
  for (int month = 1; month <= 12; ++month) {
    // 12 months by 2 times gives 24 samples. Day 28 and hours 10 and 22 make every field two
    // digits wide.
    for (const QTime time : {QTime(10, 58, 58), QTime(22, 58, 58)}) {
      const TRecordDateTime when{QDate(2028, month, 28), time};
      widest = std::max(widest, metrics.horizontalAdvance(DisplayDate(when)));
    }
  }
  return widest;
}

// A flat table: a valid parent (a child level) has no rows and no columns.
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

// The caller must pass an existing row; an unknown Id, or a column with a null Text, gives an
// empty string.
QString TMessageListModel::Text(int row, int id) const {
  const int column = MessageColumnPosition(id);
  if (column < 0) return QString();
  const auto text = kMessageListColumns[column].Text;
  return text != nullptr ? text(rows_[static_cast<std::size_t>(row)], *this) : QString();
}

// Display text goes through ShownMailText unless the column has a Suffix: Size shows its raw text
// with "K" after it. Tooltips escape the same text. UserRole carries the Read code that
// TReadStateDelegate paints from.
QVariant TMessageListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kMessageListColumnCount) {
    return {};
  }
  const TMessageColumn& column = kMessageListColumns[index.column()];
  const TMessageRow& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      if (column.Text == nullptr) return {};
      if (column.Suffix[0] != '\0') {
        return column.Text(row, *this) + QString::fromLatin1(column.Suffix);
      }
      return ShownMailText(column.Text(row, *this));
    case Qt::ToolTipRole:
      if (column.ToolTip && column.Text != nullptr) {
        return PlainTextToolTip(ShownMailText(column.Text(row, *this)));
      }
      return {};
    case Qt::FontRole:
      // Before SetFonts the model gives no font, so the view's own font applies.
      if (!fonts_set_) return {};
      return row.Read == rcUnread ? unread_font_ : other_font_;
    case Qt::TextAlignmentRole:
      if (column.AlignRight) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case Qt::UserRole:
      return row.Read;
    default:
      return {};
  }
}

// A vertical header or a section outside the table falls to the base class. IdRole, which equals
// Qt::UserRole, gives the column's Id so that a column can be found from the header.
QVariant TMessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kMessageListColumnCount) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  if (role == Qt::DisplayRole) return QString::fromLatin1(kMessageListColumns[section].Caption);
  if (role == IdRole) return kMessageListColumns[section].Id;
  return {};
}

// shrink_to_fit gives back the memory of a large folder. An already empty model sends the views no
// reset.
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
  // Otherwise the rows are inserted at the end: 3 rows added to 10 announce rows 10 to 12.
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

// No bounds check; the row is replaced whole and all of its cells are reported changed.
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
  // Relies on ascending positions: {2,3,4,9} gives the blocks [2,4] and [9,9].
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
    // The last block is removed first, so erasing it does not shift the positions of the blocks
    // before it.
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
      beginRemoveRows(QModelIndex(), block->first, block->second);
      rows_.erase(rows_.begin() + block->first, rows_.begin() + block->second + 1);
      endRemoveRows();
    }
    return;
  }
  // Sent before beginResetModel, while the row count is still the old one, so that the sort model
  // can trim its keys and places to match.
  emit RowsDropping(rows);
  beginResetModel();
  std::size_t kept = 0;
  std::size_t next = 0;
  // One pass over the rows: each listed position is skipped in turn and the kept rows move down,
  // so the cost is linear in the row count.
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

// Both the Read number, which drives the picture, font and Read text, and the record's Read text
// change together.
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
  // The signal spans from the first row given to the last, so the rows between them are redrawn
  // too; this needs the rows in ascending order.
  emit dataChanged(index(rows.front(), 0), index(rows.back(), kMessageListColumnCount - 1));
}

void TMessageListModel::SetFonts(const QFont& unread, const QFont& other) {
  unread_font_ = unread;
  other_font_ = other;
  fonts_set_ = true;
  // Every cell is reported changed so that every row takes its new font.
  if (!rows_.empty())
    emit dataChanged(index(0, 0), index(rowCount() - 1, kMessageListColumnCount - 1));
}

namespace {

// The order of two rows in a column compared by value (every order but Text).
bool RowValueLessThan(const TMessageRow& a, const TMessageRow& b, ColumnOrder order) {
  // For Size, "9" and "10" compare as numbers, 9 < 10. If either is not a number the texts
  // compare, and "10" then comes before "9". The default case serves both Read-ordered columns.
  switch (order) {
    case ColumnOrder::FileCount:
      return a.FileCount < b.FileCount;
    case ColumnOrder::Date:
      return a.Date < b.Date;
    case ColumnOrder::Size: {
      bool a_ok = false;
      bool b_ok = false;
      const long long a_size = QString::fromStdString(a.Record.Size).toLongLong(&a_ok);
      const long long b_size = QString::fromStdString(b.Record.Size).toLongLong(&b_ok);
      if (a_ok && b_ok) return a_size < b_size;
      return a.Record.Size < b.Record.Size;
    }
    default:
      return a.Read < b.Read;
  }
}

}  // namespace

// The order of preference is places_ first, then a value comparison, then keys_, then
// localeAwareCompare. Places and keys are used only while their size matches the row count.
bool TMessageSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const auto* model = static_cast<const TMessageListModel*>(sourceModel());
  if (places_.size() == static_cast<std::size_t>(model->rowCount())) {
    return places_[static_cast<std::size_t>(left.row())] <
           places_[static_cast<std::size_t>(right.row())];
  }
  const TMessageRow& a = model->Row(left.row());
  const TMessageRow& b = model->Row(right.row());
  const ColumnOrder order = kMessageListColumns[left.column()].Order;
  if (order != ColumnOrder::Text) return RowValueLessThan(a, b, order);
  if (keys_.size() == static_cast<std::size_t>(model->rowCount())) {
    return keys_[static_cast<std::size_t>(left.row())].compare(
               keys_[static_cast<std::size_t>(right.row())]) < 0;
  }
  const int id = kMessageListColumns[left.column()].Id;
  return model->Text(left.row(), id).localeAwareCompare(model->Text(right.row(), id)) < 0;
}

// Any change to the source drops the keys; a RowsDropping from a TMessageListModel trims them
// instead.
void TMessageSortModel::setSourceModel(QAbstractItemModel* model) {
  QSortFilterProxyModel::setSourceModel(model);
  // Keys made for a sort are good only while the rows stay as they were.
  connect(model, &QAbstractItemModel::modelReset, this, &TMessageSortModel::DropKeys);
  connect(model, &QAbstractItemModel::layoutChanged, this, &TMessageSortModel::DropKeys);
  connect(model, &QAbstractItemModel::rowsInserted, this, &TMessageSortModel::DropKeys);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &TMessageSortModel::DropKeys);
  connect(model, &QAbstractItemModel::dataChanged, this, &TMessageSortModel::DropKeys);
  if (auto* list = qobject_cast<TMessageListModel*>(model)) {
    connect(list, &TMessageListModel::RowsDropping, this, [this](const std::vector<int>& dropped) {
      KeepKeysOfRemaining(dropped);
      KeepPlacesOfRemaining(dropped);
    });
  }
}

// The flag is used up by the first signal after a trim, the reset that RemoveRows sends next;
// every other change clears both vectors.
void TMessageSortModel::DropKeys() {
  if (keep_keys_over_reset_) {
    keep_keys_over_reset_ = false;
    return;
  }
  keys_.clear();
  places_.clear();
}

// Applies the same ascending skip-and-move pass as RemoveRows. It runs before the rows go, so a
// match between keys_ and the row count means the keys belong to these rows.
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

// Keys are made afresh for every sort, one per source row, with a collator in the model's locale.
// Columns of other orders need no keys, because lessThan compares their values.
void TMessageSortModel::sort(int column, Qt::SortOrder order) {
  keys_.clear();
  places_.clear();
  const auto* model = static_cast<const TMessageListModel*>(sourceModel());
  if (model != nullptr && column >= 0 && column < kMessageListColumnCount) {
    const int id = kMessageListColumns[column].Id;
    if (kMessageListColumns[column].Order == ColumnOrder::Text) {
      QCollator collator(model->DateFormats().Locale);
      keys_.reserve(static_cast<std::size_t>(model->rowCount()));
      for (int row = 0; row < model->rowCount(); ++row) {
        keys_.push_back(collator.sortKey(model->Text(row, id)));
      }
    }
  }
  QSortFilterProxyModel::sort(column, order);
}

// Dropping row 1 from places [2,0,3,1] leaves [2,3,1]. These are not renumbered to 1,2,0, and the
// order is still the same.
void TMessageSortModel::KeepPlacesOfRemaining(const std::vector<int>& dropped) {
  const auto* model = static_cast<const TMessageListModel*>(sourceModel());
  if (places_.empty() || places_.size() != static_cast<std::size_t>(model->rowCount())) return;
  // The places of the rows that stay keep their order, which is all a comparison asks.
  std::size_t kept = 0;
  std::size_t next = 0;
  for (std::size_t i = 0; i < places_.size(); ++i) {
    if (next < dropped.size() && static_cast<std::size_t>(dropped[next]) == i) {
      ++next;
      continue;
    }
    places_[kept++] = places_[i];
  }
  places_.resize(kept);
  keep_keys_over_reset_ = true;
}

// The given places replace any keys. The base sort then asks lessThan, which finds places_
// matching the row count and compares them alone.
void TMessageSortModel::SortInPlaces(int column, std::vector<int> places) {
  keys_.clear();
  places_ = std::move(places);
  QSortFilterProxyModel::sort(column, Qt::AscendingOrder);
}

std::vector<int> SortedPlaces(const std::vector<TMessageRow>& rows, int position,
                              const TDateFormats& formats) {
  // A position outside the table gives an empty vector.
  if (position < 0 || position >= kMessageListColumnCount) return {};
  const TMessageColumn& column = kMessageListColumns[position];
  std::vector<int> order(rows.size());
  std::iota(order.begin(), order.end(), 0);
  if (column.Order == ColumnOrder::Text) {
    // The keys of a large folder are made in parts on a few threads, each its own collator
    // and its own list model for the texts (one of this thread, in the same formats).
    std::vector<std::optional<QCollatorSortKey>> made(rows.size());
    // rows / 8192 held to 1..4; unlike FolderRowsFromLines, the hardware thread count is not
    // consulted here.
    const std::size_t threads =
        std::clamp<std::size_t>(rows.size() / kLinesPerThread, 1, kMostThreads);
    const std::size_t per_part = (rows.size() + threads - 1) / threads;
    RunInParts(threads, [&](std::size_t k) {
      // A model of its own lets the Date text follow the given formats, not those of the list's
      // live model.
      TMessageListModel texts;
      texts.SetDateFormats(formats);
      QCollator collator(formats.Locale);
      const std::size_t last = std::min(rows.size(), (k + 1) * per_part);
      for (std::size_t i = k * per_part; i < last; ++i) {
        made[i].emplace(
            collator.sortKey(column.Text != nullptr ? column.Text(rows[i], texts) : QString()));
      }
    });
    std::vector<QCollatorSortKey> keys;
    keys.reserve(rows.size());
    for (std::optional<QCollatorSortKey>& key : made) keys.push_back(std::move(*key));
    // stable_sort keeps equal rows in record order, as the proxy's sort of a list in record order
    // does.
    std::stable_sort(order.begin(), order.end(), [&keys](int a, int b) {
      return keys[static_cast<std::size_t>(a)].compare(keys[static_cast<std::size_t>(b)]) < 0;
    });
  } else {
    std::stable_sort(order.begin(), order.end(), [&rows, &column](int a, int b) {
      return RowValueLessThan(rows[static_cast<std::size_t>(a)], rows[static_cast<std::size_t>(b)],
                              column.Order);
    });
  }
  // Inverts the order: order[i] is the row at rank i, and places[row] is that row's rank. Keys
  // c,a,b give order [1,2,0] and places [2,0,1].
  std::vector<int> places(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    places[static_cast<std::size_t>(order[i])] = static_cast<int>(i);
  }
  return places;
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
  // The base class paints the background and selection first; a picture is drawn over it only in
  // the mcPicture column.
  QStyledItemDelegate::paint(painter, option, index);
  if (kMessageListColumns[index.column()].Id != mcPicture) return;
  const int read = index.data(Qt::UserRole).toInt();
  const QString file = PictureFile(read);
  if (file.isEmpty()) return;
  // The slash is added for a program folder given without one.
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
  // The read picture is stretched to the cell. The others keep their own size, 2 pixels from the
  // left and 1 (unread) or 2 pixels down.
  if (read == rcRead) {
    painter->drawPixmap(cell, picture);
  } else {
    const int down = read == rcUnread ? 1 : 2;
    painter->drawPixmap(cell.left() + 2, cell.top() + down, picture);
  }
}
