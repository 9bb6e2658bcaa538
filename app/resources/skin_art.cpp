// Build tool: draws the skin bitmaps, the program icon and the sound effects, and writes
// the skin file as UTF-16 with a byte-order mark, into one folder that the build then
// compiles into the program as Qt resources.
//
// Usage: skin_art <output folder> <the.ui source (UTF-8)> <Resource.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

// One palette serves buttons, backgrounds and icons, so a change here shows in many pictures.
// kPaper also fills the corners outside a button's rounded shape.
const QColor kBlue(0x2d, 0x6c, 0xdf);
const QColor kNavy(0x13, 0x24, 0x3f);
const QColor kSky(0x4a, 0x86, 0xf0);
const QColor kDeep(0x1f, 0x4f, 0xa8);
const QColor kGrey(0x9a, 0xa5, 0xb5);
const QColor kPaper(0xf4, 0xf7, 0xfc);
const QColor kRed(0xe0, 0x4b, 0x4b);

// A new value needs its own case in DrawGlyph; without one the button is drawn with no sign on it.
enum class Glyph { None, Phone, Friends, Clock, Bubble, Camera, Card, Line, Dots, Thumb, Person, Stop };

// One row of the button table. The file name does double duty: it is the output name, and its
// suffix picks the colour. lineNumber matters only for Glyph::Line.
struct Art {
  const char* file;
  int widthPx, heightPx;
  Glyph glyph;
  int lineNumber = 0;
};

// Colour by the state suffix of the name: _N normal, _H hover, _S/_C/_CK pressed or
// checked, _D disabled.
QColor StateColour(const QString& name) {
  // Only the part before the first dot counts, in upper case, so "video_H.bmp" is tested as
  // "VIDEO_H". The CKH and CKS endings need tests of their own because "_CKH" does not end in
  // "_H". A name that matches nothing, such as "WebCam" or one ending in "_CKN", gets the normal
  // blue.
  const QString base = name.section('.', 0, 0).toUpper();
  if (base.endsWith("_H") || base.endsWith("CKH")) return kSky;
  if (base.endsWith("_S") || base.endsWith("_C") || base.endsWith("CKS")) return kDeep;
  if (base.endsWith("_D")) return kGrey;
  if (base.endsWith("_CK")) return kBlue;
  return kBlue;
}

