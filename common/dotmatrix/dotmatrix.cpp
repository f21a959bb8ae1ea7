#include "common/dotmatrix/dotmatrix.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "common/text/lexical.h"
#include "platform/codepage.h"
#include "platform/fileapi.h"
#include "platform/paths.h"

namespace {

constexpr size_t kMaxNameLength = 255;
// A dot distance below half a pixel samples every pixel more than twice and
// makes the sampled picture grow without bound; such a value is not a usable
// distance and takes the default, as an unreadable one does.
constexpr double kMinStep = 0.5;
constexpr double kMaxStep = 1e6;
// Character gaps, in dot columns, from -kMaxCharacterGap to kMaxCharacterGap.
constexpr int32_t kMaxCharacterGap = 100;
// A pattern database holds some thousand glyphs of a few hundred dots each.
constexpr size_t kMaxDatabaseSize = size_t{64} << 20;
// How long a learning run waits for another one to finish its rewrite.
constexpr int kLockWaitMs = 10000;

bool BlankLine(std::string_view s) { return TrimControls(s).empty(); }

// The length of the line end at `at` (CR LF, LF or CR), 0 for none.
size_t LineEndAt(std::string_view data, size_t at) {
  if (at >= data.size()) return 0;
  if (data[at] == '\n') return 1;
  if (data[at] != '\r') return 0;
  return at + 1 < data.size() && data[at + 1] == '\n' ? 2 : 1;
}

// The line end of the file's last ended line, so that what is appended
// looks like what is there; LF for a file without one.
std::string_view LastLineEnd(const std::string& data) {
  const size_t i = data.find_last_of("\r\n");
  if (i == std::string::npos) return "\n";
  if (data[i] == '\r') return "\r";
  return i > 0 && data[i - 1] == '\r' ? "\r\n" : "\n";
}

struct TNameValue {
  std::string_view name, value;
};

TNameValue SplitNameValue(std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {line, {}};
  return {line.substr(0, eq), TrimControls(line.substr(eq + 1))};
}

double ReadDouble(std::string_view text, double fallback) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end || text.empty()) return fallback;
  return v;
}

int32_t ReadInt(std::string_view text, int32_t fallback) {
  return static_cast<int32_t>(ParseInteger(text, TSigns::kPlusOrMinus, INT32_MIN, INT32_MAX).value_or(fallback));
}

double ReadStep(std::string_view text, double fallback) {
  const double v = ReadDouble(text, fallback);
  return std::isfinite(v) && v >= kMinStep && v <= kMaxStep ? v : fallback;
}

// A gap beyond the bound is not a gap a printer leaves; a large negative one
// would put millions of blanks between two glyphs.
int32_t ReadGap(std::string_view text, int32_t fallback) {
  const int32_t v = ReadInt(text, fallback);
  return v >= -kMaxCharacterGap && v <= kMaxCharacterGap ? v : fallback;
}

// Up to four groups of four hex digits, one UTF-16 unit each, until a group
// that is 0 (or not a number).
void ReadValue(std::string_view text, char16_t (&value)[4]) {
  for (size_t i = 0; i < 4; ++i) {
    value[i] = 0;
  }
  for (size_t i = 0; i < 4 && i * 4 < text.size(); ++i) {
    const auto unit = ParseDigits(text.substr(i * 4, 4), 16, 0xFFFF);
    if (!unit || *unit == 0) break;
    value[i] = static_cast<char16_t>(*unit);
  }
}

// Cursor over a file's text, line by line (split at CR LF, LF or CR) as it
// is read, so that a file of many short lines costs no more than its text:
// the name=value lines of a section up to its first empty line, blank-only
// lines skipped.
class TLineCursor {
 public:
  explicit TLineCursor(std::string_view data) : data_(data) {}
  bool AtEnd() const { return at_ >= data_.size(); }
  size_t Index() const { return index_; }  // of the next line, from 0
  std::string_view Next() {
    const size_t start = at_;
    while (at_ < data_.size() && data_[at_] != '\r' && data_[at_] != '\n') ++at_;
    const std::string_view line = data_.substr(start, at_ - start);
    at_ += LineEndAt(data_, at_);
    ++index_;
    return line;
  }
  // The next line of a section, false at its empty line (used up) or at the end.
  bool SectionLine(std::string_view& line) {
    closed_ = false;
    while (!AtEnd()) {
      const std::string_view l = Next();
      if (l.empty()) {
        closed_ = true;
        return false;
      }
      if (BlankLine(l)) continue;
      line = l;
      return true;
    }
    return false;
  }
  // Whether the section just read ended at its empty line, not at the end.
  bool SectionClosed() const { return closed_; }
  // Whether every line from the cursor on is blank.
  bool RestBlank() const {
    TLineCursor rest = *this;
    while (!rest.AtEnd())
      if (!BlankLine(rest.Next())) return false;
    return true;
  }

