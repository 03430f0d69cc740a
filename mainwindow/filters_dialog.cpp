/*
 * Implements the filters dialog and its two openers: LoadFromStore fills the table and the
 * filters_ vector side by side, so table row n always shows filters_[n], and every add or delete
 * changes both together. Selecting a row copies that entry's texts into the edits, and typing
 * copies them back, all in memory. Only OnOkClicked writes the store, and ShowFiltersDialog saves
 * the store after the dialog closes, whichever button closed it.
 */
#include "mainwindow/filters_dialog.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableWidgetItem>

#include <algorithm>
#include <climits>
#include <functional>
#include <utility>

#include "platform/dialogs.h"
#include "platform/window_placement.h"
#include "store/settings_keys.h"
#include "store/settings_numbers.h"
#include "store/settings_store.h"

QString FilterKey(int index, const QString& name) {
  return FilterSettingKey(index, name.toUtf8().constData());
}

int LastFilter(const SettingsStore& store) {
  return LastStoredFilter(store);
}

namespace {

// Writes `value` at `key` unless the key holds it already.
void WriteChanged(SettingsStore& store, const QString& key, const QString& value) {
  // The ValueExists test matters for a missing key whose value is empty: ReadString would return
  // the empty default and seem to match, so without the test the key would never be written.
  if (store.ValueExists(key) && store.ReadString(key, QString()) == value) return;
  store.WriteString(key, value);
}

}  // namespace

FiltersDialog::FiltersDialog(QWidget* owner, SettingsStore* store) : QDialog(owner), store_(store) {
  setupUi(this);
  setSizeGripEnabled(true);
  filterList->horizontalHeader()->setSectionsClickable(false);
  connect(filterList, &QTableWidget::currentCellChanged, this,
          [this](int row, int, int, int) { OnFilterSelected(row); });
  connect(addButton, &QPushButton::clicked, this, &FiltersDialog::OnAddClicked);
  connect(deleteButton, &QPushButton::clicked, this, &FiltersDialog::OnDeleteClicked);
  connect(okButton, &QPushButton::clicked, this, &FiltersDialog::OnOkClicked);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(fromEdit, &QLineEdit::textChanged, this, &FiltersDialog::OnTextEdited);
  connect(subjectEdit, &QLineEdit::textChanged, this, &FiltersDialog::OnTextEdited);
  OnFilterSelected(-1);
  CenterWindow(this, owner);
}

FiltersDialog::~FiltersDialog() = default;

void FiltersDialog::LoadFromStore() {
  TSettingsNumbers numbers(*store_);
  {
    // Filling the list selects nothing and shows no texts yet.
    const QSignalBlocker quiet(filterList);
    filterList->setRowCount(0);
    // A hand-edited value that is no number reads as its default: the dialog still
    // opens and says once what it met.
    numbers.Read(setting::FilterCount, INT_MIN, INT_MAX);
    // A damaged count hides none of the filters stored.
    filters_.clear();
    // Filters are read from index 0 up to the last one stored: last = 2 gives three rows, and last
    // = -1 gives none.
    const int last = LastStoredFilter(*store_);
    for (int n = 0; n <= last; ++n) {
      AppendFilter({ReadFilterSetting(*store_, n, filter_setting::FilterName),
                    ReadFilterSetting(*store_, n, filter_setting::FilterSender),
                    ReadFilterSetting(*store_, n, filter_setting::FilterSubject)});
    }
    filterList->setCurrentCell(-1, -1);
  }
  // Selection signals were blocked while the list was filled, so the edits are emptied and
  // disabled here.
  OnFilterSelected(-1);
  useFiltersBox->setChecked(numbers.Read(setting::UseFilters, INT_MIN, INT_MAX) == 1);
  deleteFromServerBox->setChecked(
      numbers.Read(setting::DeleteFilteresFromServer, INT_MIN, INT_MAX) == 1);
  // Each read records its error instead of showing it, so several bad values still produce a
  // single message, shown after all the switches are set.
  if (!numbers.FirstError().isEmpty()) dialogs().ShowError(numbers.FirstError(), this);
}

void FiltersDialog::AppendFilter(FilterEntry filter) {
  const int row = filterList->rowCount();
  filterList->insertRow(row);
  filterList->setItem(row, 0, new QTableWidgetItem(filter.name));
  filters_.push_back(std::move(filter));
}

int FiltersDialog::SelectedFilter() const {
  const int row = filterList->currentRow();
  return row >= 0 && row < filterList->rowCount() ? row : -1;
}

void FiltersDialog::SelectFilter(int index) {
  filterList->setCurrentCell(index, 0);
}

