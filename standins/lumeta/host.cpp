#include "standins/lumeta/host.h"

#include "common/dialogs/windows/application.h"

#include <pthread.h>

#include <QApplication>
#include <QCoreApplication>
#include <QImageReader>
#include <QImageWriter>
#include <ostream>
#include <QPainter>
#include <QPen>
#include <QSemaphore>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>
#include <type_traits>

#include "platform/codepage.h"
#include "standins/lumeta/resourcefile.h"

namespace {

LumetaHost* activeHost = nullptr;

// Idle pause: the plug-ins call HostIdle in a loop that does not sleep, so the
// host is the one that keeps the wait from spinning.
constexpr auto kIdlePause = std::chrono::milliseconds(5);

constexpr double kUnitsPerPoint = 600.0 / 72.0;

// Argument texts for the call log.
template <typename T>
  requires std::is_arithmetic_v<T>
std::string A(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<double>(v));
    return buf;
  } else if constexpr (std::is_same_v<T, bool>) {
    return v ? "true" : "false";
  } else {
    return std::to_string(static_cast<int64_t>(v));
  }
}
std::string A(const ShortString* s) { return s ? "\"" + ShortText(*s) + "\"" : "null"; }
std::string A(const HostRect* r) {
  return r ? "[" + A(r->left) + ", " + A(r->top) + ", " + A(r->right) + ", " + A(r->bottom) + "]" : "null";
}
std::string A(const char16_t* text, int32_t length) {
  if (!text || length <= 0) return "\"\"";
  return "\"" + WideToAnsi(std::u16string_view(text, static_cast<size_t>(length))) + "\"";
}

template <typename... T>
std::string Call(const char* name, const T&... args) {
  std::string s = std::string(name) + "(";
  bool first = true;
  ((s += first ? "" : ", ", s += std::string(args), first = false), ...);
  return s + ")";
}

QString Q(const ShortString* s) { return s ? QString::fromStdString(ShortText(*s)) : QString(); }

QRect ToQRect(const HostRect& r) { return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)); }

}  // namespace

