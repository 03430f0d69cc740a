// The message list of the main window: its columns by Id (hidden ones included), the rows
// filled from index records, the read-state pictures and row fonts, one-column sorting
// of the rows as shown.
#pragma once

#include <QAbstractTableModel>
#include <QCollator>
#include <QDateTime>
#include <QFont>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>

#include <string>
#include <string_view>
#include <vector>

#include "mainwindow/stored_text.h"  // IWYU pragma: export
#include "store/index_record.h"
#include "store/record_date.h"

// Column Ids of the message list.
enum TMessageColumnId : int {
  mcRead = 0,
  mcWho = 1,
  mcTo = 2,
  mcSubject = 3,
  mcDate = 4,
  mcSize = 5,
  mcMessageID = 6,
  mcUIDL = 7,
  mcInternalID = 8,
  mcReplyTo = 9,
  mcUnixTime = 10,
  mcPicture = 11,
  mcFolder = 12,
  mcHeaderFileName = 13,
  mcMessageFileName = 14,
  mcMessageType = 17,
  mcDeleteFromServer = 18,
  mcAttachList = 19,
  mcFileCount = 20,
};

// One row of the list, filled from an index record.
struct TMessageRow {
  TIndexRecord Record;
  int Read = 0;
  int FileCount = 0;
  TRecordDateTime Date;
  bool WhoIsTo = false;  // the folder shown is "OUT": "Who" shows the recipients
};

class TMessageListModel;

// The date of a row as the list shows it, in the model's formats.
QString ShownRowDate(const TMessageListModel& model, const TRecordDateTime& when);

// How the list orders rows by a column.
enum class ColumnOrder {
  Text,       // by collation of the shown text, in the model's locale
  Read,       // by the Read code
  FileCount,  // by the number of attached files
  Date,       // by date and time
  Size,       // by the size as a number (as text when either is not one)
};

// How a column's width follows the window.
enum class ColumnFit { User, Fixed, Stretch };

// One column of the message list: everything the view, the sort and the sort setting know
// of it.
struct TMessageColumn {
  int Id = 0;
  const char* Caption = "";
  // The number the sort setting ("ActiveIndex") keeps for this column. It names the column
  // whatever its position: never change or reuse one; a new column takes the next unused
  // number.
  int SortNumber = -1;
  // The column's text in a row; null for a column that shows no text.
  QString (*Text)(const TMessageRow& row, const TMessageListModel& model) = nullptr;
  ColumnOrder Order = ColumnOrder::Text;
  int Width = 80;
  ColumnFit Fit = ColumnFit::User;
  bool Shown = false;
  const char* Suffix = "";  // put after the shown text
  bool AlignRight = false;
  bool ToolTip = false;  // the cell's tooltip shows its whole text
};

