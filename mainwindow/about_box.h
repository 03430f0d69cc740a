// The about box: title, version and three links (home page, support and general
// information mail addresses), opened through the desktop; "Ok" and "Cancel" close it.
#pragma once

#include <QDialog>

#include "ui_about_box.h"

class SettingsStore;
class Skin;

// The product's home page and mail addresses.
inline constexpr const char* kHomePageAddress = "https://www.torvane.org/";
inline constexpr const char* kSupportAddress = "support@torvane.org";
inline constexpr const char* kInfoAddress = "info@torvane.org";

// The version of the program file.
QString ProgramVersion();

class AboutBox : public QDialog, private Ui::AboutBox {
  Q_OBJECT

 public:
  // Centred on `owner`; remembers its size in `store` when given.
  AboutBox(QWidget* owner, SettingsStore* store, const Skin* skin);
  ~AboutBox() override;

 private:
  SettingsStore* store_;
};
