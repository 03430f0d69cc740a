#include "mainwindow/filters_dialog.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableWidgetItem>

#include <algorithm>
#include <climits>

#include "platform/dialogs.h"
#include "platform/window_placement.h"
#include "store/settings_numbers.h"
#include "store/settings_store.h"

QString FilterKey(int index, const QString& name) {
  return "Filters/" + QString::number(index) + "/" + name;
}

int LastFilter(const SettingsStore& store) {
  return LastStoredFilter(store);
}

namespace {

// Makes filter `index` the last one and names it.
void CreateFilter(SettingsStore& store, int index) {
  store.WriteInteger("FilterCount", index);
  store.WriteString(FilterKey(index, "FilterName"), "Filter" + QString::number(index));
}

}  // namespace

int AddFilter(SettingsStore& store) {
  const int index = LastFilter(store) + 1;
  store.WriteString(FilterKey(index, "FilterSender"), kNewFilterText);
  store.WriteString(FilterKey(index, "FilterSubject"), kNewFilterText);
  CreateFilter(store, index);
  return index;
}

int AddFilterFromMessage(SettingsStore& store, const QString& who, const QString& subject) {
  const int index = LastFilter(store) + 1;
  CreateFilter(store, index);
  if (!who.isEmpty()) store.WriteString(FilterKey(index, "FilterSender"), who);
  if (!subject.isEmpty()) store.WriteString(FilterKey(index, "FilterSubject"), subject);
  return index;
}

void DeleteFilter(SettingsStore& store, int index) {
  if (index < 0 || index > LastFilter(store)) return;
  for (int a = index; a < LastFilter(store); ++a) {
    for (const char* name : {"FilterName", "FilterSender", "FilterSubject"}) {
      store.WriteString(FilterKey(a, name), store.ReadString(FilterKey(a + 1, name), "ERROR"));
    }
  }
  store.WriteInteger("FilterCount", LastFilter(store) - 1);
}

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
    numbers.Read("FilterCount", -1, INT_MIN, INT_MAX);
    // A damaged count hides none of the filters stored.
    const int last = LastStoredFilter(*store_);
    for (int n = 0; n <= last; ++n)
      AppendRow(store_->ReadString(FilterKey(n, "FilterName"), "ERROR"));
    filterList->setCurrentCell(-1, -1);
  }
  useFiltersBox->setChecked(numbers.Read("UseFilters", 0, INT_MIN, INT_MAX) == 1);
  deleteFromServerBox->setChecked(numbers.Read("DeleteFilteresFromServer", 0, INT_MIN, INT_MAX) ==
                                  1);
  if (!numbers.FirstError().isEmpty()) dialogs().ShowError(numbers.FirstError(), this);
}

void FiltersDialog::AppendRow(const QString& name) {
  const int row = filterList->rowCount();
  filterList->insertRow(row);
  filterList->setItem(row, 0, new QTableWidgetItem(name));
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
  if (filterList->rowCount() == 0 || row < 0) return;
  fromEdit->setText(store_->ReadString(FilterKey(row, "FilterSender"), kNewFilterText));
  subjectEdit->setText(store_->ReadString(FilterKey(row, "FilterSubject"), kNewFilterText));
}

void FiltersDialog::OnAddClicked() {
  const int index = AddFilter(*store_);
  AppendRow(store_->ReadString(FilterKey(index, "FilterName"), "ERROR"));
  // Selecting the new row shows its texts, so "Ok" cannot give it another filter's.
  SelectFilter(filterList->rowCount() - 1);
  filterList->scrollToBottom();
}

void FiltersDialog::OnDeleteClicked() {
  const int index = SelectedFilter();
  if (index < 0) return;
  DeleteFilter(*store_, index);
  {
    // The gap closes; no other filter becomes selected, and the edits are emptied.
    const QSignalBlocker quiet(filterList);
    filterList->removeRow(index);
    filterList->setCurrentCell(-1, -1);
    filterList->clearSelection();
  }
  fromEdit->clear();
  subjectEdit->clear();
}

void FiltersDialog::OnOkClicked() {
  store_->WriteInteger("UseFilters", useFiltersBox->isChecked() ? 1 : 0);
  store_->WriteInteger("DeleteFilteresFromServer", deleteFromServerBox->isChecked() ? 1 : 0);
  const int index = SelectedFilter();
  if (filterList->rowCount() > 0 && index >= 0) {
    if (!fromEdit->text().isEmpty())
      store_->WriteString(FilterKey(index, "FilterSender"), fromEdit->text());
    if (!subjectEdit->text().isEmpty())
      store_->WriteString(FilterKey(index, "FilterSubject"), subjectEdit->text());
  }
  accept();
}

int OpenFiltersDialog(QWidget* owner, SettingsStore& store) {
  int result = QDialog::Rejected;
  {
    FiltersDialog dialog(owner, &store);
    dialog.LoadFromStore();
    result = dialog.exec();
  }
  SaveSettingsOrShowError(store, owner);
  return result;
}

int AddToFiltersAndOpen(QWidget* owner, SettingsStore& store, const QString& who,
                        const QString& subject) {
  AddFilterFromMessage(store, who, subject);
  return OpenFiltersDialog(owner, store);
}