 private:
  std::string_view data_;
  size_t at_ = 0, index_ = 0;
  bool closed_ = false;
};

// Rows without a dot at the top and bottom removed and counted.
void CutEmptyRows(std::vector<std::string>& rows, int32_t& top, int32_t& bottom) {
  size_t first = 0, last = rows.size();
  while (first < last && rows[first].find('*') == std::string::npos) ++first;
  while (last > first && rows[last - 1].find('*') == std::string::npos) --last;
  top = static_cast<int32_t>(first);
  bottom = static_cast<int32_t>(rows.size() - last);
  rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(last), rows.end());
  rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(first));
}

std::string KeyOf(const std::vector<std::string>& rows) {
  std::string key;
  for (const std::string& r : rows) {
    key += 'I';
    key += r;
  }
  return key;
}

// The header and glyphs of a database file's lines; nil when its first line
// is not "HEADER". A file that does not read to its end as the format says
// (something else where "CHARACTER" is expected, a glyph cut short by the
// end of the file) loses glyphs unseen, and whatever is appended to it reads
// back as part of the broken glyph: `damage` then tells where, and the
// database is not to be used.
PDotMatrixDatabase ParseGlyphBase(std::string_view data, std::string& damage) {
  damage.clear();
  TLineCursor cursor(data);
  if (cursor.AtEnd() || cursor.Next() != "HEADER") return nullptr;
  const bool lastLineEnded = LineEndAt(data, data.size() - 1) != 0;
  auto db = std::make_unique<TDotMatrixDatabase>();
  std::string_view line;
  while (cursor.SectionLine(line)) {
    const TNameValue nv = SplitNameValue(line);
    if (EqualsNoCase(nv.name, "version")) db->version = ReadDouble(nv.value, 0);
    else if (EqualsNoCase(nv.name, "xpixel")) db->xpixel = ReadStep(nv.value, 10.0);
    else if (EqualsNoCase(nv.name, "ypixel")) db->ypixel = ReadStep(nv.value, 8.344);
    // A space narrower than one column would never use up a gap.
    else if (EqualsNoCase(nv.name, "space")) db->space = std::max(ReadInt(nv.value, 5), 1);
    else if (EqualsNoCase(nv.name, "icg")) db->icg = ReadGap(nv.value, 2);
  }
  while (!cursor.AtEnd()) {
    const size_t first = cursor.Index() + 1;  // counted from 1
    const std::string_view expected = cursor.Next();
    if (expected != "CHARACTER") {
      if (!BlankLine(expected) || !cursor.RestBlank())
        damage = "line " + std::to_string(first) + " is not \"CHARACTER\"";
      break;
    }
    const std::string cut = "cut short in the glyph of line " + std::to_string(first);
    TGlyphRecord record;
    while (cursor.SectionLine(line)) {
      const TNameValue nv = SplitNameValue(line);
      if (EqualsNoCase(nv.name, "name")) record.name = CutShort(nv.value, kMaxNameLength);
      else if (EqualsNoCase(nv.name, "value")) ReadValue(nv.value, record.value);
      else if (EqualsNoCase(nv.name, "margin_top")) record.margin_top = ReadInt(nv.value, 0);
      else if (EqualsNoCase(nv.name, "margin_bottom")) record.margin_bottom = ReadInt(nv.value, 0);
    }
    if (!cursor.SectionClosed()) {
      damage = cut;
      break;
    }
    std::vector<std::string> rows;
    while (cursor.SectionLine(line)) rows.emplace_back(line);
    if (rows.empty()) {
      damage = cursor.SectionClosed() ? "the glyph of line " + std::to_string(first) + " has no rows" : cut;
      break;
    }
    // A last row without its line end may be a row cut short, unless it is
    // as wide as the row before it (an editor may leave the line end off).
    const bool lastRowWhole = rows.size() > 1 && rows.back().size() == rows[rows.size() - 2].size();
    if (!cursor.SectionClosed() && !lastLineEnded && !lastRowWhole) {
      damage = cut;
      break;
    }
    db->Add(KeyOf(rows), std::move(record));
  }
  return db;
}

