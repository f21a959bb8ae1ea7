#include "scriptdesk/memotext.h"

#include <algorithm>
#include <iterator>

#include "platform/codepage.h"
#include "scriptdesk/filetext.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";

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
  removed_.clear();
  std::vector<TFileLine> read = FileLines(bytes);
  usualEnding_ = MostCommonEnding(read);
  lines_.clear();
  for (TFileLine& line : read) lines_.push_back({std::move(line.text), std::move(line.ending), false});
  // A file without bytes is one empty line that has no break to keep.
  if (lines_.empty()) lines_.push_back({{}, {}, false});
}

void TMemoText::Reset() {
  removed_.clear();
  usualEnding_ = std::string(kCrLf);
  lines_.assign(1, TMemoLine{});
}

std::u16string TMemoText::Shown(size_t line) const {
  return MemoShownText(lines_[line].source);
}

std::u16string TMemoText::ShownText() const {
  std::u16string text;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) text += kSeparator;
    text += Shown(i);
  }
  return text;
}

void TMemoText::Replace(size_t position, size_t removed, std::u16string_view added) {
  std::u16string text(added);
  std::replace(text.begin(), text.end(), u'\n', kSeparator);
  // The document may report more than changed (a whole text set anew): what
  // reads the same at either end of the range stays, with its source.
  if (removed > 0 && !text.empty()) {
    const std::u16string whole = ShownText();
    position = std::min(position, whole.size());
    const std::u16string_view gone = std::u16string_view(whole).substr(position, removed);
    size_t head = 0;
    while (head < gone.size() && head < text.size() && gone[head] == text[head]) ++head;
    size_t tail = 0;
    while (tail < gone.size() - head && tail < text.size() - head &&
           gone[gone.size() - 1 - tail] == text[text.size() - 1 - tail])
      ++tail;
    position += head;
    removed = gone.size() - head - tail;
    text = text.substr(head, text.size() - head - tail);
  }
  // Text put back where it was taken away (an undo), or text of more than
  // one character that was taken away a moment ago (a cut and paste), is
  // the file's text again, with its bytes and line breaks.
  for (auto it = removed_.rbegin(); !text.empty() && it != removed_.rend(); ++it) {
    if (it->shown != text || (it->position != position && text.size() < 2)) continue;
    const TRemoved back = std::move(*it);
    removed_.erase(std::next(it).base());
    Edit(position, removed, back.source, &back.breaks);
    return;
  }
  std::vector<std::u16string> lines(1);
  for (const char16_t unit : text) {
    if (unit == kSeparator) {
      lines.emplace_back();
    } else {
      lines.back() += unit;
    }
  }
  Edit(position, removed, lines, nullptr);
}

void TMemoText::ReplaceLines(size_t position, size_t removed, const std::vector<std::u16string>& added) {
  Edit(position, removed, added, nullptr);
}

void TMemoText::Edit(size_t position, size_t removed, const std::vector<std::u16string>& added,
                     const std::vector<TMemoLine>* breaks) {
  if (added.empty()) return;
  const size_t at = position;
  size_t l1 = 0;
  while (l1 + 1 < lines_.size() && position > lines_[l1].source.size()) position -= lines_[l1++].source.size() + 1;
  const size_t c1 = std::min(position, lines_[l1].source.size());
  size_t l2 = l1;
  size_t c2 = c1;
  while (l2 + 1 < lines_.size() && removed > lines_[l2].source.size() - c2) {
    removed -= lines_[l2++].source.size() - c2 + 1;
    c2 = 0;
  }
  c2 = std::min(c2 + removed, lines_[l2].source.size());

  const TMemoLine& first = lines_[l1];
  const TMemoLine& last = lines_[l2];
  std::vector<TMemoLine> made(added.size());
  for (size_t k = 0; k < added.size(); ++k) made[k].source = added[k];
  made.front().source.insert(0, first.source, 0, c1);
  made.back().source.append(last.source, c2);
  // Which new line keeps which break: a line whose text all stands as it
  // stood keeps its own. A break made at the end of a line opens a new line
  // below it; one made elsewhere (at its start: the line moves down) leaves
  // the old break to the text after it. The file's last line without a break
  // stays last without one.
  const bool tailWithoutBreak = !last.newEnding && last.ending.empty();
  const bool firstKeeps = c2 == last.source.size() && c1 > 0 && !tailWithoutBreak;
  if (l1 < l2 || c1 < c2) Remember(at, l1, c1, l2, c2, firstKeeps ? l1 : l2);
  auto keep = [](TMemoLine& line, const TMemoLine& from) {
    line.ending = from.ending;
    line.newEnding = from.newEnding;
  };
  std::vector<bool> kept(made.size(), false);
  if (made.size() == 1) {
    keep(made.front(), firstKeeps ? first : last);
    kept.front() = true;
  } else {
    kept.front() = l1 < l2 || firstKeeps;
    kept.back() = l1 < l2 || !firstKeeps;
    if (kept.front()) keep(made.front(), first);
    if (kept.back()) keep(made.back(), last);
  }
  // Text taken away and put back brings the breaks it took along.
  if (breaks != nullptr && static_cast<size_t>(std::count(kept.begin(), kept.end(), false)) == breaks->size()) {
    auto next = breaks->begin();
    for (size_t k = 0; k < made.size(); ++k) {
      if (!kept[k]) keep(made[k], *next++);
    }
  }
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(l1), lines_.begin() + static_cast<std::ptrdiff_t>(l2) + 1);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(l1), std::make_move_iterator(made.begin()),
                std::make_move_iterator(made.end()));
}

void TMemoText::Remember(size_t position, size_t l1, size_t c1, size_t l2, size_t c2, size_t keeps) {
  TRemoved gone{position, {}, {}, {}};
  for (size_t line = l1; line <= l2; ++line) {
    const std::u16string& source = lines_[line].source;
    const size_t from = line == l1 ? c1 : 0;
    const size_t to = line == l2 ? c2 : source.size();
    gone.source.push_back(source.substr(from, to - from));
    if (line > l1) gone.shown += kSeparator;
    gone.shown += MemoShownText(gone.source.back());
    if (line != keeps) gone.breaks.push_back({{}, lines_[line].ending, lines_[line].newEnding});
  }
  removed_.push_back(std::move(gone));
  if (removed_.size() > kRemembered) removed_.pop_front();
}

void TMemoText::Adopt(size_t line, std::u16string_view shown) {
  TMemoLine& memo = lines_[line];
  memo.source = KeptText(memo.source, MemoShownText(memo.source), shown);
}

void TMemoText::Resize(size_t count) {
  lines_.resize(std::max<size_t>(count, 1));
}

std::string TMemoText::Bytes() const {
  std::string bytes;
  const size_t count = lines_.size();
  for (size_t i = 0; i < count; ++i) {
    const TMemoLine& line = lines_[i];
    bytes += WideToOs(line.source);
    const bool last = i + 1 == count;
    // An empty memo is an empty file.
    if (count == 1 && line.source.empty() && line.newEnding) break;
    std::string_view ending = line.newEnding ? std::string_view(usualEnding_) : std::string_view(line.ending);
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