// Draws a sign centred in r. It sets its own pen and brush, since callers arrive with the ones
// used for the button face, and it does not restore them: a caller that goes on drawing has to set
// its pen again, as DrawCallLogIcon does.
void DrawGlyph(QPainter& p, Glyph glyph, QRectF r, int lineNumber) {
  p.setPen(QPen(Qt::white, std::max(1.5, r.height() / 14.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  // All shapes are fractions of s, so a sign scales with its button. On a 96 x 34 button s is 20.4
  // and the square g starts at (37.8, 6.8).
  const double s = std::min(r.width(), r.height()) * 0.6;
  const QRectF g(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
  switch (glyph) {
    case Glyph::Phone: {
      QPainterPath path;
      path.moveTo(g.left() + s * 0.15, g.top() + s * 0.2);
      path.cubicTo(g.left() + s * 0.1, g.top() + s * 0.6, g.left() + s * 0.4, g.bottom() - s * 0.1,
                   g.right() - s * 0.15, g.bottom() - s * 0.15);
      p.drawPath(path);
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(g.left() + s * 0.15, g.top() + s * 0.2), s * 0.1, s * 0.1);
      p.drawEllipse(QPointF(g.right() - s * 0.15, g.bottom() - s * 0.15), s * 0.1, s * 0.1);
      break;
    }
    case Glyph::Friends:
      p.drawEllipse(QPointF(g.left() + s * 0.35, g.top() + s * 0.3), s * 0.16, s * 0.16);
      // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock, so 180 *
      // 16 draws the upper half of the ellipse: the shoulders below the head.
      p.drawArc(QRectF(g.left() + s * 0.05, g.top() + s * 0.55, s * 0.6, s * 0.6), 0, 180 * 16);
      p.drawEllipse(QPointF(g.left() + s * 0.7, g.top() + s * 0.35), s * 0.13, s * 0.13);
      p.drawArc(QRectF(g.left() + s * 0.45, g.top() + s * 0.6, s * 0.5, s * 0.5), 0, 180 * 16);
      break;
    case Glyph::Clock:
      p.drawEllipse(g);
      p.drawLine(g.center(), QPointF(g.center().x(), g.top() + s * 0.2));
      p.drawLine(g.center(), QPointF(g.right() - s * 0.25, g.center().y()));
      break;
    case Glyph::Bubble: {
      QPainterPath path;
      path.addRoundedRect(QRectF(g.left(), g.top(), s, s * 0.7), s * 0.15, s * 0.15);
      // moveTo starts a second outline, so the tail is not joined to the rounded body by a stray
      // line.
      path.moveTo(g.left() + s * 0.25, g.top() + s * 0.7);
      path.lineTo(g.left() + s * 0.2, g.bottom());
      path.lineTo(g.left() + s * 0.45, g.top() + s * 0.7);
      p.drawPath(path);
      break;
    }
    case Glyph::Camera: {
      p.drawRoundedRect(QRectF(g.left(), g.top() + s * 0.2, s * 0.65, s * 0.6), s * 0.08, s * 0.08);
      QPolygonF lens;
      lens << QPointF(g.left() + s * 0.7, g.center().y()) << QPointF(g.right(), g.top() + s * 0.25)
           << QPointF(g.right(), g.bottom() - s * 0.25);
      p.drawPolygon(lens);
      break;
    }
    case Glyph::Card:
      p.drawRoundedRect(QRectF(g.left(), g.top() + s * 0.1, s, s * 0.8), s * 0.1, s * 0.1);
      p.drawEllipse(QPointF(g.left() + s * 0.3, g.center().y() - s * 0.05), s * 0.12, s * 0.12);
      p.drawLine(QPointF(g.left() + s * 0.55, g.top() + s * 0.35), QPointF(g.right() - s * 0.1, g.top() + s * 0.35));
      p.drawLine(QPointF(g.left() + s * 0.55, g.top() + s * 0.6), QPointF(g.right() - s * 0.1, g.top() + s * 0.6));
      break;
    case Glyph::Line:
      // Draws one bar per line number, each taller than the last. Number 3 puts bars at 0.1, 0.3
      // and 0.5 of the width with heights 0.30, 0.44 and 0.58. Five bars fill the square; the
      // centre of a sixth would lie outside it.
      for (int i = 0; i < lineNumber; ++i) {
        const double x = g.left() + s * (i + 0.5) / 5.0;
        p.drawLine(QPointF(x, g.bottom()), QPointF(x, g.bottom() - s * (0.3 + 0.14 * i)));
      }
      break;
    case Glyph::Dots:
      p.setBrush(Qt::white);
      for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(g.left() + s * (0.2 + 0.3 * i), g.center().y()), s * 0.08, s * 0.08);
      break;
    case Glyph::Thumb:
      p.setBrush(Qt::white);
      p.drawEllipse(g.adjusted(s * 0.1, s * 0.1, -s * 0.1, -s * 0.1));
      break;
    case Glyph::Person:
      p.drawEllipse(QPointF(g.center().x(), g.top() + s * 0.3), s * 0.2, s * 0.2);
      p.drawArc(QRectF(g.left() + s * 0.1, g.top() + s * 0.6, s * 0.8, s * 0.8), 0, 180 * 16);
      break;
    case Glyph::Stop:
      p.setBrush(kRed);
      p.setPen(Qt::NoPen);
      p.drawRoundedRect(g.adjusted(s * 0.15, s * 0.15, -s * 0.15, -s * 0.15), s * 0.1, s * 0.1);
      break;
    case Glyph::None:
      break;
  }
}

// Paints the button in layers: paper over the whole image, the rounded face in the state colour,
// then the sign on top. The format has no alpha, so the corners keep the paper colour.
QImage DrawButton(const Art& art) {
  QImage image(art.widthPx, art.heightPx, QImage::Format_RGB32);
  image.fill(kPaper);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor colour = StateColour(art.file);
  QLinearGradient fill(0, 0, 0, art.heightPx);
  // lighter(115) brightens the top edge by 15 percent; the face fades to the plain state colour at
  // the bottom.
  fill.setColorAt(0, colour.lighter(115));
  fill.setColorAt(1, colour);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  const double radius = std::min(art.widthPx, art.heightPx) * 0.22;
  // The half-pixel inset keeps the smoothed edge inside the image. The radius follows the shorter
  // side: 34 pixels give about 7.5.
  p.drawRoundedRect(QRectF(0.5, 0.5, art.widthPx - 1, art.heightPx - 1), radius, radius);
  DrawGlyph(p, art.glyph, QRectF(0, 0, art.widthPx, art.heightPx), art.lineNumber);
  return image;
}

// A window background: a deep header band over a soft page.
QImage DrawBackground(int widthPx, int heightPx, int headerPx) {
  QImage image(widthPx, heightPx, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, so the two fills together must cover all of it. For 320 x
  // 600 with a header of 96, they cover rows 0 to 95 and 96 to 599. If the header is as tall as
  // the image, the second fill has no height and draws nothing.
  QPainter p(&image);
  QLinearGradient header(0, 0, 0, headerPx);
  header.setColorAt(0, kNavy);
  header.setColorAt(1, kDeep);
  p.fillRect(0, 0, widthPx, headerPx, header);
  QLinearGradient page(0, headerPx, 0, heightPx);
  page.setColorAt(0, kDeep.darker(160));
  page.setColorAt(1, kNavy);
  p.fillRect(0, headerPx, widthPx, heightPx - headerPx, page);
  return image;
}

// A plain page without a header band, fading from white to a slightly darkened paper colour.
QImage DrawPage(int widthPx, int heightPx) {
  QImage image(widthPx, heightPx, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient page(0, 0, 0, heightPx);
  page.setColorAt(0, Qt::white);
  page.setColorAt(1, kPaper.darker(104));
  p.fillRect(image.rect(), page);
  return image;
}

// The codec dialogs' up and down arrows: a blue arrow on magenta, the colour the button
// kit leaves out.
QImage DrawArrow(bool up) {
  QImage image(20, 20, QImage::Format_RGB32);
  image.fill(QColor(0xFF, 0x00, 0xFF));
  // Antialiasing stays off here: smoothed edges would mix blue with magenta, and such pixels would
  // no longer have the exact colour that is left out.
  QPainter p(&image);
  p.setPen(Qt::NoPen);
  p.setBrush(kBlue);
  QPolygonF arrow;
  if (up) arrow << QPointF(10, 3) << QPointF(17, 12) << QPointF(3, 12);
  else arrow << QPointF(10, 17) << QPointF(17, 8) << QPointF(3, 8);
  p.drawPolygon(arrow);
  // The stem meets the base of the head: rows 12 to 16 below an upward arrow, rows 3 to 7 above a
  // downward one.
  p.fillRect(up ? QRectF(7, 12, 6, 5) : QRectF(7, 3, 6, 5), kBlue);
  return image;
}

// A banner: the header band with the phone glyph at its left.
QImage DrawBanner(int widthPx, int heightPx) {
  // Passing the full height as the header height leaves no room for the page part, so the band
  // fills the banner.
  QImage image = DrawBackground(widthPx, heightPx, heightPx);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  DrawGlyph(p, Glyph::Phone, QRectF(8, 0, heightPx, heightPx), 0);
  return image;
}

// A contact's picture: a head and shoulders on a disc of its own colour (number 1 to 15).
QImage DrawAvatar(int number, int sizePx) {
  QImage image(sizePx, sizePx, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // Steps of 24 degrees spread 15 numbers over the full circle, so no two share a hue: 1 gives
  // 234, 7 gives 18 and 15 gives 210. A number 16 would repeat the hue of 1.
  p.setBrush(QColor::fromHsv((number * 24 + 210) % 360, 150, 210));
  p.drawEllipse(QRectF(0.5, 0.5, sizePx - 1, sizePx - 1));
  DrawGlyph(p, Glyph::Person, QRectF(0, 0, sizePx, sizePx), 0);
  return image;
}

// A bitmap has no alpha: what the picture leaves out becomes magenta, the colour the
// contact form leaves out again (half-covered edge pixels count as covered).
QImage OnMagenta(const QImage& picture) {
  QImage out = picture.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < out.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    // An alpha of 127 turns into magenta, while 128 keeps its colour and becomes opaque. ARGB32
    // stores colours without multiplying them by alpha, so a kept edge pixel is not darkened.
    for (int x = 0; x < out.width(); ++x) line[x] = qAlpha(line[x]) < 128 ? qRgb(0xFF, 0x00, 0xFF) : (line[x] | 0xFF000000);
  }
  return out.convertToFormat(QImage::Format_RGB32);
}

// A group's folder, closed or open, 16 x 16.
QImage DrawGroupIcon(bool open) {
  QImage image(16, 16, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(kDeep, 1));
  p.setBrush(kSky);
  // A pen one pixel wide centred on half coordinates covers whole pixels, which keeps the outline
  // sharp at this small size.
  p.drawRect(QRectF(1.5, 3.5, 13, 10));
  if (open) {
    p.setBrush(kBlue.lighter(140));
    // The open folder gets a slanted, lighter front flap over the same body.
    p.drawPolygon(QPolygonF({QPointF(3.5, 7.5), QPointF(15.5, 7.5), QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
  }
  return image;
}

// The call history's icon of a call type (CallLog1 an answered incoming call,
// CallLog2 an outgoing one, CallLog4 an incoming call never answered, CallLog3 an outgoing
// call that never came up): a handset on a tile of the type's colour with an arrow into it
// (incoming) or out of it (outgoing); a call that never came up has its arrow crossed out.
// 32 x 26 on the list's white, so the list draws it at its own size.
enum class CallKind { Incoming, Outgoing, Missed, Failed };

QImage DrawCallLogIcon(CallKind kind) {
  constexpr int kWidthPx = 32, kHeightPx = 26;
  QImage image(kWidthPx, kHeightPx, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // Two questions describe the four kinds: the direction sets the arrow, and whether the call came
  // up decides on the cross. Missed is incoming without an answer, Failed is outgoing without one.
  const bool incoming = kind == CallKind::Incoming || kind == CallKind::Missed;
  const bool cameUp = kind == CallKind::Incoming || kind == CallKind::Outgoing;
  const QColor colour = kind == CallKind::Incoming   ? QColor(0x2e, 0x9d, 0x57)
                        : kind == CallKind::Outgoing ? kBlue
                        : kind == CallKind::Missed   ? kRed
                                                     : QColor(0xd9, 0x82, 0x2b);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawRoundedRect(QRectF(0.5, 0.5, kWidthPx - 1, kHeightPx - 1), 5, 5);
  // The handset gets only the left 22 pixels, so that the right side stays free for the arrow.
  DrawGlyph(p, Glyph::Phone, QRectF(0, 0, 22, kHeightPx), 0);
  // The arrow: from the tile's upper right corner into the handset, or out towards it.
  const QPointF outer(28, 5), inner(20, 13);
  const QPointF head = incoming ? inner : outer, tail = incoming ? outer : inner;
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(tail, head);
  // back is the arrow's direction reversed and cut to 5 pixels, and side is the same length at a
  // right angle to it; together they give the two barbs. For an incoming call, back is about (3.5,
  // -3.5) and the barbs end near (25.7, 11.6) and (21.4, 7.3). outer and inner must stay different
  // points, or the division would be by zero.
  const QPointF back = (tail - head) / std::hypot(tail.x() - head.x(), tail.y() - head.y()) * 5.0;
  const QPointF side(-back.y(), back.x());
  p.drawLine(head, head + back + side * 0.6);
  p.drawLine(head, head + back - side * 0.6);
  // The cross sits in the lower right of the tile, below the arrow.
  if (!cameUp) {
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(22, 17), QPointF(29, 23));
    p.drawLine(QPointF(29, 17), QPointF(22, 23));
  }
  return image;
}

// 16-bit mono PCM at 8000 Hz, as every sound effect of the program.
bool WriteWav(const QString& path, const std::vector<int16_t>& samples) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  // WAV numbers are little-endian; shifting the bytes out one by one gives that order on any host.
  const auto u32 = [&file](uint32_t v) {
    const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    file.write(b, 4);
  };
  const auto u16 = [&file](uint16_t v) {
    const char b[2] = {char(v), char(v >> 8)};
    file.write(b, 2);
  };
  const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
  file.write("RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file, so it is the other 36 header bytes
  // plus the data. A dial tone of 140 ms has 1120 samples: 2240 data bytes and a RIFF size of
  // 2276.
  u32(36 + dataBytes);
  file.write("WAVEfmt ", 8);
  // The format block: 16 bytes long, PCM, one channel, 8000 samples a second, 16000 bytes a
  // second, 2 bytes a sample, 16 bits. These values depend on each other, so a new rate or width
  // has to change all that follow from it, and the factor in Tones too.
  u32(16);
  u16(1);
  u16(1);
  u32(8000);
  u32(16000);
  u16(2);
  u16(16);
  file.write("data", 4);
  u32(dataBytes);
  for (int16_t s : samples) u16(static_cast<uint16_t>(s));
  return file.error() == QFile::NoError;
}

// Tone bursts: (low Hz, high Hz, on ms, off ms) repeated; a short ramp avoids clicks.
std::vector<int16_t> Tones(std::initializer_list<std::array<int, 4>> bursts) {
  std::vector<int16_t> out;
  for (const auto& [low, high, onMs, offMs] : bursts) {
    // At 8000 Hz a millisecond is 8 samples, so 120 ms on gives 960 samples.
    const int on = onMs * 8, off = offMs * 8;
    for (int i = 0; i < on; ++i) {
      const double t = i / 8000.0;
      // The volume rises over the first 80 samples (10 ms) and falls over the last 80; the min
      // picks whichever limit is lowest.
      const double ramp = std::min({1.0, i / 80.0, (on - i) / 80.0});
      double v = std::sin(2 * std::numbers::pi * low * t);
      // A high frequency of 0 means a single tone. Two tones are averaged, so the sum stays within
      // -1 to 1 and the sample within 9000, well inside 16 bits.
      if (high) v = 0.5 * (v + std::sin(2 * std::numbers::pi * high * t));
      out.push_back(static_cast<int16_t>(v * ramp * 9000));
    }
    out.insert(out.end(), off, 0);
  }
  return out;
}

}  // namespace

// Writes all pictures, the skin file and the sounds in turn. A failed picture or sound only clears
// ok and the run goes on, since &= still evaluates its right side; the exit code is then 1. Wrong
// arguments give 2.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: skin_art <output folder> <the.ui> <Resource.h>\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out + "/skin");
  QDir().mkpath(out + "/sound");
  QDir().mkpath(out + "/icons");
  bool ok = true;

  const Art buttons[] = {
      {"CallPhones_H.bmp", 96, 34, Glyph::Phone},
      {"CallPhones_N.bmp", 96, 34, Glyph::Phone},    {"CallPhones_S.bmp", 96, 34, Glyph::Phone},
      {"CallPhones_C.bmp", 96, 34, Glyph::Phone},    {"Chat_H.bmp", 40, 40, Glyph::Bubble},
      {"Chat_N.bmp", 40, 40, Glyph::Bubble},         {"Chat_S.bmp", 40, 40, Glyph::Bubble},
      {"ContactDetails_H.bmp", 40, 40, Glyph::Card}, {"ContactDetails_N.bmp", 40, 40, Glyph::Card},
      {"ContactDetails_S.bmp", 40, 40, Glyph::Card}, {"ContactDetails_D.bmp", 40, 40, Glyph::Card},
      {"WebCam.bmp", 56, 44, Glyph::Camera},         {"Friends.bmp", 96, 34, Glyph::Friends},
      {"Friends_C.bmp", 96, 34, Glyph::Friends},     {"History.bmp", 96, 34, Glyph::Clock},
      {"History_C.bmp", 96, 34, Glyph::Clock},       {"Main_H.bmp", 22, 22, Glyph::None},
      {"Main_N.bmp", 22, 22, Glyph::None},           {"Main_S.bmp", 22, 22, Glyph::None},
      {"ScrollBar_H.bmp", 12, 48, Glyph::None},      {"ScrollBar_N.bmp", 12, 48, Glyph::None},
      {"ScrollBar_S.bmp", 12, 48, Glyph::None},      {"ScrollBarThumb_D.bmp", 12, 24, Glyph::None},
      {"ScrollBarThumb_H.bmp", 12, 24, Glyph::None}, {"ScrollBarThumb_N.bmp", 12, 24, Glyph::None},
      {"ScrollBarThumb_S.bmp", 12, 24, Glyph::None}, {"SoundThumb_N.bmp", 14, 14, Glyph::Thumb},
      {"SoundThumb_S.bmp", 14, 14, Glyph::Thumb},    {"video_H.bmp", 56, 44, Glyph::Camera},
      {"video_S.bmp", 56, 44, Glyph::Camera},        {"LINE1_CK.bmp", 48, 28, Glyph::Line, 1},
      {"LINE2_CK.bmp", 48, 28, Glyph::Line, 2},      {"LINE3_CK.bmp", 48, 28, Glyph::Line, 3},
      {"LINE4_CK.bmp", 48, 28, Glyph::Line, 4},      {"LINE5_CK.bmp", 48, 28, Glyph::Line, 5},
      {"AA_CK.bmp", 48, 28, Glyph::Phone},           {"CONFERENCE_CK.bmp", 48, 28, Glyph::Friends},
      {"DND_CK.bmp", 48, 28, Glyph::Stop},           {"HOLD_CK.bmp", 48, 28, Glyph::Dots},
      {"RECORD_CK.bmp", 48, 28, Glyph::Thumb},       {"TRANSFER_CK.bmp", 48, 28, Glyph::Phone},
      {"VIDEO_RED_CKN.bmp", 48, 28, Glyph::Camera},  {"VIDEO_RED_CKH.bmp", 48, 28, Glyph::Camera},
      {"VIDEO_RED_CKS.bmp", 48, 28, Glyph::Camera},  {"MICMUTE_CK.bmp", 48, 28, Glyph::Stop},
      {"SPKMUTE_CK.bmp", 48, 28, Glyph::Stop},       {"OnlineRequest_S.bmp", 40, 40, Glyph::Person},
      {"OnlineRequest_H.bmp", 40, 40, Glyph::Person}, {"OnlineRequest_N.bmp", 40, 40, Glyph::Person},
      {"MYVIDEOVIEW_CK.bmp", 48, 28, Glyph::Camera}, {"StopVideo_S.bmp", 48, 28, Glyph::Stop},
  };
  // These rows give the buttons; the larger pictures follow separately because they have no button
  // face.
  for (const Art& art : buttons) ok &= DrawButton(art).save(out + "/skin/" + art.file, "BMP");
  ok &= DrawBackground(320, 600, 96).save(out + "/skin/Main.bmp", "BMP");
  ok &= DrawCallLogIcon(CallKind::Incoming).save(out + "/skin/CallLog1.BMP", "BMP");
  ok &= DrawCallLogIcon(CallKind::Outgoing).save(out + "/skin/CallLog2.BMP", "BMP");
  // The file numbers do not follow the order of CallKind: 3 is Failed and 4 is Missed.
  ok &= DrawCallLogIcon(CallKind::Failed).save(out + "/skin/CallLog3.BMP", "BMP");
  ok &= DrawCallLogIcon(CallKind::Missed).save(out + "/skin/CallLog4.BMP", "BMP");
  ok &= DrawPage(304, 416).save(out + "/skin/TabPage.bmp", "BMP");
  // Despite its ending this is a page like TabPage.bmp, not a greyed button; video_N.bmp below is
  // likewise a background.
  ok &= DrawPage(304, 416).save(out + "/skin/CallPhones_D.bmp", "BMP");
  ok &= DrawBackground(384, 340, 24).save(out + "/skin/video_N.bmp", "BMP");
  ok &= DrawBackground(360, 420, 34).save(out + "/skin/ChatBack.bmp", "BMP");
  ok &= DrawBackground(380, 210, 34).save(out + "/skin/OnlineRequestBack.bmp", "BMP");
  ok &= DrawBanner(360, 90).save(out + "/skin/About.bmp", "BMP");
  ok &= DrawBanner(420, 64).save(out + "/skin/Setup.bmp", "BMP");
  ok &= DrawArrow(true).save(out + "/skin/ArrowUp.bmp", "BMP");
  ok &= DrawArrow(false).save(out + "/skin/ArrowDown.bmp", "BMP");

  // The name serves only to pick the normal blue through its "_N" ending; no file is written under
  // it.
  QImage icon = DrawButton({"icon_N", 64, 64, Glyph::Phone});
  ok &= icon.save(out + "/icons/wrenfoil.png", "PNG");
  ok &= DrawGroupIcon(false).save(out + "/icons/group_closed.png", "PNG");
  ok &= DrawGroupIcon(true).save(out + "/icons/group_open.png", "PNG");

  // The contacts' pictures: an icon for the list, a bitmap for the contact form.
  QDir().mkpath(out + "/avatars");
  for (int n = 1; n <= 15; ++n) {
    // The number is padded to two digits, giving face01 to face15.
    const QString name = out + QString("/avatars/face%1").arg(n, 2, 10, QChar('0'));
    ok &= DrawAvatar(n, 48).save(name + ".ico", "ICO");
    ok &= OnMagenta(DrawAvatar(n, 64)).save(name + ".bmp", "BMP");
  }

  // The skin file goes out as UTF-16LE with its byte-order mark; the id list as it is.
  QFile ui(QString::fromLocal8Bit(argv[2]));
  QFile defines(QString::fromLocal8Bit(argv[3]));
  // Without both inputs there is nothing to convert, so this ends the run at once, before any
  // sound is written.
  if (!ui.open(QIODevice::ReadOnly) || !defines.open(QIODevice::ReadOnly)) return 1;
  const QString text = QString::fromUtf8(ui.readAll());
  QFile uiOut(out + "/skin/the.ui");
  QFile definesOut(out + "/skin/Resource.h");
  if (!uiOut.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      !definesOut.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return 1;
  uiOut.write("\xFF\xFE", 2);
  // Goes through UTF-16 units, low byte first: "A" becomes 41 00 in hex. A character outside the
  // basic plane is already two units in a QString and comes out as its surrogate pair.
  for (QChar c : text) {
    const char16_t u = c.unicode();
    const char b[2] = {char(u & 0xFF), char(u >> 8)};
    uiOut.write(b, 2);
  }
  definesOut.write(defines.readAll());

  // DTMF pairs of the dial pad, then the call window's other effects.
  const struct {
    const char* name;
    int low, high;
  } keys[] = {{"1", 697, 1209}, {"2", 697, 1336}, {"3", 697, 1477}, {"4", 770, 1209}, {"5", 770, 1336},
              {"6", 770, 1477}, {"7", 852, 1209}, {"8", 852, 1336}, {"9", 852, 1477}, {"x", 941, 1209},
              {"0", 941, 1336}, {"%23", 941, 1477}};  // "#", percent-encoded
  // Each key sounds for 120 ms with 20 ms of silence after it. The file named "x" holds the star
  // key's pair, 941 and 1209 Hz.
  for (const auto& key : keys)
    ok &= WriteWav(out + "/sound/" + key.name + ".wav", Tones({{key.low, key.high, 120, 20}}));
  // The closing silence is part of the file: both ring sounds last exactly 2 seconds, so their
  // rhythm holds when they are repeated.
  ok &= WriteWav(out + "/sound/ringin.wav", Tones({{440, 480, 400, 200}, {440, 480, 400, 1000}}));
  ok &= WriteWav(out + "/sound/ringing.wav", Tones({{440, 480, 1000, 1000}}));
  // Three single tones, each lower than the last, 650 ms in all.
  ok &= WriteWav(out + "/sound/disconnect.wav", Tones({{620, 0, 150, 50}, {480, 0, 150, 50}, {350, 0, 250, 0}}));
  ok &= WriteWav(out + "/sound/r.wav", Tones({{1000, 0, 80, 40}, {1000, 0, 80, 0}}));
  ok &= WriteWav(out + "/sound/a.wav", Tones({{660, 0, 90, 30}, {880, 0, 120, 0}}));
  return ok ? 0 : 1;
}
