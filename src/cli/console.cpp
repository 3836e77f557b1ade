#include "cli/console.hpp"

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

std::optional<std::string> read_stdin_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

Console::Console(Dispatcher& dispatcher, std::ostream& out_stream, std::ostream& err_stream)
    : out(out_stream),
      err(err_stream),
      dispatcher_(dispatcher),
      interactive_(stdin_is_terminal()),
      progress_(stderr_is_terminal()) {}

Answer Console::call(std::string_view command, json args, std::string_view status) {
  auto answer = std::make_shared<std::promise<Answer>>();
  std::future<Answer> done = answer->get_future();
  dispatcher_.dispatch(std::string(command), std::move(args),
                       [answer](Answer a) { answer->set_value(std::move(a)); });
  if (!progress_) return done.get();
  static constexpr std::string_view frames[] = {"|", "/", "-", "\\"};
  std::size_t frame = 0;
  while (done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    err << '\r' << frames[frame++ % 4] << ' ' << status << std::flush;
  }
  if (frame > 0) err << "\r\033[K" << std::flush;
  return done.get();
}

std::optional<std::string> Console::ask(std::string_view prompt, bool hidden) {
  err << prompt << std::flush;
  auto line = interactive_ ? read_terminal_line(hidden) : read_stdin_line();
  // The user's Enter was not echoed with the hidden text; end the prompt's line here.
  if (hidden || !line) err << '\n';
  return line;
}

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
    std::size_t n = 0;
    bool digits = !text.empty() && text.size() < 10;
    for (char c : text) {
      if (c < '0' || c > '9') digits = false;
    }
    if (digits) n = std::stoul(text);
    if (digits && n >= 1 && n <= items.size()) return n - 1;
    err << "请输入 1 到 " << items.size() << " 之间的序号。\n";
  }
}

bool Console::confirm(std::string_view text) {
  err << text << '\n';
  auto line = ask("输入 y 继续，其他任意输入取消：");
  if (!line) return false;
  std::string answer = ascii_lower(trim_unicode_space(*line));
  return answer == "y" || answer == "yes";
}

std::string format_usd(double amount) {
  if (!std::isfinite(amount)) return "US$" + std::to_string(amount);
  std::ostringstream fixed;
  fixed.imbue(std::locale::classic());
  fixed << std::fixed << std::setprecision(2) << std::fabs(amount);
  std::string digits = fixed.str();
  std::string whole = digits.substr(0, digits.find('.'));
  std::string grouped;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  bool negative = amount < 0 && digits.find_first_not_of("0.") != std::string::npos;
  return (negative ? "-US$" : "US$") + grouped + digits.substr(whole.size());
}

std::size_t display_width(std::string_view text) {
  std::vector<char32_t> cps;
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
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], display_width(row[i]));
    }
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line.append(widths[i] - display_width(row[i]) + 2, ' ');
    }
    out << line << '\n';
  }
}

}  // namespace tarnwick::cli
