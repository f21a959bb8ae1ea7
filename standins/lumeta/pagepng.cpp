#include "standins/lumeta/pagepng.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "platform/stopsignals.h"
#include "standins/lumeta/host.h"
#include "standins/lumeta/resourcefile.h"

namespace {

// The pixels of the bands in work at once, shared out among the pages in
// work: 16 MiB of 32-bit pixels, an eighth of a letter page. Drawings that
// reach across several bands are rasterised for each, so bands are not made
// much smaller.
constexpr int64_t kBandPixels = int64_t{1} << 22;
// The pixels of the PDF renderings a page in work holds, in bands: strips
// of several bands' rows render a PDF page in few parts.
constexpr int64_t kStripsPerBand = 8;
// Pages in work at once; each holds one band and one compressor.
constexpr unsigned kMaxWriters = 4;
// Compressed data is written in chunks of this size.
constexpr size_t kChunkBytes = size_t{1} << 18;

// Pages of one document can share fonts, paths and images (an overlay placed
// on several pages), and Qt fills their caches on first use, which is not
// safe from two threads at once. So pages are painted one band at a time
// under this lock; what takes the time, telling the band's colours and
// compressing it, runs in parallel.
std::mutex paintLock;

enum class Kind { kBlackWhite, kGrey, kColour };

// One row of the band in the page's kind, behind the PNG filter byte (0, none).
void PackRow(const uint32_t* px, int width, Kind kind, uint8_t* out) {
  *out++ = 0;
  switch (kind) {
    case Kind::kBlackWhite:
      // A set bit is white, the first pixel in the highest bit.
      std::memset(out, 0, (static_cast<size_t>(width) + 7) / 8);
      for (int x = 0; x < width; ++x)
        if (px[x] & 0xff) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      break;
    case Kind::kGrey:
      for (int x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(px[x]);
      break;
    case Kind::kColour:
      for (int x = 0; x < width; ++x) {
        out[3 * x] = static_cast<uint8_t>(px[x] >> 16);
        out[3 * x + 1] = static_cast<uint8_t>(px[x] >> 8);
        out[3 * x + 2] = static_cast<uint8_t>(px[x]);
      }
      break;
  }
}

size_t RowBytes(int width, Kind kind) {
  const auto w = static_cast<size_t>(width);
  return kind == Kind::kBlackWhite ? (w + 7) / 8 : kind == Kind::kGrey ? w : 3 * w;
}

std::string SystemError(int code) { return std::strerror(code); }

// The page file, written under a fresh name beside its place and renamed
// into it when complete, so a failed write never leaves half a page there.
class PageFile {
 public:
  ~PageFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  bool Open(const std::string& file, std::string& error) {
    static std::atomic<unsigned> serial{0};
    file_ = file;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string temp = file + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
      // 0666 less the umask, as for any new file; a file being replaced keeps its mode.
      fd_ = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        temp_ = temp;
        break;
      }
      if (errno != EEXIST) {
        error = SystemError(errno);
        return false;
      }
    }
    if (fd_ < 0) {
      error = "no free temporary name";
      return false;
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd_, st.st_mode & 07777) != 0) {
      error = SystemError(errno);
      return false;
    }
    return true;
  }

  bool Write(const void* data, size_t n, std::string& error) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
      const ssize_t done = ::write(fd_, p, n);
      if (done < 0) {
        if (errno == EINTR) continue;
        error = SystemError(errno);
        return false;
      }
      p += done;
      n -= static_cast<size_t>(done);
    }
    return true;
  }

  // Back to an empty file, for a page that turned out to need a wider kind.
  bool Restart(std::string& error) {
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
      error = SystemError(errno);
      return false;
    }
    return true;
  }

  bool Commit(std::string& error) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
      error = SystemError(errno);
      return false;
    }
    if (::rename(temp_.c_str(), file_.c_str()) != 0) {
      error = SystemError(errno);
      return false;
    }
    temp_.clear();
    return true;
  }

 private:
  int fd_ = -1;
  std::string file_;
  std::string temp_;
};

void PutBigEndian(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v >> 24);
  at[1] = static_cast<uint8_t>(v >> 16);
  at[2] = static_cast<uint8_t>(v >> 8);
  at[3] = static_cast<uint8_t>(v);
}