// The entries, in the order of their numbers. Each logs its call first.
struct LumetaEntries {
  static uint16_t ReadInput(HostRecord* rec, uint8_t* buffer, int32_t position, uint16_t count) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostReadInput", A(position), A(count)));
    if (!buffer || position < 0 || static_cast<size_t>(position) >= h->input_.size()) return 0;
    const size_t n = std::min<size_t>(count, h->input_.size() - static_cast<size_t>(position));
    std::memcpy(buffer, h->input_.data() + position, n);
    return static_cast<uint16_t>(n);
  }
  static void ReportMessage(HostRecord* rec, int32_t code, const ShortString* text) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostReportMessage", A(code), A(text)));
    const std::string t = text ? ShortText(*text) : std::string();
    h->Report(code == 0 ? t : "[" + std::to_string(code) + "] " + t);
  }
  static void CreateImage(HostHandle* image, int32_t, int32_t width, int32_t height, int32_t depth, int32_t,
                          int32_t) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostCreateImage", A(width), A(height), A(depth)));
    if (!image) return;
    *image = 0;
    if (width <= 0 || height <= 0) return;
    LumetaHost::Image img;
    img.image = QImage(width, height, depth == 1 ? QImage::Format_Mono : QImage::Format_RGB888);
    if (img.image.isNull()) return;
    img.image.fill(0);
    if (depth == 1) img.image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    *image = h->NewHandle();
    h->images_[*image] = std::move(img);
  }
  static LumetaHost::Image* ImageOf(LumetaHost* h, HostHandle image) {
    auto it = h->images_.find(image);
    return it == h->images_.end() ? nullptr : &it->second;
  }
  static const uint8_t* GetImageRow(HostHandle image, int32_t row) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostGetImageRow", A(image), A(row)));
    LumetaHost::Image* img = ImageOf(h, image);
    if (!img || row < 1 || row > img->image.height()) return nullptr;
    return img->image.constScanLine(row - 1);
  }
  static void SetImageRow(HostHandle image, int32_t row, const uint8_t* bytes) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostSetImageRow", A(image), A(row)));
    LumetaHost::Image* img = ImageOf(h, image);
    if (!img || !bytes || row < 1 || row > img->image.height()) return;
    const size_t n = (static_cast<size_t>(img->image.width()) * img->image.depth() + 7) / 8;
    std::memcpy(img->image.scanLine(row - 1), bytes, n);
  }
  static int32_t GetImageWidth(HostHandle image) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostGetImageWidth", A(image)));
    LumetaHost::Image* img = ImageOf(h, image);
    return img ? img->image.width() : 0;
  }
  static int32_t GetImageHeight(HostHandle image) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostGetImageHeight", A(image)));
    LumetaHost::Image* img = ImageOf(h, image);
    return img ? img->image.height() : 0;
  }
  static int32_t GetImageDepth(HostHandle image) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostGetImageDepth", A(image)));
    LumetaHost::Image* img = ImageOf(h, image);
    return img ? img->image.depth() : 0;
  }
  static void SetImagePalette(HostHandle image, const HostPaletteEntry* e) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostSetImagePalette", A(image)));
    LumetaHost::Image* img = ImageOf(h, image);
    if (!img || !e || img->image.depth() != 1) return;
    img->image.setColorTable({qRgb(e[0].red, e[0].green, e[0].blue), qRgb(e[1].red, e[1].green, e[1].blue)});
  }
  static void SetPenWidth(HostRecord* rec, int32_t width) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostSetPenWidth", A(width)));
    h->penWidth_ = width;
  }
  static void SetLineAttributes(HostRecord* rec, int32_t cap, int32_t join) {
    LumetaHost::From(rec)->Log(Call("HostSetLineAttributes", A(cap), A(join)));
  }
  static void SetLineDash(HostRecord* rec, int32_t style, bool enable, float length) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostSetLineDash", A(style), A(enable), A(length)));
    h->dashStyle_ = enable ? style : 0;
    h->dashLength_ = length;
  }
  static void DrawText(HostRecord* rec, const char16_t* text, int32_t length, HostHandle font, int32_t x, int32_t y,
                       const int16_t* advances) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostDrawText", A(text, length), A(font), A(x), A(y), advances ? "advances" : "0"));
    auto f = h->fonts_.find(font);
    if (!text || length <= 0 || f == h->fonts_.end()) return;
    const QString s = QString::fromUtf16(text, length);
    std::vector<int16_t> adv;
    if (advances) adv.assign(advances, advances + length);
    const LumetaFont lf = f->second;
    const QColor colour = h->colour_;
    const float rotation = h->rotation_;
    h->Draw([=](QPainter& p) {
      p.save();
      p.translate(x, y);
      p.rotate(-rotation);  // positive degrees turn counter-clockwise on the page
      p.setPen(colour);
      DrawFontText(p, lf, s, adv);
      p.restore();
    });
  }
  static void DrawImage(HostRecord* rec, HostHandle image, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                        int32_t mode) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostDrawImage", A(image), A(x), A(y), A(mode)));
    LumetaHost::Image* img = ImageOf(h, image);
    if (!img) return;
    const QImage copy = img->image;
    h->Draw([=](QPainter& p) { p.drawImage(QPoint(x, y), copy); });
  }
  static void DrawLine(HostRecord* rec, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostDrawLine", A(x1), A(y1), A(x2), A(y2)));
    QPainterPath path(QPointF(x1, y1));
    path.lineTo(x2, y2);
    h->Outline(path);
  }
  static void DrawBezier(HostRecord* rec, int32_t x, int32_t y, int32_t count, const HostPoint* pts) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostDrawBezier", A(x), A(y), A(count)));
    if (!pts || count < 0) return;
    QPainterPath path(QPointF(x, y));
    for (int32_t i = 0; i + 2 < count; i += 3)
      path.cubicTo(pts[i].x, pts[i].y, pts[i + 1].x, pts[i + 1].y, pts[i + 2].x, pts[i + 2].y);
    h->Outline(path);
  }
  static void DrawPolyline(HostRecord* rec, int32_t x, int32_t y, int32_t count, const HostPoint* pts) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostDrawPolyline", A(x), A(y), A(count)));
    if (!pts || count < 0) return;
    QPainterPath path(QPointF(x, y));
    for (int32_t i = 0; i < count; ++i) path.lineTo(pts[i].x, pts[i].y);
    h->Outline(path);
  }
  static void SetOrientation(HostRecord* rec, int32_t code) { Setup(rec, "HostSetOrientation", A(code)); }
  static void SetCustomPaper(HostRecord* rec, int32_t w, int32_t hgt) {
    Setup(rec, "HostSetCustomPaper", A(w) + ", " + A(hgt));
  }
  static void BeginFill(HostRecord* rec) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostBeginFill"));
    h->filling_ = true;
    h->fillPath_ = QPainterPath();
  }
  static void EndFill(HostRecord* rec, int32_t mode) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostEndFill", A(mode)));
    if (!h->filling_) return;
    h->filling_ = false;
    const QPainterPath path = h->fillPath_;
    const QColor colour = h->colour_;
    h->Draw([=](QPainter& p) { p.fillPath(path, colour); });
  }
  static void SetRotation(HostRecord* rec, float degrees) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostSetRotation", A(degrees)));
    h->rotation_ = degrees;
  }
  static void SetColour(HostRecord* rec, uint8_t r, uint8_t g, uint8_t b) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostSetColour", A(r), A(g), A(b)));
    h->colour_ = QColor(r, g, b);
  }
  static HostHandle AddFont(LumetaHost* h, LumetaFont font) {
    const HostHandle handle = h->NewHandle();
    h->fonts_[handle] = font;
    return handle;
  }
  static HostHandle LoadFontFile(HostRecord* rec, const ShortString* file) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostLoadFontFile", A(file)));
    // Font files are not installed into the stand-in: the face named by the
    // file's base name stands in for it.
    QString name = Q(file).section('/', -1).section('\\', -1).section('.', 0, 0);
    LumetaFont font{QFont(name)};
    SetFontPixels(font, 10 * kUnitsPerPoint);
    return AddFont(h, font);
  }
  static HostHandle CreateFont(HostRecord* rec, const ShortString* face, int32_t size, const char* charset,
                               int32_t weight, int32_t style, int32_t zero) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostCreateFont", A(face), A(size), std::string("\"") + (charset ? charset : "") + "\"", A(weight),
                A(style), A(zero)));
    LumetaFont font{QFont(Q(face))};
    SetFontPixels(font, size / 100.0 * kUnitsPerPoint);
    font.font.setWeight(weight >= 3 ? QFont::Bold : weight < 0 ? QFont::Light : QFont::Normal);
    font.font.setItalic(style & 1);
    font.font.setUnderline(style & 2);
    font.font.setStrikeOut(style & 4);
    return AddFont(h, font);
  }
  static void SetFontSize(HostHandle font, int32_t size) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostSetFontSize", A(font), A(size)));
    auto f = h->fonts_.find(font);
    if (f != h->fonts_.end()) SetFontPixels(f->second, size / 100.0 * kUnitsPerPoint);
  }
  static void ReleaseFont(HostRecord* rec, HostHandle* font) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostReleaseFont", font ? A(*font) : "null"));
    if (!font) return;
    h->fonts_.erase(*font);
    *font = 0;
  }
  static void SetTrays(HostRecord* rec, int32_t a, int32_t b) { Setup(rec, "HostSetTrays", A(a) + ", " + A(b)); }
  static void SetCopies(HostRecord* rec, int32_t n) { Setup(rec, "HostSetCopies", A(n)); }
  static void SetDuplex(HostRecord* rec, int32_t code) { Setup(rec, "HostSetDuplex", A(code)); }
  static void SetPaper(HostRecord* rec, const ShortString* name, int32_t flag) {
    Setup(rec, "HostSetPaper", A(name) + ", " + A(flag));
  }
  static void Setup(HostRecord* rec, const char* entry, const std::string& args) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(std::string(entry) + "(" + args + ")");
    h->setup_[entry] = args;
  }
  static int32_t OpenResource(HostRecord* rec, HostHandle* handle, const ShortString* file, const ShortString* empty) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostOpenResource", A(file), A(empty)));
    constexpr int32_t kNotOpened = 2;
    if (!handle) return kNotOpened;
    *handle = 0;
    if (!file) return kNotOpened;
    // The name's bytes as the script gave them: a name that is not UTF-8
    // names its file as the file built-ins do.
    std::unique_ptr<LumetaResource> resource = LumetaResource::Open(ShortText(*file));
    if (!resource) return kNotOpened;
    *handle = h->NewHandle();
    h->resources_[*handle] = std::move(resource);
    return 0;
  }
  // The resource of `handle`, opened again when its name leads to another
  // file now or the file changed: a script keeps its handles from page to
  // page, and a picture replaced in between is drawn as it is now. Nil for
  // an unknown handle, or when the name no longer opens.
  static LumetaResource* CurrentResource(LumetaHost* h, HostHandle handle) {
    auto it = h->resources_.find(handle);
    if (it == h->resources_.end()) return nullptr;
    if (!it->second->StillCurrent()) {
      std::unique_ptr<LumetaResource> now = LumetaResource::Open(it->second->Path());
      if (!now) return nullptr;
      it->second = std::move(now);
    }
    return it->second.get();
  }
  static void ReleaseResource(HostRecord* rec, HostHandle handle) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostReleaseResource", A(handle)));
    h->resources_.erase(handle);
  }
  static int32_t DrawResourcePage(HostRecord* rec, HostHandle handle, int32_t page, int32_t x, int32_t y, float sx,
                                  float sy, const HostRect* clip, int32_t zero, int32_t flag) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostDrawResourcePage", A(handle), A(page), A(x), A(y), A(sx), A(sy), A(clip), A(zero), A(flag)));
    LumetaResource* resource = CurrentResource(h, handle);
    constexpr int32_t kNotDrawn = 1;
    if (!resource) return kNotDrawn;
    const HostRect c = clip ? *clip : HostRect{};
    const bool clipped = c.right > c.left && c.bottom > c.top;
    QRect area = h->DrawingBounds();
    if (clipped) area = area.isValid() ? area & ToQRect(c) : ToQRect(c);
    LumetaResource::Placed placed;
    if (!resource->DrawPage(page, x, y, sx, sy, area, placed)) return kNotDrawn;
    if (placed.rendered) {
      // Rendered for the page and cut to the clip already; the drawing
      // keeps what to render, and the rendering is had again when painted.
      if (!placed.pdf) return 0;
      const std::shared_ptr<const LumetaPdfDrawing> pdf = placed.pdf;
      const QPoint at = placed.at;
      h->Draw([=](QPainter& p) { pdf->Paint(p, at); });
      return 0;
    }
    const QImage image = placed.image;
    if (image.isNull()) return 0;
    h->Draw([=](QPainter& p) {
      p.save();
      // Within any clip already set: pages are written band by band, each
      // clipped to its band.
      if (clipped) p.setClipRect(ToQRect(c), Qt::IntersectClip);
      p.translate(x, y);
      p.scale(sx, sy);
      p.drawImage(QPoint(0, 0), image);
      p.restore();
    });
    return 0;
  }
  static int32_t GetProperty(HostRecord* rec, int32_t, int32_t, int32_t index) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostGetProperty", A(index)));
    return 0;
  }
  static void SetFieldValue(HostHandle document, const ShortString* field, const ShortString* value) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostSetFieldValue", A(document), A(field), A(value)));
    if (!field) return;
    if (LumetaField* f = h->FieldOf(h->FieldHandle(ShortText(*field)))) f->value = value ? ShortText(*value) : "";
  }
  static void GetFieldValue(const ShortString* field, ShortString* value) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostGetFieldValue", A(field)));
    if (!value) return;
    value->len = 0;
    if (!field) return;
    const std::string name = ShortText(*field);
    if (name == "{_ifilename}") {
      SetShort(*value, CutShort(h->inputName_));
    } else if (LumetaField* f = h->FieldOf(h->FieldHandle(name))) {
      SetShort(*value, CutShort(f->value));
    }
  }
  static HostHandle FindField(const ShortString* name) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostFindField", A(name)));
    return name ? h->FieldHandle(ShortText(*name)) : 0;
  }
  static void GetFieldRect(HostHandle field, HostRect* rect) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostGetFieldRect", A(field)));
    if (!rect) return;
    const LumetaField* f = h->FieldOf(field);
    *rect = f ? f->rect : HostRect{};
  }
  static void MeasureText(HostRecord* rec, const char16_t* text, int32_t length, HostHandle font, int32_t mode,
                          HostRect* box) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostMeasureText", A(text, length), A(font), A(mode)));
    if (!box) return;
    *box = HostRect{};
    auto f = h->fonts_.find(font);
    if (f == h->fonts_.end()) return;
    const QString s = text && length > 0 ? QString::fromUtf16(text, length) : QString();
    // Relative to the text's origin on the baseline: top is above it.
    *box = MeasureFontText(f->second, s);
  }
  static int32_t GetFontMetric(HostHandle font, int32_t index) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostGetFontMetric", A(font), A(index)));
    auto f = h->fonts_.find(font);
    if (f == h->fonts_.end()) return 0;
    constexpr int32_t kLinePitch = 8, kAscent = 13, kDescent = 14;
    switch (index) {
      case kLinePitch:
        return FontLineSpacing(f->second);
      case kAscent:
        return FontAscent(f->second);
      case kDescent:
        return FontDescent(f->second);
      default:
        return 0;
    }
  }
  static void Idle(HostRecord* rec) {
    LumetaHost* h = LumetaHost::From(rec);
    ++h->idleCount_;
    if (h->onIdle) h->onIdle();
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
    std::this_thread::sleep_for(kIdlePause);
  }
  static int32_t SaveImage(HostHandle image, const HostRect* rect, int32_t, const ShortString* file) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostSaveImage", A(image), A(rect), A(file)));
    constexpr int32_t kNotSaved = 1;
    LumetaHost::Image* img = ImageOf(h, image);
    if (!img || !file) return kNotSaved;
    QImage out = img->image;
    if (rect && rect->right > rect->left && rect->bottom > rect->top) {
      // In 64 bits and within the image: the rectangle comes from a script.
      const auto within = [](int64_t v, int64_t origin, int64_t size) {
        return std::clamp(v - origin, int64_t{0}, size);
      };
      const int64_t width = out.width(), height = out.height();
      const int64_t l = within(rect->left, img->originX, width), r = within(rect->right, img->originX, width);
      const int64_t t = within(rect->top, img->originY, height), b = within(rect->bottom, img->originY, height);
      if (r <= l || b <= t) return kNotSaved;
      out = out.copy(static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l),
                     static_cast<int>(b - t));
    }
    QImageWriter writer(Q(file));
    return writer.write(out) ? 0 : kNotSaved;
  }
  static HostHandle RenderPageImage(int32_t, int32_t dpi, int32_t flags, int32_t* x, int32_t* y) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostRenderPageImage", A(dpi), A(flags)));
    if (static_cast<size_t>(h->page_) >= h->doc_.pages.size()) return 0;
    const LumetaPage& page = h->doc_.pages[static_cast<size_t>(h->page_)];
    QRect area(0, 0, page.width, page.height);
    const HostRect& v = h->viewRect_;
    if (v.right > v.left && v.bottom > v.top) {
      // In 64 bits: a view from the far ends of the range overflows QRect's own arithmetic.
      const int64_t l = std::max<int64_t>(v.left, 0), t = std::max<int64_t>(v.top, 0);
      const int64_t r = std::min<int64_t>(v.right, page.width), b = std::min<int64_t>(v.bottom, page.height);
      area = r > l && b > t ? QRect(static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l),
                                    static_cast<int>(b - t))
                            : QRect();
    }
    if (area.isEmpty()) return 0;
    LumetaHost::Image img;
    img.image = h->PageMonochrome(area);
    img.originX = area.left();
    img.originY = area.top();
    if (x) *x = img.originX;
    if (y) *y = img.originY;
    const HostHandle handle = h->NewHandle();
    h->images_[handle] = std::move(img);
    return handle;
  }
  static void GetObjectName(HostHandle object, ShortString* name) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostGetObjectName", A(object)));
    if (!name) return;
    name->len = 0;
    if (object == 0) {
      SetShort(*name, CutShort(h->doc_.path));
    } else if (const LumetaField* f = h->FieldOf(object)) {
      SetShort(*name, CutShort(f->name));
    }
  }
  static HostHandle FirstField(HostHandle document) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostFirstField", A(document)));
    return h->fieldLinks_.empty() ? 0 : 1;
  }
  static HostHandle NextField(HostHandle field) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostNextField", A(field)));
    // Before the first field (0, as HostFindField answers for no name) comes
    // the first one.
    if (field == 0) return h->fieldLinks_.empty() ? 0 : 1;
    return h->FieldOf(field) ? h->fieldLinks_[field - 1].next : 0;
  }
  static HostHandle FirstChildField(HostHandle field) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostFirstChildField", A(field)));
    return h->FieldOf(field) ? h->fieldLinks_[field - 1].firstChild : 0;
  }
  static void SetFieldText(HostHandle document, const ShortString* field, const char16_t* text, int32_t length) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostSetFieldText", A(document), A(field), A(text, length)));
    if (!field) return;
    if (LumetaField* f = h->FieldOf(h->FieldHandle(ShortText(*field))))
      f->value = text && length > 0 ? WideToAnsi(std::u16string_view(text, static_cast<size_t>(length))) : "";
  }
  static void PrepareResourcePdf(HostRecord* rec, HostHandle handle) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostPrepareResourcePdf", A(handle)));
    // A PDF file that does not load fails when its page is drawn.
    if (LumetaResource* resource = CurrentResource(h, handle)) resource->Prepare();
  }
  static HostHandle BeginOverlay(HostRecord* rec) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostBeginOverlay"));
    h->overlay_ = h->NewHandle();
    h->overlays_[h->overlay_];
    return h->overlay_;
  }
  static void EndOverlay(HostRecord* rec) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostEndOverlay"));
    h->overlay_ = 0;
  }
  // A freed or unknown overlay, and the one being recorded, draw nothing.
  static void PlaceOverlay(LumetaHost* h, int32_t x, int32_t y, HostHandle overlay, bool underneath) {
    auto it = h->overlays_.find(overlay);
    if (it == h->overlays_.end() || overlay == h->overlay_) return;
    const std::vector<LumetaHost::DrawOp> ops = it->second.ops;
    LumetaHost::DrawOp stamp = [=](QPainter& p) {
      p.save();
      p.translate(x, y);
      for (const auto& op : ops) op(p);
      p.restore();
    };
    if (underneath) {
      h->DrawUnder(std::move(stamp));
    } else {
      h->Draw(std::move(stamp));
    }
  }
  static void DrawOverlay(HostRecord* rec, int32_t x, int32_t y, HostHandle overlay) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostDrawOverlay", A(x), A(y), A(overlay)));
    PlaceOverlay(h, x, y, overlay, false);
  }
  static void NewFile(HostRecord* rec) { Setup(rec, "HostNewFile", ""); }
  static void FreeImage(HostHandle* image) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostFreeImage", image ? A(*image) : "null"));
    if (!image) return;
    h->images_.erase(*image);
    *image = 0;
  }
  static void FreeOverlay(HostRecord* rec, HostHandle* overlay) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostFreeOverlay", overlay ? A(*overlay) : "null"));
    if (!overlay) return;
    // Freed while it records: what is drawn from here on goes to the page.
    if (*overlay != 0 && *overlay == h->overlay_) h->overlay_ = 0;
    h->overlays_.erase(*overlay);
    *overlay = 0;
  }
  static int32_t GetViewRect(HostRect* rect) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostGetViewRect"));
    if (rect) *rect = h->viewRect_;
    return h->viewValue_;
  }
  static void SetViewRect(const HostRect* rect, int32_t value) {
    LumetaHost* h = LumetaHost::Active();
    h->Log(Call("HostSetViewRect", A(rect), A(value)));
    h->viewRect_ = rect ? *rect : HostRect{};
    h->viewValue_ = value;
  }
  static void DrawOverlayAlt(HostRecord* rec, int32_t x, int32_t y, HostHandle overlay) {
    LumetaHost* h = LumetaHost::From(rec);
    h->Log(Call("HostDrawOverlayAlt", A(x), A(y), A(overlay)));
    PlaceOverlay(h, x, y, overlay, true);
  }

  static void ChannelWrite(void* context, const char* text, size_t length) {
    auto* h = static_cast<LumetaHost*>(context);
    h->moduleOutput_.append(text, length);
    h->Echo(text, length);
  }
  static size_t ChannelRead(void*, char*, size_t) { return 0; }

  static void Fill(HostCallbacks& t) {
    t.Head = kHostEntryCount;
    t.HostReadInput = ReadInput;
    t.HostReportMessage = ReportMessage;
    t.HostCreateImage = CreateImage;
    t.HostGetImageRow = GetImageRow;
    t.HostSetImageRow = SetImageRow;
    t.HostGetImageWidth = GetImageWidth;
    t.HostGetImageHeight = GetImageHeight;
    t.HostGetImageDepth = GetImageDepth;
    t.HostSetImagePalette = SetImagePalette;
    t.HostSetPenWidth = SetPenWidth;
    t.HostSetLineAttributes = SetLineAttributes;
    t.HostSetLineDash = SetLineDash;
    t.HostDrawText = DrawText;
    t.HostDrawImage = DrawImage;
    t.HostDrawLine = DrawLine;
    t.HostDrawBezier = DrawBezier;
    t.HostDrawPolyline = DrawPolyline;
    t.HostSetOrientation = SetOrientation;
    t.HostSetCustomPaper = SetCustomPaper;
    t.HostBeginFill = BeginFill;
    t.HostEndFill = EndFill;
    t.HostSetRotation = SetRotation;
    t.HostSetColour = SetColour;
    t.HostLoadFontFile = LoadFontFile;
    t.HostCreateFont = CreateFont;
    t.HostSetFontSize = SetFontSize;
    t.HostReleaseFont = ReleaseFont;
    t.HostSetTrays = SetTrays;
    t.HostSetCopies = SetCopies;
    t.HostSetDuplex = SetDuplex;
    t.HostSetPaper = SetPaper;
    t.HostOpenResource = OpenResource;
    t.HostReleaseResource = ReleaseResource;
    t.HostDrawResourcePage = DrawResourcePage;
    t.HostGetProperty = GetProperty;
    t.HostSetFieldValue = SetFieldValue;
    t.HostGetFieldValue = GetFieldValue;
    t.HostFindField = FindField;
    t.HostGetFieldRect = GetFieldRect;
    t.HostMeasureText = MeasureText;
    t.HostGetFontMetric = GetFontMetric;
    t.HostIdle = Idle;
    t.HostSaveImage = SaveImage;
    t.HostRenderPageImage = RenderPageImage;
    t.HostGetObjectName = GetObjectName;
    t.HostFirstField = FirstField;
    t.HostNextField = NextField;
    t.HostFirstChildField = FirstChildField;
    t.HostSetFieldText = SetFieldText;
    t.HostPrepareResourcePdf = PrepareResourcePdf;
    t.HostBeginOverlay = BeginOverlay;
    t.HostEndOverlay = EndOverlay;
    t.HostDrawOverlay = DrawOverlay;
    t.HostNewFile = NewFile;
    t.HostFreeImage = FreeImage;
    t.HostFreeOverlay = FreeOverlay;
    t.HostGetViewRect = GetViewRect;
    t.HostSetViewRect = SetViewRect;
    t.HostDrawOverlayAlt = DrawOverlayAlt;
  }
};

