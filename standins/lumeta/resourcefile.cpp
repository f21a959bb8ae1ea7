#include "standins/lumeta/resourcefile.h"

#include <poppler-qt6.h>
#include <time.h>
#include <unistd.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <atomic>
#include <cmath>
#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/fileapi.h"
#include "platform/stopsignals.h"

namespace {

// The host's resolution: one page unit is 1/600 inch, a PDF point 1/72.
constexpr double kUnitsPerInch = 600.0;
constexpr double kPointsPerInch = 72.0;
// Larger files are not read: a resource is a form or a letterhead.
constexpr qint64 kMaxResourceBytes = qint64{256} << 20;
// The most pixels one rendered PDF page may have (a letter page at 600 dpi
// has 34 million), and the most a page may measure at its scale.
constexpr qint64 kMaxRenderedPixels = qint64{64} << 20;
constexpr double kMaxRenderedSide = 1 << 20;
// A PDF file's header may follow some bytes of other matter.
constexpr qsizetype kPdfHeaderWindow = 1024;

// Poppler's complaints about damaged files would go to standard error with
// every page: a file that does not load or draw is told by the result.
void QuietPoppler(const QString&, const QVariant&) {}

void SilencePoppler() {
  static std::once_flag once;
  std::call_once(once, [] { Poppler::setDebugErrorFunction(QuietPoppler, QVariant()); });
}

bool UsableScale(float s) { return std::isfinite(s); }

// Decoded image pages shared by every resource of the same bytes, by the
// bytes' digest and the page number. A document plug-in releases its file
// after each draw and opens it anew for the next, and every drawing keeps
// its page until the document ends: without sharing, each draw of the same
// page would keep a decoded copy of its own. An entry that nothing but this
// table holds any more (no open resource, no drawing) goes at the next
// insertion.
std::mutex sharedFramesMutex;
std::map<std::pair<QByteArray, int>, QImage> sharedFrames;

bool SharedFrame(const QByteArray& digest, int page, QImage& out) {
  std::lock_guard<std::mutex> lock(sharedFramesMutex);
  auto it = sharedFrames.find({digest, page});
  if (it == sharedFrames.end()) return false;
  out = it->second;
  return true;
}

void ShareFrame(const QByteArray& digest, int page, const QImage& image) {
  std::lock_guard<std::mutex> lock(sharedFramesMutex);
  std::erase_if(sharedFrames, [](const auto& entry) { return entry.second.isDetached(); });
  sharedFrames[{digest, page}] = image;
}

// The PDF renderings kept for painting, the most recently used first, at
// most this many pixels (a letter page at 600 dpi and more) and entries: a
// letterhead drawn on every page is rendered once, strip by strip, and the
// pages written at once share what they show.
constexpr qint64 kKeptPixels = qint64{48} << 20;
constexpr size_t kKeptRenderingsMost = 256;

qint64 Pixels(const QSize& size) { return static_cast<qint64>(size.width()) * size.height(); }

}  // namespace

// A PDF file's document, shared by every resource of the same bytes: a
// document plug-in opens its file anew for every draw, and every drawing of
// a page keeps the document to render it from.
struct LumetaPdfFile {
  QByteArray digest;  // the bytes' SHA-256
  std::unique_ptr<Poppler::Document> document;  // nil when the file does not load
  // Poppler renders one page of a document at a time.
  std::mutex renderMutex;
};