// The PNG stream of one page: signature, header, the rows deflated into
// data chunks, end. Pages are mostly white: the fastest compression level
// already shrinks them well, and the filter is none.
class PngStream {
 public:
  PngStream(PageFile& out, std::string& error) : out_(out), error_(error), chunk_(8 + kChunkBytes + 4) {}
  ~PngStream() {
    if (deflating_) deflateEnd(&z_);
  }
  PngStream(const PngStream&) = delete;
  PngStream& operator=(const PngStream&) = delete;

  bool Begin(int width, int height, Kind kind) {
    static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!out_.Write(signature, sizeof signature, error_)) return false;
    uint8_t header[13];
    PutBigEndian(header, static_cast<uint32_t>(width));
    PutBigEndian(header + 4, static_cast<uint32_t>(height));
    header[8] = kind == Kind::kBlackWhite ? 1 : 8;  // bit depth
    header[9] = kind == Kind::kColour ? 2 : 0;      // colour type: RGB or grey
    header[10] = header[11] = header[12] = 0;       // deflate, adaptive filters, no interlace
    if (!Chunk("IHDR", header, sizeof header)) return false;
    if (deflateInit(&z_, Z_BEST_SPEED) != Z_OK) {
      error_ = "the compressor cannot start";
      return false;
    }
    deflating_ = true;
    z_.next_out = Data();
    z_.avail_out = kChunkBytes;
    return true;
  }

  bool Row(const uint8_t* bytes, size_t n) {
    z_.next_in = const_cast<uint8_t*>(bytes);
    z_.avail_in = static_cast<uInt>(n);
    while (z_.avail_in > 0) {
      if (deflate(&z_, Z_NO_FLUSH) == Z_STREAM_ERROR) return Failed();
      if (z_.avail_out == 0 && !EmitData()) return false;
    }
    return true;
  }

  bool Finish() {
    for (;;) {
      const int rc = deflate(&z_, Z_FINISH);
      if (rc == Z_STREAM_ERROR) return Failed();
      if (rc == Z_STREAM_END) break;
      if (z_.avail_out == 0 && !EmitData()) return false;
    }
    if (z_.avail_out < kChunkBytes && !EmitData()) return false;
    return Chunk("IEND", nullptr, 0);
  }

 private:
  uint8_t* Data() { return chunk_.data() + 8; }

  bool Failed() {
    error_ = "the compressor failed";
    return false;
  }

  // The compressed data so far as one IDAT chunk.
  bool EmitData() {
    const size_t n = kChunkBytes - z_.avail_out;
    if (!Send("IDAT", n)) return false;
    z_.next_out = Data();
    z_.avail_out = kChunkBytes;
    return true;
  }

  bool Chunk(const char* type, const uint8_t* data, size_t n) {
    if (n) std::memcpy(Data(), data, n);
    return Send(type, n);
  }

  // The chunk whose data stands in the buffer: length, type, data, CRC.
  bool Send(const char* type, size_t n) {
    PutBigEndian(chunk_.data(), static_cast<uint32_t>(n));
    std::memcpy(chunk_.data() + 4, type, 4);
    PutBigEndian(chunk_.data() + 8 + n, static_cast<uint32_t>(crc32(0, chunk_.data() + 4, static_cast<uInt>(n + 4))));
    return out_.Write(chunk_.data(), 8 + n + 4, error_);
  }

  PageFile& out_;
  std::string& error_;
  std::vector<uint8_t> chunk_;
  z_stream z_{};
  bool deflating_ = false;
};

// A canvas of the whole page of which only the band in work holds memory.
// The page is painted in its own coordinates, clipped to the band (see
// Paint). Address space for the page (and one band beyond it) is reserved,
// which takes memory only where written: the band, and the two corner
// pixels. The band's memory is moved, not copied, to where the next band's
// rows lie on the page, so it is touched fresh only once for the page; its
// rows are whole pages of the system apart for that.
// Canvases that hold their address space, and how many have let it go: a
// page whose canvas finds no room waits for another page's (see WritePage).
std::mutex canvasesMutex;
std::condition_variable canvasGone;
int liveCanvases = 0;
uint64_t canvasesGone = 0;

