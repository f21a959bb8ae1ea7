#include "scriptdesk/memotext.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

#include "platform/codepage.h"
#include "scriptdesk/filetext.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

// How many steps a comparison may take before it settles for less: the
// check runs once a second on the whole memo, which may hold thousands of
// lines or lines of 100 KB, all of them changed.
constexpr size_t kCompareSteps = 1'000'000;

// Equal elements of `a` and `b`, in order of both: a[a + i] == b[b + i]
// for i below `length`.
struct TRun {
  size_t a;
  size_t b;
  size_t length;
};
using TRuns = std::vector<TRun>;

// A longest sequence of equal elements, in order, of a[a0, a0 + n) and
// b[b0, b0 + m), appended to `runs` (the shortest edit script of Myers);
// false, and nothing appended, when it would take more than kCompareSteps.
template <class Seq>
bool CommonRun(const Seq& a, size_t a0, size_t n, const Seq& b, size_t b0, size_t m, TRuns& runs) {
  const auto N = static_cast<std::ptrdiff_t>(n);
  const auto M = static_cast<std::ptrdiff_t>(m);
  // trace[d] holds, for the diagonals k = -d, -d + 2, ..., d, how far the
  // furthest path of d edits reaches on diagonal k.
  std::vector<std::vector<int32_t>> trace;
  size_t steps = 0;
  auto reach = [&trace](std::ptrdiff_t d, std::ptrdiff_t k) {
    return static_cast<std::ptrdiff_t>(trace[static_cast<size_t>(d)][static_cast<size_t>((k + d) / 2)]);
  };
  auto down = [&reach](std::ptrdiff_t d, std::ptrdiff_t k) {
    return k == -d || (k != d && reach(d - 1, k - 1) < reach(d - 1, k + 1));
  };
  for (std::ptrdiff_t d = 0; d <= N + M; ++d) {
    trace.emplace_back(static_cast<size_t>(d) + 1);
    steps += static_cast<size_t>(d) + 1;
    for (std::ptrdiff_t k = -d; k <= d; k += 2) {
      std::ptrdiff_t x = d == 0 ? 0 : down(d, k) ? reach(d - 1, k + 1) : reach(d - 1, k - 1) + 1;
      std::ptrdiff_t y = x - k;
      while (x < N && y < M && a[a0 + static_cast<size_t>(x)] == b[b0 + static_cast<size_t>(y)]) {
        ++x;
        ++y;
        ++steps;
      }
      trace.back()[static_cast<size_t>((k + d) / 2)] = static_cast<int32_t>(x);
      if (x < N || y < M) continue;
      // Back from the end along the paths that led here.
      const size_t first = runs.size();
      for (std::ptrdiff_t e = d; e >= 0; --e) {
        const std::ptrdiff_t kk = x - y;
        std::ptrdiff_t start = 0;
        std::ptrdiff_t px = 0;
        std::ptrdiff_t pk = 0;
        if (e > 0) {
          pk = down(e, kk) ? kk + 1 : kk - 1;
          px = reach(e - 1, pk);
          start = pk == kk + 1 ? px : px + 1;
        }
        if (x > start) {
          runs.push_back({a0 + static_cast<size_t>(start), b0 + static_cast<size_t>(start - kk),
                          static_cast<size_t>(x - start)});
        }
        x = px;
        y = px - pk;
      }
      std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(first), runs.end());
      return true;
    }
    if (steps > kCompareSteps) return false;
  }
  return true;
}

// Equal elements of `a` and `b` in order: the common start and end, and
// between them a common run, or what `rest` finds where that would take too
// long.
template <class Seq, class Rest>
TRuns Common(const Seq& a, const Seq& b, Rest rest) {
  size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
  TRuns runs;
  if (head > 0) runs.push_back({0, 0, head});
  const size_t n = a.size() - head - tail;
  const size_t m = b.size() - head - tail;
  if (n > 0 && m > 0 && !CommonRun(a, head, n, b, head, m, runs)) rest(head, n, head, m, runs);
  if (tail > 0) runs.push_back({a.size() - tail, b.size() - tail, tail});
  return runs;
}