namespace {

std::mutex pdfFilesMutex;
std::map<QByteArray, std::weak_ptr<LumetaPdfFile>> pdfFiles;  // by the bytes' SHA-256

// Poppler makes room for every object number a file names, up to the
// largest, and a damaged file makes it rebuild its table of objects by
// reading every one: a file of a few bytes that names object 17006287 costs
// seconds and hundreds of megabytes on every load. A file holds fewer
// objects than it has bytes (compressed ones included), so one that names a
// number far beyond its size (as an object, a table's size or a section of
// its table) is damaged, and is not handed to Poppler.
bool ObjectNumbersFit(const QByteArray& bytes) {
  const std::string_view text(bytes.constData(), static_cast<size_t>(bytes.size()));
  const uint64_t most = static_cast<uint64_t>(bytes.size()) + 4096;
  constexpr size_t kMostDigits = 15;
  const auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The number ending before `end` (after blanks), read backwards; false
  // when there is none.
  const auto numberBefore = [&](size_t& end, uint64_t& value) {
    while (end > 0 && blank(text[end - 1])) --end;
    size_t start = end;
    while (start > 0 && digit(text[start - 1]) && end - start <= kMostDigits) --start;
    if (start == end || end - start > kMostDigits) {
      value = end - start > kMostDigits ? UINT64_MAX : 0;
      return start != end;
    }
    value = std::stoull(std::string(text.substr(start, end - start)));
    end = start;
    return true;
  };
  const auto numberAfter = [&](size_t& at, uint64_t& value) {
    while (at < text.size() && blank(text[at])) ++at;
    const size_t start = at;
    while (at < text.size() && digit(text[at]) && at - start <= kMostDigits) ++at;
    if (at == start) return false;
    value = at - start > kMostDigits ? UINT64_MAX : std::stoull(std::string(text.substr(start, at - start)));
    return true;
  };
  for (size_t at = text.find("obj"); at != std::string_view::npos; at = text.find("obj", at + 3)) {
    size_t end = at;
    uint64_t generation = 0, number = 0;
    if (numberBefore(end, generation) && end > 0 && blank(text[end - 1]) && numberBefore(end, number) && number > most)
      return false;
  }
  for (size_t at = text.find("/Size"); at != std::string_view::npos; at = text.find("/Size", at + 5)) {
    size_t from = at + 5;
    uint64_t size = 0;
    if (numberAfter(from, size) && size > most) return false;
  }
  for (size_t at = text.find("xref"); at != std::string_view::npos; at = text.find("xref", at + 4)) {
    size_t from = at + 4;
    uint64_t first = 0, count = 0;
    if (numberAfter(from, first) && numberAfter(from, count) && (first > most || count > most - first)) return false;
  }
  return true;
}

std::shared_ptr<LumetaPdfFile> LoadPdfFile(const QByteArray& bytes) {
  const QByteArray digest = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
  std::lock_guard<std::mutex> lock(pdfFilesMutex);
  if (std::shared_ptr<LumetaPdfFile> file = pdfFiles[digest].lock()) return file;
  std::erase_if(pdfFiles, [](const auto& entry) { return entry.second.expired(); });
  SilencePoppler();
  auto file = std::make_shared<LumetaPdfFile>();
  file->digest = digest;
  if (ObjectNumbersFit(bytes)) file->document = Poppler::Document::loadFromData(bytes);
  if (file->document && file->document->isLocked()) file->document.reset();
  if (file->document) {
    file->document->setRenderHint(Poppler::Document::Antialiasing, true);
    file->document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    // A form or letterhead lies on the page like print: what the PDF page
    // leaves blank shows what the page already holds.
    file->document->setRenderHint(Poppler::Document::IgnorePaperColor, true);
  }
  pdfFiles[digest] = file;
  return file;
}

// The document loaded from bytes of that digest, while something holds it;
// nil otherwise.
std::shared_ptr<LumetaPdfFile> SharedPdfFile(const QByteArray& digest) {
  std::lock_guard<std::mutex> lock(pdfFilesMutex);
  const auto it = pdfFiles.find(digest);
  return it == pdfFiles.end() ? nullptr : it->second.lock();
}

// What a rendering is of: the file's bytes, the page, the resolution and the
// rectangle rendered.
using RenderingKey = std::tuple<QByteArray, int, double, double, int, int, int, int>;

std::mutex renderingsMutex;
std::list<std::pair<RenderingKey, QImage>> keptRenderings;
qint64 keptPixels = 0;

bool KeptRendering(const RenderingKey& key, QImage& out) {
  std::lock_guard<std::mutex> lock(renderingsMutex);
  const auto it = std::find_if(keptRenderings.begin(), keptRenderings.end(),
                               [&](const auto& entry) { return entry.first == key; });
  if (it == keptRenderings.end()) return false;
  keptRenderings.splice(keptRenderings.begin(), keptRenderings, it);
  out = it->second;
  return true;
}

void KeepRendering(const RenderingKey& key, const QImage& image) {
  std::list<std::pair<RenderingKey, QImage>> dropped;
  std::lock_guard<std::mutex> lock(renderingsMutex);
  keptRenderings.emplace_front(key, image);
  keptPixels += Pixels(image.size());
  while (keptRenderings.size() > 1 && (keptPixels > kKeptPixels || keptRenderings.size() > kKeptRenderingsMost)) {
    keptPixels -= Pixels(keptRenderings.back().second.size());
    dropped.splice(dropped.begin(), keptRenderings, std::prev(keptRenderings.end()));
  }
}

// False when none were kept.
bool DropKeptRenderings() {
  std::list<std::pair<RenderingKey, QImage>> dropped;
  std::lock_guard<std::mutex> lock(renderingsMutex);
  dropped.swap(keptRenderings);
  keptPixels = 0;
  return !dropped.empty();
}

// Poppler's rendering of a part needs its bitmap, the bitmap's alpha plane
// and the image it is converted into, and a picture on the PDF page is
// scaled whole, whatever part is rendered; when that memory cannot be had
// Poppler writes past a failed allocation, or leaves the picture out of a
// rendering it gives as complete. It is asked for first (with room for the
// page's objects), so a rendering that would not fit fails here; renderings
// are made one at a time, so that none takes what another was found to have.
bool RoomFor(qint64 bytes) {
  constexpr size_t kSlackBytes = size_t{32} << 20;
  void* room = std::malloc(static_cast<size_t>(bytes) + kSlackBytes);
  std::free(room);
  return room != nullptr;
}

bool RoomToRender(const QSize& part, const QSize& whole) {
  constexpr qint64 kBytesPerPixel = 4 + 1 + 4;
  constexpr qint64 kPictureBytesPerPixel = 4 + 1;
  return RoomFor(Pixels(part) * kBytesPerPixel + Pixels(whole) * kPictureBytesPerPixel);
}

}  // namespace

