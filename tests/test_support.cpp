// The portable pieces of the test support; test_support_posix.cpp and
// test_support_windows.cpp hold the rest.

#include "test_support.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

fs::path SwitcherBinary() { return RUXO_SKINS_BINARY; }

ScopedTempDir::~ScopedTempDir() {
  std::error_code ignored;
  // A test may leave folders without write or search rights, and read-only
  // files, which Windows does not delete; give the rights back.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_symlink(ignored)) continue;
    if (it->is_directory(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    else
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ignored);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

namespace {

// The name of an entry "NAME=value". Windows keeps entries such as "=C:=C:\"
// whose name starts with the sign.
std::string_view EnvironmentName(std::string_view entry) { return entry.substr(0, entry.find('=', 1)); }

}  // namespace

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& given,
                                          const std::vector<std::string>& removed) {
  std::vector<std::string> dropped{"DISPLAY", "WAYLAND_DISPLAY"};
  dropped.insert(dropped.end(), removed.begin(), removed.end());
  for (const std::string& entry : given) dropped.emplace_back(EnvironmentName(entry));
  std::vector<std::string> environment;
  for (std::string& entry : InheritedEnvironment()) {
    bool drop = false;
    for (const std::string& name : dropped) drop = drop || SameEnvironmentName(EnvironmentName(entry), name);
    if (!drop) environment.push_back(std::move(entry));
  }
  environment.insert(environment.end(), given.begin(), given.end());
  return environment;
}

std::vector<char*> NullTerminated(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

fs::path PathFromUtf8(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

std::string Utf8FromPath(const fs::path& path) {
  std::u8string name = path.generic_u8string();
  return std::string(name.begin(), name.end());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

namespace {

// One look at `folder`. Through FUSE a file removed while still open shows
// as ".fuse_hidden..." until its last descriptor is closed, and a killed
// run's descriptors are closed a moment after it has been reaped: such an
// entry, or one gone between the listing and its read, makes the look
// `unsettled`.
Snapshot LookAt(const fs::path& folder, bool& unsettled) {
  Snapshot entries;
  unsettled = false;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string name = Utf8FromPath(entry.path().lexically_relative(folder));
    if (entry.path().filename().string().starts_with(".fuse_hidden")) unsettled = true;
    std::error_code error;
    if (entry.is_symlink(error))
      entries[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory(error)) {
      if (fs::is_empty(entry.path())) entries[name] = "<folder>";
    }
    else if (std::ifstream file(entry.path(), std::ios::binary); file) {
      std::ostringstream content;
      content << file.rdbuf();
      entries[name] = content.str();
    }
    else if (!fs::exists(entry.path(), error))
      unsettled = true;
    else
      throw std::runtime_error("cannot read " + entry.path().string());
  }
  return entries;
}

}  // namespace

Snapshot TakeSnapshot(const fs::path& folder) {
  // Looks again until FUSE has let go of what closed descriptors left, for
  // at most about five seconds; a hidden file still there then is shown.
  bool unsettled = false;
  for (int look = 0; look < 100; ++look) {
    Snapshot entries = LookAt(folder, unsettled);
    if (!unsettled) return entries;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return LookAt(folder, unsettled);
}

void MakeEntries(const fs::path& folder, const Snapshot& entries) {
  for (const auto& [name, content] : entries) {
    fs::path path = folder / PathFromUtf8(name);
    fs::create_directories(path.parent_path());
    if (content == "<folder>")
      fs::create_directories(path);
    else if (content.rfind("-> ", 0) == 0)
      fs::create_symlink(content.substr(3), path);
    else
      WriteFile(path, content);
  }
}

Snapshot StockGame() {
  return {{"Lgr/default.lgr", "stock skin"},
          {"Lgr/night.lgr", "night skin"},
          {"Lgr/rain.lgr", "rain skin"},
          {"Lgr/ActLgr.xdt", "default.xlgr\r\n"}};
}

std::string FailureCause(const std::string& errors) {
  const std::string_view notice(kNotice);
  constexpr std::string_view kProgram = "ruxo-skins: ";
  std::string_view rest(errors);
  if (rest.substr(0, notice.size()) != notice) return std::string();
  rest.remove_prefix(notice.size());
  if (rest.substr(0, kProgram.size()) != kProgram || rest.empty() || rest.back() != '\n') return std::string();
  rest.remove_prefix(kProgram.size());
  rest.remove_suffix(1);
  if (rest.find('\n') != std::string_view::npos) return std::string();
  return std::string(rest);
}
