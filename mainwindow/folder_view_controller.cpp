#include "mainwindow/folder_view_controller.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QStyle>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "mainwindow/folder_view.h"
#include "mainwindow/preview_controller.h"
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/program_folder.h"
#include "platform/skin.h"
#include "store/account_settings.h"
#include "store/message_store.h"
#include "store/settings_keys.h"
#include "store/settings_store.h"

namespace {

// The End, Home and Delete keys of the message list.
class ListKeyFilter : public QObject {
 public:
  ListKeyFilter(FolderViewController* view, QObject* parent) : QObject(parent), view_(view) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      return view_->HandleListKey(static_cast<QKeyEvent*>(event));
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  FolderViewController* view_;
};

void ProcessPendingMessages() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

FolderViewController::FolderViewController(QTreeWidget& account_tree, QTreeView& message_list,
                                           SettingsStore& settings, const Skin& skin,
                                           IndexLock& index_lock, PreviewController& preview,
                                           QObject* parent)
    : QObject(parent),
      tree_(account_tree),
      view_(message_list),
      settings_(settings),
      index_lock_(index_lock),
      preview_(preview) {
  list_ = new TMessageListModel(this);
  list_->setObjectName("MessageList");
  list_->SetFonts(skin.Font("sf5"), skin.Font("sf3"));
  shown_ = new TMessageSortModel(this);
  shown_->setObjectName("MessageListShown");
  shown_->setSourceModel(list_);
  shown_->setDynamicSortFilter(true);
  view_.setModel(shown_);
  view_.setItemDelegate(new TReadStateDelegate(ProgramFolder(), &view_));
  view_.setSortingEnabled(false);
  QHeaderView* header = view_.header();
  header->setSectionsMovable(false);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(18);
  header->setSectionsClickable(true);
  for (int c = 0; c < kMessageListColumnCount; ++c) {
    const TMessageColumn& column = kMessageListColumns[c];
    view_.setColumnHidden(c, !column.Shown);
    view_.setColumnWidth(c, column.Width);
    if (column.Fit == ColumnFit::Fixed) header->setSectionResizeMode(c, QHeaderView::Fixed);
    if (column.Fit == ColumnFit::Stretch) header->setSectionResizeMode(c, QHeaderView::Stretch);
  }
  FitDateColumn();

  connect(&tree_, &QTreeWidget::currentItemChanged, this, [this] {
    try {
      LoadSelectedFolder();
    } catch (...) {
      TorvaneApplication::ShowCurrentException();
    }
  });
  connect(view_.selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
    if (!loading_) ShowCurrentRow();
  });
  connect(header, &QHeaderView::sectionClicked, this, &FolderViewController::SortByColumn);
  view_.installEventFilter(new ListKeyFilter(this, &view_));
}

QString FolderViewController::ShownAccountName() const {
  const QTreeWidgetItem* node = tree_.currentItem();
  if (node == nullptr || node->parent() == nullptr) return QString();
  return node->parent()->text(0);
}

QString FolderViewController::ShownFolder() const {
  const QTreeWidgetItem* node = tree_.currentItem();
  if (node == nullptr || node->parent() == nullptr) return QString();
  return node->text(0);
}

const QTreeWidgetItem* FolderViewController::ShownFolderNode() const {
  return tree_.currentItem();
}

int FolderViewController::SelectedRow() const {
  const QModelIndex current = view_.selectionModel()->currentIndex();
  if (!current.isValid()) return -1;
  return shown_->mapToSource(current).row();
}

