/*
 * Writes a text document as RTF in two passes over strings. The body is built first, block by
 * block, while fonts and colours get table numbers as they are met. The header with the font and
 * colour tables is written afterwards, since only then are the tables complete. Each block becomes
 * a paragraph, or a table cell whose row is defined at the row's first cell. Each fragment becomes
 * a group carrying its font, size, weight, style, colour and any link.
 */
#include "platform/rtf.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextList>
#include <QTextTable>

#include <algorithm>

#include <map>
#include <vector>

namespace {

void AppendRtfText(std::string& out, const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    switch (c) {
      case u'\\':
        out += "\\\\";
        break;
      case u'{':
        out += "\\{";
        break;
      case u'}':
        out += "\\}";
        break;
      case u'\t':
        out += "\\tab ";
        break;
      case 0x2028:
      case u'\n':
        // A line break inside a paragraph goes out as a paragraph mark, which every RTF
        // reader (the send step's converter among them) turns into a break.
        out += "\\par ";
        break;
      default:
        if (c < 0x20) break;
        if (c < 0x80) {
          out += static_cast<char>(c);
        } else {
          out += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
        }
    }
  }
}

// Index of a value in a table that grows as values are met.
template <typename Key>
int TableIndex(std::map<Key, int>& table, std::vector<Key>& order, const Key& key, int base) {
  auto found = table.find(key);
  if (found != table.end()) return found->second;
  // Numbers start at base: fonts at 0, colours at 1 after the empty first colour entry. Red, blue,
  // red gives 1, 2, 1.
  const int index = static_cast<int>(order.size()) + base;
  table.emplace(key, index);
  order.push_back(key);
  return index;
}

}  // namespace

std::string DocumentToRtf(const QTextDocument& document) {
  std::map<QString, int> fonts;
  std::vector<QString> font_order;
  std::map<QRgb, int> colors;
  std::vector<QRgb> color_order;
  const QString default_family = document.defaultFont().family();
  // The default family is entered first so that it is \f0, the font that \deff0 names.
  TableIndex(fonts, font_order, default_family, 0);

  std::string body;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    // A paragraph of a table cell: the row's cells are defined before its first one.
    QTextTable* const table = QTextCursor(block).currentTable();
    QTextTableCell cell;
    if (table != nullptr) {
      cell = table->cellAt(block.position());
      if (cell.column() == 0 && cell.firstCursorPosition().block() == block) {
        body += "\\trowd";
        for (int column = 1; column <= table->columns(); ++column) {
          // Cell right edges split 9000 twips evenly: three columns give 3000, 6000 and 9000.
          body += "\\cellx" + std::to_string(column * 9000 / std::max(1, table->columns()));
        }
      }
    }
    body += "\\pard";
    if (table != nullptr) body += "\\intbl";
    // A list item carries its marker as paragraph numbering text, the way word processors
    // write it, so that RTF readers (the send step's converter among them) see a list.
    if (const QTextList* list = block.textList()) {
      const QTextListFormat::Style style = list->format().style();
      const bool bullet = style == QTextListFormat::ListDisc ||
                          style == QTextListFormat::ListCircle ||
                          style == QTextListFormat::ListSquare;
      // 360 twips per list level; an indent of 0 counts as level 1, which \ilvl writes as 0.
      const int indent = 360 * std::max(1, list->format().indent());
      if (bullet) {
        body += "{\\pntext\\bullet\\tab}{\\*\\pn\\pnlvlblt\\pnindent360{\\pntxtb\\bullet}}";
      } else {
        // itemNumber is zero-based, so the third item shows "3.".
        body += "{\\pntext " + std::to_string(list->itemNumber(block) + 1) +
                ".\\tab}{\\*\\pn\\pnlvlbody\\pndec\\pnstart1\\pnindent360{\\pntxta .}}";
      }
      body += "\\fi-360\\li" + std::to_string(indent) + "\\ilvl" +
              std::to_string(std::max(1, list->format().indent()) - 1);
    }
    const Qt::Alignment align = block.blockFormat().alignment();
    // Checked in the order centre, right, justify; left alignment writes nothing, as it is the RTF
    // default.
    if (align & Qt::AlignHCenter) {
      body += "\\qc";
    } else if (align & Qt::AlignRight) {
      body += "\\qr";
    } else if (align & Qt::AlignJustify) {
      body += "\\qj";
    }
    body += ' ';
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid()) continue;
      const QTextCharFormat format = fragment.charFormat();
      QString family = format.fontFamilies().toStringList().value(0);
      if (family.isEmpty()) family = default_family;
      const int font = TableIndex(fonts, font_order, family, 0);
      double points = format.fontPointSize();
      if (points <= 0) points = document.defaultFont().pointSizeF();
      if (points <= 0) points = 10;
      // \fs is in half-points, rounded: 10.5 pt gives 21.
      body += "{\\f" + std::to_string(font) + "\\fs" +
              std::to_string(static_cast<int>(points * 2 + 0.5));
      if (format.fontWeight() >= QFont::Bold) body += "\\b";
      if (format.fontItalic()) body += "\\i";
      if (format.fontUnderline()) body += "\\ul";
      if (format.fontStrikeOut()) body += "\\strike";
      // Only a set foreground gets a colour index; other text keeps the reader's default colour.
      if (format.foreground().style() != Qt::NoBrush) {
        const QRgb rgb = format.foreground().color().rgb();
        body += "\\cf" + std::to_string(TableIndex(colors, color_order, rgb, 1));
      }
      body += ' ';
      if (format.isAnchor() && !format.anchorHref().isEmpty()) {
        // A link keeps its target as a field around its visible text.
        body += "{\\field{\\*\\fldinst HYPERLINK \"";
        QString target = format.anchorHref();
        // A quote would end the field's target string, so it is percent-encoded.
        target.replace(u'"', QStringLiteral("%22"));
        AppendRtfText(body, target);
        body += "\"}{\\fldrslt ";
        AppendRtfText(body, fragment.text());
        body += "}}";
      } else {
        AppendRtfText(body, fragment.text());
      }
      body += '}';
    }
    if (table != nullptr && cell.lastCursorPosition().block() == block) {
      body += "\\cell";
      // The row ends once the cell reaches the last column, span included: column 1 with span 2 in
      // three columns gives 3.
      if (cell.column() + cell.columnSpan() >= table->columns()) body += "\\row";
      body += "\r\n";
    } else {
      body += "\\par\r\n";
    }
  }

  std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\r\n{\\fonttbl";
  for (std::size_t i = 0; i < font_order.size(); ++i) {
    rtf += "{\\f" + std::to_string(i) + "\\fnil ";
    AppendRtfText(rtf, font_order[i]);
    rtf += ";}";
  }
  rtf += "}\r\n{\\colortbl ;";
  for (QRgb rgb : color_order) {
    rtf += "\\red" + std::to_string(qRed(rgb)) + "\\green" + std::to_string(qGreen(rgb)) +
           "\\blue" + std::to_string(qBlue(rgb)) + ";";
  }
  rtf += "}\r\n\\viewkind4 ";
  rtf += body;
  rtf += "}\r\n";
  return rtf;
}
