// The stand-in host Lumeta: serves the HostRecord and every HostCallbacks
// entry that a plug-in, the input filter or a script calls, over one document.
// Drawing is kept per page and rendered by QPainter at 600 pixels per inch,
// one pixel per page unit. Entries without a record reach the host that is
// active (the one most recently made; one at a time).
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/host/hostcallbacks.h"
#include "common/host/hostrecord.h"
#include "common/host/textchannel.h"
#include "standins/lumeta/document.h"
#include "standins/lumeta/hostfont.h"

class QPainter;
class LumetaResource;

class LumetaHost {
 public:
  explicit LumetaHost(LumetaDocument doc);
  ~LumetaHost();
  LumetaHost(const LumetaHost&) = delete;
  LumetaHost& operator=(const LumetaHost&) = delete;

  LumetaDocument& Document() { return doc_; }
  const LumetaDocument& Document() const { return doc_; }
  HostRecord* Record() { return &slot_.record; }
  HostCallbacks* Callbacks() { return &table_; }

  // Capability bits: all on by default; tests switch them off to see a
  // caller's fall-back.
  void SetCapabilities(uint8_t byte16, uint8_t byte17, uint8_t byte19, uint8_t byte24);

  // Fields are handles 1..n in document order (depth first); 0 is none.
  HostHandle FieldHandle(const std::string& name) const;
  LumetaField* FieldOf(HostHandle h) const;
  std::vector<HostHandle> FieldsInOrder() const;
  // The field a plug-in instance works for: the record's ObjectHandle, and
  // the page that drawing goes to.
  void SetCurrentField(HostHandle h);

  // Every host call, one line each ("HostDrawLine(100, 100, 200, 100)").
  void EnableCallLog(bool on) { logCalls_ = on; }
  const std::vector<std::string>& CallLog() const { return calls_; }

  // Messages from HostReportMessage, and what modules write to their
  // standard output once the host has taken it over; both also go to
  // standard error as they come when echo is on (the default).
  void SetEcho(bool on) { echo_ = on; }
  // Where the echo goes: standard error unless set.
  void SetEchoStream(std::ostream* stream) { echoStream_ = stream; }
  const std::vector<std::string>& Messages() const { return messages_; }
  const std::string& ModuleOutput() const { return moduleOutput_; }
  // Takes over a module's text channels (CORVELIN_LMIN_TEXTFILES).
  void TakeOverChannels(TextChannel* input, TextChannel* output);

  // Called on every HostIdle; a test may count the calls or act in them.
  std::function<void()> onIdle;
  int IdleCount() const { return idleCount_; }

  // The input a filter reads through HostReadInput, and the name
  // HostGetFieldValue gives for "{_ifilename}".
  void SetInput(std::vector<uint8_t> bytes, std::string name);
  // Starts a new page of the given size (the input filter's pages).
  int AddPage(int width, int height);
  void RemoveLastPage();
  // Lets go of every page and its drawings: the input filter's pages once
  // they are written, so that a long document holds only the pages in work.
  // The next page added is page 0 again.
  void ForgetPages();
  int CurrentPage() const { return page_; }
  void SetCurrentPage(int index);

  // Resource files opened and overlays begun, not yet released or freed.
  size_t HeldResources() const { return resources_.size(); }
  size_t HeldOverlays() const { return overlays_.size(); }

  // Page set-up that scripts sent (orientation, duplex, ...), by entry name.
  const std::map<std::string, std::string>& PageSetup() const { return setup_; }

  // Page `index` (from 0): white, its image, then everything drawn on it.
  QImage RenderPage(int index) const;
  // The page's image file, null when it has none (or it does not load).
  QImage PageImage(int index) const;
  // Paints page `index` on `p` in page units as RenderPage does after the
  // white: `image` (the page's image, as PageImage loads it), then
  // everything drawn on it. With `only`, each drawing (numbered from 0 in
  // the order drawn) is painted when `only` accepts it; it is asked just
  // before the drawing would be painted. Each drawing sets the pen, brush
  // and transform it draws with, so one left out changes none of the others.
  void PaintPage(int index, QPainter& p, const QImage& image,
                 const std::function<bool(size_t)>& only = nullptr) const;