std::mutex& LumetaMemoryMutex() {
  static std::mutex mutex;
  return mutex;
}

namespace {


// Poppler gives its renderings with a separate alpha, which the painter
// would convert, with threads of its own, for every band it is painted on:
// converted once here, in place.
void Premultiply(QImage& image) {
  if (image.format() != QImage::Format_ARGB32) return;
  for (int y = 0; y < image.height(); ++y) {
    auto* px = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) px[x] = qPremultiply(px[x]);
  }
  image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
}

thread_local LumetaPdfStrips* currentStrips = nullptr;

thread_local bool writingPages = false;
// The process's processor time when a page writer first met the stop (ns;
// -1: not yet). One grace for all the writers: they paint one at a time, so
// a grace of each writer's own added up to several seconds.
std::atomic<int64_t> stopMetAt{-1};
// Whether a stop has left a drawing out since.
thread_local bool cutByStop = false;
// Processor time, not the clock's: on a busy machine a page made before the
// stop still gets the work it needs.
constexpr int64_t kStopGraceNs = 1'000'000'000;

int64_t ProcessProcessorNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// Poppler asks this now and then while it renders a page.
bool AbortRendering(const QVariant&) { return LumetaStopped(); }

std::atomic<int64_t> pixelsRendered{0};

}  // namespace

bool LumetaStopped() {
  if (SysStopSignal() == 0) return false;
  if (!writingPages) return true;
  const int64_t now = ProcessProcessorNs();
  int64_t none = -1;
  stopMetAt.compare_exchange_strong(none, now);
  return now - stopMetAt.load() >= kStopGraceNs;
}

bool LumetaCutByStop() { return std::exchange(cutByStop, false); }

LumetaPageWriting::LumetaPageWriting() : outer_(writingPages) {
  writingPages = true;
  // A run after an earlier stop has its own grace.
  if (SysStopSignal() == 0) stopMetAt.store(-1);
}

LumetaPageWriting::~LumetaPageWriting() { writingPages = outer_; }

LumetaPdfDrawing::LumetaPdfDrawing(std::shared_ptr<LumetaPdfFile> file, int page, double xres, double yres,
                                   const QRect& part)
    : file_(std::move(file)), page_(page), xres_(xres), yres_(yres), part_(part) {}

QImage LumetaPdfDrawing::Image() const { return Rendering(xres_, yres_, part_); }

bool LumetaPdfDrawing::Renders() const {
  // The memory to render it in strips must be there now, or the run ends
  // here as any drawing does that finds no memory.
  const QSize strip(part_.width(), static_cast<int>(std::min<qint64>(
                                       part_.height(), std::max<qint64>(1, kLumetaStripPixelsMost / part_.width()))));
  if (!RoomToRender(strip, part_.size()) && (!DropKeptRenderings() || !RoomToRender(strip, part_.size())))
    throw std::bad_alloc();
  // At most about a million pixels: the page is rendered in full where it
  // is painted, so this one only tells whether it renders at all.
  constexpr double kCheckPixels = 1 << 20;
  const double f = std::min(1.0, std::sqrt(kCheckPixels / static_cast<double>(Pixels(part_.size()))));
  const QRect small = QRectF(part_.x() * f, part_.y() * f, part_.width() * f, part_.height() * f).toAlignedRect();
  return !Rendering(xres_ * f, yres_ * f, small.isEmpty() ? QRect(small.topLeft(), QSize(1, 1)) : small).isNull();
}

