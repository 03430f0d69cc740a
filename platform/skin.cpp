/*
 * Reads a skin file into images, fonts and colours kept by package-and-number or name, then serves
 * lookups that fall back to defaults when an entry is missing. LoadFile parses every line into
 * local maps and loads the style sheet, replacing its colour names with hex values. It copies the
 * results into the members only once the whole file has been read, so a load that raises leaves
 * the skin as it was.
 */
#include "platform/skin.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "mail/mx_exception.h"

namespace {

// Must be, exactly, the first line that is neither blank nor a '#' comment.
constexpr const char* kHeader = "Torvane skin 1";

[[noreturn]] void NotFound(const QString& path) {
  throw EMxException("File '" + path.toStdString() + "' not found");
}

// Splits a line at blanks; a double-quoted word may hold blanks.
QStringList Words(const QString& line, bool* ok) {
  QStringList words;
  *ok = true;
  int i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i].isSpace()) ++i;
    if (i >= line.size()) break;
    QString word;
    // A quoted word keeps its blanks: font Title "DejaVu Sans" 12 bold #000000 gives six words. A
    // quote with no closing quote sets *ok false and returns the words found so far.
    if (line[i] == '"') {
      const int end = line.indexOf('"', i + 1);
      if (end < 0) {
        *ok = false;
        return words;
      }
      word = line.mid(i + 1, end - i - 1);
      i = end + 1;
    } else {
      while (i < line.size() && !line[i].isSpace()) word += line[i++];
    }
    words << word;
  }
  return words;
}

}  // namespace

void Skin::LoadFile(const QString& path) {
  QFile file(path);
  if (!QFileInfo::exists(path) || !file.open(QIODevice::ReadOnly)) NotFound(path);
  // Ends in a slash so that the relative file names of the entries can be appended directly.
  const QString folder = QFileInfo(path).absolutePath() + "/";
  const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');

  // Filled while parsing and moved into the members only at the end, so any line that raises
  // leaves the earlier skin untouched.
  std::map<std::pair<QString, int>, QPixmap> images;
  std::map<QString, SkinFont> fonts;
  std::map<QString, QColor> colors;
  QString sheet_file;
  bool header_seen = false;
  for (int n = 0; n < lines.size(); ++n) {
    const QString line = lines[n].trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    auto bad = [&](const char* why) {
      // The line number is 1-based and counts blank and comment lines, so it matches the line in
      // the file.
      throw EMxException("Skin file '" + path.toStdString() + "' line " + std::to_string(n + 1) +
                         ": " + why);
    };
    if (!header_seen) {
      if (line != kHeader) bad("not a Torvane skin file");
      header_seen = true;
      continue;
    }
    bool ok = false;
    const QStringList words = Words(line, &ok);
    if (!ok) bad("unterminated quote");
    // The trimmed line is not empty, so Words returns at least one word and words[0] exists.
    const QString& kind = words[0];
    if (kind == "image") {
      bool number_ok = false;
      if (words.size() != 4) bad("image needs a package, a number and a file");
      const int number = words[2].toInt(&number_ok);
      if (!number_ok) bad("image number is not a number");
      const QString image_path = folder + words[3];
      QPixmap pixmap;
      if (!QFileInfo::exists(image_path)) NotFound(image_path);
      if (!pixmap.load(image_path)) bad("image file cannot be read");
      // A later entry with the same package and number replaces the earlier one; the same holds
      // for fonts and colours of the same name.
      images[{words[1], number}] = pixmap;
    } else if (kind == "font") {
      if (words.size() != 6) bad("font needs a name, a family, a size, a style and a colour");
      bool size_ok = false;
      const int points = words[3].toInt(&size_ok);
      if (!size_ok || points <= 0) bad("font size is not a number");
      SkinFont font;
      font.font = QFont(words[2], points);
      const QString& style = words[4];
      if (style != "normal" && style != "bold" && style != "italic" && style != "bolditalic") {
        bad("font style must be normal, bold, italic or bolditalic");
      }
      // "bolditalic" both starts with "bold" and ends with "italic", so it sets both.
      font.font.setBold(style.startsWith("bold"));
      font.font.setItalic(style.endsWith("italic"));
      font.color = QColor(words[5]);
      if (!font.color.isValid()) bad("font colour is not a colour");
      fonts[words[1]] = font;
    } else if (kind == "color") {
      if (words.size() != 3) bad("color needs a name and a value");
      const QColor color(words[2]);
      if (!color.isValid()) bad("not a colour");
      colors[words[1]] = color;
    } else if (kind == "stylesheet") {
      if (words.size() != 2) bad("stylesheet needs a file");
      // Only the last stylesheet entry counts; its file is read after the loop, once all colours
      // are known.
      sheet_file = folder + words[1];
    } else {
      bad("unknown entry");
    }
  }
  // Reached when the file holds only blank and comment lines.
  if (!header_seen) {
    throw EMxException("Skin file '" + path.toStdString() + "': not a Torvane skin file");
  }

  QString sheet;
  if (!sheet_file.isEmpty()) {
    QFile qss(sheet_file);
    if (!QFileInfo::exists(sheet_file) || !qss.open(QIODevice::ReadOnly)) NotFound(sheet_file);
    sheet = QString::fromUtf8(qss.readAll());
    // Longest names first, so that @Text does not eat the start of @TextDim.
    std::vector<std::pair<QString, QColor>> ordered(colors.begin(), colors.end());
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (const auto& [name, color] : ordered) {
      // With colours Text and TextDim, TextDim is replaced first, so "@TextDim" does not become
      // the value of Text followed by "Dim".
      sheet.replace("@" + name, color.name(QColor::HexRgb));
    }
  }

  file_name_ = path;
  images_ = std::move(images);
  fonts_ = std::move(fonts);
  colors_ = std::move(colors);
  style_sheet_ = sheet;
}

bool Skin::HasImage(const QString& package, int number) const {
  return images_.count({package, number}) != 0;
}

QPixmap Skin::Image(const QString& package, int number) const {
  const auto it = images_.find({package, number});
  return it == images_.end() ? QPixmap() : it->second;
}

QIcon Skin::Icon(const QString& package, int number) const {
  const QPixmap pixmap = Image(package, number);
  return pixmap.isNull() ? QIcon() : QIcon(pixmap);
}

// The map is ordered by package and then by number, so images come out in ascending number order.
std::vector<QPixmap> Skin::Package(const QString& package) const {
  std::vector<QPixmap> list;
  for (const auto& [key, pixmap] : images_) {
    if (key.first == package) list.push_back(pixmap);
  }
  return list;
}

bool Skin::HasFont(const QString& name) const {
  return fonts_.count(name) != 0;
}

QFont Skin::Font(const QString& name) const {
  const auto it = fonts_.find(name);
  return it == fonts_.end() ? QApplication::font() : it->second.font;
}

QColor Skin::FontColor(const QString& name) const {
  const auto it = fonts_.find(name);
  return it == fonts_.end() ? QColor(Qt::black) : it->second.color;
}

QColor Skin::Color(const QString& name, const QColor& fallback) const {
  const auto it = colors_.find(name);
  return it == colors_.end() ? fallback : it->second;
}
