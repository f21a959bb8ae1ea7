// A file whose pages scripts draw on the host's pages: an image file (PNG,
// JPEG, BMP, TIFF, PBM, ...; its frames are its pages) or a PDF file, whose
// pages Poppler renders at the host's resolution.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fileapi.h"

struct LumetaPdfFile;
class QPainter;

// A PDF page as a drawing keeps it: what to render, not the rendering. The
// page is rendered when it is painted: a page writer paints it in strips of
// rows (see LumetaPdfStrips), each rendered once for the page and shared by
// every drawing of the same bytes, page, scale and place; elsewhere it is
// rendered whole. The renderings kept for every drawing of the host are
// bounded in pixels, so a letterhead drawn on every page of a long document
// is rendered once, and many different PDF pages on one page cost one
// rendering each without the memory growing with them.
class LumetaPdfDrawing {
 public:
  LumetaPdfDrawing(std::shared_ptr<LumetaPdfFile> file, int page, double xres, double yres, const QRect& part);
  // The rendering, `part` of the page rendered at (xres, yres) pixels per
  // inch; null when the page cannot be rendered. Throws std::bad_alloc when
  // the memory for it cannot be had.
  QImage Image() const;
  // False when the page does not render (checked at a low resolution).
  bool Renders() const;
  // Paints the drawing with its top-left at `at` (page units): within a page
  // writer's band, the strips of it the band shows. Throws std::bad_alloc
  // when a rendering cannot be had: a page is never written without it.
  void Paint(QPainter& p, const QPoint& at) const;

 private:
  // The rendering of `rect` (pixels of the page at the drawing's
  // resolution), from the kept renderings or rendered now.
  QImage Rendering(double xres, double yres, const QRect& rect) const;
  // The file's renderMutex held.
  QImage Render(double xres, double yres, const QRect& rect) const;

  std::shared_ptr<LumetaPdfFile> file_;
  int page_;
  double xres_, yres_;
  QRect part_;
};

// The most a page writer renders of a drawing at once. Poppler looks for a
// stop between a PDF page's operations, and one operation (a fill of the
// page) costs in proportion to the strip: a strip of a whole page at 600 dpi
// would leave a stop waiting for seconds.
inline constexpr int64_t kLumetaStripPixelsMost = int64_t{8} << 20;

// A page writer's strips, for the thread that writes the page while it
// lives: PDF drawings painted in a band render only the strips of rows the
// band meets, and the strips in use are held until the bands have passed
// them, so each is rendered about once for the page.
class LumetaPdfStrips {
 public:
  LumetaPdfStrips();
  ~LumetaPdfStrips();
  LumetaPdfStrips(const LumetaPdfStrips&) = delete;
  LumetaPdfStrips& operator=(const LumetaPdfStrips&) = delete;

  // While counting, PDF drawings are counted and their place painted, not
  // rendered (the pass that finds where drawings reach).
  void Counting(bool on) { counting_ = on; }
  int Drawings() const { return drawings_; }
  void SetStripRows(int rows) { stripRows_ = rows > 0 ? rows : 1; }
  // The rows painted next (device pixels: page units on a page writer's
  // canvas); strips above them are let go.
  void Band(const QRect& band);

 private:
  friend class LumetaPdfDrawing;
  struct Held {
    QRect rect;      // what was rendered (pixels of the page at the resolution)
    QRect placed;    // where it lies on the page
    const LumetaPdfFile* file;
    int page;
    double xres, yres;
    QImage image;
  };
  bool counting_ = false;
  int drawings_ = 0;
  int stripRows_ = 1;
  QRect band_;
  std::vector<Held> held_;
  LumetaPdfStrips* outer_;
};

