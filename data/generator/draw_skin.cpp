// Draws the skin images and status bitmaps of Torvane into a data folder.
// The build compiles it (target draw_skin); `cmake --build <dir> --target skin` runs it on
// the source tree's data/ folder. Its results are committed and shipped as they are.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

#include <cmath>
#include <functional>

namespace {

// Output folder, set once in main from the first argument, or "." when there is none. SaveSkin and
// the bitmap writer both put their files under it.
QString g_out;
// Lines of display.dis, gathered in call order. Each SaveSkin adds one "image" line and main adds
// the comment, font and colour lines. The list is written out once, after the last skin image, so
// an image saved after that write would get no line.
QStringList g_lines;

using Draw = std::function<void(QPainter&)>;

// Renders one square image from a drawing given in 24 x 24 units, scaled to `size` pixels. The
// same drawing can therefore yield a 16, 24, 32 or 64 pixel image; at 16 pixels one unit is 16/24
// ≈ 0.67 pixels. The background is transparent unless one is passed.
QImage Render(int size, const Draw& draw, QColor background = Qt::transparent) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(background);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 24.0, size / 24.0);  // every drawing uses a 24 x 24 grid
  draw(p);
  return image;
}

// Saves one image as skin/<package in lower case>_<number as three digits>.png and records it for
// display.dis. For example ("Toolbar", 7, 32, ...) writes skin/toolbar_007.png and adds the line
// "image Toolbar 7 skin/toolbar_007.png". The package keeps its case in the recorded line but not
// in the file name.
void SaveSkin(const QString& package, int number, int size, const Draw& draw) {
  const QString name =
      QString("skin/%1_%2.png").arg(package.toLower()).arg(number, 3, 10, QChar('0'));
  Render(size, draw).save(g_out + "/" + name, "PNG");
  g_lines << QString("image %1 %2 %3").arg(package).arg(number).arg(name);
}

// Every outline uses round caps and joins. The width is in grid units, so the default 1.2 comes
// out 0.8 pixels wide in a 16 pixel image.
QPen Pen(QColor c, double w = 1.2) {
  return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The gradient runs from the top edge of `r` to its bottom edge, so a shape's shading follows its
// own height and not the whole image's.
QLinearGradient Vertical(QRectF r, QColor top, QColor bottom) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  return g;
}

// Draws an envelope in `r`. Closed, it is a rounded body with a V flap running from the top
// corners (inset 0.6) down to 58% of the height. Open, the flap points up to 25% above `r`, a
// white sheet stands out of it, and the front body covers the lower part of the sheet.
void Envelope(QPainter& p, QRectF r, QColor top, QColor bottom, QColor stroke, bool open = false) {
  p.setPen(Pen(stroke));
  p.setBrush(Vertical(r, top, bottom));
  if (open) {
    QPainterPath flap;
    flap.moveTo(r.left(), r.top() + r.height() * 0.35);
    flap.lineTo(r.center().x(), r.top() - r.height() * 0.25);
    flap.lineTo(r.right(), r.top() + r.height() * 0.35);
    // The flap is filled slightly lighter than the body's top colour so that it stands apart from
    // the body behind it.
    p.setBrush(Vertical(r, top.lighter(105), top));
    p.drawPath(flap);
    // The sheet starts 5% above `r` and is 60% of its height. The body drawn after it has a notch
    // dipping to 72% of the height, so only the sheet's upper part stays visible. Drawing flap,
    // sheet and then body gives this layering.
    QRectF sheet(r.left() + r.width() * 0.15, r.top() - r.height() * 0.05, r.width() * 0.7,
                 r.height() * 0.6);
    p.setBrush(Qt::white);
    p.drawRect(sheet);
    p.setBrush(Vertical(r, top, bottom));
    QPainterPath body;
    body.moveTo(r.left(), r.top() + r.height() * 0.35);
    body.lineTo(r.center().x(), r.top() + r.height() * 0.72);
    body.lineTo(r.right(), r.top() + r.height() * 0.35);
    body.lineTo(r.right(), r.bottom());
    body.lineTo(r.left(), r.bottom());
    body.closeSubpath();
    p.drawPath(body);
    // The early return keeps the closed-envelope drawing below from painting over the open one.
    return;
  }
  p.drawRoundedRect(r, 1.2, 1.2);
  QPainterPath flap;
  flap.moveTo(r.left() + 0.6, r.top() + 0.6);
  flap.lineTo(r.center().x(), r.top() + r.height() * 0.58);
  flap.lineTo(r.right() - 0.6, r.top() + 0.6);
  // The flap path is open and is only stroked. Filling it would close it into a shaded triangle
  // over the body.
  p.setBrush(Qt::NoBrush);
  p.drawPath(flap);
}

