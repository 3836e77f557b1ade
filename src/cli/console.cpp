/*
 * Handles the exchange between the command line and a person. Console passes a call to the
 * dispatcher and blocks until the reply arrives; its questions all go through ask, on which choose
 * and confirm build. Its prompts and progress go to err, which leaves out free for results that
 * may be piped. The free functions prepare text for display: print_table aligns cells by
 * display_width but writes them unchanged, so outside text has to pass through shown beforehand.
 */
#include "cli/console.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <iomanip>
#include <iostream>
#include <locale>
#include <memory>
#include <sstream>

#include "base/text.hpp"
#include "cli/terminal.hpp"

namespace tarnwick::cli {

// An empty line comes back as "", distinct from nullopt at end of input; choose relies on that to
// recognise a bare Enter. The trailing \r of CRLF input is dropped, so "y\r\n" reads as "y".
std::optional<std::string> read_stdin_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The dispatcher and both streams are kept by reference and must outlive the Console. The terminal
// checks run once, here, and hold for its lifetime.
Console::Console(Dispatcher& dispatcher, std::ostream& out_stream, std::ostream& err_stream)
    : out(out_stream),
      err(err_stream),
      dispatcher_(dispatcher),
      interactive_(stdin_is_terminal()),
      progress_(stderr_is_terminal()) {}

Answer Console::call(std::string_view command, json args, std::string_view status) {
  // The promise is shared because std::promise cannot be copied, while the callback that holds it
  // may be. The callback must run exactly once: a second set_value throws, and a callback
  // destroyed without running makes get() throw.
  auto answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> done = answer->get_future();
  dispatcher_.dispatch(std::string(command), std::move(args),
                       [answer](Answer a) { answer->set_value(std::move(a)); });
  if (!progress_) return done.get();
  static constexpr std::string_view frames[] = {"|", "/", "-", "\\"};
  std::size_t frame = 0;
  // Each turn waits up to 100 ms, so a call answered sooner draws nothing and frame stays 0,
  // leaving no line to erase.
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    err << '\r' << frames[frame++ % 4] << ' ' << status << std::flush;
  }
  if (frame > 0) err << "\r\033[K" << std::flush;
  return done.get();
}

std::optional<std::string> Console::ask(std::string_view prompt, bool hidden) {
  // The prompt has no newline, so it needs the flush to appear before the read blocks. hidden
  // affects terminal input only; piped input is read as it comes.
  err << prompt << std::flush;
  auto line = interactive_ ? read_terminal_line(hidden) : read_stdin_line();
  // The user's Enter was not echoed with the hidden text; end the prompt's line here.
  if (hidden || !line) err << '\n';
  return line;
}

// The list counts from 1 but the result from 0: typing 2 returns 1. preselected is also a
// zero-based index and is returned unchecked, so it must lie within items. Unusable input repeats
// the question until a valid number or the end of input.
std::optional<std::size_t> Console::choose(std::string_view title,
                                           const std::vector<std::string>& items,
                                           std::optional<std::size_t> preselected) {
  err << title << '\n';
  for (std::size_t i = 0; i < items.size(); ++i) {
    err << "  " << (i + 1) << ". " << items[i] << (preselected == i ? "  (默认)" : "") << '\n';
  }
  for (;;) {
    std::string prompt = "请输入序号";
    if (preselected) prompt += "，直接回车选择 " + std::to_string(*preselected + 1);
    auto line = ask(prompt + "：");
    if (!line) return std::nullopt;
    std::string text = trim_unicode_space(*line);
    if (text.empty() && preselected) return preselected;
    if (auto n = parse_decimal(text, 1, static_cast<std::int64_t>(items.size()))) {
      return static_cast<std::size_t>(*n - 1);
    }
    err << "请输入 1 到 " << items.size() << " 之间的序号。\n";
  }
}

bool Console::confirm(std::string_view text) {
  err << text << '\n';
  auto line = ask("输入 y 继续，其他任意输入取消：");
  // End of input counts as a refusal, so a run without anyone to answer does not go ahead.
  if (!line) return false;
  std::string answer = ascii_lower(trim_unicode_space(*line));
  return answer == "y" || answer == "yes";
}