class PageCanvas {
 public:
  PageCanvas() = default;
  ~PageCanvas() {
    if (memory_ == MAP_FAILED) return;
    ::munmap(memory_, bytes_);
    {
      const std::lock_guard<std::mutex> lock(canvasesMutex);
      --liveCanvases;
      ++canvasesGone;
    }
    canvasGone.notify_all();
  }
  PageCanvas(const PageCanvas&) = delete;
  PageCanvas& operator=(const PageCanvas&) = delete;

  bool Create(int width, int height, int bandRows) {
    constexpr size_t kSystemPage = 4096;
    // Far more than any page needs, and the sums below stay in range.
    constexpr size_t kMaxPageBytes = size_t{1} << 40;
    width_ = width;
    height_ = height;
    bandRows_ = bandRows;
    row_ = (static_cast<size_t>(width) * 4 + kSystemPage - 1) & ~(kSystemPage - 1);
    const size_t rows = static_cast<size_t>(height) + static_cast<size_t>(bandRows);
    if (row_ > kMaxPageBytes / rows) return false;
    bytes_ = row_ * rows;
    memory_ = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // No address space for a page of a size that fits: memory ran out.
    if (memory_ == MAP_FAILED) throw std::bad_alloc();
    {
      const std::lock_guard<std::mutex> lock(canvasesMutex);
      ++liveCanvases;
    }
    band_ = static_cast<uchar*>(memory_);
    top_ = 0;
    ::madvise(band_, BandBytes(), MADV_HUGEPAGE);
    return true;
  }

  // Rows top .. top + rows - 1 on white, as RenderPage paints them; of the
  // drawings, those whose `reach` meets the band.
  // `cut` is set when a stop left a drawing out.
  bool Paint(const LumetaHost& host, int index, const QImage& pageImage, const std::vector<QRect>& reach, int top,
             int rows, bool& cut) {
    MoveBand(top);
    std::memset(band_, 0xff, row_ * static_cast<size_t>(rows));
    QImage page(static_cast<uchar*>(memory_), width_, height_, static_cast<qsizetype>(row_), QImage::Format_RGB32);
    if (page.isNull()) return false;
    // The clip is the band and a pixel in two far corners of the page: a
    // clip of more than one rectangle makes Qt rasterise every shape over the
    // whole page and only then cut its spans, so the band's pixels are those
    // of the whole page. Cut to a rectangle (or on a canvas of the band's
    // size), shapes are rasterised from where they are cut, and the edges of
    // smoothed text and of lines round otherwise.
    QRegion clip(0, top, width_, rows);
    clip += QRect(0, 0, 1, 1);
    clip += QRect(width_ - 1, height_ - 1, 1, 1);
    QPainter p(&page);
    p.setClipRegion(clip);
    const QRect band(0, top, width_, rows);
    // A band of a page of many drawings takes a while: a stop leaves the
    // rest of it unpainted (and the page unwritten).
    host.PaintPage(index, p, pageImage, [&](size_t i) {
      if (i >= reach.size() || !reach[i].intersects(band)) return false;
      if (LumetaStopped()) cut = true;
      return !cut;
    });
    if (LumetaCutByStop()) cut = true;
    return true;
  }

  // Row y of the band (from 0).
  const uint32_t* Row(int y) const { return reinterpret_cast<const uint32_t*>(band_ + row_ * static_cast<size_t>(y)); }

 private:
  size_t BandBytes() const { return row_ * static_cast<size_t>(bandRows_); }

  // The band's memory to the rows from `top` (a multiple of the band's
  // rows, so the old place and the new do not overlap). The old place must
  // stay mapped throughout: a hole in the reservation, even for a moment,
  // can be taken by another thread's mapping, which a later move would then
  // overwrite. Where the kernel cannot move pages and keep the old place,
  // the old pages are given back and the new place fills afresh.
  void MoveBand(int top) {
    if (top == top_) return;
    uchar* to = static_cast<uchar*>(memory_) + row_ * static_cast<size_t>(top);
    if (::mremap(band_, BandBytes(), BandBytes(), MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, to) ==
        MAP_FAILED) {
      if (errno != EINVAL) throw std::bad_alloc();
      ::madvise(band_, BandBytes(), MADV_DONTNEED);
    }
    band_ = to;
    top_ = top;
  }