 private:
  friend struct LumetaEntries;
  using DrawOp = std::function<void(QPainter&)>;
  struct Slot {
    HostRecord record;  // first: entries get back to the host from it
    LumetaHost* host;
  };
  struct Image {
    QImage image;
    int originX = 0, originY = 0;
  };
  struct Overlay {
    std::vector<DrawOp> ops;
  };

  static LumetaHost* From(HostRecord* rec);
  static LumetaHost* Active();
  void Log(const std::string& call);
  void Report(const std::string& line);
  void Echo(const char* text, size_t length);
  // Throws std::bad_alloc when memory is about to run out (see host.cpp).
  void KeepRoomToRecord();
  void Draw(DrawOp op);
  // Underneath everything drawn so far on the page (or in the overlay being
  // recorded); above the page's own image.
  void DrawUnder(DrawOp op);
  // Where a drawing may show: the current page, or no bound while an overlay
  // is recorded (it may be stamped anywhere).
  QRect DrawingBounds() const;
  void Outline(const QPainterPath& path);
  HostHandle NewHandle() { return nextHandle_++; }
  QImage PageMonochrome(const QRect& area) const;
  void IndexFields(std::vector<LumetaField>& fields, HostHandle parent);

  LumetaDocument doc_;
  Slot slot_{};
  HostCallbacks table_{};
  bool logCalls_ = false;
  bool echo_ = true;
  std::ostream* echoStream_ = nullptr;
  std::vector<std::string> calls_;
  std::vector<std::string> messages_;
  std::string moduleOutput_;
  std::string pendingOutput_;
  int idleCount_ = 0;
  int drawingsSinceProbe_ = 0;

  // Fields by handle - 1: the field, its parent, its next sibling, its first child.
  struct FieldLink {
    LumetaField* field;
    HostHandle parent, next, firstChild;
  };
  std::vector<FieldLink> fieldLinks_;
  // Handles by name: plug-ins name their field on every value they set, so
  // a search through the fields would make a run quadratic in their number.
  std::unordered_map<std::string, HostHandle> fieldsByName_;

  // Drawing state, as the last entries set it.
  int page_ = 0;
  QColor colour_ = Qt::black;
  int penWidth_ = 1;
  int dashStyle_ = 0;
  float dashLength_ = 0;
  float rotation_ = 0;
  bool filling_ = false;
  QPainterPath fillPath_;
  HostHandle overlay_ = 0;  // drawing goes here between Begin/EndOverlay
  HostRect viewRect_{};
  int32_t viewValue_ = 0;

  std::vector<std::vector<DrawOp>> pageOps_;
  std::map<HostHandle, LumetaFont> fonts_;
  std::map<HostHandle, Image> images_;
  std::map<HostHandle, Overlay> overlays_;
  std::map<HostHandle, std::unique_ptr<LumetaResource>> resources_;
  std::map<std::string, std::string> setup_;
  HostHandle nextHandle_ = 1000;

  std::vector<uint8_t> input_;
  std::string inputName_;
};

// Keeps memory back for the host program's last words: drawings that take
// all the memory there is (a script that draws without end) hold it until
// the document ends, and the report of the failure needs some. The first
// allocation that fails gives it back (and fails).
void KeepMemoryReserve();

// Makes sure a Qt GUI application exists (fonts need one); without a display
// it runs on the offscreen platform. Images may be as large as a page at 600
// pixels per inch.
void EnsureGuiApplication();

// Whether the threads Qt's painter works with were all started and are kept
// (see host.cpp); when not, a large painting could wait for ever.
bool PaintThreadsKept();