// A filled circle outlined in the fill colour darkened by a factor of 1.4. The plus, cross and
// alert marks are drawn on it.
void Badge(QPainter& p, QPointF c, double radius, QColor fill) {
  p.setPen(Pen(fill.darker(140), 1.0));
  p.setBrush(fill);
  p.drawEllipse(c, radius, radius);
}

// A green badge of radius 5.2 carrying a white plus whose arms reach 2.8 units from the centre.
void Plus(QPainter& p, QPointF c) {
  Badge(p, c, 5.2, QColor("#3aa757"));
  p.setPen(Pen(Qt::white, 2.0));
  p.drawLine(QPointF(c.x() - 2.8, c.y()), QPointF(c.x() + 2.8, c.y()));
  p.drawLine(QPointF(c.x(), c.y() - 2.8), QPointF(c.x(), c.y() + 2.8));
}

// A red badge carrying a white X whose arms reach d = 0.45 r from the centre. That is 2.34 units
// for the default radius 5.2, and 2.61 for the 5.8 passed by tree image 13.
void Cross(QPainter& p, QPointF c, double r = 5.2) {
  Badge(p, c, r, QColor("#d93f3f"));
  p.setPen(Pen(Qt::white, 2.0));
  const double d = r * 0.45;
  p.drawLine(QPointF(c.x() - d, c.y() - d), QPointF(c.x() + d, c.y() + d));
  p.drawLine(QPointF(c.x() + d, c.y() - d), QPointF(c.x() - d, c.y() + d));
}

// Draws a pencil with its point at `tip`. After rotate(-45), local x runs up and to the right on
// screen, so the cone (x 0..3), body (3..length) and eraser (length..length+2.2) lie along that
// diagonal and the point faces down-left. save and restore keep the rotation from reaching later
// drawing.
void Pencil(QPainter& p, QPointF tip, double length, QColor body) {
  p.save();
  p.translate(tip);
  p.rotate(-45);
  p.setPen(Pen(body.darker(160), 0.9));
  p.setBrush(body);
  p.drawRect(QRectF(3, -1.8, length - 3, 3.6));
  p.setBrush(QColor("#f1d2a4"));
  QPainterPath cone;
  cone.moveTo(0, 0);
  cone.lineTo(3, -1.8);
  cone.lineTo(3, 1.8);
  cone.closeSubpath();
  p.drawPath(cone);
  p.setBrush(QColor("#e58b8b"));
  p.drawRect(QRectF(length, -1.8, 2.2, 3.6));
  p.restore();
}

// A head circle of radius 3.6 sits 5 units above `c`. The shoulders run 14 units wide, from
// c.y()+8 up to a curve peak near c.y()+0.25. One gradient box around `c` shades both parts as one
// figure.
void Person(QPainter& p, QPointF c, QColor color) {
  p.setPen(Pen(color.darker(150), 1.0));
  p.setBrush(Vertical(QRectF(c.x() - 6, c.y() - 9, 12, 18), color.lighter(130), color));
  p.drawEllipse(QPointF(c.x(), c.y() - 5), 3.6, 3.6);
  QPainterPath body;
  body.moveTo(c.x() - 7, c.y() + 8);
  body.cubicTo(c.x() - 7, c.y() - 1, c.x() + 7, c.y() - 1, c.x() + 7, c.y() + 8);
  body.closeSubpath();
  p.drawPath(body);
}