QStringList FiltersDialog::Names() const {
  QStringList names;
  for (int row = 0; row < filterList->rowCount(); ++row) {
    const QTableWidgetItem* item = filterList->item(row, 0);
    names << (item == nullptr ? QString() : item->text());
  }
  return names;
}

void FiltersDialog::OnFilterSelected(int row) {
  // A row of -1 (no selection) or a row past the end clears both edits.
  const bool selected = row >= 0 && row < static_cast<int>(filters_.size());
  {
    // Showing a filter's texts is no typing.
    const QSignalBlocker quiet_from(fromEdit);
    const QSignalBlocker quiet_subject(subjectEdit);
    // Without the blockers, setting "From:" would run OnTextEdited while "Subject" still showed
    // the previous filter's text, and that old text would be copied into the newly selected
    // filter.
    fromEdit->setText(selected ? filters_[static_cast<std::size_t>(row)].sender : QString());
    subjectEdit->setText(selected ? filters_[static_cast<std::size_t>(row)].subject : QString());
  }
  fromEdit->setEnabled(selected);
  subjectEdit->setEnabled(selected);
}

void FiltersDialog::OnTextEdited() {
  const int index = SelectedFilter();
  if (index < 0 || index >= static_cast<int>(filters_.size())) return;
  FilterEntry& filter = filters_[static_cast<std::size_t>(index)];
  // Either edit changing lands here, so both texts are copied each time.
  filter.sender = fromEdit->text();
  filter.subject = subjectEdit->text();
}

void FiltersDialog::OnAddClicked() {
  AddFilterFromMessage({}, {});
}

void FiltersDialog::AddFilterFromMessage(const QString& who, const QString& subject) {
  // The size before appending is the new row's index: with three filters the new one is "Filter3"
  // in row 3.
  const int index = static_cast<int>(filters_.size());
  AppendFilter({"Filter" + QString::number(index), who.isEmpty() ? kNewFilterText : who,
                subject.isEmpty() ? kNewFilterText : subject});
  // Selecting the new row shows its texts.
  SelectFilter(index);
  filterList->scrollToBottom();
}

void FiltersDialog::OnDeleteClicked() {
  const int index = SelectedFilter();
  if (index < 0 || index >= static_cast<int>(filters_.size())) return;
  // The entry and its row go at the same index, so rows and entries stay in step.
  filters_.erase(filters_.begin() + index);
  {
    // The gap closes; no other filter becomes selected.
    const QSignalBlocker quiet(filterList);
    filterList->removeRow(index);
    filterList->setCurrentCell(-1, -1);
    filterList->clearSelection();
  }
  OnFilterSelected(-1);
}

void FiltersDialog::OnOkClicked() {
  WriteSetting(*store_, setting::UseFilters, useFiltersBox->isChecked() ? 1 : 0);
  WriteSetting(*store_, setting::DeleteFilteresFromServer,
               deleteFromServerBox->isChecked() ? 1 : 0);
  // The keys of filters beyond the last stay in the store, beyond "FilterCount".
  for (int n = 0; n < static_cast<int>(filters_.size()); ++n) {
    const FilterEntry& filter = filters_[static_cast<std::size_t>(n)];
    WriteChanged(*store_, FilterSettingKey(n, filter_setting::FilterName.Name), filter.name);
    WriteChanged(*store_, FilterSettingKey(n, filter_setting::FilterSender.Name), filter.sender);
    WriteChanged(*store_, FilterSettingKey(n, filter_setting::FilterSubject.Name), filter.subject);
  }
  // The stored count is the last index, not a number of filters: no filters stores -1, and three
  // store 2.
  MendStoredCount(*store_, setting::FilterCount.Name, static_cast<int>(filters_.size()) - 1);
  accept();
}

namespace {

// Creates the dialog, loads it, lets `prepare` work on it, shows it modally and saves the
// store whatever the result.
int ShowFiltersDialog(QWidget* owner, SettingsStore& store,
                      const std::function<void(FiltersDialog&)>& prepare) {
  int result = QDialog::Rejected;
  {
    // The dialog is destroyed when this scope ends, before the save, so a failing save is reported
    // over the owner.
    FiltersDialog dialog(owner, &store);
    dialog.LoadFromStore();
    // OpenFiltersDialog passes an empty function, so nothing extra is done to the dialog.
    if (prepare) prepare(dialog);
    result = dialog.exec();
  }
  SaveSettingsOrShowError(store, owner);
  return result;
}

}  // namespace

int OpenFiltersDialog(QWidget* owner, SettingsStore& store) {
  return ShowFiltersDialog(owner, store, {});
}

int AddToFiltersAndOpen(QWidget* owner, SettingsStore& store, const QString& who,
                        const QString& subject) {
  return ShowFiltersDialog(
      owner, store, [&](FiltersDialog& dialog) { dialog.AddFilterFromMessage(who, subject); });
}