namespace {

// Memory kept back for telling that memory ran out (see KeepMemoryReserve).
constexpr size_t kMemoryReserveBytes = size_t{32} << 20;
std::atomic<void*> memoryReserve{nullptr};

// The first allocation that fails gives the reserve back and fails all the
// same: the run that asked for it ends ("Out of memory"), and what then
// reports it has room to.
void GiveBackMemoryReserve() {
  std::free(memoryReserve.exchange(nullptr));
  throw std::bad_alloc();
}

}  // namespace

void KeepMemoryReserve() {
  if (memoryReserve.load()) return;
  memoryReserve.store(std::malloc(kMemoryReserveBytes));
  std::set_new_handler(GiveBackMemoryReserve);
}

namespace {

// Whether `count` threads with stacks of `stackBytes` can run at once (a
// limit on address space leaves room for fewer). A thread the pool cannot
// start is told to no one, so this is tried first with threads of our own.
bool ThreadsCanStart(int count, size_t stackBytes) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, stackBytes);
  static std::mutex held;
  std::vector<pthread_t> started;
  {
    // Each waits until all are there.
    const std::lock_guard<std::mutex> lock(held);
    for (int i = 0; i < count; ++i) {
      pthread_t thread;
      const auto wait = [](void*) -> void* {
        const std::lock_guard<std::mutex> inner(held);
        return nullptr;
      };
      if (pthread_create(&thread, &attributes, wait, nullptr) != 0) break;
      started.push_back(thread);
    }
  }
  for (const pthread_t thread : started) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  return started.size() == static_cast<size_t>(count);
}

}  // namespace

