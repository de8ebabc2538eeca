// Scheme registration the freedesktop.org way: a desktop entry that opens
// "x-scheme-handler/<scheme>", made the scheme's default application in the
// user's mimeapps.list. Only standard-library file access: the files are
// plain text in the user's own folders.
#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/random.h"
#include "desktop/deep_link.h"

namespace halvora::desktop {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDefaultGroup = "[Default Applications]";
constexpr std::string_view kDesktopEntryGroup = "[Desktop Entry]";

Error IoError(std::string_view what, const fs::path& path, int errnum) {
  return Error::FromErrno(fmt::format("{} {}", what, path.string()), errnum);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// A base folder from its variable, or from $HOME and the standard's default.
// Relative values are invalid by the standard and ignored.
Result<fs::path> XdgHome(const char* variable, std::string_view fallback) {
  if (const char* value = std::getenv(variable);
      value != nullptr && value[0] == '/') {
    return fs::path(value);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    return Fail(fmt::format(
        "cannot find the user's folders: neither {} nor HOME is set",
        variable));
  }
  return fs::path(home) / fallback;
}

// The user's data and configuration folders, which every registration
// step needs.
struct UserFolders {
  fs::path data;
  fs::path config;
};

Result<UserFolders> FindUserFolders() {
  auto data = XdgHome("XDG_DATA_HOME", ".local/share");
  if (!data) return Fail(std::move(data.error()));
  auto config = XdgHome("XDG_CONFIG_HOME", ".config");
  if (!config) return Fail(std::move(config.error()));
  return UserFolders{std::move(*data), std::move(*config)};
}

std::vector<fs::path> XdgDataDirs() {
  std::vector<fs::path> out;
  const char* value = std::getenv("XDG_DATA_DIRS");
  std::string_view dirs = value != nullptr && value[0] != '\0'
                              ? value
                              : "/usr/local/share:/usr/share";
  while (!dirs.empty()) {
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') out.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return out;
}

// The whole file, or nothing when it does not exist.
Result<std::optional<std::string>> ReadFile(const fs::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR)
      return std::optional<std::string>();
    return Fail(IoError("cannot read", path, errno));
  }
  std::string text;
  std::array<char, 8192> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) {
    text.append(buffer.data(), n);
  }
  const bool failed = std::ferror(file) != 0;
  const int errnum = errno;
  std::fclose(file);
  if (failed) return Fail(IoError("cannot read", path, errnum));
  return std::optional<std::string>(std::move(text));
}

