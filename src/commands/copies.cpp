#include "commands/copies.hpp"

#include <chrono>
#include <cstdio>

namespace tarnwick::commands {

namespace {

std::string utc_text(std::int64_t seconds) {
  using namespace std::chrono;
  sys_seconds at{std::chrono::seconds(seconds)};
  auto day = floor<days>(at);
  year_month_day ymd{day};
  hh_mm_ss hms{at - day};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return text;
}

}  // namespace

Result<std::vector<backups::Copy>> list_backups(Context&) {
  return backups::list_copies();
}

Result<backups::Copy> restore_backup(Context&, std::int64_t id) {
  return backups::restore_copy(id);
}

ordered_json to_json(const backups::Copy& copy) {
  ordered_json j;
  j["id"] = copy.id;
  j["client"] = copy.client;
  std::u8string file = copy.file.u8string();
  j["file"] = std::string(file.begin(), file.end());
  j["time"] = utc_text(copy.time);
  j["size"] = copy.size;
  return j;
}

}  // namespace tarnwick::commands