bool PaintThreadsKept() {
  // Qt's painter spreads a large fill or blend over the threads of the
  // global pool and waits for their parts; a thread the pool cannot start
  // (no memory left for its stack) never does its part, and the painter,
  // holding every page's paint lock, waits for ever. So the pool's threads
  // are started while there is memory, and kept: the pool then never needs
  // another.
  static const bool kept = [] {
    // The painter's parts are shallow: a small stack each leaves the address
    // space to the pages.
    constexpr size_t kStackBytes = size_t{2} << 20;
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    pool->setStackSize(kStackBytes);
    const int n = pool->maxThreadCount();
    // Threads that cannot start fail the pages at once, not after the wait.
    if (!ThreadsCanStart(n, kStackBytes)) return false;
    auto arrived = std::make_shared<QSemaphore>(0);
    auto leave = std::make_shared<QSemaphore>(0);
    for (int i = 0; i < n; ++i) pool->start([arrived, leave] {
      arrived->release();
      leave->acquire();
    });
    // Each holds its thread until all have one; one that never starts
    // leaves the rest to go after a generous bound.
    constexpr int kStartMilliseconds = 60000;
    const bool all = arrived->tryAcquire(n, kStartMilliseconds);
    leave->release(n);
    return all;
  }();
  return kept;
}