  void* memory_ = MAP_FAILED;
  size_t bytes_ = 0;
  uchar* band_ = nullptr;
  int top_ = 0;
  size_t row_ = 0;
  int width_ = 0, height_ = 0, bandRows_ = 0;
};

// Where each drawing of a page may leave ink, found by painting the page
// once on a device that only gathers bounds: paths by their control points
// (text comes as the outlines of its glyphs), images by their rectangles,
// widened by the pen and a margin for smoothing. A band then paints only
// the drawings that reach into it; without this, every band would rasterise
// every drawing of the page again.
class ReachEngine : public QPaintEngine {
 public:
  ReachEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
  bool begin(QPaintDevice*) override { return true; }
  bool end() override { return true; }
  Type type() const override { return QPaintEngine::User; }

  void updateState(const QPaintEngineState& changed) override {
    if (changed.state() & DirtyTransform) transform_ = changed.transform();
    if (changed.state() & DirtyPen) pen_ = changed.pen();
  }
  void drawPath(const QPainterPath& path) override { Add(path.controlPointRect(), true); }
  void drawPolygon(const QPointF* points, int count, PolygonDrawMode) override {
    if (count <= 0) return;
    QRectF r(points[0], QSizeF(0, 0));
    for (int i = 1; i < count; ++i) r |= QRectF(points[i], QSizeF(0, 0));
    Add(r, true);
  }
  void drawPixmap(const QRectF& r, const QPixmap&, const QRectF&) override { Add(r, false); }
  void drawTiledPixmap(const QRectF& r, const QPixmap&, const QPointF&) override { Add(r, false); }
  void drawImage(const QRectF& r, const QImage&, const QRectF&, Qt::ImageConversionFlags) override { Add(r, false); }

  // What is drawn from now on belongs to `area`.
  void Into(QRect* area) { area_ = area; }

 private:
  void Add(const QRectF& r, bool stroked) {
    if (!area_) return;
    // Any scale the transform has, so the pen is widened enough.
    const double scale = std::abs(transform_.m11()) + std::abs(transform_.m12()) + std::abs(transform_.m21()) +
                         std::abs(transform_.m22());
    double grow = 4;  // smoothing and rounding
    if (stroked && pen_.style() != Qt::NoPen)
      grow += (pen_.widthF() > 0 && !pen_.isCosmetic() ? pen_.widthF() * scale : 1) * std::max(2.0, pen_.miterLimit());
    const QRectF device = transform_.mapRect(r).adjusted(-grow, -grow, grow, grow);
    // Beyond the range of int the drawing reaches everything there is.
    const QRect all(QPoint(-(1 << 30), -(1 << 30)), QPoint(1 << 30, 1 << 30));
    const QRect reach = device.isValid() && all.contains(device.toAlignedRect()) ? device.toAlignedRect() : all;
    *area_ |= reach;
  }

  QTransform transform_;
  QPen pen_;
  QRect* area_ = nullptr;
};

class ReachDevice : public QPaintDevice {
 public:
  ReachDevice(int width, int height) : width_(width), height_(height) {}
  ~ReachDevice() override = default;
  QPaintEngine* paintEngine() const override { return &engine_; }
  ReachEngine& Engine() { return engine_; }

 protected:
  // As an image of the page's size, so text is laid out as on the bands.
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
        return width_;
      case PdmHeight:
        return height_;
      case PdmWidthMM:
        return qRound(width_ * 1000.0 / like_.dotsPerMeterX());
      case PdmHeightMM:
        return qRound(height_ * 1000.0 / like_.dotsPerMeterY());
      case PdmNumColors:
        return like_.colorCount();
      case PdmDepth:
        return like_.depth();
      case PdmDpiX:
        return like_.logicalDpiX();
      case PdmDpiY:
        return like_.logicalDpiY();
      case PdmPhysicalDpiX:
        return like_.physicalDpiX();
      case PdmPhysicalDpiY:
        return like_.physicalDpiY();
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        return static_cast<int>(devicePixelRatioFScale());
      default:
        return QPaintDevice::metric(m);
    }
  }

 private:
  int width_, height_;
  QImage like_{1, 1, QImage::Format_RGB32};
  mutable ReachEngine engine_;
};

