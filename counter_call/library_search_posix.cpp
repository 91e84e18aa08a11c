/*
 * Builds the ordered list of folders where the Linux meter looks for the counter library.
 * AbsoluteLibraryPathFolders and DefaultLibraryFolders give the raw lists. MakeLibrarySearch drops
 * any folder already placed earlier, and Folders joins the three parts in search order.
 * ThisProcessLibrarySearch supplies the executable's real folder, LD_LIBRARY_PATH and the
 * auxiliary vector's secure flag.
 */
#include "library_search.h"

#include <sys/auxv.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace counter_call {
namespace {

bool Holds(const std::vector<std::string>& folders, const std::string& folder) {
  return std::find(folders.begin(), folders.end(), folder) != folders.end();
}

void AddOnce(std::vector<std::string>& folders, std::string folder) {
  if (!Holds(folders, folder)) folders.push_back(std::move(folder));
}

}  // namespace

std::vector<std::string> LibrarySearch::Folders() const {
  std::vector<std::string> folders;
  if (!program_folder.empty()) folders.push_back(program_folder);
  folders.insert(folders.end(), environment_folders.begin(), environment_folders.end());
  folders.insert(folders.end(), system_folders.begin(), system_folders.end());
  return folders;
}

std::vector<std::string> AbsoluteLibraryPathFolders(std::string_view library_path) {
  std::vector<std::string> folders;
  while (true) {
    const std::size_t end = library_path.find_first_of(":;");
    // On the last entry find_first_of returns npos and substr(0, npos) takes the rest. For example
    // "/x:rel::/y/" yields /x and /y: "rel" and "" are skipped, and /y loses its trailing slash.
    std::string_view entry = library_path.substr(0, end);
    // An empty entry stands for the current folder, a relative one is
    // taken from it: neither is a place of the user's choosing.
    if (entry.starts_with('/')) {
      while (entry.size() > 1 && entry.ends_with('/')) entry.remove_suffix(1);
      AddOnce(folders, std::string(entry));
    }
    if (end == std::string_view::npos) break;
    // Skips past the separator itself. An input ending in ':' leaves an empty view, which is read
    // once more as an empty entry and then ends the loop at npos.
    library_path.remove_prefix(end + 1);
  }
  return folders;
}

std::vector<std::string> DefaultLibraryFolders() {
  // The build's multiarch name ("x86_64-linux-gnu"), empty where the
  // system has none.
  constexpr std::string_view kArchitecture = TICKMETER_LIBRARY_ARCHITECTURE;
  std::vector<std::string> folders;
  if (!kArchitecture.empty()) {
    folders.push_back("/lib/" + std::string(kArchitecture));
    folders.push_back("/usr/lib/" + std::string(kArchitecture));
  }
  folders.emplace_back("/lib");
  folders.emplace_back("/usr/lib");
  return folders;
}

LibrarySearch MakeLibrarySearch(std::string program_folder, const char* library_path, bool secure_mode) {
  LibrarySearch search;
  search.program_folder = std::move(program_folder);
  // Each folder is looked in once, where it first comes.
  if (library_path != nullptr && !secure_mode) {
    for (std::string& folder : AbsoluteLibraryPathFolders(library_path)) {
      if (folder != search.program_folder) search.environment_folders.push_back(std::move(folder));
    }
  }
  for (std::string& folder : DefaultLibraryFolders()) {
    // Default folders already named earlier are dropped. With LD_LIBRARY_PATH=/usr/lib, /usr/lib
    // stays only in the environment part and is looked in once.
    if (folder != search.program_folder && !Holds(search.environment_folders, folder)) {
      search.system_folders.push_back(std::move(folder));
    }
  }
  return search;
}

LibrarySearch ThisProcessLibrarySearch() {
  std::error_code unknown;
  // read_symlink reports failure through `unknown` and returns an empty path. That path becomes an
  // empty program folder, which Folders skips. A nonzero AT_SECURE turns LD_LIBRARY_PATH off.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", unknown);
  return MakeLibrarySearch(program.empty() ? std::string() : program.parent_path().string(),
                           std::getenv("LD_LIBRARY_PATH"), getauxval(AT_SECURE) != 0);
}

}  // namespace counter_call