// Why a database file was left as it was, for the line that tells it.
std::string NotRewrittenReason(int err) {
  switch (err) {
    case ELOOP:
      return "it is a symbolic link";
    case ETIMEDOUT:
      return "another run kept it locked for " + std::to_string(kLockWaitMs / 1000) + " seconds";
    case ESTALE:
      return "it was replaced while it was being changed";
    case EINVAL:
    case EISDIR:
    case EFBIG:
      return SysDataFileErrorText(err, kMaxDatabaseSize);
    default:
      return std::strerror(err);
  }
}

// Appends the UNKNOWN block for a glyph to the database file at the native
// `path` (as it was resolved when the database was loaded); empty when it
// was rewritten (or already held the glyph), else why the file was left as
// it was. The file is locked and read again for the change, so that two runs
// learning into one database at once each add their blocks to what the
// other wrote, and a glyph both met is added once. Only the
// database file itself is rewritten: never a file that a link put in its
// place leads to, and never one that no longer reads cleanly as a database
// (something else was put in its place, or it was damaged meanwhile). What
// the file holds stays byte for byte, line ends included; only empty lines
// beyond the one that ends its last glyph give way to the new block.
std::string AppendUnknown(const std::string& path, const std::vector<std::string>& rows, int32_t top,
                          int32_t bottom) {
  std::string data;
  TDataFile file;
  if (const int err = file.OpenLocked(path, kLockWaitMs)) return NotRewrittenReason(err);
  if (!SysMayWriteFile(path)) return "it is read-only";
  if (const int err = file.Read(data, kMaxDatabaseSize)) return NotRewrittenReason(err);
  std::string damage;
  const PDotMatrixDatabase now = ParseGlyphBase(data, damage);
  if (!now) return "its first line is no longer \"HEADER\"";
  if (!damage.empty()) return "it does not read cleanly: " + damage;
  // Another run may have learned the glyph since this one loaded the file:
  // it is then there once, and the caller finds it when it loads again.
  if (now->Find(KeyOf(rows))) return {};
  // What closes the file: the line end of its last line that is not blank,
  // then empty and blank lines, of which only one empty line stays (a blank
  // one kept would stand where the block's "CHARACTER" must).
  size_t run = data.size();
  for (;;) {
    while (run > 0 && (data[run - 1] == '\r' || data[run - 1] == '\n')) --run;
    const size_t lineStart = run == 0 ? 0 : data.find_last_of("\r\n", run - 1) + 1;  // npos + 1 is 0
    if (lineStart == 0 || !BlankLine(std::string_view(data).substr(lineStart, run - lineStart))) break;
    run = lineStart;
  }
  const size_t first = run + LineEndAt(data, run);
  std::string content = data.substr(0, first);
  const std::string eol(LastLineEnd(content));
  if (first == run) content += eol;
  const size_t second = LineEndAt(data, first);
  content += second ? data.substr(first, second) : eol;
  for (const std::string& l : {std::string("CHARACTER"), std::string("value=0008"), std::string("name=UNKNOWN"),
                                "margin_top=" + std::to_string(top), "margin_bottom=" + std::to_string(bottom),
                                std::string()})
    content.append(l).append(eol);
  for (const std::string& r : rows) content.append(r).append(eol);
  content += eol;
  if (const int err = file.ReplaceLocked(path, content)) return NotRewrittenReason(err);
  return {};
}

bool HoldsDots(const std::vector<std::string>& rows) {
  for (const std::string& r : rows)
    if (r.find('*') != std::string::npos) return true;
  return false;
}

