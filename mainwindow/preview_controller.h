// The preview of the main window: the body of the current row (its text, or its HTML page
// in a view that loads nothing from outside the message), its header and its list of saved
// attachments, and the commands on them (open and copy an attachment; select, copy, save
// and print the body; save and print the header). The main window gives it the views and
// runs the commands from its menus. Main thread only.
#pragma once

#include <QObject>
#include <QString>

class QPlainTextEdit;
class QTextBrowser;
class QTreeWidget;
class QWidget;
class SettingsStore;
struct TMessageRow;

// The views the preview fills, all owned by the window.
struct PreviewViews {
  QTextBrowser* Body = nullptr;  // text bodies
  QTextBrowser* Page = nullptr;  // HTML bodies
  QPlainTextEdit* Header = nullptr;
  QTreeWidget* Attachments = nullptr;
};

class PreviewController : public QObject {
  Q_OBJECT

 public:
  // Dialogs (copy target, save, print) open over `window`.
  PreviewController(const PreviewViews& views, SettingsStore& settings, QWidget* window,
                    QObject* parent = nullptr);

  // Empties the preview: body, HTML view, headers and the attachment list.
  void Clear();
  // Empties the attachment list only (a row is about to be shown, or none is current).
  void ClearAttachments();
  // Shows a row's message: its attachments, its body (as "HtmlIsText" says for HTML) and
  // its header. A file that cannot be read goes to the exception box.
  void Show(const TMessageRow& message);

  // Whether the HTML view is showing, and the text of the page and of the text view.
  bool ShowsPage() const;
  QString PageText() const;
  // The whole text of the text view's message, also while the view shows only its
  // beginning (replies and saved files take the whole).
  QString BodyText() const;

  // ---- Commands ----
  // "Open File": opens the selected attachment (the first when none is selected).
  void OpenAttachment();
  // "Copy File": copies it to a folder the user picks.
  void CopyAttachment();
  // "Select All" and "Copy" of the body view shown.
  void SelectAllOfBody();
  void CopyBody();
  // "Save Message" (text or rich text) and "Save Headers".
  void SaveBody();
  void SaveHeader();
  // "Print Message" (the print job named `document_name`) and "Print Headers".
  void PrintBody(const QString& document_name);
  void PrintHeader();

 private:
  // The body view the user sees: the HTML view while it shows a page, else the text view.
  QTextBrowser* ShownBody() const;
  // Shows a message's text in the text view within what its layout may cost; `file` holds
  // the whole message.
  void ShowText(const QString& text, const std::string& file);
  // The same of a text file, of which only as much is read as a view can show; the rest
  // is read when the whole is asked for.
  void ShowTextFile(const std::string& file);
  // The whole text of a text view that shows only its beginning (read now when only that
  // beginning was read). Raises EMxException with the file error.
  const QString& WholeText() const;
  // The same for the header lines in the header view.
  void ShowHeader(const QString& text, const std::string& file);
  // The text view shows only the beginning of whole_text_.
  bool ShowsPartOfText() const { return body_cut_ && !ShowsPage(); }

  PreviewViews views_;
  mutable QString whole_text_;
  mutable std::string whole_file_;  // holds whole_text_ while it is not read yet
  bool body_cut_ = false;
  QString whole_header_;  // while the header view shows only its beginning
  bool header_cut_ = false;
  SettingsStore& settings_;
  QWidget* window_;
};