// Writes `text` beside `path` and renames it over `path`, so that readers
// see the old file or the new one, never half of one. An existing file keeps
// its permissions.
Result<void> WriteFileAtomically(const fs::path& path, std::string_view text) {
  std::array<std::uint8_t, 6> random{};
  (void)SecureRandomBytes(random);
  std::string suffix = ".tmp-";
  for (std::uint8_t b : random) suffix += fmt::format("{:02x}", b);
  const fs::path temp = path.string() + suffix;
  std::FILE* file = std::fopen(temp.c_str(), "wbx");
  if (file == nullptr) return Fail(IoError("cannot create", temp, errno));
  const bool written =
      std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int errnum = errno;
  const bool closed = std::fclose(file) == 0;
  if (written && !closed) errnum = errno;
  std::error_code ignored;
  if (!written || !closed) {
    fs::remove(temp, ignored);
    return Fail(IoError("cannot write", temp, errnum));
  }
  if (const auto status = fs::status(path, ignored); fs::exists(status)) {
    fs::permissions(temp, status.permissions(), ignored);
  }
  std::error_code error;
  fs::rename(temp, path, error);
  if (error) {
    fs::remove(temp, ignored);
    return Fail(IoError("cannot replace", path, error.value()));
  }
  return {};
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool IsGroupHeader(std::string_view line) {
  line = Trim(line);
  return !line.empty() && line.front() == '[';
}

// The key of a "key=value" line, trimmed; nothing for other lines.
std::optional<std::string_view> KeyOf(std::string_view line) {
  const auto eq = line.find('=');
  if (eq == std::string_view::npos || IsGroupHeader(line)) return std::nullopt;
  const std::string_view trimmed = Trim(line);
  if (trimmed.empty() || trimmed.front() == '#') return std::nullopt;
  return Trim(line.substr(0, eq));
}

std::string_view ValueOf(std::string_view line) {
  return Trim(line.substr(line.find('=') + 1));
}

// The value of `key` in `group` of a key file, if present.
std::optional<std::string> FindKey(std::string_view text,
                                   std::string_view group,
                                   std::string_view key) {
  bool in_group = false;
  for (std::string_view line : SplitLines(text)) {
    if (IsGroupHeader(line)) {
      in_group = Trim(line) == group;
    } else if (in_group && KeyOf(line) == key) {
      return std::string(ValueOf(line));
    }
  }
  return std::nullopt;
}

// The first desktop entry of a list value ("a.desktop;b.desktop;").
std::string_view FirstEntry(std::string_view value) {
  return Trim(value.substr(0, value.find(';')));
}

// `text` with `key` removed from the default-applications group where
// `remove` says so, and, when `value` is given, set to it as the first line
// of that group (the group is added when missing). Every other line stays.
template <typename RemovePredicate>
std::string EditDefaults(std::string_view text, std::string_view key,
                         std::optional<std::string_view> value,
                         RemovePredicate remove) {
  std::string out;
  bool in_default = false;
  bool placed = !value.has_value();
  for (std::string_view line : SplitLines(text)) {
    if (IsGroupHeader(line)) {
      in_default = Trim(line) == kDefaultGroup;
      out.append(line).append("\n");
      if (in_default && !placed) {
        out.append(fmt::format("{}={}\n", key, *value));
        placed = true;
      }
      continue;
    }
    if (in_default && KeyOf(line) == key && remove(ValueOf(line))) continue;
    out.append(line).append("\n");
  }
  if (!placed) {
    if (!out.empty() && !out.ends_with("\n\n")) out.append("\n");
    out.append(fmt::format("{}\n{}={}\n", kDefaultGroup, key, *value));
  }
  return out;
}

bool NeedsQuoting(std::string_view program) {
  if (program.empty()) return true;
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  return program.find_first_of(kReserved) != std::string_view::npos;
}

class XdgSchemeRegistry final : public SchemeRegistry {
 public:
  XdgSchemeRegistry(std::string identifier, ProgramPathSource program_path)
      : identifier_(std::move(identifier)),
        program_path_(std::move(program_path)) {}

  Result<void> Register(std::string_view scheme) override {
    auto program = program_path_();
    if (!program) return Fail(std::move(program.error()));
    auto folders = FindUserFolders();
    if (!folders) return Fail(std::move(folders.error()));
    const fs::path& data = folders->data;
    const fs::path& config = folders->config;
    const std::string entry = XdgEntryFileName(identifier_, scheme);
    const fs::path applications = data / "applications";

    std::lock_guard lock(mutex_);
    std::error_code error;
    fs::create_directories(applications, error);
    if (error)
      return Fail(IoError("cannot create", applications, error.value()));
    const std::string desktop_entry = fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Halvora\n"
        "NoDisplay=true\n"
        "MimeType=x-scheme-handler/{};\n"
        "Exec={}\n",
        scheme, XdgExecLine(*program));
    if (auto written = WriteFileAtomically(applications / entry, desktop_entry);
        !written) {
      return written;
    }

    fs::create_directories(config, error);
    if (error) return Fail(IoError("cannot create", config, error.value()));
    const fs::path list = config / "mimeapps.list";
    auto text = ReadFile(list);
    if (!text) return Fail(std::move(text.error()));
    const std::string key = fmt::format("x-scheme-handler/{}", scheme);
    return WriteFileAtomically(
        list, EditDefaults(text->value_or(""), key, entry + ";",
                           [](std::string_view) { return true; }));
  }

  Result<void> Unregister(std::string_view scheme) override {
    auto folders = FindUserFolders();
    if (!folders) return Fail(std::move(folders.error()));
    const fs::path& data = folders->data;
    const fs::path& config = folders->config;
    const std::string entry = XdgEntryFileName(identifier_, scheme);

    std::lock_guard lock(mutex_);
    const fs::path desktop_file = data / "applications" / entry;
    std::error_code error;
    fs::remove(desktop_file, error);
    if (error && error.value() != ENOENT) {
      return Fail(IoError("cannot remove", desktop_file, error.value()));
    }
    const fs::path list = config / "mimeapps.list";
    auto text = ReadFile(list);
    if (!text) return Fail(std::move(text.error()));
    if (!*text) return {};
    // Another program's default for the scheme is the user's choice: only
    // our own entry is taken out.
    const std::string key = fmt::format("x-scheme-handler/{}", scheme);
    const std::string edited = EditDefaults(
        **text, key, std::nullopt,
        [&](std::string_view value) { return FirstEntry(value) == entry; });
    if (edited == **text || edited == **text + "\n") return {};
    return WriteFileAtomically(list, edited);
  }

  Result<bool> IsRegistered(std::string_view scheme) override {
    auto folders = FindUserFolders();
    if (!folders) return Fail(std::move(folders.error()));
    const fs::path& data = folders->data;
    const fs::path& config = folders->config;

    std::lock_guard lock(mutex_);
    auto list = ReadFile(config / "mimeapps.list");
    if (!list) return Fail(std::move(list.error()));
    if (!*list) return false;
    const auto value = FindKey(**list, kDefaultGroup,
                               fmt::format("x-scheme-handler/{}", scheme));
    if (!value) return false;
    const std::string entry(FirstEntry(*value));
    // A name that could leave the applications folder names no entry.
    if (entry.empty() || entry.find('/') != std::string::npos || entry == "." ||
        entry == "..") {
      return false;
    }
    std::vector<fs::path> dirs{data};
    for (fs::path& dir : XdgDataDirs()) dirs.push_back(std::move(dir));
    std::optional<std::string> desktop_entry;
    for (const fs::path& dir : dirs) {
      auto text = ReadFile(dir / "applications" / entry);
      if (!text) return Fail(std::move(text.error()));
      if (*text) {
        desktop_entry = std::move(*text);
        break;
      }
    }
    if (!desktop_entry) return false;
    const auto exec = FindKey(*desktop_entry, kDesktopEntryGroup, "Exec");
    if (!exec) return false;
    auto program = program_path_();
    if (!program) return Fail(std::move(program.error()));
    return *exec == XdgExecLine(*program);
  }

 private:
  std::string identifier_;
  ProgramPathSource program_path_;
  // One edit of the user's files at a time from this process.
  std::mutex mutex_;
};

}  // namespace

