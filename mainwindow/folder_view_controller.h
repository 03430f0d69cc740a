// The folder view of the main window: the folder of the account tree's current node listed
// in the message list (its model, sort order, read-state pictures and remembered row), the
// selection, the rows a checker hands over, and the preview of the current row. The main
// window (the shell) gives it the tree and the list and runs the commands; this class owns
// what the list shows. Main thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <string>
#include <vector>

#include "mainwindow/folder_view.h"
#include "mainwindow/main_window_control.h"
#include "store/index_lock.h"
#include "store/record_splitter.h"

class IndexLock;
class PreviewController;
class QKeyEvent;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class SettingsStore;
class Skin;
class TMessageListModel;
class TMessageSortModel;
struct TDateFormats;

class FolderViewController : public QObject, public FolderViewControl {
  Q_OBJECT

 public:
  // Fills `message_list` from the folders of `account_tree` through a model of its own,
  // in the skin's fonts, reading the index files under `index_lock`; `preview` shows the
  // current row.
  FolderViewController(QTreeWidget& account_tree, QTreeView& message_list, SettingsStore& settings,
                       const Skin& skin, IndexLock& index_lock, PreviewController& preview,
                       QObject* parent = nullptr);

  // ---- FolderViewControl ----
  QString ShownAccountName() const override;
  QString ShownFolder() const override;
  const TMessageListModel& Rows() const override { return *list_; }
  int SelectedRow() const override;
  int SelectedRowPosition() const override;
  int RowOf(const std::string& message_file_name) const override;
  void RefreshRow(int row, const std::string& record_line) override;
  void MarkRowRead(int row) override;
  void AddCheckedRecord(const QString& account_name, const std::string& record_line) override;
  void ReloadPreview() override;
  bool PreviewShowsPage() const override;
  QString PreviewPageText() const override;
  QString PreviewBodyText() const override;

  // The tree node of the folder shown (the current node), or null: a command that lets the
  // window go on compares it afterwards to see whether the same folder is still shown.
  const QTreeWidgetItem* ShownFolderNode() const;

  // The rows in record order, and the order as shown.
  TMessageListModel& ListModel() { return *list_; }
  TMessageSortModel& SortModel() { return *shown_; }
  const TMessageSortModel& SortModel() const { return *shown_; }

  // Every selected row, as rows of the model in record order; none when the user has
  // unselected them all, even though one row is still current.
  QList<int> SelectedRows() const;
  // Selects the row at this position of the list as shown.
  void SelectRowAtPosition(int position);
  // The current row is shown selected, so what the next command acts on is what the user
  // sees.
  void SelectCurrentRow();

  // Loads the folder of the current tree node (or empties the list for an account node).
  void LoadSelectedFolder();
  // Sorts by the clicked column (position in the list) and remembers it by the column's
  // SortNumber ("ActiveIndex").
  void SortByColumn(int position);
  // End, Home and Delete of the list; true when handled.
  bool HandleListKey(QKeyEvent* event);
  // Widens the Date column to its widest date.
  void FitDateColumn();

  // Removes the rows of these messages when `folder_node` is still the folder shown, in one
  // step however many they are. The current row moves to the row that takes its place and
  // is the one selected.
  void RemoveRowsOf(const QTreeWidgetItem* folder_node,
                    const std::vector<std::string>& message_file_names);
  // The same, without showing the row that takes the current row's place in the preview.
  void RemoveRowsWithoutPreview(const QTreeWidgetItem* folder_node,
                                const std::vector<std::string>& message_file_names);
  // Changes the Read column of these rows (ascending) and unselects them; the other rows
  // stay selected as they were, the current row stays.
  void MarkRowsAndUnselect(const std::vector<int>& rows, int read);

  // A folder load runs (the preview is not loaded for the rows it selects).
  bool LoadingFolder() const { return loading_; }
  // A folder was loaded since start-up: the preview follows the current row.
  bool FolderLoaded() const { return folder_loaded_; }

 signals:
  // The tree's current node changed: the account commands follow whether there is one.
  void AccountNodeSelected(bool selected);
  // The list was filled or rows were added: the message commands follow whether it has
  // rows.
  void RowsChanged();
  // The Delete key in the list.
  void DeleteRequested();

 private:
  void ShowCurrentRow();
  // The rows of `folder_name` from the index file, read under the index lock and converted
  // on a worker thread, with their places in the list sorted by the column at
  // `sort_position` (none for -1); the window handles its messages until they are there (a
  // load begun meanwhile runs to its end first). Raises what reading raised.
  struct TFolderRead {
    TFolderRows Rows;
    std::vector<int> Places;
  };
  TFolderRead ReadFolderRows(const std::string& index_path, const std::string& folder_name,
                             const TDateFormats& formats, bool folder_is_out, int sort_position);

  QTreeWidget& tree_;
  QTreeView& view_;
  SettingsStore& settings_;
  IndexLock& index_lock_;
  PreviewController& preview_;
  TMessageListModel* list_ = nullptr;
  TMessageSortModel* shown_ = nullptr;
  // The record splitter of the rows this view fills (main thread only).
  TBrkApart splitter_;
  bool loading_ = false;
  bool folder_loaded_ = false;
  // Counts the folder loads begun; a load that sees a later one begun while it processed
  // window messages leaves the list to that one.
  unsigned load_count_ = 0;
};
