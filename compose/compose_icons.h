#pragma once

#include <QIcon>

// The small pictures on the message window's buttons, drawn in code so that they look the same
// under every desktop theme.
enum class ComposeGlyph {
  Send,
  Attach,
  Close,
  Open,
  Save,
  Print,
  Undo,
  Cut,
  Copy,
  Paste,
  Bold,
  Italic,
  Underline,
  AlignLeft,
  AlignCentre,
  AlignRight,
  Bullets,
  Spelling,
  Reply,
  Forward,
  Redirect,
  AddressBook,
};

// An icon for `glyph`, with pixmaps for 16 and 32 pixels.
QIcon ComposeIcon(ComposeGlyph glyph);
