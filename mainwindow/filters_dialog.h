// The user's sender and subject filters: numbered groups of keys "Filters/<n>/FilterName",
// "FilterSender" and "FilterSubject" in the settings store, "FilterCount" holding the last
// index (-1: none), and the filters dialog that lists them by name, edits the texts of the
// selected filter, adds and deletes filters and sets "UseFilters" and
// "DeleteFilteresFromServer". The dialog works on its own copy of the filters: what is
// typed for a filter stays with it when another is selected, "Ok" writes every filter as
// the dialog shows it, and "Cancel" leaves the store as it was when the dialog opened. The
// opener saves the store after the dialog.
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

#include "store/settings_numbers.h"
#include "ui_filters_dialog.h"

class SettingsStore;

// "Filters/" + index + "/" + name.
QString FilterKey(int index, const QString& name);

// The index of the last filter ("FilterCount" brought into the filters kept, see
// LastStoredFilter).
int LastFilter(const SettingsStore& store);

// A filter as the dialog shows it: a missing name reads "ERROR", a missing text
// kNewFilterText.
struct FilterEntry {
  QString name;
  QString sender;
  QString subject;
  bool operator==(const FilterEntry&) const = default;
};

class FiltersDialog : public QDialog, private Ui::FiltersDialog {
  Q_OBJECT

 public:
  FiltersDialog(QWidget* owner, SettingsStore* store);
  ~FiltersDialog() override;

  // Before the dialog is shown: one row per filter of the store, showing its name, and the
  // switches.
  void LoadFromStore();

  // "Add To Filters": a new filter at the end made from a message, named "Filter" + its
  // index, its sender text `who` and its subject text `subject` (kNewFilterText for an
  // empty one), and selected so that its texts show.
  void AddFilterFromMessage(const QString& who, const QString& subject);

  // The selected row (the filter's index), or -1.
  int SelectedFilter() const;
  // Selects the row of filter `index` (its texts show in the edits).
  void SelectFilter(int index);
  // The names shown, in row order.
  QStringList Names() const;
  // The filters as the dialog holds them, with what was typed for each.
  const std::vector<FilterEntry>& Filters() const { return filters_; }

 private:
  // Selecting a row shows its filter's texts in "From:" and "Subject"; the edits are
  // enabled only while a filter is selected.
  void OnFilterSelected(int row);
  // Typing in "From:" or "Subject" changes the selected filter's text.
  void OnTextEdited();
  // "Add": a new filter at the end, named "Filter" + its index, both texts
  // kNewFilterText, selected.
  void OnAddClicked();
  // "Delete": the selected filter goes, without a question, and the later ones move up;
  // nothing is selected after.
  void OnDeleteClicked();
  // "Ok": the switches and every filter as shown (keys that already hold the value are
  // left alone); ends with OK.
  void OnOkClicked();

  void AppendFilter(FilterEntry filter);

  SettingsStore* store_;
  std::vector<FilterEntry> filters_;
};

// "Filters" of the main window: creates the dialog, loads it, shows it modally and saves
// the store to its file whatever the result (a failing save is shown). Returns the result.
int OpenFiltersDialog(QWidget* owner, SettingsStore& store);

// "Add To Filters": the dialog as OpenFiltersDialog opens it, with a new filter made from the
// message's "Who" and "Subject" texts added and selected. Like every filter added in the
// dialog, it reaches the store only through "Ok".
int AddToFiltersAndOpen(QWidget* owner, SettingsStore& store, const QString& who,
                        const QString& subject);