// The break most lines end in; CR LF, the system's own, on a tie.
std::string MostCommonEnding(const std::vector<TFileLine>& lines) {
  size_t crlf = 0, lf = 0, cr = 0;
  for (const TFileLine& line : lines) {
    if (line.ending == "\r\n") ++crlf;
    if (line.ending == "\n") ++lf;
    if (line.ending == "\r") ++cr;
  }
  if (lf > crlf && lf > cr) return "\n";
  if (cr > crlf && cr > lf) return "\r";
  return std::string(kCrLf);
}

}  // namespace

void TMemoText::Load(std::string_view bytes) {
  std::vector<TFileLine> read = FileLines(bytes);
  usualEnding_ = MostCommonEnding(read);
  endsWithBreak_ = !read.empty() && !read.back().ending.empty();
  known_.clear();
  for (TFileLine& line : read) {
    std::u16string shown = MemoShownText(line.text);
    known_.push_back({std::move(line.text), std::move(shown), std::move(line.ending), false});
  }
  NumberKnownLines();
}

void TMemoText::Reset() {
  known_.clear();
  endsWithBreak_ = true;
  usualEnding_ = std::string(kCrLf);
  NumberKnownLines();
}

void TMemoText::Add(const std::vector<std::u16string>& source) {
  for (const std::u16string& line : source) known_.push_back({line, MemoShownText(line), {}, true});
  NumberKnownLines();
}

std::u16string TMemoText::ShownText() const {
  std::u16string text;
  for (size_t i = 0; i < known_.size(); ++i) {
    if (i > 0) text += kSeparator;
    text += known_[i].shown;
  }
  return text;
}

std::u16string TMemoText::Unmatched(std::u16string_view text, TLoose& loose) {
  // Text taken from a line that no longer stands where it stood and put
  // into another (a part of a line dragged or cut and pasted) is the
  // file's text still. Only text with a character outside ASCII is looked
  // for, where the bytes could differ, and only more than one character: a
  // letter typed is the person's own.
  const bool wide = std::any_of(text.begin(), text.end(), [](char16_t unit) { return unit >= 0x80; });
  if (wide && text.size() > 1 && loose.searches > 0) {
    // Each search may read all of it: a memo with text put in everywhere
    // stops looking after a while, and the rest is new.
    loose.searches -= std::min(loose.searches, loose.shown.size());
    const auto found = std::search(loose.shown.begin(), loose.shown.end(),
                                   std::boyer_moore_horspool_searcher(text.begin(), text.end()));
    if (found != loose.shown.end()) return loose.source.substr(static_cast<size_t>(found - loose.shown.begin()), text.size());
  }
  std::u16string written(text);
  std::transform(written.begin(), written.end(), written.begin(), MemoWrittenUnit);
  return written;
}

void TMemoText::NumberKnownLines() {
  knownNumbers_.clear();
  knownIds_.assign(known_.size(), 0);
  knownWhere_.clear();
  for (size_t j = 0; j < known_.size(); ++j) {
    const auto [it, added] = knownNumbers_.emplace(known_[j].shown, static_cast<int>(knownWhere_.size()));
    if (added) knownWhere_.emplace_back();
    knownIds_[j] = it->second;
    knownWhere_[static_cast<size_t>(it->second)].push_back(j);
  }
}