QImage LumetaPdfDrawing::Rendering(double xres, double yres, const QRect& rect) const {
  const RenderingKey key{file_->digest, page_, xres, yres, rect.x(), rect.y(), rect.width(), rect.height()};
  QImage image;
  if (KeptRendering(key, image)) return image;
  std::lock_guard<std::mutex> lock(file_->renderMutex);
  // Pages written at once that show the same drawing wait here for one
  // another: the first renders it, the others find its rendering.
  if (KeptRendering(key, image)) return image;
  image = Render(xres, yres, rect);
  if (!image.isNull()) KeepRendering(key, image);
  return image;
}

QImage LumetaPdfDrawing::Render(double xres, double yres, const QRect& rect) const {
  const std::unique_ptr<Poppler::Page> p = file_->document->page(page_ - 1);
  if (!p) return QImage();
  // Poppler says "Out of memory" and gives a page of one pixel when the
  // rendering's memory cannot be had. What the kept renderings hold is
  // given back for a second try; then the drawing fails as any drawing
  // does that finds no memory.
  const QSize whole(static_cast<int>(std::ceil(part_.width() * xres / xres_)),
                    static_cast<int>(std::ceil(part_.height() * yres / yres_)));
  std::lock_guard<std::mutex> lock(LumetaMemoryMutex());
  for (bool retry = false;; retry = true) {
    // A stop ends a rendering within a few of the page's operations (one
    // page of a PDF may take minutes); what it rendered so far is not the
    // page, and is neither kept nor painted.
    if (LumetaStopped()) return QImage();
    if (RoomToRender(rect.size(), whole)) {
      pixelsRendered += Pixels(rect.size());
      QImage image = p->renderToImage(xres, yres, rect.x(), rect.y(), rect.width(), rect.height(),
                                      Poppler::Page::Rotate0, nullptr, nullptr, AbortRendering, QVariant());
      if (LumetaStopped()) return QImage();
      if (image.isNull() || image.size() == rect.size()) {
        Premultiply(image);
        return image;
      }
    }
    if (retry || !DropKeptRenderings()) throw std::bad_alloc();
  }
}

void LumetaPdfDrawing::Paint(QPainter& p, const QPoint& at) const {
  LumetaPdfStrips* strips = currentStrips;
  const QTransform& t = p.worldTransform();
  const QRect whole(at, part_.size());
  if (strips && strips->counting_) {
    // Where it lands, without rendering it.
    ++strips->drawings_;
    static const QImage mark = [] {
      QImage one(1, 1, QImage::Format_ARGB32_Premultiplied);
      one.fill(Qt::transparent);
      return one;
    }();
    p.drawImage(QRectF(whole), mark);
    return;
  }
  if (!strips || t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) ||
      t.dy() != std::floor(t.dy())) {
    const QImage image = Image();
    // Drawn before: only memory or a stop fails it now. A stop leaves the
    // drawing out of a painting that is given up.
    if (image.isNull() && LumetaStopped()) {
      cutByStop = true;
      return;
    }
    if (image.isNull()) throw std::bad_alloc();
    p.drawImage(at, image);
    return;
  }
  const QPoint shift(static_cast<int>(t.dx()), static_cast<int>(t.dy()));
  const QRect need = whole & strips->band_.translated(-shift);
  if (need.isEmpty()) return;
  const int rows = strips->stripRows_;
  for (int top = (need.top() - whole.top()) / rows * rows; whole.top() + top <= need.bottom(); top += rows) {
    const QRect rect(part_.x(), part_.y() + top, part_.width(), std::min(rows, part_.height() - top));
    QImage image;
    for (const LumetaPdfStrips::Held& h : strips->held_)
      if (h.file == file_.get() && h.page == page_ && h.xres == xres_ && h.yres == yres_ && h.rect == rect) {
        image = h.image;
        break;
      }
    const QPoint place = at + QPoint(0, top);
    if (image.isNull()) {
      image = Rendering(xres_, yres_, rect);
      if (image.isNull() && LumetaStopped()) {
        cutByStop = true;
        return;
      }
      if (image.isNull()) throw std::bad_alloc();
      strips->held_.push_back({rect, QRect(place + shift, rect.size()), file_.get(), page_, xres_, yres_, image});
    }
    p.drawImage(place, image);
  }
}