int FolderViewController::SelectedRowPosition() const {
  const QModelIndex current = view_.selectionModel()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

QList<int> FolderViewController::SelectedRows() const {
  // Whole rows are selected, so each range of the selection covers rows in full; going
  // over the ranges keeps this linear in the rows however scattered the selection is.
  const int count = shown_->rowCount();
  std::vector<char> selected(static_cast<std::size_t>(count), 0);
  for (const QItemSelectionRange& range : view_.selectionModel()->selection()) {
    if (range.parent().isValid()) continue;
    for (int row = std::max(range.top(), 0); row <= range.bottom() && row < count; ++row) {
      selected[static_cast<std::size_t>(row)] = 1;
    }
  }
  QList<int> rows;
  for (int position = 0; position < count; ++position) {
    if (selected[static_cast<std::size_t>(position)] == 0) continue;
    rows.append(shown_->mapToSource(shown_->index(position, 0)).row());
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

void FolderViewController::SelectRowAtPosition(int position) {
  const int count = shown_->rowCount();
  if (count == 0) return;
  position = std::clamp(position, 0, count - 1);
  const QModelIndex index = shown_->index(position, 0);
  view_.selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  view_.scrollTo(index);
}

void FolderViewController::SelectCurrentRow() {
  const QModelIndex current = view_.selectionModel()->currentIndex();
  if (!current.isValid()) return;
  view_.selectionModel()->select(current,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int FolderViewController::RowOf(const std::string& message_file_name) const {
  for (int row = 0; row < list_->rowCount(); ++row) {
    if (list_->Row(row).Record.MessageFileName == message_file_name) return row;
  }
  return -1;
}

void FolderViewController::RefreshRow(int row, const std::string& record_line) {
  list_->SetRow(
      row, RowFromRecordLine(splitter_, record_line, list_->DateFormats(), ShownFolder() == "OUT"));
}

void FolderViewController::MarkRowRead(int row) {
  list_->SetRead(row, 1);
}

void FolderViewController::FitDateColumn() {
  // The cell's margins on both sides and room for the sort arrow's side of the header.
  const int margins = 2 * (view_.style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1) + 12;
  const int needed = list_->WidestDateWidth() + margins;
  const int column = MessageColumnPosition(mcDate);
  // Only ever wider: a width the user gave the column stays when it is enough.
  if (view_.columnWidth(column) < needed) view_.setColumnWidth(column, needed);
}

void FolderViewController::LoadSelectedFolder() {
  // Processing window messages below may run the load of a folder the user chose
  // meanwhile; that load is the one the list shows, and this one stops.
  const unsigned this_load = ++load_count_;
  // 1. Empty views.
  preview_.Clear();
  shown_->sort(-1);
  view_.header()->setSortIndicatorShown(false);
  list_->Clear();
  ProcessPendingMessages();
  ProcessPendingMessages();
  if (load_count_ != this_load) return;

  // 2. The account buttons follow whether a node is selected.
  emit AccountNodeSelected(tree_.currentItem() != nullptr);

  // 3. The account and folder of the node.
  const QString account = ShownAccountName();
  const QString folder = ShownFolder();
  loading_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{loading_};
  if (!account.isEmpty()) {
    // 4. The folder's records, in file order, read and converted on a worker thread
    // while the window goes on.
    const QTreeWidgetItem* node = tree_.currentItem();
    const std::string index_path = AccountIndexFilePath(ProgramFolderPath(), account.toStdString());
    const std::string folder_name = folder.toStdString();
    const bool folder_is_out = folder_name == kFolderOut;
    const TDateFormats formats = TDateFormats::System();
    // The list is sorted by the remembered column of a known account; the worker finds
    // the order too.
    const int n = AccountIndexByName(settings_, account.toStdString());
    const int active =
        n >= 0 ? MessageColumnOfSortNumber(ReadSetting(settings_, setting::ActiveIndex)) : -1;
    // A damaged line is left out (and kept in the file as it is); every other row is
    // listed, and the user is told once which line of which file was left out.
    TFolderRead read = ReadFolderRows(index_path, folder_name, formats, folder_is_out, active);
    // While it read the window went on, and the user may have chosen another folder (or
    // the same one again), which that selection has loaded already.
    if (load_count_ != this_load || tree_.currentItem() != node) return;
    // A checker may have handed over a row while this load read; the lines read hold its
    // record, so the list starts again from them.
    list_->Clear();
    list_->SetDateFormats(formats);
    FitDateColumn();
    list_->AppendRows(std::move(read.Rows.Rows));
    if (!read.Rows.Error.empty()) dialogs().ShowError(QString::fromStdString(read.Rows.Error));

    // 5. The remembered row and the sort column.
    if (list_->rowCount() > 0) {
      if (n >= 0) {
        const int position = settings_.ReadInteger(
            AccountKey(n, account_key::MailFolderPosition + account + folder), 0);
        if (active >= 0) {
          shown_->SortInPlaces(active, std::move(read.Places));
          view_.header()->setSortIndicator(active, Qt::AscendingOrder);
          view_.header()->setSortIndicatorShown(true);
        }
        SelectRowAtPosition(std::min(position, shown_->rowCount() - 1));
      }
    }
  }
  // 6. The message buttons.
  emit RowsChanged();
  // 7. Show the selected message.
  folder_loaded_ = true;
  loading_ = false;
  ReloadPreview();
}

FolderViewController::TFolderRead FolderViewController::ReadFolderRows(
    const std::string& index_path, const std::string& folder_name, const TDateFormats& formats,
    bool folder_is_out, int sort_position) {
  // What the worker hands back; shared, so that neither side outlives what it uses.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    TFolderRead rows;
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  IndexLock& lock = index_lock_;
  std::thread worker(
      [outcome, &lock, index_path, folder_name, formats, folder_is_out, sort_position] {
        TFolderRead rows;
        std::exception_ptr error;
        try {
          TBrkApart splitter;
          // The lines go with this scope, so they are freed here and not on the main thread.
          const std::vector<std::string> lines = LoadIndexLines(lock, index_path);
          rows.Rows =
              FolderRowsFromLines(splitter, lines, folder_name, formats, folder_is_out, index_path);
          rows.Places = SortedPlaces(rows.Rows.Rows, sort_position, formats);
        } catch (...) {
          error = std::current_exception();
        }
        std::lock_guard<std::mutex> hold(outcome->mutex);
        outcome->rows = std::move(rows);
        outcome->error = error;
        outcome->done = true;
        outcome->finished.notify_all();
      });
  // The window goes on meanwhile: wait a short slice, handle the window messages that are
  // due (repaints, timers, the user's clicks, the synchronous calls of workers), wait again.
  while (true) {
    {
      std::unique_lock<std::mutex> wait(outcome->mutex);
      if (outcome->finished.wait_for(wait, IndexLock::kMainThreadSlice,
                                     [&outcome] { return outcome->done; })) {
        break;
      }
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents,
                                    static_cast<int>(IndexLock::kMainThreadSlice.count()));
  }
  worker.join();
  if (outcome->error) std::rethrow_exception(outcome->error);
  return std::move(outcome->rows);
}

void FolderViewController::ShowCurrentRow() {
  try {
    ReloadPreview();
  } catch (...) {
    TorvaneApplication::ShowCurrentException();
  }
}

void FolderViewController::ReloadPreview() {
  if (!folder_loaded_) return;
  preview_.ClearAttachments();
  const int row = SelectedRow();
  if (row < 0) return;
  preview_.Show(list_->Row(row));
}

bool FolderViewController::PreviewShowsPage() const {
  return preview_.ShowsPage();
}

QString FolderViewController::PreviewPageText() const {
  return preview_.PageText();
}

QString FolderViewController::PreviewBodyText() const {
  return preview_.BodyText();
}

void FolderViewController::SortByColumn(int position) {
  if (SelectedRow() < 0 || position < 0 || position >= kMessageListColumnCount) {
    // The header may have flipped its arrow on the click: it shows the order as it is.
    const int sorted_by = shown_->sortColumn();
    view_.header()->setSortIndicatorShown(sorted_by >= 0);
    if (sorted_by >= 0) view_.header()->setSortIndicator(sorted_by, Qt::AscendingOrder);
    return;
  }
  loading_ = true;
  shown_->sort(position, Qt::AscendingOrder);
  loading_ = false;
  view_.header()->setSortIndicator(position, Qt::AscendingOrder);
  view_.header()->setSortIndicatorShown(true);
  WriteSetting(settings_, setting::ActiveIndex, kMessageListColumns[position].SortNumber);
  view_.scrollTo(view_.selectionModel()->currentIndex());
  ReloadPreview();
}

bool FolderViewController::HandleListKey(QKeyEvent* event) {
  const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
  switch (event->key()) {
    case Qt::Key_End:
      if (shift) return false;
      SelectRowAtPosition(shown_->rowCount() - 1);
      return true;
    case Qt::Key_Home:
      if (shift) return false;
      SelectRowAtPosition(0);
      return true;
    case Qt::Key_Delete:
      emit DeleteRequested();
      return true;
    default:
      return false;
  }
}

void FolderViewController::AddCheckedRecord(const QString& checker_account,
                                            const std::string& record_to_add) {
  const QTreeWidgetItem* node = tree_.currentItem();
  if (node == nullptr || node->childCount() > 0 || node->parent() == nullptr) return;
  const QString account = node->parent()->text(0);
  if (checker_account != account) return;
  if (!record_to_add.empty()) {
    const std::string folder = node->text(0).toStdString();
    if (RecordFolder(record_to_add) == folder) {
      try {
        list_->AppendRow(RowFromRecordLine(splitter_, record_to_add, list_->DateFormats(),
                                           folder == kFolderOut));
      } catch (...) {
        TorvaneApplication::ShowCurrentException();
      }
    }
  }
  SelectRowAtPosition(shown_->rowCount() - 1);
  emit RowsChanged();
}

void FolderViewController::RemoveRowsOf(const QTreeWidgetItem* folder_node,
                                        const std::vector<std::string>& message_file_names) {
  if (tree_.currentItem() != folder_node || message_file_names.empty()) return;
  // Views of the names, not copies: a list of a hundred thousand rows is looked up here.
  std::unordered_set<std::string_view> names;
  names.reserve(message_file_names.size());
  for (const std::string& name : message_file_names) names.insert(name);
  std::vector<int> rows;
  for (int row = 0; row < list_->rowCount(); ++row) {
    if (names.count(list_->Row(row).Record.MessageFileName) > 0) rows.push_back(row);
  }
  if (rows.empty()) return;
  // The current row's place in the list as shown, less the rows above it that go: there
  // is the row that takes its place.
  const int current = SelectedRowPosition();
  const int current_row = SelectedRow();
  // The preview shows the current row; whether that row goes decides what it shows after.
  const bool current_goes = std::binary_search(rows.begin(), rows.end(), current_row);
  int position = current;
  if (current >= 0) {
    for (int row : rows) {
      if (shown_->mapFromSource(list_->index(row, 0)).row() < current) --position;
    }
  }
  // The selection model moves the current row itself while the rows go; the preview is
  // shown once, below, for the row that takes the place of the current one.
  const bool showing = !loading_;
  struct Restore {
    bool& flag;
    bool value;
    ~Restore() { flag = value; }
  } restore{loading_, loading_};
  loading_ = true;
  list_->RemoveRows(rows);
  if (current >= 0 && shown_->rowCount() > 0) {
    position = std::min(position, shown_->rowCount() - 1);
    const QModelIndex index = shown_->index(position, 0);
    if (view_.selectionModel()->currentIndex() != index) {
      view_.selectionModel()->setCurrentIndex(
          index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
  }
  // The list and the preview agree: an emptied list shows nothing, and a message that left
  // the list is not shown any longer.
  if (shown_->rowCount() == 0 || SelectedRow() < 0) {
    preview_.Clear();
  } else if (current_goes) {
    if (showing) {
      ReloadPreview();
    } else {
      preview_.Clear();
    }
  }
}

void FolderViewController::RemoveRowsWithoutPreview(
    const QTreeWidgetItem* folder_node, const std::vector<std::string>& message_file_names) {
  loading_ = true;
  RemoveRowsOf(folder_node, message_file_names);
  loading_ = false;
}

void FolderViewController::MarkRowsAndUnselect(const std::vector<int>& rows, int read) {
  list_->SetRead(rows, read);
  // The marked rows are unselected, the others stay as they were; the current row stays.
  const QList<int> still = SelectedRows();
  QItemSelection keep;
  for (int row : still) {
    if (!std::binary_search(rows.begin(), rows.end(), row)) {
      const QModelIndex shown = shown_->mapFromSource(list_->index(row, 0));
      keep.select(shown, shown);
    }
  }
  view_.selectionModel()->select(keep,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}