std::vector<TMemoLine> TMemoText::Lines(const std::vector<std::u16string>& shown, const std::vector<int>& tags,
                                        const std::vector<bool>& pasted) const {
  // A line that still reads as the line it grew from is that line: lines
  // that read alike (other bytes, other breaks) are never taken for one
  // another. Only the lines between such lines are compared, so a check
  // after an edit compares what the edit changed.
  std::vector<std::pair<size_t, size_t>> anchors;
  std::vector<bool> anchored(shown.size(), false);
  for (size_t i = 0, a = 0; i < tags.size() && i < shown.size(); ++i) {
    if (tags[i] < 0) continue;
    const auto j = static_cast<size_t>(tags[i]);
    if (j < a || j >= known_.size() || shown[i] != known_[j].shown) continue;
    anchors.emplace_back(i, j);
    anchored[i] = true;
    a = j + 1;
  }

  // Lines compared by number: equal text, equal number. The file's lines
  // are numbered once; a memo line that reads as none of them gets a
  // number of its own.
  std::unordered_map<std::u16string_view, int> own;
  const std::vector<int>& known = knownIds_;
  std::vector<int> memo(shown.size(), -1);
  // A pasted line is a number of its own, equal to no other line.
  int unique = static_cast<int>(knownWhere_.size() + shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    if (anchored[i]) continue;
    if (i < pasted.size() && pasted[i]) {
      memo[i] = unique++;
      continue;
    }
    const auto it = knownNumbers_.find(shown[i]);
    memo[i] = it != knownNumbers_.end()
                  ? it->second
                  : own.emplace(shown[i], static_cast<int>(knownWhere_.size() + own.size())).first->second;
  }
  static const std::vector<size_t> kNowhere;
  auto where = [this](int number) -> const std::vector<size_t>& {
    return static_cast<size_t>(number) < knownWhere_.size() ? knownWhere_[static_cast<size_t>(number)] : kNowhere;
  };
  // Memo lines [c1, d1) paired with known lines [a1, b1) by the fewest changes;
  // where finding them takes too long (most of a long memo replaced), each
  // line is paired with the next like it.
  std::vector<std::pair<size_t, size_t>> pairs;
  auto pairStretch = [&](size_t c1, size_t d1, size_t a1, size_t b1) {
    const std::vector<int> now(memo.begin() + static_cast<std::ptrdiff_t>(c1),
                               memo.begin() + static_cast<std::ptrdiff_t>(d1));
    const std::vector<int> was(known.begin() + static_cast<std::ptrdiff_t>(a1),
                               known.begin() + static_cast<std::ptrdiff_t>(b1));
    for (const TRun& run : Common(now, was, [&](size_t c0, size_t n, size_t a0, size_t m, TRuns& out) {
           size_t next = a1 + a0;
           for (size_t i = c1 + c0; i < c1 + c0 + n && next < a1 + a0 + m; ++i) {
             const std::vector<size_t>& at = where(memo[i]);
             const auto it = std::lower_bound(at.begin(), at.end(), next);
             if (it == at.end() || *it >= a1 + a0 + m) continue;
             out.push_back({i - c1, *it - a1, 1});
             next = *it + 1;
           }
         })) {
      for (size_t k = 0; k < run.length; ++k) pairs.emplace_back(c1 + run.a + k, a1 + run.b + k);
    }
  };
  // Between the lines known by where they grew from, the comparison pairs
  // what it can.
  size_t c = 0;
  size_t a = 0;
  for (const auto& [i, j] : anchors) {
    pairStretch(c, i, a, j);
    pairs.emplace_back(i, j);
    c = i + 1;
    a = j + 1;
  }
  pairStretch(c, shown.size(), a, known_.size());

  // The text of the lines that no longer stand where they stood, where
  // text taken from them and put into another line is found.
  TLoose loose;
  std::vector<bool> kept(known_.size(), false);
  for (const auto& [i, j] : pairs) kept[j] = true;
  for (size_t j = 0; j < known_.size(); ++j) {
    if (kept[j]) continue;
    loose.shown += known_[j].shown;
    loose.shown += kSeparator;
    loose.source += known_[j].source;
    loose.source += kSeparator;
  }

  std::vector<TMemoLine> lines(shown.size());
  std::vector<bool> used(known_.size(), false);
  std::vector<bool> matched(shown.size(), false);
  c = 0;
  a = 0;
  for (size_t p = 0; p <= pairs.size(); ++p) {
    const size_t d = p < pairs.size() ? pairs[p].first : shown.size();
    const size_t b = p < pairs.size() ? pairs[p].second : known_.size();
    if (c < d) Gap(shown, c, d, a, b, loose, lines);
    if (p == pairs.size()) break;
    const TKnownLine& line = known_[b];
    lines[d] = {line.source, line.ending, line.newEnding};
    used[b] = true;
    matched[d] = true;
    c = d + 1;
    a = b + 1;
  }
  // A line of the file moved or copied elsewhere is still that line: the
  // same text, with the bytes and the break it was read with. Of lines that
  // read alike, one not kept elsewhere is taken first.
  std::vector<size_t> firstFree(knownWhere_.size(), 0);  // into `where`: none before is free
  for (size_t i = 0; i < shown.size(); ++i) {
    if (matched[i]) continue;
    const std::vector<size_t>& at = where(memo[i]);
    if (at.empty()) continue;
    size_t& free = firstFree[static_cast<size_t>(memo[i])];
    while (free < at.size() && used[at[free]]) ++free;
    const size_t j = free < at.size() ? at[free] : at.front();
    used[j] = true;
    lines[i] = {known_[j].source, known_[j].ending, known_[j].newEnding};
  }
  return lines;
}