std::string format_usd(double amount) {
  // Infinity and NaN have no digits to group and skip the steps below.
  if (!std::isfinite(amount)) return "US$" + std::to_string(amount);
  std::ostringstream fixed;
  // The classic locale guarantees a '.' and no separators, whatever the global locale; the split
  // below depends on both.
  fixed.imbue(std::locale::classic());
  fixed << std::fixed << std::setprecision(2) << std::fabs(amount);
  std::string digits = fixed.str();
  std::string whole = digits.substr(0, digits.find('.'));
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: 1234.5 is fixed as
    // "1234.50", and at i = 1 three whole digits remain, giving "1,234". The i > 0 test stops
    // "123" from becoming ",123".
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  // The sign is decided after rounding: -0.004 becomes "0.00", which has no digit but zero, and
  // prints without a minus.
  bool negative = amount < 0 && digits.find_first_not_of("0.") != std::string::npos;
  return (negative ? "-US$" : "US$") + grouped + digits.substr(whole.size());
}

std::size_t display_width(std::string_view text) {
  std::vector<char32_t> cps;
  // Text that is not UTF-8 is counted in bytes.
  if (!decode_utf8(text, cps)) return text.size();
  std::size_t width = 0;
  for (char32_t c : cps) {
    bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
    width += wide ? 2 : 1;
  }
  return width;
}

void print_table(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // Rows may differ in length; widths grows to the longest.
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], display_width(row[i]));
    }
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // The last cell gets no padding, so lines carry no trailing blanks. The subtraction cannot
      // wrap, since widths[i] is at least this cell's width. In a column 6 wide, "ok" gets 4 + 2
      // spaces.
      if (i + 1 < row.size()) line.append(widths[i] - display_width(row[i]) + 2, ' ');
    }
    out << line << '\n';
  }
}

std::string shown(std::string_view text) {
  static constexpr std::string_view replacement = "\uFFFD";
  std::string out;
  out.reserve(text.size());
  std::vector<char32_t> one;
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    // Clamped to the text's end, so a sequence cut short there fails to decode and is replaced
    // byte by byte.
    std::string_view piece = text.substr(i, std::min(length, text.size() - i));
    one.clear();
    if (lead >= 0x80 && (lead < 0xC2 || lead > 0xF4 || !decode_utf8(piece, one))) {
      out += replacement;  // one byte at a time until the text is UTF-8 again
      ++i;
      continue;
    }
    char32_t cp = lead < 0x80 ? lead : one[0];
    // Tested on the code point, because a C1 control arrives as valid UTF-8: the bytes C2 9B
    // decode to U+009B. Tabs and newlines are replaced too, which keeps the result on one line.
    bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
    if (control) {
      out += replacement;
    } else {
      out += piece;
    }
    i += piece.size();
  }
  return out;
}

std::optional<std::string_view> closest_name(std::string_view word,
                                             const std::vector<std::string_view>& names) {
  auto distance = [](std::string_view a, std::string_view b) {
    // Edit distance with adjacent swaps, so "stauts" is one step from "status".
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    // d[i][j] is the cost of turning the first i characters of a into the first j of b; against an
    // empty prefix that is the other's length.
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
      for (std::size_t j = 1; j <= b.size(); ++j) {
        std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
        // For "stauts" and "status", "ut" against "tu" matches here at i = j = 5, so d[5][5] =
        // d[3][3] + 1 = 1.
        if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
      }
    }
    return d[a.size()][b.size()];
  };
  std::optional<std::string_view> best;
  std::size_t best_distance = 0;
  for (std::string_view name : names) {
    std::size_t dist = distance(word, name);
    // The strict comparison keeps the earlier name on a tie, so the order of names matters.
    if (!best || dist < best_distance) {
      best = name;
      best_distance = dist;
    }
  }
  // Short names tolerate one slip, longer ones two; beyond that it is another word.
  std::size_t allowed = word.size() <= 4 ? 1 : 2;
  // Distance 0 means the word already is one of the names, so there is nothing to suggest.
  if (!best || best_distance > allowed || best_distance == 0) return std::nullopt;
  return best;
}

}  // namespace tarnwick::cli