// The columns in their order; a column's position is its index here.
inline constexpr TMessageColumn kMessageListColumns[] = {
    {.Id = mcPicture,
     .Caption = "",
     .SortNumber = 0,
     .Order = ColumnOrder::Read,
     .Width = 18,
     .Fit = ColumnFit::Fixed,
     .Shown = true},
    {.Id = mcRead,
     .Caption = "Read",
     .SortNumber = 1,
     .Text = [](const TMessageRow& r, const TMessageListModel&) { return QString::number(r.Read); },
     .Order = ColumnOrder::Read,
     .Width = 40},
    {.Id = mcWho,
     .Caption = "Who",
     .SortNumber = 2,
     .Text =
         [](const TMessageRow& r, const TMessageListModel&) {
           return StoredBytesToText(r.WhoIsTo ? r.Record.To : r.Record.SenderText);
         },
     .Order = ColumnOrder::Text,
     .Width = 210,
     .Shown = true,
     .ToolTip = true},
    {.Id = mcTo,
     .Caption = "To",
     .SortNumber = 3,
     .Text = [](const TMessageRow& r,
                const TMessageListModel&) { return StoredBytesToText(r.Record.To); },
     .Order = ColumnOrder::Text,
     .Width = 120},
    {.Id = mcSubject,
     .Caption = "Subject",
     .SortNumber = 4,
     .Text = [](const TMessageRow& r,
                const TMessageListModel&) { return StoredBytesToText(r.Record.Subject); },
     .Order = ColumnOrder::Text,
     .Width = 360,
     .Fit = ColumnFit::Stretch,
     .Shown = true,
     .ToolTip = true},
    {.Id = mcDate,
     .Caption = "Date",
     .SortNumber = 5,
     .Text = [](const TMessageRow& r,
                const TMessageListModel& m) { return ShownRowDate(m, r.Date); },
     .Order = ColumnOrder::Date,
     .Width = 170,
     .Shown = true},
    {.Id = mcSize,
     .Caption = "Size",
     .SortNumber = 6,
     .Text = [](const TMessageRow& r,
                const TMessageListModel&) { return StoredBytesToText(r.Record.Size); },
     .Order = ColumnOrder::Size,
     .Width = 70,
     .Shown = true,
     .Suffix = "K",
     .AlignRight = true},
    {.Id = mcMessageID,
     .Caption = "MessageID",
     .SortNumber = 7,
     .Text = [](const TMessageRow& r,
                const TMessageListModel&) { return StoredBytesToText(r.Record.MessageID); },
     .Order = ColumnOrder::Text,
     .Width = 80},
    {.Id = mcUIDL,
     .Caption = "UIDL",
     .SortNumber = 8,
     .Text = [](const TMessageRow& r,
                const TMessageListModel&) { return StoredBytesToText(r.Record.UIDL); },
     .Order = ColumnOrder::Text,
     .Width = 80},
    {.Id = mcInternalID,
     .Caption = "InternalID",
     .SortNumber = 9,
     .Text = [](const TMessageRow& r,
                const TMessageListModel&) { return StoredBytesToText(r.Record.InternalID); },
     .Order = ColumnOrder::Text,
     .Width = 80},
    {.Id = mcReplyTo,
     .Caption = "ReplyTo",
     .SortNumber = 10,
     .Text = [](const TMessageRow& r,
                const TMessageListModel&) { return StoredBytesToText(r.Record.ReplyTo); },
     .Order = ColumnOrder::Text,
     .Width = 80},
    {.Id = mcUnixTime,
     .Caption = "UnixTime",
     .SortNumber = 11,
     .Text = [](const TMessageRow& r,
                const TMessageListModel&) { return StoredBytesToText(r.Record.UnixTime); },
     .Order = ColumnOrder::Text,
     .Width = 80},
    {.Id = mcFolder,
     .Caption = "Folder",
     .SortNumber = 12,
     .Text = [](const TMessageRow& r,
                const TMessageListModel&) { return StoredBytesToText(r.Record.Folder); },
     .Order = ColumnOrder::Text,
     .Width = 60},
    {.Id = mcHeaderFileName,
     .Caption = "HeaderFileName",
     .SortNumber = 13,
     .Text =
         [](const TMessageRow& r, const TMessageListModel&) {
           return QString::fromStdString(r.Record.HeaderFileName);
         },
     .Order = ColumnOrder::Text,
     .Width = 80},
    {.Id = mcMessageFileName,
     .Caption = "MessageFileName",
     .SortNumber = 14,
     .Text =
         [](const TMessageRow& r, const TMessageListModel&) {
           return QString::fromStdString(r.Record.MessageFileName);
         },
     .Order = ColumnOrder::Text,
     .Width = 80},
    {.Id = mcMessageType,
     .Caption = "MessageType",
     .SortNumber = 15,
     .Text = [](const TMessageRow& r,
                const TMessageListModel&) { return StoredBytesToText(r.Record.MessageType); },
     .Order = ColumnOrder::Text,
     .Width = 60},
    {.Id = mcDeleteFromServer,
     .Caption = "DeleteFromServer",
     .SortNumber = 16,
     .Text = [](const TMessageRow& r,
                const TMessageListModel&) { return StoredBytesToText(r.Record.DeleteFromServer); },
     .Order = ColumnOrder::Text,
     .Width = 40},
    {.Id = mcAttachList,
     .Caption = "AttachList",
     .SortNumber = 17,
     .Text =
         [](const TMessageRow& r, const TMessageListModel&) {
           return r.FileCount > 0 ? QString::fromStdString(r.Record.AttachList) : QString();
         },
     .Order = ColumnOrder::Text,
     .Width = 80},
    {.Id = mcFileCount,
     .Caption = "FileCount",
     .SortNumber = 18,
     .Text = [](const TMessageRow& r,
                const TMessageListModel&) { return QString::number(r.FileCount); },
     .Order = ColumnOrder::FileCount,
     .Width = 40},
};
inline constexpr int kMessageListColumnCount =
    static_cast<int>(sizeof kMessageListColumns / sizeof kMessageListColumns[0]);

// Position of the column with this Id, or -1.
int MessageColumnPosition(int id);
// Position of the column the sort setting's number names, or -1 (none, or unknown).
int MessageColumnOfSortNumber(int number);

