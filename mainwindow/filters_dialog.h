// The user's sender and subject filters: numbered groups of keys "Filters/<n>/FilterName",
// "FilterSender" and "FilterSubject" in the settings store, "FilterCount" holding the last
// index (-1: none), and the filters dialog that lists them by name, edits the texts
// of one filter at a time, adds and deletes filters and sets "UseFilters" and
// "DeleteFilteresFromServer". "Add" and "Delete" change the store at once; "Ok" writes the
// switches and the selected filter's texts; the opener saves the store after the dialog.
#pragma once

#include <QDialog>
#include <QString>

#include "store/settings_numbers.h"
#include "ui_filters_dialog.h"

class SettingsStore;

// "Filters/" + index + "/" + name.
QString FilterKey(int index, const QString& name);

// The index of the last filter ("FilterCount" brought into the filters kept, see
// LastStoredFilter).
int LastFilter(const SettingsStore& store);

// A new filter at the end, named "Filter" + its index, with both texts kNewFilterText;
// returns its index.
int AddFilter(SettingsStore& store);

// A new filter at the end made from a message: named "Filter" + its index, its sender
// text `who` and its subject text `subject`, each written only when not empty. Returns
// its index.
int AddFilterFromMessage(SettingsStore& store, const QString& who, const QString& subject);

// Deletes filter `index`, moving every later filter (name and texts) one index down; the
// keys of the former last index stay, beyond "FilterCount". An index outside the filters
// changes nothing.
void DeleteFilter(SettingsStore& store, int index);

class FiltersDialog : public QDialog, private Ui::FiltersDialog {
  Q_OBJECT

 public:
  FiltersDialog(QWidget* owner, SettingsStore* store);
  ~FiltersDialog() override;

  // Before the dialog is shown: one row per filter, showing its name, and the switches.
  void LoadFromStore();

  // The selected row (the filter's index), or -1.
  int SelectedFilter() const;
  // Selects the row of filter `index` (its texts show in the edits).
  void SelectFilter(int index);
  // The names shown, in row order.
  QStringList Names() const;

 private:
  // Selecting a row shows its filter's texts in "From:" and "Subject".
  void OnFilterSelected(int row);
  // "Add": a new filter at the end, selected.
  void OnAddClicked();
  // "Delete": the selected filter goes, without a question; nothing is selected after.
  void OnDeleteClicked();
  // "Ok": the switches and the selected filter's texts that are not empty; ends with OK.
  void OnOkClicked();

  void AppendRow(const QString& name);

  SettingsStore* store_;
};

// "Filters" of the main window: creates the dialog, loads it, shows it modally and saves
// the store to its file whatever the result (a failing save is shown). Returns the result.
int OpenFiltersDialog(QWidget* owner, SettingsStore& store);

// "Add To Filters": a filter from the message's "Who" and "Subject" texts, then the dialog
// as OpenFiltersDialog opens it.
int AddToFiltersAndOpen(QWidget* owner, SettingsStore& store, const QString& who,
                        const QString& subject);