void EnsureGuiApplication() {
  constexpr int kImageLimitMegabytes = 1024;
  QImageReader::setAllocationLimit(kImageLimitMegabytes);
  // A widget application: the script dialogs inside the host use it. Without
  // a display, or one that cannot be reached, the pages are drawn offscreen
  // and the dialogs answer without windows.
  EnsureApplication("lumeta");
  PaintThreadsKept();
}

LumetaHost::LumetaHost(LumetaDocument doc) : doc_(std::move(doc)) {
  EnsureGuiApplication();
  slot_.host = this;
  slot_.record.Callbacks = &table_;
  SetCapabilities(kCapInputFilters, kCapPageImages, kCapViewRect | kCapOverlays19, kCapOverlays24);
  LumetaEntries::Fill(table_);
  IndexFields(doc_.fields, 0);
  pageOps_.resize(doc_.pages.size());
  activeHost = this;
}

LumetaHost::~LumetaHost() {
  if (activeHost == this) activeHost = nullptr;
}

LumetaHost* LumetaHost::From(HostRecord* rec) {
  // Every record this host hands out is the first member of its slot.
  return rec ? reinterpret_cast<Slot*>(rec)->host : Active();
}

LumetaHost* LumetaHost::Active() { return activeHost; }

void LumetaHost::SetCapabilities(uint8_t byte16, uint8_t byte17, uint8_t byte19, uint8_t byte24) {
  slot_.record.Capability16 = byte16;
  slot_.record.Capability17 = byte17;
  slot_.record.Capability19 = byte19;
  slot_.record.Capability24 = byte24;
}