// Draws a curved arrow with its head at the left. For a right-pointing arrow, translate(24, 0) and
// then scale(-1, 1) map x to 24 - x, mirroring the shape about x = 12. `y0` shifts the outline but
// not the gradient box; the toolbar passes -2 to lift it two units.
void CurvedArrow(QPainter& p, bool left, QColor color, double y0 = 0) {
  p.save();
  if (!left) {
    p.translate(24, 0);
    p.scale(-1, 1);
  }
  p.setPen(Pen(color.darker(130), 1.0));
  p.setBrush(Vertical(QRectF(0, 4, 24, 16), color.lighter(125), color));
  QPainterPath a;
  a.moveTo(2, 10 + y0);
  a.lineTo(10, 3 + y0);
  a.lineTo(10, 7 + y0);
  a.cubicTo(18, 7 + y0, 22, 11 + y0, 22, 20 + y0);
  a.cubicTo(19, 15 + y0, 16, 13 + y0, 10, 13 + y0);
  a.lineTo(10, 17 + y0);
  a.closeSubpath();
  p.drawPath(a);
  p.restore();
}

// Two 120-degree arcs run from 30 to 150 and from 210 to 330 degrees. Qt counts these angles in
// sixteenths of a degree, counterclockwise from three o'clock. A 60-degree gap is left between the
// arcs, and the heads sit at the start of each arc.
void Arrows(QPainter& p, QPointF c, double r, QColor color) {
  p.setPen(Pen(color, 1.8));
  p.setBrush(Qt::NoBrush);
  QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
  p.drawArc(box, 30 * 16, 120 * 16);
  p.drawArc(box, 210 * 16, 120 * 16);
  p.setBrush(color);
  p.setPen(Qt::NoPen);
  // The tip lies on the circle, with the sine negated because screen y grows downward. `n` points
  // outward, and `t` is the tangent scaled by `dir`. The triangle has a 4.4-unit base across the
  // circle line and its point 2.6 units along `t`.
  auto head = [&](double angle_deg, double dir) {
    const double a = angle_deg * M_PI / 180;
    QPointF tip(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
    QPointF t(-std::sin(a) * dir, -std::cos(a) * dir);  // tangent
    QPointF n(std::cos(a), -std::sin(a));
    QPolygonF tri;
    tri << tip + t * 2.6 << tip - n * 2.2 << tip + n * 2.2;
    p.drawPolygon(tri);
  };
  // With dir -1 the tangent points clockwise on screen, away from each arc's start, so both heads
  // turn the same way.
  head(30, -1);
  head(210, -1);
}

// The back panel has a tab from x 2 to 9 that steps down at x 11, and it is filled 10% darker than
// the colour. The front, shaded by the gradient, is a rounded rectangle when closed. When open, it
// is a slanted quadrilateral whose top edge is shifted right, to x 5..23.
void Folder(QPainter& p, QColor color, bool open = false) {
  p.setPen(Pen(color.darker(150), 1.0));
  p.setBrush(color.darker(110));
  QPainterPath back;
  back.moveTo(2, 6);
  back.lineTo(9, 6);
  back.lineTo(11, 8);
  back.lineTo(22, 8);
  back.lineTo(22, 20);
  back.lineTo(2, 20);
  back.closeSubpath();
  p.drawPath(back);
  p.setBrush(Vertical(QRectF(0, 9, 24, 11), color.lighter(120), color));
  if (open) {
    QPolygonF front;
    front << QPointF(5, 11) << QPointF(23, 11) << QPointF(20, 20) << QPointF(2, 20);
    p.drawPolygon(front);
  } else {
    p.drawRoundedRect(QRectF(2, 10, 20, 10), 1, 1);
  }
}

// A square caption button. Kind 0 is restore, 1 minimize, 2 maximize, and any other value close.
// An active close button is red, other active buttons are blue, and inactive ones are grey
// whatever their kind. The symbol is white when active and grey otherwise.
void CaptionButton(QPainter& p, int kind, bool active) {
  const QColor fill =
      active ? (kind == 3 ? QColor("#e0443e") : QColor("#5b8fd6")) : QColor("#c9ced6");
  p.setPen(Pen(fill.darker(130), 1.0));
  p.setBrush(Vertical(QRectF(2, 2, 20, 20), fill.lighter(120), fill));
  p.drawRoundedRect(QRectF(2, 2, 20, 20), 4, 4);
  p.setPen(Pen(active ? Qt::white : QColor("#7d838c"), 2.0));
  p.setBrush(Qt::NoBrush);
  switch (kind) {
    case 0:  // restore
      p.drawRect(QRectF(7, 10, 8, 7));
      p.drawLine(QPointF(10, 7), QPointF(17, 7));
      p.drawLine(QPointF(17, 7), QPointF(17, 13));
      break;
    case 1:  // minimize
      p.drawLine(QPointF(7, 16), QPointF(17, 16));
      break;
    case 2:  // maximize
      p.drawRect(QRectF(7, 7, 10, 10));
      break;
    default:  // close
      p.drawLine(QPointF(8, 8), QPointF(16, 16));
      p.drawLine(QPointF(16, 8), QPointF(8, 16));
  }
}

// Colours shared by the person figure, the plain envelopes' paper gradient and their outline.
const QColor kBlue("#4a7fcf");
const QColor kPaperTop("#fdfdfd");
const QColor kPaperBottom("#dfe6f0");
const QColor kStroke("#51617a");

// Builds 8 teeth by visiting 16 angles spaced π/8 apart, alternating between the outer radius r
// and 0.78 r. At each angle a flat segment runs from a - π/19.2 to a + π/19.2, so tooth tops and
// gaps are equally wide, and the joining lines form the flanks. For r 9.5 the inner radius is
// 7.41.
void Gear(QPainter& p, QPointF c, double r, QColor color) {
  QPainterPath gear;
  const int teeth = 8;
  for (int i = 0; i < teeth * 2; ++i) {
    const double a = i * M_PI / teeth;
    const double rr = (i % 2 == 0) ? r : r * 0.78;
    const double a1 = a - M_PI / (teeth * 2.4), a2 = a + M_PI / (teeth * 2.4);
    QPointF p1(c.x() + rr * std::cos(a1), c.y() + rr * std::sin(a1));
    QPointF p2(c.x() + rr * std::cos(a2), c.y() + rr * std::sin(a2));
    if (i == 0)
      gear.moveTo(p1);
    else
      gear.lineTo(p1);
    gear.lineTo(p2);
  }
  gear.closeSubpath();
  QPainterPath hole;
  hole.addEllipse(c, r * 0.32, r * 0.32);
  p.setPen(Pen(color.darker(150), 1.0));
  p.setBrush(Vertical(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), color.lighter(140), color));
  // Subtracting the hole (radius 0.32 r, 3.04 for r 9.5) leaves the centre transparent instead of
  // painting over it.
  p.drawPath(gear.subtracted(hole));
}

}  // namespace