// The area each drawing of page `index` may reach (call under paintLock).
// `cut` is set when a stop ended it before the last drawing.
std::vector<QRect> DrawingReach(const LumetaHost& host, int index, int width, int height, bool& cut) {
  std::vector<QRect> reach;
  ReachDevice device(width, height);
  QPainter p(&device);
  host.PaintPage(index, p, QImage(), [&](size_t i) {
    if (reach.size() <= i) reach.resize(i + 1);
    device.Engine().Into(&reach[i]);
    if (LumetaStopped()) cut = true;
    return !cut;
  });
  p.end();
  return reach;
}

// The narrowest kind that holds the band's rows and everything before them
// (`least`).
Kind BandKind(const PageCanvas& canvas, int width, int rows, Kind least) {
  Kind kind = least;
  for (int y = 0; y < rows && kind != Kind::kColour; ++y) {
    const uint32_t* px = canvas.Row(y);
    if (kind == Kind::kBlackWhite) {
      bool blackWhite = true;
      for (int x = 0; x < width; ++x) {
        const uint32_t v = px[x] & 0xffffff;
        blackWhite &= v == 0 || v == 0xffffff;
      }
      if (blackWhite) continue;
      kind = Kind::kGrey;
    }
    bool grey = true;
    for (int x = 0; x < width; ++x) {
      const uint32_t v = px[x] & 0xffffff;
      grey &= v == (v & 0xff) * 0x010101u;
    }
    if (!grey) kind = Kind::kColour;
  }
  return kind;
}

// Renders the page band by band in the kind found so far; a band that needs
// a wider kind starts the file again in that kind. Most pages show their kind
// in their first bands of ink, so little is done twice.
bool WritePage(const LumetaHost& host, int index, int64_t bandPixels, PageFile& out, std::string& error) {
  const LumetaPage& page = host.Document().pages.at(static_cast<size_t>(index));
  const int width = page.width, height = page.height;
  const int bandRows = static_cast<int>(std::clamp<int64_t>(bandPixels / width, 1, height));
  PageCanvas canvas;
  bool created;
  for (;;) {
    uint64_t gone;
    {
      const std::lock_guard<std::mutex> lock(canvasesMutex);
      gone = canvasesGone;
    }
    try {
      const std::lock_guard<std::mutex> lock(LumetaMemoryMutex());
      created = canvas.Create(width, height, bandRows);
      break;
    } catch (const std::bad_alloc&) {
      // The other pages in work hold the address space a page needs: this
      // one waits for theirs, and only a page that finds no room alone
      // fails. Under a memory limit fewer pages are written at once.
      std::unique_lock<std::mutex> lock(canvasesMutex);
      if (liveCanvases == 0 && canvasesGone == gone) throw;
      canvasGone.wait(lock, [&] { return canvasesGone != gone || liveCanvases == 0; });
    }
  }
  if (!created) {
    error = "the page is too large to render";
    return false;
  }
  QImage pageImage;
  std::vector<QRect> reach;
  LumetaPdfStrips strips;
  // A stop leaves a drawing out only once a page has taken its grace (see
  // LumetaStopped); a page begun is otherwise written whole.
  bool cut = false;
  LumetaCutByStop();
  {
    std::lock_guard<std::mutex> lock(paintLock);
    pageImage = host.PageImage(index);
    strips.Counting(true);
    reach = DrawingReach(host, index, width, height, cut);
    strips.Counting(false);
  }
  if (cut) {
    error = kStoppedWriting;
    return false;
  }
  // The PDF drawings of the page are rendered in strips of several bands,
  // each once for the page; the more drawings, the lower the strips, so
  // that what the page holds of them stays within its share.
  strips.SetStripRows(static_cast<int>(std::clamp<int64_t>(
      kStripsPerBand * bandPixels / (int64_t{std::max(1, strips.Drawings())} * width), bandRows,
      std::clamp<int64_t>(kLumetaStripPixelsMost / width, bandRows, height))));
  std::vector<uint8_t> row(1 + RowBytes(width, Kind::kColour));
  Kind kind = Kind::kBlackWhite;
  for (;;) {
    PngStream png(out, error);
    if (!png.Begin(width, height, kind)) return false;
    bool widened = false;
    for (int top = 0; top < height && !widened; top += bandRows) {
      const int rows = std::min(bandRows, height - top);
      strips.Band(QRect(0, top, width, rows));
      {
        std::lock_guard<std::mutex> lock(paintLock);
        if (!canvas.Paint(host, index, pageImage, reach, top, rows, cut)) {
          error = "the page is too large to render";
          return false;
        }
      }
      // A band painted while a stop came may lack drawings: the page is
      // given up, never written with a band cut short.
      if (cut) {
        error = kStoppedWriting;
        return false;
      }
      const Kind needed = BandKind(canvas, width, rows, kind);
      if (needed != kind) {
        kind = needed;
        widened = true;
      } else {
        for (int y = 0; y < rows; ++y) {
          PackRow(canvas.Row(y), width, kind, row.data());
          if (!png.Row(row.data(), 1 + RowBytes(width, kind))) return false;
        }
      }
    }
    if (!widened) return png.Finish();
    if (!out.Restart(error)) return false;
  }
}

