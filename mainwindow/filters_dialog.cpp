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

TForm5::TForm5(QWidget* owner, SettingsStore* store) : QDialog(owner), store_(store) {
  setupUi(this);
  setSizeGripEnabled(true);
  JfGrid1->horizontalHeader()->setSectionsClickable(false);
  connect(JfGrid1, &QTableWidget::currentCellChanged, this,
          [this](int row, int, int, int) { JfGrid1SelectCell(row); });
  connect(JfBitBtn1, &QPushButton::clicked, this, &TForm5::JfBitBtn1Click);
  connect(JfBitBtn2, &QPushButton::clicked, this, &TForm5::JfBitBtn2Click);
  connect(JfBitBtn3, &QPushButton::clicked, this, &TForm5::JfBitBtn3Click);
  connect(JfBitBtn4, &QPushButton::clicked, this, &QDialog::reject);
  CenterWindow(this, owner);
}

TForm5::~TForm5() = default;

void TForm5::LoadFromStore() {
  TSettingsNumbers numbers(*store_);
  {
    // Filling the list selects nothing and shows no texts yet.
    const QSignalBlocker quiet(JfGrid1);
    JfGrid1->setRowCount(0);
    // A hand-edited value that is no number reads as its default: the dialog still
    // opens and says once what it met.
    numbers.Read("FilterCount", -1, INT_MIN, INT_MAX);
    // A damaged count hides none of the filters stored.
    const int last = LastStoredFilter(*store_);
    for (int n = 0; n <= last; ++n)
      AppendRow(store_->ReadString(FilterKey(n, "FilterName"), "ERROR"));
    JfGrid1->setCurrentCell(-1, -1);
  }
  JfCheckBox1->setChecked(numbers.Read("UseFilters", 0, INT_MIN, INT_MAX) == 1);
  JfCheckBox2->setChecked(numbers.Read("DeleteFilteresFromServer", 0, INT_MIN, INT_MAX) == 1);
  if (!numbers.FirstError().isEmpty()) dialogs().ShowError(numbers.FirstError(), this);
}

void TForm5::AppendRow(const QString& name) {
  const int row = JfGrid1->rowCount();
  JfGrid1->insertRow(row);
  JfGrid1->setItem(row, 0, new QTableWidgetItem(name));
}

int TForm5::SelectedFilter() const {
  const int row = JfGrid1->currentRow();
  return row >= 0 && row < JfGrid1->rowCount() ? row : -1;
}

void TForm5::SelectFilter(int index) {
  JfGrid1->setCurrentCell(index, 0);
}

QStringList TForm5::Names() const {
  QStringList names;
  for (int row = 0; row < JfGrid1->rowCount(); ++row) {
    const QTableWidgetItem* item = JfGrid1->item(row, 0);
    names << (item == nullptr ? QString() : item->text());
  }
  return names;
}

void TForm5::JfGrid1SelectCell(int row) {
  if (JfGrid1->rowCount() == 0 || row < 0) return;
  JfEdit1->setText(store_->ReadString(FilterKey(row, "FilterSender"), kNewFilterText));
  JfEdit2->setText(store_->ReadString(FilterKey(row, "FilterSubject"), kNewFilterText));
}

void TForm5::JfBitBtn1Click() {
  const int index = AddFilter(*store_);
  AppendRow(store_->ReadString(FilterKey(index, "FilterName"), "ERROR"));
  // Selecting the new row shows its texts, so "Ok" cannot give it another filter's.
  SelectFilter(JfGrid1->rowCount() - 1);
  JfGrid1->scrollToBottom();
}

void TForm5::JfBitBtn2Click() {
  const int index = SelectedFilter();
  if (index < 0) return;
  DeleteFilter(*store_, index);
  {
    // The gap closes; no other filter becomes selected, and the edits are emptied.
    const QSignalBlocker quiet(JfGrid1);
    JfGrid1->removeRow(index);
    JfGrid1->setCurrentCell(-1, -1);
    JfGrid1->clearSelection();
  }
  JfEdit1->clear();
  JfEdit2->clear();
}

void TForm5::JfBitBtn3Click() {
  store_->WriteInteger("UseFilters", JfCheckBox1->isChecked() ? 1 : 0);
  store_->WriteInteger("DeleteFilteresFromServer", JfCheckBox2->isChecked() ? 1 : 0);
  const int index = SelectedFilter();
  if (JfGrid1->rowCount() > 0 && index >= 0) {
    if (!JfEdit1->text().isEmpty())
      store_->WriteString(FilterKey(index, "FilterSender"), JfEdit1->text());
    if (!JfEdit2->text().isEmpty())
      store_->WriteString(FilterKey(index, "FilterSubject"), JfEdit2->text());
  }
  accept();
}

int OpenFiltersDialog(QWidget* owner, SettingsStore& store) {
  int result = QDialog::Rejected;
  {
    TForm5 dialog(owner, &store);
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
