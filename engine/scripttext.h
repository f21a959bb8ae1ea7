// TText: the UTF-16 text of a script value.
//
// Script values are copied all the time (into accumulators, arguments, list
// elements, variables), so a copy shares the characters and only counts a
// reference; the characters are copied when a shared text is changed. A text
// held by one value alone grows in place, so `s := s + 'x'` in a loop stays
// linear. The count is not atomic: a text belongs to one control block, and a
// control block runs on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

class TText {
 public:
  TText() = default;
  TText(std::u16string_view s) { Assign(s); }  // NOLINT: texts convert freely
  TText(std::u16string&& s) {                  // NOLINT
    if (!s.empty()) rep_ = new Rep{1, std::move(s)};
  }
  TText(const TText& o) : rep_(o.rep_) {
    if (rep_) ++rep_->refs;
  }
  TText(TText&& o) noexcept : rep_(std::exchange(o.rep_, nullptr)) {}
  TText& operator=(const TText& o) {
    if (o.rep_) ++o.rep_->refs;
    Release();
    rep_ = o.rep_;
    return *this;
  }
  TText& operator=(TText&& o) noexcept {
    if (this != &o) {
      Release();
      rep_ = std::exchange(o.rep_, nullptr);
    }
    return *this;
  }
  ~TText() { Release(); }

  bool empty() const { return !rep_ || rep_->s.empty(); }
  size_t size() const { return rep_ ? rep_->s.size() : 0; }
  const char16_t* data() const { return rep_ ? rep_->s.data() : u""; }
  char16_t operator[](size_t i) const { return rep_->s[i]; }
  std::u16string_view view() const {
    return rep_ ? std::u16string_view(rep_->s) : std::u16string_view();
  }
  operator std::u16string_view() const { return view(); }  // NOLINT
  std::u16string str() const { return rep_ ? rep_->s : std::u16string(); }

  void clear() { Release(); }
  void Assign(std::u16string_view s) {
    if (s.empty()) {
      Release();
      return;
    }
    if (rep_ && rep_->refs == 1 && !Overlaps(s)) {
      rep_->s.assign(s);
      return;
    }
    Rep* r = new Rep{1, std::u16string(s)};
    Release();
    rep_ = r;
  }
  // Appends in place when this value holds the text alone (amortised O(1)
  // per character), else unshares first.
  void Append(std::u16string_view s) {
    if (s.empty()) return;
    if (!rep_) {
      rep_ = new Rep{1, std::u16string(s)};
      return;
    }
    if (rep_->refs == 1) {
      if (Overlaps(s)) {
        std::u16string copy(s);
        rep_->s.append(copy);
      } else {
        rep_->s.append(s);
      }
      return;
    }
    Rep* r = new Rep{1, std::u16string()};
    r->s.reserve(rep_->s.size() + s.size());
    r->s.append(rep_->s).append(s);
    Release();
    rep_ = r;
  }
  void Append(char16_t c) { Append(std::u16string_view(&c, 1)); }
  // The characters for changing in place; unshares the text first.
  std::u16string& Mutable() {
    if (!rep_) {
      rep_ = new Rep{1, std::u16string()};
    } else if (rep_->refs > 1) {
      Rep* r = new Rep{1, rep_->s};
      Release();
      rep_ = r;
    }
    return rep_->s;
  }

  // Both hold the very same characters (not merely equal ones).
  bool SharesWith(const TText& o) const { return rep_ != nullptr && rep_ == o.rep_; }

  friend bool operator==(const TText& a, const TText& b) {
    return a.rep_ == b.rep_ || a.view() == b.view();
  }
  friend bool operator==(const TText& a, std::u16string_view b) { return a.view() == b; }
  friend auto operator<=>(const TText& a, const TText& b) { return a.view() <=> b.view(); }

 private:
  struct Rep {
    uint32_t refs;
    std::u16string s;
  };
  bool Overlaps(std::u16string_view s) const {
    const char16_t* b = rep_->s.data();
    return s.data() >= b && s.data() <= b + rep_->s.size();
  }
  // Inline wherever a value is dropped: most hold no text, and a call for
  // nothing costs the executor's hot paths more than the test.
  [[gnu::always_inline]] void Release() {
    if (rep_ && --rep_->refs == 0) Free();
    rep_ = nullptr;
  }
  [[gnu::noinline]] void Free() { delete rep_; }

  Rep* rep_ = nullptr;
};
