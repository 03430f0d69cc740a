/*
 * Builds the about dialog from its generated form: the version text, three links whose text is
 * HTML-escaped and which go to the desktop's URL opener when clicked, an optional scaled logo, and
 * Ok and Cancel wired to accept and reject. The size is fitted to the content first; a stored
 * placement may then replace it before the dialog is centred, and the destructor writes the
 * placement back to the same store.
 */
#include "mainwindow/about_box.h"

#include <QCoreApplication>
#include <QUrl>

#include "platform/dialogs.h"
#include "platform/skin.h"
#include "platform/stored_names.h"
#include "platform/window_placement.h"
#include "store/settings_store.h"

QString ProgramVersion() {
  const QString version = QCoreApplication::applicationVersion();
  // Falls back to the version compiled into the program whenever the application object reports an
  // empty version.
  return version.isEmpty() ? QStringLiteral(TORVANE_VERSION) : version;
}

namespace {

// Both the address and the caption are escaped, so an ampersand or a quote in either cannot break
// the anchor markup.
QString Link(const QString& url, const QString& caption) {
  return "<a href=\"" + url.toHtmlEscaped() + "\">" + caption.toHtmlEscaped() + "</a>";
}

}  // namespace

AboutBox::AboutBox(QWidget* owner, SettingsStore* store, const Skin* skin)
    : QDialog(owner), store_(store) {
  setupUi(this);
  LabelVersion->setText(ProgramVersion());
  homePageLabel->setText(Link(kHomePageAddress, "Torvane Home Page"));
  supportLabel->setText(Link(QString("mailto:") + kSupportAddress, "Torvane Support"));
  infoLabel->setText(Link(QString("mailto:") + kInfoAddress, "Torvane General Info / Suggestions"));
  for (QLabel* label : {homePageLabel, supportLabel, infoLabel}) {
    connect(label, &QLabel::linkActivated, this,
            [](const QString& link) { dialogs().OpenUrl(QUrl(link)); });
  }
  if (skin != nullptr) {
    logoLabel->setPixmap(
        skin->Image("App", 0).scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  connect(okButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
  // Its first size is what its content needs; a size the user gave it comes back below.
  adjustSize();
  if (store_ != nullptr) RestoreWindowPlacement(*store_, kAboutBoxPlacementName, this, false);
  CenterWindow(this, owner);
}

AboutBox::~AboutBox() {
  if (store_ != nullptr) SaveWindowPlacement(*store_, kAboutBoxPlacementName, this);
}