int main(int argc, char** argv) {
  // Set before QGuiApplication is built, because the platform is chosen then. This lets the tool
  // run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  g_out = argc > 1 ? argv[1] : ".";
  // mkpath also creates the output folder itself and any missing parents.
  QDir().mkpath(g_out + "/skin");

  // These comment and blank lines go into display.dis verbatim, ahead of the image lines.
  g_lines << "# The skin of Torvane: the images, fonts and colours its windows name."
          << "# Drawn by generator/draw_skin.cpp; see platform/skin.h for the format."
          << "Torvane skin 1"
          << ""
          << "# Caption buttons, inactive: Restore, Minimize, Maximize, Close.";
  // The inactive buttons use kinds 0 to 3 for numbers 5 to 8. The active ones below use kinds 1,
  // 2, 3, 0 for numbers 76 to 79, so the active restore button comes last, as the comment line
  // records.
  SaveSkin("User", 5, 24, [](QPainter& p) { CaptionButton(p, 0, false); });
  SaveSkin("User", 6, 24, [](QPainter& p) { CaptionButton(p, 1, false); });
  SaveSkin("User", 7, 24, [](QPainter& p) { CaptionButton(p, 2, false); });
  SaveSkin("User", 8, 24, [](QPainter& p) { CaptionButton(p, 3, false); });
  g_lines << "# Caption buttons, active: Minimize, Maximize, Close, Restore.";
  SaveSkin("User", 76, 24, [](QPainter& p) { CaptionButton(p, 1, true); });
  SaveSkin("User", 77, 24, [](QPainter& p) { CaptionButton(p, 2, true); });
  SaveSkin("User", 78, 24, [](QPainter& p) { CaptionButton(p, 3, true); });
  SaveSkin("User", 79, 24, [](QPainter& p) { CaptionButton(p, 0, true); });

  g_lines << "# Tree images: folder, open folder, message, checking, error, new mail, idle.";
  // Tree images are 16 pixels, so one grid unit is two thirds of a pixel.
  SaveSkin("User", 9, 16, [](QPainter& p) { Folder(p, QColor("#f2c14e")); });
  SaveSkin("User", 10, 16, [](QPainter& p) { Folder(p, QColor("#f2c14e"), true); });
  SaveSkin("User", 11, 16, [](QPainter& p) {
    Envelope(p, QRectF(2, 6, 20, 13), kPaperTop, kPaperBottom, kStroke);
  });
  // A white disc of radius 6.5 under the arrows covers the envelope corner there, so the arrows
  // stand on a clear ground.
  SaveSkin("User", 12, 16, [](QPainter& p) {
    Envelope(p, QRectF(1, 4, 17, 12), kPaperTop, kPaperBottom, kStroke);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(17, 17), 6.5, 6.5);
    Arrows(p, QPointF(17, 17), 4.6, QColor("#2f7bd9"));
  });
  SaveSkin("User", 13, 16, [](QPainter& p) {
    Envelope(p, QRectF(1, 4, 17, 12), kPaperTop, kPaperBottom, kStroke);
    Cross(p, QPointF(17.5, 17.5), 5.8);
  });
  // A yellow envelope with a red badge carrying an exclamation mark: a short stroke with a dot
  // below it.
  SaveSkin("User", 154, 16, [](QPainter& p) {
    Envelope(p, QRectF(1, 5, 19, 14), QColor("#fff6c7"), QColor("#f7d548"), QColor("#8a6d12"));
    Badge(p, QPointF(19, 6), 4.6, QColor("#e5483f"));
    p.setPen(Pen(Qt::white, 1.8));
    p.drawLine(QPointF(19, 3.8), QPointF(19, 6.6));
    p.drawPoint(QPointF(19, 8.6));
  });
  SaveSkin("User", 155, 16, [](QPainter& p) {
    Envelope(p, QRectF(1, 5, 22, 15), kPaperTop, kPaperBottom, kStroke);
  });

  g_lines << ""
          << "# Toolbar, in command order: Check Account, Check All Accounts, Add Account,"
          << "# Edit Account, Delete Account, Write New Email, Reply to Email, Forward Email,"
          << "# Redirect Email, Delete Mail Message, Address Book, Settings, Filters.";
  // Toolbar icons are 32 pixels, 4/3 of a pixel per grid unit.
  SaveSkin("Toolbar", 1, 32, [](QPainter& p) {
    Envelope(p, QRectF(1, 7, 18, 13), kPaperTop, kPaperBottom, kStroke);
    p.setPen(Pen(QColor("#2a8c46"), 2.4));
    p.drawLine(QPointF(18, 3), QPointF(18, 13));
    p.setPen(Pen(QColor("#2a8c46"), 1.0));
    p.setBrush(QColor("#3aa757"));
    p.drawPolygon(QPolygonF() << QPointF(13.5, 11) << QPointF(22.5, 11) << QPointF(18, 17));
    p.setBrush(Qt::NoBrush);
  });
  // The lower-left envelope is drawn second, so it overlaps the upper-right one.
  SaveSkin("Toolbar", 2, 32, [](QPainter& p) {
    Envelope(p, QRectF(5, 3, 16, 11), kPaperTop, kPaperBottom, kStroke);
    Envelope(p, QRectF(1, 9, 16, 11), kPaperTop, kPaperBottom, kStroke);
    p.setPen(Pen(QColor("#2a8c46"), 1.0));
    p.setBrush(QColor("#3aa757"));
    p.drawPolygon(QPolygonF() << QPointF(15.5, 15) << QPointF(23.5, 15) << QPointF(19.5, 22)
                              << QPointF(19.5, 22));
    p.drawRect(QRectF(18, 10, 3, 5.5));
  });
  SaveSkin("Toolbar", 3, 32, [](QPainter& p) {
    Person(p, QPointF(10, 12), kBlue);
    Plus(p, QPointF(18, 17));
  });
  SaveSkin("Toolbar", 4, 32, [](QPainter& p) {
    Person(p, QPointF(10, 12), kBlue);
    Pencil(p, QPointF(13, 21), 11, QColor("#f0a830"));
  });
  SaveSkin("Toolbar", 5, 32, [](QPainter& p) {
    Person(p, QPointF(10, 12), kBlue);
    Cross(p, QPointF(18, 17));
  });
  SaveSkin("Toolbar", 6, 32, [](QPainter& p) {
    p.setPen(Pen(kStroke, 1.0));
    p.setBrush(Vertical(QRectF(3, 2, 14, 20), Qt::white, QColor("#e8edf4")));
    p.drawRect(QRectF(3.5, 2.5, 13, 19));
    p.setPen(Pen(QColor("#9aa6b8"), 1.0));
    // Ruled lines are drawn at y 7, 10, 13 and 16; 19 fails the test.
    for (double y = 7; y < 19; y += 3) p.drawLine(QPointF(6, y), QPointF(14, y));
    Pencil(p, QPointF(11, 20), 13, QColor("#f0a830"));
  });
  // Reply puts the envelope on the right with the arrow head at the left. Forward puts the
  // envelope on the left with the mirrored arrow.
  SaveSkin("Toolbar", 7, 32, [](QPainter& p) {
    Envelope(p, QRectF(6, 9, 17, 12), kPaperTop, kPaperBottom, kStroke);
    CurvedArrow(p, true, QColor("#2f7bd9"), -2);
  });
  SaveSkin("Toolbar", 8, 32, [](QPainter& p) {
    Envelope(p, QRectF(1, 9, 17, 12), kPaperTop, kPaperBottom, kStroke);
    CurvedArrow(p, false, QColor("#2a9d57"), -2);
  });
  SaveSkin("Toolbar", 9, 32, [](QPainter& p) {
    Envelope(p, QRectF(1, 9, 16, 12), kPaperTop, kPaperBottom, kStroke);
    p.setPen(Pen(QColor("#8a4fc8"), 2.4));
    p.setBrush(Qt::NoBrush);
    QPainterPath bend;
    bend.moveTo(8, 5);
    bend.lineTo(19, 5);
    bend.lineTo(19, 16);
    p.drawPath(bend);
    p.setPen(Pen(QColor("#6b3aa0"), 1.0));
    p.setBrush(QColor("#8a4fc8"));
    p.drawPolygon(QPolygonF() << QPointF(15, 14) << QPointF(23, 14) << QPointF(19, 21));
  });
  // A bin with a lid, a handle on top, a tapered body and three ribs.
  SaveSkin("Toolbar", 10, 32, [](QPainter& p) {
    const QColor c("#7b8794");
    p.setPen(Pen(c.darker(140), 1.0));
    p.setBrush(Vertical(QRectF(4, 5, 16, 4), c.lighter(150), c));
    p.drawRoundedRect(QRectF(4, 5, 16, 3.5), 1, 1);
    p.drawRect(QRectF(9.5, 3, 5, 2));
    p.setBrush(Vertical(QRectF(5, 9, 14, 13), c.lighter(170), c.lighter(110)));
    QPolygonF can;
    can << QPointF(5.5, 9) << QPointF(18.5, 9) << QPointF(17.3, 22) << QPointF(6.7, 22);
    p.drawPolygon(can);
    p.setPen(Pen(c.darker(120), 1.1));
    for (double x : {9.3, 12.0, 14.7}) p.drawLine(QPointF(x, 11.5), QPointF(x, 19.5));
  });
  // A book with a pale page edge at the right, four binding marks across its left edge, and a
  // white head and shoulders on the cover.
  SaveSkin("Toolbar", 11, 32, [](QPainter& p) {
    const QColor c("#c0504d");
    p.setPen(Pen(c.darker(150), 1.0));
    p.setBrush(Vertical(QRectF(4, 2, 16, 20), c.lighter(120), c));
    p.drawRoundedRect(QRectF(5, 2.5, 15, 19), 1.5, 1.5);
    p.setBrush(QColor("#f5f0e6"));
    p.drawRect(QRectF(17, 4, 2.5, 15.5));
    p.setPen(Pen(Qt::white, 1.0));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(11.5, 9.5), 2.2, 2.2);
    p.drawArc(QRectF(7.5, 12.5, 8, 6), 0, 180 * 16);
    p.setPen(Pen(QColor("#3b3b3b"), 1.4));
    for (double y : {5.0, 9.0, 13.0, 17.0}) p.drawLine(QPointF(3.5, y), QPointF(6.5, y));
  });
  SaveSkin("Toolbar", 12, 32,
           [](QPainter& p) { Gear(p, QPointF(12, 12), 9.5, QColor("#6c7a89")); });
  SaveSkin("Toolbar", 13, 32, [](QPainter& p) {
    const QColor c("#2f7bd9");
    p.setPen(Pen(c.darker(150), 1.0));
    p.setBrush(Vertical(QRectF(2, 3, 20, 19), c.lighter(150), c));
    QPolygonF funnel;
    funnel << QPointF(2.5, 3.5) << QPointF(21.5, 3.5) << QPointF(14, 12.5) << QPointF(14, 20)
           << QPointF(10, 22) << QPointF(10, 12.5);
    p.drawPolygon(funnel);
  });

  g_lines << ""
          << "# Application and tray: idle image, then the new-mail animation.";
  // App (64 pixels) and Tray (32 pixels) draw the same picture.
  SaveSkin("App", 0, 64, [](QPainter& p) {
    p.setPen(Pen(QColor("#1f4f8f"), 0.8));
    p.setBrush(Vertical(QRectF(0, 0, 24, 24), QColor("#4f8fe6"), QColor("#2a5fb0")));
    p.drawRoundedRect(QRectF(1, 1, 22, 22), 5, 5);
    Envelope(p, QRectF(4.5, 7, 15, 10.5), Qt::white, QColor("#e6eefb"), QColor("#1f4f8f"));
  });
  SaveSkin("Tray", 0, 32, [](QPainter& p) {
    p.setPen(Pen(QColor("#1f4f8f"), 0.8));
    p.setBrush(Vertical(QRectF(0, 0, 24, 24), QColor("#4f8fe6"), QColor("#2a5fb0")));
    p.drawRoundedRect(QRectF(1, 1, 22, 22), 5, 5);
    Envelope(p, QRectF(4.5, 7, 15, 10.5), Qt::white, QColor("#e6eefb"), QColor("#1f4f8f"));
  });
  // The frames differ from one another. Even frames are amber and odd frames red-orange. Frames 1
  // and 3 lift the envelope one unit, and frames 2 and 3 add two white strokes near the top
  // corners.
  for (int frame = 0; frame < 4; ++frame) {
    SaveSkin("TrayNew", frame, 32, [frame](QPainter& p) {
      const QColor back = frame % 2 == 0 ? QColor("#f7b733") : QColor("#fc4a1a");
      p.setPen(Pen(back.darker(150), 0.8));
      p.setBrush(Vertical(QRectF(0, 0, 24, 24), back.lighter(125), back));
      p.drawRoundedRect(QRectF(1, 1, 22, 22), 5, 5);
      const double lift = frame == 1 || frame == 3 ? -1.0 : 0.0;
      Envelope(p, QRectF(4.5, 7 + lift, 15, 10.5), Qt::white, QColor("#fff4d6"), QColor("#7a4a00"));
      if (frame >= 2) {
        p.setPen(Pen(Qt::white, 1.4));
        p.drawLine(QPointF(2.5, 4), QPointF(5, 6));
        p.drawLine(QPointF(21.5, 4), QPointF(19, 6));
      }
    });
  }

  g_lines << ""
          << "# Fonts of the message list: sf3 read rows, sf5 unread rows."
          << "font sf3 \"DejaVu Sans\" 9 normal #1d2733"
          << "font sf5 \"DejaVu Sans\" 9 bold #0b1a2e"
          << ""
          << "# Colours, used by the style sheet as @Name."
          << "color Window #eef1f5"
          << "color Panel #ffffff"
          << "color Toolbar #f7f8fa"
          << "color Border #c5ccd6"
          << "color Header #e4e8ee"
          << "color Text #1d2733"
          << "color TextDim #5c6b7d"
          << "color Highlight #3d7bd9"
          << "color HighlightText #ffffff"
          << "color Hover #dce8f8"
          << ""
          << "stylesheet skin/torvane.qss";

  // Written only after all image lines are collected. The join plus the final '\n' makes the file
  // end in a line break.
  QFile dis(g_out + "/display.dis");
  dis.open(QIODevice::WriteOnly | QIODevice::Truncate);
  QTextStream(&dis) << g_lines.join('\n') << '\n';

  // Status bitmaps of the message list (no transparency in these files).
  auto bitmap = [](const QString& name, int w, int h, const Draw& draw) {
    // RGB32 has no alpha, so the image is filled white first. Width and height scale separately:
    // mailunread at 14 x 12 makes one unit 14/24 of a pixel wide and 12/24 high.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(w / 24.0, h / 24.0);
    draw(p);
    // Painting is ended before the image is saved, so the file holds the finished drawing.
    p.end();
    image.save(g_out + "/" + name, "BMP");
  };
  // Names are saved exactly as given, including the case of their extensions. On a case-sensitive
  // file system, readers must use the same spelling.
  bitmap("mailunread.bmp", 14, 12, [](QPainter& p) {
    Envelope(p, QRectF(1.5, 3, 21, 18), QColor("#fff6c7"), QColor("#f7d548"), QColor("#8a6d12"));
  });
  bitmap("mailread.BMP", 18, 18, [](QPainter& p) {
    // The envelope starts at y 10 because the open flap rises 25% of its 11-unit height, to y
    // 7.25, which keeps it inside the grid.
    Envelope(p, QRectF(3, 10, 18, 11), kPaperTop, kPaperBottom, QColor("#8792a2"), true);
  });
  // A 4-unit pen comes out 2 pixels wide at 12 pixels.
  bitmap("tick.BMP", 12, 12, [](QPainter& p) {
    p.setPen(Pen(QColor("#2a9d57"), 4.0));
    QPainterPath tick;
    tick.moveTo(3, 13);
    tick.lineTo(9.5, 19.5);
    tick.lineTo(21, 5);
    p.drawPath(tick);
  });
  // The badge of radius 10.5 nearly fills the grid. The "?" is drawn under the same 0.5 scale as
  // the shapes, so its font shrinks with them.
  bitmap("question.BMP", 12, 12, [](QPainter& p) {
    Badge(p, QPointF(12, 12), 10.5, QColor("#2f7bd9"));
    QFont f("DejaVu Sans", 14, QFont::Bold);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, "?");
  });
  // No event loop is run; all drawing and writing happens before this return.
  return 0;
}
