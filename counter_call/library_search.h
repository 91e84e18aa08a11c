#pragma once
// Where the Linux meter looks for the counter library, in order: beside the
// program's real file, then in the absolute folders of LD_LIBRARY_PATH, then
// in the loader's own default folders. The file is then loaded by its full
// path, so the loader searches nothing of its own for it.
//
// The loader itself would also take LD_LIBRARY_PATH's empty and relative
// entries, which it resolves against the current folder: a library planted
// there would be loaded. Those entries are left out, as is the loader's
// cache, which holds only files named like shared objects ("lib*.so*") and so
// never a Vantrel.dll. In secure mode (a set-user-ID program) the loader
// ignores LD_LIBRARY_PATH, and so does the meter.
#include <string>
#include <string_view>
#include <vector>

namespace counter_call {

struct LibrarySearch {
  // Each folder is in one place only, where it first comes.
  std::string program_folder;                    // empty when unknown
  std::vector<std::string> environment_folders;  // from LD_LIBRARY_PATH
  std::vector<std::string> system_folders;

  // Every folder in the order they are looked in.
  std::vector<std::string> Folders() const;
};

// LD_LIBRARY_PATH's absolute folders, in order, each once, without a
// trailing '/'. Entries are split at ':' and ';', as the loader splits them.
std::vector<std::string> AbsoluteLibraryPathFolders(std::string_view library_path);

// The loader's default folders on this system, where it looks after
// LD_LIBRARY_PATH (Debian's multiarch folders first).
std::vector<std::string> DefaultLibraryFolders();

// The search for a program in `program_folder`, given LD_LIBRARY_PATH's value
// (null: unset) and whether the process runs in secure mode.
LibrarySearch MakeLibrarySearch(std::string program_folder, const char* library_path, bool secure_mode);

// The search for this process: its real file's folder, its environment.
LibrarySearch ThisProcessLibrarySearch();

}  // namespace counter_call