// Whether a stop signal (SIGINT, SIGTERM, SIGHUP) ends the drawing at hand
// now. A script's drawing ends at once: its page is not made. A page writer
// (a thread while a LumetaPageWriting lives) goes on for a grace of a second
// of the process's processor time from when the first writer meets the
// stop, one grace for all the writers, so that the pages made before it
// are still written; a drawing that takes longer (a heavy PDF page) is then
// left out, and the page given up (see LumetaCutByStop). Once true, it
// stays true.
bool LumetaStopped();
// Whether a stop left a drawing out of what this thread painted since it
// last asked: what it painted is not the page.
bool LumetaCutByStop();

class LumetaPageWriting {
 public:
  LumetaPageWriting();
  ~LumetaPageWriting();
  LumetaPageWriting(const LumetaPageWriting&) = delete;
  LumetaPageWriting& operator=(const LumetaPageWriting&) = delete;

 private:
  bool outer_;
};

// Held while a PDF page is rendered, and while a page writer takes its
// canvas: a rendering asks first for the memory it needs, and none of
// these takes it in between.
std::mutex& LumetaMemoryMutex();

class LumetaResource {
 public:
  ~LumetaResource();
  LumetaResource(const LumetaResource&) = delete;
  LumetaResource& operator=(const LumetaResource&) = delete;

  // The file read and recognised: nil when it cannot be read, or is neither
  // an image that decodes nor a PDF file. A file opened before and not
  // changed since (the same identity) whose first page (an image file's) or
  // document (a PDF file's, once loaded) is still held is not read again: a
  // field's action opens its file anew for every draw.
  static std::unique_ptr<LumetaResource> Open(const std::string& path);
  // The same from the file's bytes.
  static std::unique_ptr<LumetaResource> FromBytes(QByteArray bytes);

  // False when the name it was opened by leads to another file now, or the
  // file changed, or is gone: what it holds is no longer what the name
  // holds. One made from bytes stays current.
  bool StillCurrent() const;
  // The absolute name it was opened by; empty when made from bytes.
  const std::string& Path() const { return path_; }
  // Bytes read from resource files by this process so far.
  static int64_t BytesRead();
  // Pixels of PDF pages rendered by this process so far.
  static int64_t PixelsRendered();

  bool IsPdf() const { return pdf_; }
  // Loads a PDF file's document (once); false when it does not load. An
  // image file has nothing to load.
  bool Prepare();

  // What drawing a page gives: a PDF page rendered for the page, laid at
  // `at` one pixel per page unit and already cut to the area (`pdf` nil when
  // nothing of it shows); or an image file's page, which the painter lays at
  // (x, y) scaled and clipped.
  struct Placed {
    QImage image;
    std::shared_ptr<const LumetaPdfDrawing> pdf;
    QPoint at;
    bool rendered = false;
  };
  // Page `page` (from 1) at (x, y), scale factors sx and sy, cut to `area`
  // (page units) when it is valid. False when there is no such page or it
  // cannot be drawn. A PDF page is rendered at 600 dpi times the scale, so it
  // is never blurrier than the page it lands on; it is rendered here (at a
  // low resolution), so that a page that cannot be drawn fails the draw, and
  // throws std::bad_alloc as any drawing does when the memory to render it
  // whole is not there.
  bool DrawPage(int page, int x, int y, float sx, float sy, const QRect& area, Placed& out);

  // PDF renderings held for painting, of all resources (bounded in pixels).
  static size_t KeptRenderings();

 private:
  LumetaResource() = default;
  bool Frame(int page, QImage& out);
  // The file's bytes, read when Open took them from an earlier opening and
  // a page is needed that no one holds decoded; false when the file is no
  // longer the one opened or cannot be read.
  bool EnsureBytes();

  std::string path_;
  SysFileIdentity identity_;
  QByteArray bytes_;
  QByteArray format_;  // an image file's format
  QByteArray digest_;  // an image file's bytes' SHA-256: which decoded pages it shares
  bool pdf_ = false;
  bool loadTried_ = false;
  std::shared_ptr<LumetaPdfFile> pdfFile_;  // a PDF file's document once loaded
  std::map<int, QImage> frames_;  // decoded image pages by number
};
