// Where the Linux meter looks for the counter library, and in which order.
#include "library_search.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <string>
#include <vector>

namespace counter_call {
namespace {

using Folders = std::vector<std::string>;

// Only absolute entries count: an empty one (a leading, trailing or doubled
// separator) and a relative one would lead the loader into the current folder.
TEST(LibrarySearch, OnlyAbsoluteEntriesOfTheLibraryPathAreUsed) {
  const struct {
    const char* library_path;
    Folders folders;
  } cases[] = {
      {"", {}},
      {":", {}},
      {":/opt/counter", {"/opt/counter"}},
      {"/opt/counter:", {"/opt/counter"}},
      {"/opt/a::/opt/b", {"/opt/a", "/opt/b"}},
      {".", {}},
      {"lib:./lib:../lib:/opt/a", {"/opt/a"}},
      {"/opt/a;/opt/b", {"/opt/a", "/opt/b"}},
      {"/opt/a/:/opt/b//", {"/opt/a", "/opt/b"}},
      {"/opt/b:/opt/a:/opt/b", {"/opt/b", "/opt/a"}},
      {"/", {"/"}},
  };
  for (const auto& [library_path, folders] : cases) {
    SCOPED_TRACE(library_path);
    EXPECT_EQ(AbsoluteLibraryPathFolders(library_path), folders);
  }
}

// Beside the program, then LD_LIBRARY_PATH's folders, then the system's,
// each folder once, where it first comes.
TEST(LibrarySearch, ProgramFolderThenLibraryPathThenSystemFolders) {
  const Folders system = DefaultLibraryFolders();
  ASSERT_FALSE(system.empty());

  const LibrarySearch search = MakeLibrarySearch("/opt/tickmeter", "::/opt/a:lib:/opt/tickmeter:/opt/b", false);
  EXPECT_EQ(search.environment_folders, (Folders{"/opt/a", "/opt/b"}));
  Folders expected = {"/opt/tickmeter", "/opt/a", "/opt/b"};
  expected.insert(expected.end(), system.begin(), system.end());
  EXPECT_EQ(search.Folders(), expected);

  const LibrarySearch shared = MakeLibrarySearch(system.back(), system.front().c_str(), false);
  EXPECT_EQ(shared.environment_folders, (Folders{system.front()}));
  expected = {system.back(), system.front()};
  expected.insert(expected.end(), system.begin() + 1, system.end() - 1);
  EXPECT_EQ(shared.Folders(), expected);
}

TEST(LibrarySearch, LibraryPathIsIgnoredWhenUnsetOrInSecureMode) {
  Folders expected = {"/opt/tickmeter"};
  const Folders system = DefaultLibraryFolders();
  expected.insert(expected.end(), system.begin(), system.end());
  EXPECT_EQ(MakeLibrarySearch("/opt/tickmeter", nullptr, false).Folders(), expected);
  EXPECT_EQ(MakeLibrarySearch("/opt/tickmeter", "/opt/a", true).Folders(), expected);
  // A program whose folder is unknown looks in the others.
  EXPECT_EQ(MakeLibrarySearch("", "/opt/a", false).Folders().front(), "/opt/a");
}

// The default folders are those where this system's loader itself looks,
// last, for a library named without a folder (after LD_LIBRARY_PATH; the
// test program has no run path), in the same order.
TEST(LibrarySearch, DefaultFoldersAreTheLoadersOwn) {
  void* program = dlopen(nullptr, RTLD_NOW);
  ASSERT_NE(program, nullptr);
  Dl_serinfo size{};
  ASSERT_EQ(dlinfo(program, RTLD_DI_SERINFOSIZE, &size), 0) << dlerror();
  std::vector<Dl_serinfo> storage(size.dls_size / sizeof(Dl_serinfo) + 1);
  Dl_serinfo* search = storage.data();
  search->dls_size = size.dls_size;
  search->dls_cnt = size.dls_cnt;
  ASSERT_EQ(dlinfo(program, RTLD_DI_SERINFO, search), 0) << dlerror();
  Folders loaders;
  for (unsigned i = 0; i < search->dls_cnt; ++i) {
    std::string folder = search->dls_serpath[i].dls_name;
    while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
    loaders.push_back(folder);
  }
  const Folders folders = DefaultLibraryFolders();
  ASSERT_LE(folders.size(), loaders.size());
  EXPECT_EQ(Folders(loaders.end() - static_cast<std::ptrdiff_t>(folders.size()), loaders.end()), folders);
}

}  // namespace
}  // namespace counter_call