void LumetaHost::IndexFields(std::vector<LumetaField>& fields, HostHandle parent) {
  HostHandle previous = 0;
  for (LumetaField& f : fields) {
    fieldLinks_.push_back(FieldLink{&f, parent, 0, 0});
    const auto handle = static_cast<HostHandle>(fieldLinks_.size());
    fieldsByName_.emplace(f.name, handle);  // the first of a name wins, as in document order
    if (previous) fieldLinks_[previous - 1].next = handle;
    else if (parent) fieldLinks_[parent - 1].firstChild = handle;
    previous = handle;
    IndexFields(f.children, handle);
  }
}

HostHandle LumetaHost::FieldHandle(const std::string& name) const {
  const auto it = fieldsByName_.find(name);
  return it == fieldsByName_.end() ? 0 : it->second;
}

LumetaField* LumetaHost::FieldOf(HostHandle h) const {
  return h >= 1 && h <= fieldLinks_.size() ? fieldLinks_[h - 1].field : nullptr;
}

std::vector<HostHandle> LumetaHost::FieldsInOrder() const {
  std::vector<HostHandle> all;
  for (size_t i = 0; i < fieldLinks_.size(); ++i) all.push_back(static_cast<HostHandle>(i + 1));
  return all;
}

void LumetaHost::SetCurrentField(HostHandle h) {
  slot_.record.ObjectHandle = h;
  if (const LumetaField* f = FieldOf(h)) SetCurrentPage(f->page - 1);
}