void TMemoText::Gap(const std::vector<std::u16string>& shown, size_t c, size_t d, size_t a, size_t b,
                    TLoose& loose, std::vector<TMemoLine>& lines) const {
  // Both sides as one text, lines separated by kSeparator (which no shown
  // line holds), so that what moved across a break is found too.
  std::u16string now;
  for (size_t i = c; i < d; ++i) {
    if (i > c) now += kSeparator;
    now += shown[i];
  }
  std::u16string was;
  std::u16string source;
  std::vector<size_t> breaks;  // where in `was` each of its line breaks stands
  for (size_t j = a; j < b; ++j) {
    if (j > a) {
      breaks.push_back(was.size());
      was += kSeparator;
      source += kSeparator;
    }
    was += known_[j].shown;
    source += known_[j].source;
  }
  bool tooLong = false;
  TRuns runs = Common(std::u16string_view(now), std::u16string_view(was),
                      [&tooLong](size_t, size_t, size_t, size_t, TRuns&) { tooLong = true; });
  // Lines changed too much to compare as one text (every line of a long
  // file edited) are compared line by line, in order: each keeps its own
  // break and what still matches in it.
  if (tooLong && d - c > 1 && a < b) {
    const size_t both = std::min(d - c, b - a);
    for (size_t k = 0; k + 1 < both; ++k) Gap(shown, c + k, c + k + 1, a + k, a + k + 1, loose, lines);
    if (d - c > b - a) {
      Gap(shown, c + both - 1, c + both, a + both - 1, b, loose, lines);
      Gap(shown, c + both, d, b, b, loose, lines);
    } else {
      Gap(shown, c + both - 1, d, a + both - 1, b, loose, lines);
    }
    return;
  }
  runs.push_back({now.size(), was.size(), 0});
  size_t line = c;
  size_t i = 0;
  for (const TRun& run : runs) {
    // What matches nothing here, line by line.
    while (i < run.a) {
      size_t end = i;
      while (end < run.a && now[end] != kSeparator) ++end;
      if (end > i) lines[line].source += Unmatched(std::u16string_view(now).substr(i, end - i), loose);
      i = end;
      if (i < run.a) {
        ++line;
        ++i;
      }
    }
    // What matches keeps its source, a break its line's.
    for (size_t k = 0; k < run.length; ++k, ++i) {
      const size_t j = run.b + k;
      if (now[i] != kSeparator) {
        // The rest of the line within the run at once: a line may be long.
        size_t end = k + 1;
        while (end < run.length && now[i + end - k] != kSeparator) ++end;
        lines[line].source.append(source, j, end - k);
        i += end - k - 1;
        k = end - 1;
        continue;
      }
      const size_t ends = static_cast<size_t>(std::lower_bound(breaks.begin(), breaks.end(), j) - breaks.begin());
      lines[line].ending = known_[a + ends].ending;
      lines[line].newEnding = known_[a + ends].newEnding;
      ++line;
    }
  }
  // The last line ends in the break that ended the lines it replaces.
  if (a < b) {
    lines[d - 1].ending = known_[b - 1].ending;
    lines[d - 1].newEnding = known_[b - 1].newEnding;
  }
}

std::string TMemoText::Bytes(const std::vector<std::u16string>& shown, const std::vector<int>& tags) const {
  return Written(Lines(shown, tags));
}

std::string TMemoText::Written(const std::vector<TMemoLine>& lines) const {
  std::string bytes;
  const size_t count = lines.size();
  for (size_t i = 0; i < count; ++i) {
    const TMemoLine& line = lines[i];
    bytes += WideToOs(line.source);
    const bool last = i + 1 == count;
    // An empty memo of a new file is an empty file.
    if (count == 1 && line.source.empty() && line.newEnding) break;
    std::string_view ending = line.newEnding ? std::string_view(usualEnding_) : std::string_view(line.ending);
    // A file that ended without a break still does.
    if (last && !endsWithBreak_) ending = {};
    // A line with another below needs a break, and so does an empty last
    // line, or it would not be read back.
    if (ending.empty() && (!last || (line.source.empty() && count > 1))) ending = usualEnding_;
    // An empty line's LF right after a CR would be read as one CR LF break,
    // and the line would be gone.
    if (ending == "\n" && line.source.empty() && bytes.ends_with('\r')) ending = kCrLf;
    bytes += ending;
  }
  return bytes;
}
