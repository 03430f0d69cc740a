#include "store/settings_store.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "mail/atomic_file_write.h"
#include "mail/mx_exception.h"

namespace {

constexpr const char* kHeader = "Torvane settings 1";

QString Escape(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    switch (c.unicode()) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool Unescape(const QString& text, QString* out) {
  out->clear();
  for (int i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i].unicode()) {
      case '\\':
        *out += '\\';
        break;
      case 't':
        *out += '\t';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

std::string ErrnoText() {
  return std::strerror(errno);
}

}  // namespace

bool TryStrToInt(const QString& text, int* value) {
  int i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size()) return false;
  long long result = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    result = result * 10 + (text[i].unicode() - '0');
    if (result > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) result = -result;
  if (result > INT_MAX || result < INT_MIN) return false;
  *value = static_cast<int>(result);
  return true;
}

int StrToInt(const QString& text) {
  int value = 0;
  if (!TryStrToInt(text, &value)) throw EMxConvertError(text.toStdString());
  return value;
}

int StrToInt(const std::string& text) {
  int value = 0;
  if (!TryStrToInt(QString::fromStdString(text), &value)) throw EMxConvertError(text);
  return value;
}

SettingsStore::SettingsStore(QString file_name) : file_name_(std::move(file_name)) {}

namespace {

// How a damaged line is named to the user: its number, and its key where the key has the
// shape of one the program writes ("MailUser/0/ServerName", "UseFilters"). Never its
// value, which may be a password, nor a key of another shape, which may be a fragment of
// one.
QString DamagedLineName(qsizetype number, const QStringList& fields) {
  const QString line = "line " + QString::number(number + 1);
  if (fields.size() < 2 || fields[1].size() > 80) return line;
  static const QRegularExpression kGroupKey(QStringLiteral("^[A-Za-z]+/[0-9]+/[A-Za-z]+$"));
  static const QRegularExpression kWordsKey(QStringLiteral("^[A-Z][a-z]+(?:[A-Z][a-z]*)+$"));
  const QString& key = fields[1];
  if (!kGroupKey.match(key).hasMatch() && !kWordsKey.match(key).hasMatch()) return line;
  return line + " (" + key + ")";
}

}  // namespace

bool SettingsStore::Parse(const QByteArray& content, std::map<QString, Value>* values,
                          int* damaged_lines, QStringList* damaged_names) const {
  *damaged_lines = 0;
  QByteArrayView rest(content);
  // A byte-order mark (an editor on another system) stands before the header.
  if (rest.startsWith("\xEF\xBB\xBF")) rest = rest.sliced(3);
  if (rest.isEmpty()) return true;
  QList<QByteArrayView> lines;
  // Whether the last line lacks its line end: a write cut short, whose value may be cut too
  // (a port 35081 read as 350), so it is not trusted.
  bool last_cut = false;
  for (qsizetype start = 0; start < rest.size();) {
    qsizetype end = rest.indexOf('\n', start);
    if (end < 0) {
      end = rest.size();
      last_cut = true;
    }
    QByteArrayView line = rest.sliced(start, end - start);
    // Lines may end in CR LF (an editor on another system); a CR inside a value is always
    // written as "\r", so a raw one can only be part of the line end.
    if (line.endsWith('\r')) line.chop(1);
    lines.append(line);
    start = end + 1;
  }
  if (lines.isEmpty() || lines.first() != kHeader) return false;
  // Each line stands alone: a damaged line (a write cut short, a stray edit) costs that one
  // value, not every setting after it.
  for (qsizetype n = 1; n < lines.size(); ++n) {
    const QString line = QString::fromUtf8(lines[n]);
    const QStringList fields = line.split('\t');
    QString key;
    Value value;
    const bool cut = last_cut && n == lines.size() - 1;
    bool sound =
        !cut && line.toUtf8() == lines[n] && fields.size() == 3 && Unescape(fields[1], &key);
    if (sound && fields[0] == "I") {
      value.is_integer = true;
      sound = TryStrToInt(fields[2], &value.integer) && !fields[2].startsWith(' ');
    } else if (sound && fields[0] == "S") {
      sound = Unescape(fields[2], &value.text);
    } else {
      sound = false;
    }
    if (!sound) {
      ++*damaged_lines;
      if (damaged_names != nullptr) damaged_names->append(DamagedLineName(n, fields));
      continue;
    }
    (*values)[key] = value;
  }
  return *damaged_lines == 0;
}

QByteArray SettingsStore::Serialize() const {
  QString out = QString(kHeader) + '\n';
  for (const auto& [key, value] : values_) {
    if (value.is_integer) {
      out += "I\t" + Escape(key) + '\t' + QString::number(value.integer) + '\n';
    } else {
      out += "S\t" + Escape(key) + '\t' + Escape(value.text) + '\n';
    }
  }
  return out.toUtf8();
}

QStringList SettingsStore::DamagedCopies() const {
  QStringList copies;
  QString aside = file_name_ + ".damaged";
  for (int k = 1; QFileInfo::exists(aside); ++k) {
    copies << aside;
    aside = file_name_ + ".damaged-" + QString::number(k);
  }
  return copies;
}

void SettingsStore::LoadFile() {
  // Copies kept aside by older runs may hold passwords: their owner's only, whatever the
  // damaged file allowed when they were made.
  for (const QString& copy : DamagedCopies()) {
    ::chmod(QFile::encodeName(copy).constData(), S_IRUSR | S_IWUSR);
  }
  QMutexLocker lock(&mutex_);
  damaged_kept_as_.clear();
  damaged_lines_ = 0;
  damaged_names_.clear();
  values_.clear();
  if (!QFileInfo::exists(file_name_)) return;
  QFile file(file_name_);
  if (!file.open(QIODevice::ReadOnly)) {
    throw EMxException("Cannot read the settings file '" + file_name_.toStdString() +
                       "': " + file.errorString().toStdString());
  }
  const QByteArray content = file.readAll();
  file.close();
  std::map<QString, Value> parsed;
  int damaged_lines = 0;
  QStringList damaged_names;
  const bool sound = Parse(content, &parsed, &damaged_lines, &damaged_names);
  if (sound) {
    values_ = std::move(parsed);
    return;
  }
  // Keep the damaged file for the user; never overwrite an older copy kept aside.
  QString aside = file_name_ + ".damaged";
  for (int k = 1; QFileInfo::exists(aside); ++k) {
    aside = file_name_ + ".damaged-" + QString::number(k);
  }
  if (std::rename(QFile::encodeName(file_name_).constData(),
                  QFile::encodeName(aside).constData()) != 0) {
    throw EMxException("The settings file '" + file_name_.toStdString() +
                       "' is damaged and cannot be moved aside: " + ErrnoText());
  }
  // The copy may hold passwords in clear, whatever the old file allowed.
  ::chmod(QFile::encodeName(aside).constData(), S_IRUSR | S_IWUSR);
  damaged_kept_as_ = aside;
  damaged_lines_ = damaged_lines;
  damaged_names_ = damaged_names;
  values_ = std::move(parsed);
  lock.unlock();
  // The sound lines go back under the file's name at once: a program ended before its
  // next save must not leave the user without settings.
  SaveFile();
}

void SettingsStore::ForgetPasswordsInCopy(const QString& file_name) {
  QFile file(file_name);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray content = file.readAll();
  file.close();
  QByteArray out;
  bool changed = false;
  for (const QByteArray& line : content.split('\n')) {
    const QList<QByteArray> fields = line.split('\t');
    // Every value under a password key, sound or not, whatever else the line holds.
    if (fields.size() >= 3 && fields[1].endsWith("PasswordName") && !fields[2].isEmpty()) {
      out += fields[0] + '\t' + fields[1] + '\t' + '\n';
      changed = true;
    } else {
      out += line + '\n';
    }
  }
  out.chop(1);
  if (!changed) return;
  const std::error_code error = WriteFileAtomically(
      QFile::encodeName(file_name).toStdString(),
      std::string_view(out.constData(), static_cast<std::size_t>(out.size())), S_IRUSR | S_IWUSR);
  if (error) {
    throw EMxException("Cannot write '" + file_name.toStdString() + "': " + error.message());
  }
}

void SettingsStore::SaveFile() const {
  QByteArray content;
  {
    QMutexLocker lock(&mutex_);
    content = Serialize();
  }
  const std::string target = QFile::encodeName(file_name_).toStdString();
  // Readable by its owner only, whatever the old file allowed: it holds passwords.
  const std::error_code error = WriteFileAtomically(
      target, std::string_view(content.constData(), static_cast<std::size_t>(content.size())),
      S_IRUSR | S_IWUSR);
  if (error) {
    throw EMxException("Cannot write the settings file '" + target + "': " + error.message());
  }
}

int SettingsStore::ReadInteger(const QString& key, int default_value) const {
  QMutexLocker lock(&mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return default_value;
  if (it->second.is_integer) return it->second.integer;
  return StrToInt(it->second.text);
}

QString SettingsStore::ReadString(const QString& key, const QString& default_value) const {
  QMutexLocker lock(&mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return default_value;
  if (it->second.is_integer) return QString::number(it->second.integer);
  return it->second.text;
}

void SettingsStore::WriteInteger(const QString& key, int value) {
  QMutexLocker lock(&mutex_);
  Value& v = values_[key];
  v.is_integer = true;
  v.integer = value;
  v.text.clear();
}

void SettingsStore::WriteString(const QString& key, const QString& value) {
  QMutexLocker lock(&mutex_);
  Value& v = values_[key];
  v.is_integer = false;
  v.integer = 0;
  v.text = value;
}

bool SettingsStore::ValueExists(const QString& key) const {
  QMutexLocker lock(&mutex_);
  return values_.count(key) != 0;
}

void SettingsStore::DeleteKey(const QString& key) {
  QMutexLocker lock(&mutex_);
  values_.erase(key);
}

QStringList SettingsStore::Keys() const {
  QMutexLocker lock(&mutex_);
  QStringList keys;
  for (const auto& entry : values_) keys << entry.first;
  return keys;
}

void SettingsStore::CopyValue(const QString& from, const QString& to) {
  QMutexLocker lock(&mutex_);
  const auto it = values_.find(from);
  if (it == values_.end()) {
    values_.erase(to);
    return;
  }
  const Value copy = it->second;
  values_[to] = copy;
}

void SettingsStore::Clear() {
  QMutexLocker lock(&mutex_);
  values_.clear();
}