LumetaPdfStrips::LumetaPdfStrips() : outer_(currentStrips) { currentStrips = this; }

LumetaPdfStrips::~LumetaPdfStrips() { currentStrips = outer_; }

void LumetaPdfStrips::Band(const QRect& band) {
  band_ = band;
  std::erase_if(held_, [&](const Held& h) { return h.placed.bottom() < band.top(); });
}

LumetaResource::~LumetaResource() = default;

namespace {

std::atomic<int64_t> bytesRead{0};

// A resource file opened for reading. A resource is data: a FIFO would
// block the host for ever and a device such as /dev/zero never ends, so only
// a regular file is read, and no more of it than a resource may hold.
struct ResourceFile {
  QFile file;
  SysFileIdentity identity;

  bool Open(const std::string& path) {
    const int fd = SysOpenDataFd(path);
    if (fd < 0) return false;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      return false;
    }
    return SysFileIdentityOf(fd, identity) && identity.size <= kMaxResourceBytes;
  }

  bool Read(QByteArray& bytes) {
    // As much as the file holds and one byte more (it may have grown), not
    // the most a resource may hold: that much is asked of the memory first.
    bytes = file.read(std::min<qint64>(static_cast<qint64>(identity.size), kMaxResourceBytes) + 1);
    bytesRead += bytes.size();
    return file.error() == QFileDevice::NoError && bytes.size() <= kMaxResourceBytes;
  }
};

// Resource files read before, by identity: an image file's format and its
// bytes' digest, which finds its decoded pages in the shared table, or a PDF
// file's digest, which finds its shared document. A field's action opens its
// file anew for every draw; with this a file that has not changed is neither
// read nor hashed again while its first page or its document is held. The
// oldest entries go beyond the limit.
struct KnownFile {
  QByteArray format, digest;
  bool pdf = false;
  // A PDF file that does not load: it fails at once until it changes.
  std::shared_ptr<LumetaPdfFile> failed;
};
constexpr size_t kKnownFiles = 64;
std::map<SysFileIdentity, KnownFile> knownFiles;
std::deque<SysFileIdentity> knownOrder;

void RememberFile(const SysFileIdentity& identity, const KnownFile& known) {
  std::lock_guard<std::mutex> lock(sharedFramesMutex);
  if (!knownFiles.insert_or_assign(identity, known).second) return;
  knownOrder.push_back(identity);
  if (knownOrder.size() > kKnownFiles) {
    knownFiles.erase(knownOrder.front());
    knownOrder.pop_front();
  }
}

bool RecallFile(const SysFileIdentity& identity, KnownFile& out) {
  std::lock_guard<std::mutex> lock(sharedFramesMutex);
  const auto it = knownFiles.find(identity);
  if (it == knownFiles.end()) return false;
  out = it->second;
  return true;
}

}  // namespace

int64_t LumetaResource::BytesRead() { return bytesRead.load(); }

int64_t LumetaResource::PixelsRendered() { return pixelsRendered.load(); }

std::unique_ptr<LumetaResource> LumetaResource::Open(const std::string& path) {
  ResourceFile file;
  if (!file.Open(path)) return nullptr;
  std::unique_ptr<LumetaResource> r;
  KnownFile known;
  std::shared_ptr<LumetaPdfFile> pdf;
  QImage first;
  if (RecallFile(file.identity, known) && known.pdf && (pdf = known.failed ? known.failed : SharedPdfFile(known.digest))) {
    r.reset(new LumetaResource());
    r->pdf_ = true;
    r->loadTried_ = true;
    r->pdfFile_ = std::move(pdf);
  } else if (!known.pdf && !known.digest.isEmpty() && SharedFrame(known.digest, 1, first)) {
    r.reset(new LumetaResource());
    r->format_ = known.format;
    r->digest_ = known.digest;
    r->frames_[1] = first;
  } else {
    QByteArray bytes;
    if (!file.Read(bytes)) return nullptr;
    r = FromBytes(std::move(bytes));
    if (!r) return nullptr;
    if (!r->pdf_) RememberFile(file.identity, KnownFile{r->format_, r->digest_});
  }
  // Absolute, so that it is found again from another current folder; as
  // bytes, which a name need not be in UTF-8.
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  r->path_ = ec ? path : absolute.string();
  r->identity_ = file.identity;
  return r;
}

bool LumetaResource::StillCurrent() const {
  if (path_.empty()) return true;
  SysFileIdentity now;
  return SysFileIdentityOf(path_, now) && now == identity_;
}

