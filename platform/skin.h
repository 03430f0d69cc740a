// The skin: the images, fonts and colours the windows name, read from the skin file
// "display.dis" at start-up.
//
// File format (UTF-8 text; blank lines and lines starting with '#' are ignored):
//   Torvane skin 1
//   image <package> <number> <file>          e.g. image User 155 skin/user_155.png
//   font <name> "<family>" <points> <normal|bold|italic|bolditalic> <#rrggbb>
//   color <name> <#rrggbb>
//   stylesheet <file>                         Qt style sheet; @<color name> is replaced
// File names are relative to the folder of the skin file.
#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <map>
#include <utility>
#include <vector>

class Skin {
 public:
  // Reads the skin file and every file it names. A missing skin file, or a missing image
  // or style sheet file, raises EMxException "File '<path>' not found"; a line that
  // cannot be read raises EMxException naming the file and line.
  void LoadFile(const QString& path);

  bool HasImage(const QString& package, int number) const;
  // The image, or a null pixmap when the skin has none of that number.
  QPixmap Image(const QString& package, int number) const;
  QIcon Icon(const QString& package, int number) const;
  // The images of a package in the order of their numbers.
  std::vector<QPixmap> Package(const QString& package) const;

  bool HasFont(const QString& name) const;
  // The skin font; the application's font when the skin has none of that name.
  QFont Font(const QString& name) const;
  QColor FontColor(const QString& name) const;

  // A named colour, or `fallback` when the skin has none.
  QColor Color(const QString& name, const QColor& fallback = QColor()) const;
  // The style sheet with its colour names replaced; empty when the skin names none.
  QString StyleSheet() const { return style_sheet_; }

  QString FileName() const { return file_name_; }

 private:
  struct SkinFont {
    QFont font;
    QColor color;
  };

  QString file_name_;
  std::map<std::pair<QString, int>, QPixmap> images_;
  std::map<QString, SkinFont> fonts_;
  std::map<QString, QColor> colors_;
  QString style_sheet_;
};