// A dot distance as the file would hold it ("1000000", "8.344").
std::string ShortestText(double v) {
  char buffer[40];
  const int n = std::snprintf(buffer, sizeof buffer, "%.15g", v);
  return n > 0 ? std::string(buffer, static_cast<size_t>(std::min(n, 39))) : std::string();
}

std::string UpperKey(const std::string& key) { return AsciiUpperCase(key); }

}  // namespace

const TGlyphRecord* TDotMatrixDatabase::Find(const std::string& key) const {
  auto it = index_.find(UpperKey(key));
  return it == index_.end() ? nullptr : &glyphs[it->second].second;
}

void TDotMatrixDatabase::Add(std::string key, TGlyphRecord record) {
  index_.emplace(UpperKey(key), glyphs.size());
  glyphs.emplace_back(std::move(key), std::move(record));
}

void SayOnStandardOutput(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

PDotMatrixDatabase LoadGlyphBase(const std::string& fileName, TDotMatrixSay say) {
  std::string path;
  if (!ToNativePath(fileName, path)) return nullptr;
  // A file that is not there is no database, silently. One that cannot be
  // opened as a plain file (a folder, a FIFO, a device, no permission) is
  // none either, nor is one that cannot be read through, is too large for
  // one or does not read cleanly; the user is told which, as of every refusal.
  const auto refused = [&](const std::string& why) {
    if (say) say("?Database not read " + fileName + " (" + why + ")");
  };
  TDataFile file;
  if (const int err = file.Open(path)) {
    if (err != ENOENT && err != ENOTDIR) refused(SysDataFileErrorText(err, kMaxDatabaseSize));
    return nullptr;
  }
  std::string data;
  if (const int err = file.Read(data, kMaxDatabaseSize)) {
    refused(SysDataFileErrorText(err, kMaxDatabaseSize));
    return nullptr;
  }
  std::string damage;
  PDotMatrixDatabase db = ParseGlyphBase(data, damage);
  if (!db) {
    if (say) say("?Database header missing " + fileName);
    return nullptr;
  }
  if (!damage.empty()) {
    refused(damage);
    return nullptr;
  }
  db->fileName = fileName;
  db->filePath = SysResolvedPath(path);
  return db;
}

void FreeGlyphBase(PDotMatrixDatabase& database) { database.reset(); }

int32_t SkipBlankLines(std::vector<std::string>& lines) {
  size_t n = 0;
  while (n < lines.size() && BlankLine(lines[n])) ++n;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<int32_t>(lines.size());
}

void ResampleDots(std::vector<std::string>& lines, double xStep, double yStep) {
  std::vector<std::string> out;
  if (lines.empty() || !(xStep >= kMinStep) || !(yStep >= kMinStep) || !std::isfinite(xStep) ||
      !std::isfinite(yStep)) {
    lines.clear();
    return;
  }
  const double width = static_cast<double>(lines[0].size());
  const double height = static_cast<double>(lines.size());
  // Round as the system rounds: halves to the even neighbour.
  for (double k = 0.5;; k += 1) {
    const double y = std::nearbyint(yStep * k);
    if (!(y < height)) break;
    const std::string& src = lines[static_cast<size_t>(y)];
    std::string row;
    for (double j = 0.5;; j += 1) {
      const double x = std::nearbyint(xStep * j);
      if (!(x < width)) break;
      const size_t pos = static_cast<size_t>(x);  // counted from 1
      row += pos >= 1 && pos <= src.size() && src[pos - 1] == '*' ? '*' : '-';
    }
    out.push_back(std::move(row));
  }
  lines = std::move(out);
}

int32_t RecogniseDots(std::vector<std::string>& lines, PDotMatrixDatabase& database, bool whole,
                      std::vector<std::string>& output, int32_t xOffset, TDotMatrixSay say) {
  bool unknownMet = false;
  // Once the file could not take a glyph, the others of this call are not
  // tried: each would wait out the same lock or meet the same refusal.
  bool fileRefused = false;
  if (!database) {
    lines.clear();
    return static_cast<int32_t>(output.size());
  }
  size_t next = 0;  // lines before it are used up
  for (;;) {
    while (next < lines.size() && BlankLine(lines[next])) ++next;
    if (next >= lines.size()) break;
    size_t end = lines.size();
    if (!whole) {
      end = next;
      while (end < lines.size() && !BlankLine(lines[end])) ++end;
    }
    std::vector<std::string> block(std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(next)),
                                   std::make_move_iterator(lines.begin() + static_cast<std::ptrdiff_t>(end)));
    next = end;
    const bool printed = HoldsDots(block);
    ResampleDots(block, database->xpixel, database->ypixel);
    // Print that falls between the samples is not a line without text: the
    // database's dot distances do not suit it.
    if (printed && !HoldsDots(block)) {
      const std::string fault = "?Database " + database->fileName + " samples none of the print's dots (xpixel=" +
                                ShortestText(database->xpixel) + ", ypixel=" + ShortestText(database->ypixel) + ")";
      if (say) say(fault);
      throw std::runtime_error(fault);
    }

    std::string profile = "-";
    if (!block.empty()) {
      std::string columns(block[0].size(), '-');
      for (const std::string& row : block)
        for (size_t c = 0; c < row.size() && c < columns.size(); ++c)
          if (row[c] == '*') columns[c] = '*';
      profile += columns;
    }
    profile += '-';

    std::u16string text;
    size_t position = 0;     // in the profile
    int64_t previousEnd = -1;  // the previous glyph's last column, -1 the left edge
    for (;;) {
      const size_t at = profile.find("-*", position);
      if (at == std::string::npos) break;
      const size_t stop = profile.find("*-", at + 1);  // always found: the profile ends in "-"
      const int64_t first = static_cast<int64_t>(at);     // column of the glyph's first "*"
      const int64_t last = static_cast<int64_t>(stop) - 1;  // its last column
      int64_t rest = first - previousEnd - 1 - 2 * static_cast<int64_t>(database->icg);
      while (rest >= database->space) {
        text += u' ';
        rest -= database->space;
      }
      std::vector<std::string> rows;
      rows.reserve(block.size());
      for (const std::string& row : block)
        rows.push_back(row.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)));
      int32_t top = 0, bottom = 0;
      CutEmptyRows(rows, top, bottom);
      const std::string key = KeyOf(rows);
      if (const TGlyphRecord* g = database->Find(key)) {
        // A glyph whose value names no character (not hexadecimal, or 0)
        // would drop from the text unseen: the database is at fault.
        if (g->value[0] == 0) {
          const std::string fault = "?Database glyph without a character " + database->fileName + " (name=" +
                                    g->name + ")";
          if (say) say(fault);
          throw std::runtime_error(fault);
        }
        for (char16_t unit : g->value) {
          if (unit == 0) break;
          text += unit;
        }
      } else {
        unknownMet = true;
        TGlyphRecord unknown;
        unknown.value[0] = kUnknownGlyph;
        unknown.name = "UNKNOWN";
        unknown.margin_top = top;
        unknown.margin_bottom = bottom;
        PDotMatrixDatabase reloaded;
        if (!fileRefused) {
          const std::string refusal = AppendUnknown(database->filePath, rows, top, bottom);
          if (refusal.empty()) {
            reloaded = LoadGlyphBase(database->fileName, nullptr);
            if (reloaded) reloaded->filePath = database->filePath;
          } else {
            fileRefused = true;
            if (say)
              say("?Database not rewritten " + database->fileName + " (" + refusal +
                  "): the unknown glyphs are learned for this run alone");
          }
        }
        if (reloaded && reloaded->Find(key)) {
          database = std::move(reloaded);
        } else {
          // The file could not take the glyph (or changed under us): it is
          // learned for this database alone, so it is reported once.
          database->Add(key, std::move(unknown));
        }
        text += kUnknownGlyph;
      }
      previousEnd = last;
      position = stop;
    }

    std::string leading;
    if (xOffset >= database->space) {
      int64_t u = static_cast<int64_t>(std::nearbyint(xOffset / database->xpixel));
      while (u > database->space) {
        leading += ' ';
        u -= database->space;
      }
    }
    if (profile != "--") output.push_back(leading + WideToAnsi(text));
  }
  lines.clear();
  return unknownMet ? -4 : static_cast<int32_t>(output.size());
}
