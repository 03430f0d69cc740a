/*
 * Draws the message window's button pictures with QPainter rather than loading images. Each glyph
 * is described once in a 16-by-16 coordinate space. Render scales the painter so the same drawing
 * fills any pixmap size, and ComposeIcon bundles the 16- and 32-pixel renderings into one QIcon.
 * The helpers Line, Letter, TextLines, Page and Arrow hold shapes that several glyphs share, and
 * each sets its own pen before drawing.
 */
#include "compose/compose_icons.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace {

const QColor kInk(0x3c, 0x3c, 0x3c);
const QColor kBlue(0x2a, 0x6f, 0xb5);
const QColor kPaper(0xfb, 0xfb, 0xfb);
const QColor kFolder(0xe8, 0xb8, 0x4a);
const QColor kGreen(0x2e, 0x8b, 0x3e);
const QColor kRed(0xc0, 0x39, 0x2b);

// Widths are in the 16-unit space, so the default 1.2 becomes 2.4 pixels in the 32-pixel
// rendering.
QPen Line(const QColor& colour, double width = 1.2) {
  return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Centres one 13-unit serif letter in the top 15 units of the square; the style flags are what set
// the Bold, Italic and Underline glyphs apart.
void Letter(QPainter& p, const QString& text, bool bold, bool italic, bool underline) {
  QFont font("Serif");
  font.setPixelSize(13);
  font.setBold(bold);
  font.setItalic(italic);
  font.setUnderline(underline);
  p.setFont(font);
  p.setPen(kInk);
  p.drawText(QRectF(0, 0, 16, 15), Qt::AlignCenter, text);
}

void TextLines(QPainter& p, Qt::Alignment align) {
  p.setPen(Line(kInk, 1.4));
  // Four rows sit at y 3.5, 6.5, 9.5 and 12.5, alternating long and short, so the ragged edge
  // shows the alignment.
  const double widths[] = {12, 8, 12, 6};
  for (int i = 0; i < 4; ++i) {
    const double y = 3.5 + i * 3;
    double x = 2;
    // Centred rows are placed around x = 8 (width 8 runs from 4 to 12), and right-aligned rows end
    // at x = 14 (width 6 runs from 8 to 14); any other alignment starts at x = 2.
    if (align == Qt::AlignHCenter) x = 8 - widths[i] / 2;
    if (align == Qt::AlignRight) x = 14 - widths[i];
    p.drawLine(QPointF(x, y), QPointF(x + widths[i], y));
  }
}

// Draws a sheet with an ink border and paper fill; whatever is drawn later covers it, so the order
// of calls decides what is in front.
void Page(QPainter& p, const QRectF& r) {
  p.setPen(Line(kInk, 1));
  p.setBrush(kPaper);
  p.drawRect(r);
}

// When bent is set, the path rises and turns right, and to_left is ignored. Otherwise a curve
// climbs from a bottom corner to mid-height, and a filled head points left or right.
void Arrow(QPainter& p, bool to_left, const QColor& colour, bool bent) {
  p.setPen(Line(colour, 1.8));
  p.setBrush(Qt::NoBrush);
  QPainterPath path;
  if (bent) {
    path.moveTo(3, 13);
    path.lineTo(3, 8);
    path.quadTo(3, 5, 6, 5);
    path.lineTo(12, 5);
    p.drawPath(path);
    p.setBrush(colour);
    p.setPen(Line(colour, 1));
    p.drawPolygon(QPolygonF({QPointF(10, 2), QPointF(14.5, 5), QPointF(10, 8)}));
    return;
  }
  if (to_left) {
    path.moveTo(14, 13);
    path.quadTo(14, 6, 6, 6);
    p.drawPath(path);
    p.setBrush(colour);
    p.setPen(Line(colour, 1));
    p.drawPolygon(QPolygonF({QPointF(6.5, 2), QPointF(1.5, 6), QPointF(6.5, 10)}));
  } else {
    path.moveTo(2, 13);
    path.quadTo(2, 6, 10, 6);
    p.drawPath(path);
    p.setBrush(colour);
    p.setPen(Line(colour, 1));
    p.drawPolygon(QPolygonF({QPointF(9.5, 2), QPointF(14.5, 6), QPointF(9.5, 10)}));
  }
}

// Each enumerator has its own case and there is no default, so a new ComposeGlyph value draws
// nothing until a case is added here.
void Draw(QPainter& p, ComposeGlyph glyph) {
  switch (glyph) {
    case ComposeGlyph::Send: {
      p.setPen(Line(kBlue.darker(130), 1));
      p.setBrush(kBlue);
      // The lighter triangle is drawn second, so it lies over the darker one.
      p.drawPolygon(QPolygonF({QPointF(1, 7), QPointF(15, 1.5), QPointF(10, 14.5)}));
      p.setBrush(kBlue.lighter(160));
      p.drawPolygon(QPolygonF({QPointF(15, 1.5), QPointF(6, 9), QPointF(7, 14)}));
      break;
    }
    case ComposeGlyph::Attach: {
      p.setPen(Line(kInk, 1.3));
      p.setBrush(Qt::NoBrush);
      QPainterPath clip;
      clip.moveTo(10, 5);
      clip.lineTo(10, 11.5);
      // arcTo angles are degrees counter-clockwise from three o'clock. The negative sweeps bend
      // the wire clockwise, through the bottom here and through the top in the next arc.
      clip.arcTo(QRectF(5, 9, 5, 5), 0, -180);
      clip.lineTo(5, 3.5);
      clip.arcTo(QRectF(5, 1, 7, 5), 180, -180);
      clip.lineTo(12, 12);
      p.drawPath(clip);
      break;
    }
    case ComposeGlyph::Close:
      p.setPen(Line(kInk, 1.8));
      p.drawLine(QPointF(4, 4), QPointF(12, 12));
      p.drawLine(QPointF(12, 4), QPointF(4, 12));
      break;
    case ComposeGlyph::Open:
      p.setPen(Line(kFolder.darker(150), 1));
      p.setBrush(kFolder.darker(110));
      p.drawPolygon(QPolygonF({QPointF(1.5, 3), QPointF(6, 3), QPointF(7.5, 4.5),
                               QPointF(13.5, 4.5), QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
      p.setBrush(kFolder);
      // The front flap is drawn second, in the lighter colour, over the back of the folder.
      p.drawPolygon(
          QPolygonF({QPointF(3.5, 7), QPointF(15.5, 7), QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
      break;
    case ComposeGlyph::Save:
      p.setPen(Line(kBlue.darker(150), 1));
      p.setBrush(kBlue);
      p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 1.5, 1.5);
      p.setBrush(kPaper);
      p.drawRect(QRectF(4, 1.5, 8, 5));
      p.setBrush(kBlue.lighter(170));
      p.drawRect(QRectF(4, 9, 8, 5.5));
      break;
    case ComposeGlyph::Print:
      // A sheet is drawn first, then the body over its lower part, then a second sheet in front of
      // the body.
      Page(p, QRectF(4.5, 1.5, 7, 5));
      p.setPen(Line(kInk, 1));
      p.setBrush(QColor(0x9a, 0x9a, 0x9a));
      p.drawRoundedRect(QRectF(1.5, 6, 13, 6), 1, 1);
      Page(p, QRectF(4.5, 10, 7, 4.5));
      p.setPen(Line(kGreen, 1.4));
      p.drawPoint(QPointF(12.5, 7.8));
      break;
    case ComposeGlyph::Undo: {
      p.setPen(Line(kBlue, 1.8));
      p.setBrush(Qt::NoBrush);
      QPainterPath path;
      // The stroke runs right from the arrowhead, loops down, and returns left along the bottom;
      // the head at (1.5, 6) points left.
      path.moveTo(5, 6);
      path.lineTo(9.5, 6);
      path.quadTo(14, 6, 14, 10);
      path.quadTo(14, 13.5, 9.5, 13.5);
      path.lineTo(6, 13.5);
      p.drawPath(path);
      p.setBrush(kBlue);
      p.setPen(Line(kBlue, 1));
      p.drawPolygon(QPolygonF({QPointF(6, 2), QPointF(1.5, 6), QPointF(6, 10)}));
      break;
    }
    case ComposeGlyph::Cut:
      p.setPen(Line(kInk, 1.3));
      p.setBrush(Qt::NoBrush);
      p.drawLine(QPointF(4, 1.5), QPointF(10.5, 10));
      p.drawLine(QPointF(12, 1.5), QPointF(5.5, 10));
      p.setPen(Line(kRed, 1.4));
      p.drawEllipse(QRectF(2, 10, 4, 4));
      p.drawEllipse(QRectF(10, 10, 4, 4));
      break;
    case ComposeGlyph::Copy:
      Page(p, QRectF(1.5, 1.5, 8, 10));
      // The second sheet overlaps the first, and the text lines go on it because it is the one in
      // front.
      Page(p, QRectF(6.5, 4.5, 8, 10));
      p.setPen(Line(kInk.lighter(180), 1));
      for (double y : {7.5, 9.5, 11.5}) p.drawLine(QPointF(8.5, y), QPointF(12.5, y));
      break;
    case ComposeGlyph::Paste:
      p.setPen(Line(kFolder.darker(170), 1));
      p.setBrush(kFolder.darker(115));
      p.drawRoundedRect(QRectF(1.5, 2.5, 10, 12), 1, 1);
      p.setBrush(QColor(0x9a, 0x9a, 0x9a));
      p.drawRect(QRectF(4, 1, 5, 3));
      Page(p, QRectF(7.5, 6.5, 7, 8));
      break;
    case ComposeGlyph::Bold:
      Letter(p, "B", true, false, false);
      break;
    case ComposeGlyph::Italic:
      Letter(p, "I", false, true, false);
      break;
    case ComposeGlyph::Underline:
      Letter(p, "U", false, false, true);
      break;
    case ComposeGlyph::AlignLeft:
      TextLines(p, Qt::AlignLeft);
      break;
    case ComposeGlyph::AlignCentre:
      TextLines(p, Qt::AlignHCenter);
      break;
    case ComposeGlyph::AlignRight:
      TextLines(p, Qt::AlignRight);
      break;
    case ComposeGlyph::Bullets:
      for (int i = 0; i < 3; ++i) {
        // Rows sit at y 3.5, 8 and 12.5; each dot is drawn with no pen, so it stays a plain disc.
        const double y = 3.5 + i * 4.5;
        p.setPen(Qt::NoPen);
        p.setBrush(kBlue);
        p.drawEllipse(QPointF(3, y), 1.6, 1.6);
        p.setPen(Line(kInk, 1.4));
        p.drawLine(QPointF(6.5, y), QPointF(14.5, y));
      }
      break;
    case ComposeGlyph::Spelling: {
      QFont font("Sans Serif");
      font.setPixelSize(8);
      font.setBold(true);
      p.setFont(font);
      p.setPen(kInk);
      // The letters use only the top 9 units, leaving the lower part for the green tick.
      p.drawText(QRectF(0, 0, 16, 9), Qt::AlignCenter, "abc");
      p.setPen(Line(kGreen, 1.8));
      p.drawPolyline(QPolygonF({QPointF(4, 11.5), QPointF(7, 14.5), QPointF(13.5, 9)}));
      break;
    }
    case ComposeGlyph::Reply:
      Arrow(p, true, kBlue, false);
      break;
    case ComposeGlyph::Forward:
      Arrow(p, false, kGreen, false);
      break;
    case ComposeGlyph::Redirect:
      Arrow(p, false, QColor(0x8e, 0x44, 0xad), true);
      break;
    case ComposeGlyph::AddressBook:
      p.setPen(Line(kBlue.darker(150), 1));
      p.setBrush(kBlue.lighter(150));
      p.drawRoundedRect(QRectF(2.5, 1.5, 11, 13), 1, 1);
      p.setPen(Qt::NoPen);
      p.setBrush(kBlue.darker(140));
      p.drawEllipse(QPointF(8, 6), 2.2, 2.2);
      // drawChord takes angles in sixteenths of a degree, so 0 to 180 * 16 is the upper half of
      // the circle; its rectangle reaches y = 16, the lower edge of the square.
      p.drawChord(QRectF(4.5, 9, 7, 7), 0, 180 * 16);
      break;
  }
}

QPixmap Render(ComposeGlyph glyph, int size) {
  QPixmap pixmap(size, size);
  // The transparent fill means only the glyph's own strokes show on the button.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Maps the 16-unit drawing onto the pixmap: at 32 pixels, every coordinate and pen width
  // doubles.
  p.scale(size / 16.0, size / 16.0);
  Draw(p, glyph);
  return pixmap;
}

}  // namespace

// Both sizes are added so that QIcon can choose the closer one instead of scaling a single pixmap.
QIcon ComposeIcon(ComposeGlyph glyph) {
  QIcon icon;
  icon.addPixmap(Render(glyph, 16));
  icon.addPixmap(Render(glyph, 32));
  return icon;
}