void LumetaHost::SetCurrentPage(int index) {
  if (index >= 0 && static_cast<size_t>(index) < doc_.pages.size()) page_ = index;
}

int LumetaHost::AddPage(int width, int height) {
  doc_.pages.push_back(LumetaPage{width, height, {}});
  pageOps_.emplace_back();
  page_ = static_cast<int>(doc_.pages.size()) - 1;
  return page_;
}

void LumetaHost::RemoveLastPage() {
  if (doc_.pages.empty()) return;
  doc_.pages.pop_back();
  pageOps_.pop_back();
  if (page_ > 0 && static_cast<size_t>(page_) >= doc_.pages.size()) --page_;
}

void LumetaHost::ForgetPages() {
  doc_.pages = {};
  pageOps_ = {};
  page_ = 0;
}

void LumetaHost::SetInput(std::vector<uint8_t> bytes, std::string name) {
  input_ = std::move(bytes);
  inputName_ = std::move(name);
}

void LumetaHost::TakeOverChannels(TextChannel* input, TextChannel* output) {
  if (input) *input = TextChannel{this, input->Write, LumetaEntries::ChannelRead};
  if (output) *output = TextChannel{this, LumetaEntries::ChannelWrite, output->Read};
}

void LumetaHost::Log(const std::string& call) {
  if (logCalls_) calls_.push_back(call);
}

void LumetaHost::Report(const std::string& line) {
  messages_.push_back(line);
  const std::string withEnd = ShownOnTerminal(line) + "\n";
  Echo(withEnd.data(), withEnd.size());
}

void LumetaHost::Echo(const char* text, size_t length) {
  if (!echo_) return;
  // The log is read by a person: a stray byte of a script's text shows as
  // its Windows-1252 character.
  std::string shown;
  if (!IsValidUtf8(std::string_view(text, length))) {
    shown = WideToAnsi(OsToWide(std::string_view(text, length)));
    text = shown.data();
    length = shown.size();
  }
  if (echoStream_) {
    echoStream_->write(text, static_cast<std::streamsize>(length));
    echoStream_->flush();
  } else {
    std::fwrite(text, 1, length, stderr);
    std::fflush(stderr);
  }
}