// Fills a row from a record line with the row-filling rule: Read and FileCount as
// integers, Date as a date and time in the user's formats (or those of another locale the
// record was written under; empty when none reads it), Who from To when the folder shown
// is "OUT". Raises the conversion error of the first field that does not convert.
TMessageRow RowFromRecordLine(TBrkApart& splitter, const std::string& line,
                              const TDateFormats& formats, bool folder_is_out);

// The rows of one folder read from the lines of its index file, in file order. A line of
// the folder that does not convert is left out; Error then names the file, the first such
// line's number (from 1) and its conversion error, and says how many more were left out.
// A large index is converted on a few threads at once (`splitter` serves the calling one).
struct TFolderRows {
  std::vector<TMessageRow> Rows;
  int DamagedLines = 0;
  std::string Error;
};
TFolderRows FolderRowsFromLines(TBrkApart& splitter, const std::vector<std::string>& lines,
                                std::string_view folder, const TDateFormats& formats,
                                bool folder_is_out, const std::string& file_name);

// The place of each of `rows` (rows in record order) in the list sorted ascending by the
// column at `position`, equal rows in record order: the order TMessageSortModel::sort gives
// a list shown in record order. Empty for no column. Any thread may call it.
std::vector<int> SortedPlaces(const std::vector<TMessageRow>& rows, int position,
                              const TDateFormats& formats);

class TMessageListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The role that carries a column's Id in the header.
  static constexpr int IdRole = Qt::UserRole;

  explicit TMessageListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  void Clear();
  // Adds rows at the end (one reset of the views per call).
  void AppendRows(std::vector<TMessageRow> rows);
  void AppendRow(TMessageRow row);
  void SetRow(int row, TMessageRow value);
  void RemoveRow(int row);
  // Removes the rows at these positions (ascending, each once) in one step: a few blocks
  // of neighbouring rows block by block, a scattered many in one reset of the views, so
  // that removing thousands of rows costs about what listing them does.
  void RemoveRows(const std::vector<int>& rows);
  const TMessageRow& Row(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  // The text of a cell by column Id, as other parts of the program read it.
  QString Text(int row, int id) const;
  // Changes the Read column of a row (the picture and font follow).
  void SetRead(int row, int read);
  // The same for these rows (ascending), the views told once.
  void SetRead(const std::vector<int>& rows, int read);

  // Fonts of unread rows ("sf5") and of all other rows ("sf3").
  void SetFonts(const QFont& unread, const QFont& other);
  void SetDateFormats(const TDateFormats& formats);
  const TDateFormats& DateFormats() const { return formats_; }
  // The width of the widest date this model shows, in the font of unread rows (the bold
  // one), so that the Date column can be made wide enough for every row.
  int WidestDateWidth() const;
  // A date as the Date column shows it; empty for none.
  QString DisplayDate(const TRecordDateTime& when) const;

 signals:
  // Sent right before RemoveRows resets the views, with the rows that go.
  void RowsDropping(const std::vector<int>& rows);

 private:
  std::vector<TMessageRow> rows_;
  QFont unread_font_;
  QFont other_font_;
  bool fonts_set_ = false;
  TDateFormats formats_;
  QString display_time_format_;
};

// Orders the rows as shown by one column, comparing each column by its value type.
class TMessageSortModel : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

  void setSourceModel(QAbstractItemModel* model) override;
  // Text columns are compared by collation keys made once per sort.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  // Sorts ascending by `column` in the order SortedPlaces gave for the rows as they are
  // now: the list shows the rows in that order without comparing them again. The rows must
  // be shown in record order when it is called.
  void SortInPlaces(int column, std::vector<int> places);

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  void DropKeys();
  // The rows that go keep the keys of the others, so that sorting the rest again after
  // the reset needs no new keys.
  void KeepKeysOfRemaining(const std::vector<int>& dropped);
  void KeepPlacesOfRemaining(const std::vector<int>& dropped);

  std::vector<QCollatorSortKey> keys_;
  // Each row's place in the order shown, when SortInPlaces gave it.
  std::vector<int> places_;
  bool keep_keys_over_reset_ = false;
};

// Paints the picture column from the row's own Read value: the status bitmaps of the
// program folder, loaded from disk for every cell painted.
class TReadStateDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  TReadStateDelegate(QString program_folder, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;

  // The picture file of a Read value, or an empty name when none is drawn.
  static QString PictureFile(int read);

 private:
  QString program_folder_;
  mutable QStringList reported_;
};