Result<std::string> RunningProgramPath() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return Fail(Error::FromErrno(error.value())
                    .WithContext("cannot read the program's path"));
  }
  return path.string();
}

std::string XdgEntryFileName(std::string_view identifier,
                             std::string_view scheme) {
  return fmt::format("{}-{}-handler.desktop", identifier, scheme);
}

std::string XdgExecLine(std::string_view program) {
  // The Exec rules: a reserved character makes the argument quoted, and
  // inside quotes '"', '`', '$' and '\' take a backslash.
  std::string argument;
  if (NeedsQuoting(program)) {
    argument += '"';
    for (char c : program) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') argument += '\\';
      argument += c;
    }
    argument += '"';
  } else {
    argument = program;
  }
  // '%' starts a field code, so a literal one is doubled.
  std::string exec;
  for (char c : argument) {
    if (c == '%') exec += '%';
    exec += c;
  }
  exec += " %u";
  // The key's value is a string, which has escapes of its own.
  std::string value;
  for (char c : exec) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

std::unique_ptr<SchemeRegistry> MakeXdgSchemeRegistry(
    std::string identifier, ProgramPathSource program_path) {
  return std::make_unique<XdgSchemeRegistry>(std::move(identifier),
                                             std::move(program_path));
}

}  // namespace halvora::desktop
