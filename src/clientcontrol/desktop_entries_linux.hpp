#pragma once

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/glib_ptr_linux.hpp"

// Desktop entries as the Linux stand-in for the Start menu and app packages: an entry
// "ID.desktop" is the app "ID!App". Internal to clientcontrol.
namespace tarnwick::desktop {

struct EntryFile {
  std::string id;  // desktop file ID without ".desktop"
  std::filesystem::path path;
};

// The entry files the user sees, by XDG rules: $XDG_DATA_HOME/applications first, then each
// $XDG_DATA_DIRS/applications; an ID in an earlier folder hides the same ID later on. Within
// one folder the entries come sorted by ID, so the listing order is stable.
std::vector<EntryFile> list_entry_files();

// The file that provides the entry ID, by the same precedence; nullopt when none does.
std::optional<std::filesystem::path> find_entry_file(std::string_view id);

// The entry ID that an AppID names: its part before the first "!" (all of it without one).
std::string entry_id_of(std::string_view app_id);

// Loads an entry file with GLib; on failure returns null and sets error.
GKeyFilePtr load_key_file(const std::filesystem::path& path, GErrorPtr& error);

// A launchable application entry: [Desktop Entry] first, Type=Application, not Hidden (which
// XDG defines as "deleted").
bool is_application(GKeyFile* file);

// The untranslated Name, nullopt when absent or unreadable.
std::optional<std::string> entry_name(GKeyFile* file);

// The entry's program: the first word of Exec, absolute as written or else found on PATH.
// nullopt when Exec is missing or unparsable, or the program is not on PATH.
std::optional<std::filesystem::path> entry_program(GKeyFile* file);

}  // namespace tarnwick::desktop