bool LumetaResource::EnsureBytes() {
  if (!bytes_.isEmpty() || path_.empty()) return true;
  ResourceFile file;
  QByteArray bytes;
  if (!file.Open(path_) || file.identity != identity_ || !file.Read(bytes)) return false;
  bytes_ = std::move(bytes);
  return true;
}

std::unique_ptr<LumetaResource> LumetaResource::FromBytes(QByteArray bytes) {
  std::unique_ptr<LumetaResource> r(new LumetaResource());
  r->bytes_ = std::move(bytes);
  if (r->bytes_.left(kPdfHeaderWindow).contains("%PDF-")) {
    r->pdf_ = true;
    return r;
  }
  // An image file opens when its first page decodes: a damaged one fails
  // here and not on every page it would be drawn on.
  QBuffer buffer(&r->bytes_);
  buffer.open(QIODevice::ReadOnly);
  r->format_ = QImageReader::imageFormat(&buffer);
  if (r->format_.isEmpty()) return nullptr;
  r->digest_ = QCryptographicHash::hash(r->bytes_, QCryptographicHash::Sha256);
  QImage first;
  if (!r->Frame(1, first)) return nullptr;
  return r;
}

bool LumetaResource::Prepare() {
  if (!pdf_) return true;
  if (!loadTried_) {
    loadTried_ = true;
    pdfFile_ = LoadPdfFile(bytes_);
    // Its document is found again by identity while something holds it.
    if (!path_.empty())
      RememberFile(identity_, KnownFile{QByteArray(), pdfFile_->digest, true,
                                        pdfFile_->document ? nullptr : pdfFile_});
  }
  return pdfFile_->document != nullptr;
}

size_t LumetaResource::KeptRenderings() {
  std::lock_guard<std::mutex> lock(renderingsMutex);
  return keptRenderings.size();
}

bool LumetaResource::Frame(int page, QImage& out) {
  if (auto it = frames_.find(page); it != frames_.end()) {
    out = it->second;
    return true;
  }
  if (SharedFrame(digest_, page, out)) {
    frames_[page] = out;
    return true;
  }
  if (!EnsureBytes()) return false;
  QBuffer buffer(&bytes_);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format_);
  const int count = std::max(1, reader.imageCount());
  if (page < 1 || page > count) return false;
  if (page > 1 && !reader.jumpToImage(page - 1)) return false;
  const QSize size = reader.size();
  QImage image = reader.read();
  if (image.isNull()) {
    // A decoder that finds no memory gives no picture, as a damaged file
    // does: the memory the picture needs, asked for now, tells them apart.
    if (size.isValid() && !RoomFor(Pixels(size) * 4)) throw std::bad_alloc();
    return false;
  }
  frames_[page] = image;
  ShareFrame(digest_, page, image);
  out = image;
  return true;
}

bool LumetaResource::DrawPage(int page, int x, int y, float sx, float sy, const QRect& area, Placed& out) {
  out = Placed{};
  if (!UsableScale(sx) || !UsableScale(sy)) return false;
  // Mirrored or vanishing pages are not drawn, of a picture or a PDF file.
  if (sx <= 0 || sy <= 0) return false;
  if (!pdf_) return Frame(page, out.image);

  if (!Prepare() || page < 1 || page > pdfFile_->document->numPages()) return false;
  QSizeF points;
  {
    std::lock_guard<std::mutex> lock(pdfFile_->renderMutex);
    const std::unique_ptr<Poppler::Page> p = pdfFile_->document->page(page - 1);
    if (!p) return false;
    points = p->pageSizeF();
  }
  const double xres = kUnitsPerInch * sx, yres = kUnitsPerInch * sy;
  const double width = points.width() / kPointsPerInch * xres;
  const double height = points.height() / kPointsPerInch * yres;
  if (!(width > 0 && height > 0 && width < kMaxRenderedSide && height < kMaxRenderedSide)) return false;
  const QRect full = QRectF(x, y, width, height).toAlignedRect();
  const QRect cut = area.isValid() ? full & area : full;
  out.rendered = true;
  if (cut.isEmpty()) return true;  // drawn, wholly outside what shows
  if (static_cast<qint64>(cut.width()) * cut.height() > kMaxRenderedPixels) return false;
  auto drawing = std::make_shared<const LumetaPdfDrawing>(pdfFile_, page, xres, yres, cut.translated(-x, -y));
  if (!drawing->Renders()) return false;
  out.pdf = std::move(drawing);
  out.at = cut.topLeft();
  return true;
}