// Writes the page to its temporary file; `out` is committed by the caller.
bool WritePageFile(const LumetaHost& host, int index, int64_t bandPixels, const std::string& file, PageFile& out,
                   std::string& error) {
  try {
    if (!PaintThreadsKept()) throw std::bad_alloc();
    return out.Open(file, error) && WritePage(host, index, bandPixels, out, error);
  } catch (const std::bad_alloc&) {
    error = "Out of memory";
    return false;
  }
}

}  // namespace

bool WritePagePng(const LumetaHost& host, int index, const std::string& file, std::string& error) {
  const LumetaPageWriting writing;
  PageFile out;
  return WritePageFile(host, index, kBandPixels, file, out, error) && out.Commit(error);
}

std::vector<std::string> WritePagePngs(const LumetaHost& host, const std::vector<std::string>& files,
                                       size_t maxWriters) {
  std::vector<std::string> errors(files.size());
  std::atomic<size_t> next{0};
  // Pages are written several at a time, and each put in its place in page
  // order: the pages on disk are always pages 1 to n, and once a page
  // cannot be written (no memory, a full disk, a stop), no later page is
  // put in place, even one already written to its temporary file.
  std::mutex order;
  std::condition_variable settledOne;
  size_t settled = 0;                                  // pages before this one are in place
  std::atomic<size_t> firstFailed{files.size()};  // the first page that is not
  const size_t writers = std::min<size_t>(
      {files.size(), std::max(1u, std::thread::hardware_concurrency()), kMaxWriters, std::max<size_t>(maxWriters, 1)});
  const int64_t bandPixels = kBandPixels / static_cast<int64_t>(std::max<size_t>(writers, 1));
  const auto work = [&] {
    const LumetaPageWriting writing;
    for (size_t i; (i = next++) < files.size();) {
      if (firstFailed.load() < i) {
        errors[i] = kNotWritten;
        continue;
      }
      if (files[i].empty()) {  // written before
        std::unique_lock<std::mutex> lock(order);
        settledOne.wait(lock, [&] { return settled == i || firstFailed.load() < i; });
        if (settled == i) settled = i + 1;
        settledOne.notify_all();
        continue;
      }
      PageFile out;
      bool ok = !LumetaStopped() && WritePageFile(host, static_cast<int>(i), bandPixels, files[i], out, errors[i]);
      if (!ok && errors[i].empty()) errors[i] = LumetaStopped() ? kStoppedWriting : "failed";
      std::unique_lock<std::mutex> lock(order);
      settledOne.wait(lock, [&] { return settled == i || firstFailed.load() < i; });
      if (firstFailed.load() < i) {
        errors[i] = kNotWritten;
        continue;  // its temporary file goes with `out`
      }
      if (ok && !out.Commit(errors[i])) ok = false;
      if (ok) settled = i + 1;
      else firstFailed = i;
      settledOne.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (size_t t = 1; t < writers; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::exception&) {
      break;  // fewer threads: the pages left are still written by those there are
    }
  }
  work();
  for (std::thread& t : threads) t.join();
  return errors;
}