void LumetaHost::KeepRoomToRecord() {
  // Every drawing is kept until the document ends, so a script that draws
  // without end takes all the memory there is; when it runs out inside Qt,
  // which does not check its allocations, the host would crash. Asking
  // now and then for more than the next few thousand drawings need fails
  // first: the drawing is refused as an allocation that fails, and the run
  // ends with "Out of memory" while there is still room to tell it.
  constexpr int kDrawingsPerProbe = 4096;
  constexpr size_t kRoomBytes = size_t{64} << 20;
  if (++drawingsSinceProbe_ < kDrawingsPerProbe) return;
  drawingsSinceProbe_ = 0;
  void* room = std::malloc(kRoomBytes);
  if (!room) throw std::bad_alloc();
  std::free(room);
}

void LumetaHost::Draw(DrawOp op) {
  KeepRoomToRecord();
  if (overlay_) {
    overlays_[overlay_].ops.push_back(std::move(op));
  } else if (static_cast<size_t>(page_) < pageOps_.size()) {
    pageOps_[static_cast<size_t>(page_)].push_back(std::move(op));
  }
}

void LumetaHost::DrawUnder(DrawOp op) {
  KeepRoomToRecord();
  if (overlay_) {
    auto& ops = overlays_[overlay_].ops;
    ops.insert(ops.begin(), std::move(op));
  } else if (static_cast<size_t>(page_) < pageOps_.size()) {
    auto& ops = pageOps_[static_cast<size_t>(page_)];
    ops.insert(ops.begin(), std::move(op));
  }
}

QRect LumetaHost::DrawingBounds() const {
  if (overlay_ || static_cast<size_t>(page_) >= doc_.pages.size()) return QRect();
  const LumetaPage& page = doc_.pages[static_cast<size_t>(page_)];
  return QRect(0, 0, page.width, page.height);
}

void LumetaHost::Outline(const QPainterPath& path) {
  // Between BeginFill and EndFill outlines only gather the area to fill.
  if (filling_) {
    KeepRoomToRecord();
    fillPath_.addPath(path);
    return;
  }
  QPen pen(colour_);
  pen.setWidth(std::max(0, penWidth_));
  pen.setCapStyle(Qt::FlatCap);
  if (dashStyle_ != 0 && dashLength_ > 0 && penWidth_ > 0) {
    const qreal unit = dashLength_ / penWidth_;  // Qt counts dashes in pen widths
    pen.setDashPattern(dashStyle_ == 3 ? QList<qreal>{unit / 3, unit / 3} : QList<qreal>{unit, unit / 2});
  }
  Draw([=](QPainter& p) {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  });
}

QImage LumetaHost::RenderPage(int index) const {
  const LumetaPage& page = doc_.pages.at(static_cast<size_t>(index));
  QImage image(page.width, page.height, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter p(&image);
  PaintPage(index, p, PageImage(index));
  p.end();
  return image;
}

QImage LumetaHost::PageImage(int index) const {
  const LumetaPage& page = doc_.pages.at(static_cast<size_t>(index));
  QImage image;
  std::string bytes;
  if (!page.image.empty()) ReadPageImage(page.image, bytes, image);
  return image;
}

void LumetaHost::PaintPage(int index, QPainter& p, const QImage& image,
                           const std::function<bool(size_t)>& only) const {
  p.setRenderHint(QPainter::Antialiasing, false);
  if (!image.isNull()) p.drawImage(QPoint(0, 0), image);
  const std::vector<DrawOp>& ops = pageOps_.at(static_cast<size_t>(index));
  for (size_t i = 0; i < ops.size(); ++i)
    if (!only || only(i)) ops[i](p);
}

QImage LumetaHost::PageMonochrome(const QRect& area) const {
  // Only the area is painted: a field's image at 600 dpi is a small part of
  // the page, and reading many fields must not paint the page each time. It
  // is painted in bands of rows, so that a field as large as a poster page
  // never needs its 32-bit picture whole, only its one-bit one.
  constexpr int kBandRows = 512;
  QImage mono(area.size(), QImage::Format_Mono);
  mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  mono.fill(0);
  const QImage pageImage = PageImage(page_);
  QImage band;
  for (int top = 0; top < area.height(); top += kBandRows) {
    const int rows = std::min(kBandRows, area.height() - top);
    if (band.height() != rows) band = QImage(area.width(), rows, QImage::Format_RGB32);
    band.fill(Qt::white);
    {
      // A PDF page on it is rendered only in the rows of the band.
      LumetaPdfStrips strips;
      strips.SetStripRows(rows);
      strips.Band(QRect(0, 0, area.width(), rows));
      QPainter p(&band);
      p.translate(-area.left(), -(area.top() + top));
      PaintPage(page_, p, pageImage);
    }
    for (int y = 0; y < rows; ++y) {
      const auto* src = reinterpret_cast<const QRgb*>(band.constScanLine(y));
      uchar* dst = mono.scanLine(top + y);
      for (int x = 0; x < band.width(); ++x)
        if (qGray(src[x]) >= 128) dst[x >> 3] |= static_cast<uchar>(0x80 >> (x & 7));  // a set bit is white
    }
  }
  return mono;
}
