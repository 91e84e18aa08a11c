// The reports that explain a counter library that cannot be bound, word for
// word, for both systems' kinds of library.
#include "library_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace diagnosis {
namespace {

// Builds a LibraryFile of the given format, machine and width, and sets size and described_size to
// the same value so the file counts as whole; a test makes a file cut short by lowering size
// afterwards. By default it is a library of 20000 bytes.
LibraryFile Kind(FileFormat format, std::uint16_t machine, unsigned bits, ImageKind kind = ImageKind::kLibrary,
                 std::uint64_t size = 20000) {
  LibraryFile file;
  file.format = format;
  file.machine = machine;
  file.bits = bits;
  file.kind = kind;
  file.size = size;
  file.described_size = size;
  return file;
}

// The expected texts show how the report names this format, machine and width: PE with 0x14C and
// 32 bits becomes "32-bit x86 Windows DLL". The file name is used as given whatever the format, so
// the ELF targets below are also named Vantrel.dll.
const LibraryWanted kWindows{"Vantrel.dll", "ReadTicks", {FileFormat::kPe, 0x14C, 32}};
// Per the expected texts, ELF with machine 62 and 64 bits reads "64-bit x86-64 ELF shared object".
const LibraryWanted kLinux{"Vantrel.dll", "ReadTicks", {FileFormat::kElf, 62, 64}};
// Per the expected texts, machine 183 reads "ARM64", so this target rejects an otherwise matching
// x86-64 file.
const LibraryWanted kLinuxArm{"Vantrel.dll", "ReadTicks", {FileFormat::kElf, 183, 64}};

// A raw string, so the backslashes stand as typed; in the ordinary strings of the expected texts
// each one is written as \\.
constexpr const char* kWindowsPath = R"(C:\meter\Vantrel.dll)";
constexpr const char* kLinuxPath = "/usr/lib/tickmeter/Vantrel.dll";

// NotFoundReport takes the wanted library, the path beside the program, a phrase for the second
// place searched, and optionally a copy found elsewhere. The phrase is pasted in after "then in"
// exactly as given.
TEST(LibraryReport, NotFoundSaysWhereTheMeterLookedAndWhatItNeeds) {
  EXPECT_EQ(NotFoundReport(kWindows, kWindowsPath, R"(the system folder, as C:\windows\system32\Vantrel.dll)"),
            "The counter library \"Vantrel.dll\" was not found. The meter looked for it beside the program, as "
            "C:\\meter\\Vantrel.dll, then in the system folder, as C:\\windows\\system32\\Vantrel.dll.\n"
            "The meter needs a 32-bit x86 Windows DLL named Vantrel.dll that exports the function ReadTicks, "
            "beside the program.");
  EXPECT_EQ(NotFoundReport(kLinuxArm, kLinuxPath, "the system's library folders (/lib)"),
            "The counter library \"Vantrel.dll\" was not found. The meter looked for it beside the program, as "
            "/usr/lib/tickmeter/Vantrel.dll, then in the system's library folders (/lib).\n"
            "The meter needs a 64-bit ARM64 ELF shared object named Vantrel.dll that exports the function "
            "ReadTicks, beside the program.");
  // With the fourth argument, an extra line saying that file is not used appears between the
  // "looked for it" line and the "needs" line. Without it, the report has exactly two lines.
  EXPECT_EQ(
      NotFoundReport(kLinux, kLinuxPath, "the system's library folders (/lib)", "/home/me/Vantrel.dll"),
      "The counter library \"Vantrel.dll\" was not found. The meter looked for it beside the program, as "
      "/usr/lib/tickmeter/Vantrel.dll, then in the system's library folders (/lib).\n"
      "The file /home/me/Vantrel.dll is not used: the meter never loads the library from the current folder.\n"
      "The meter needs a 64-bit x86-64 ELF shared object named Vantrel.dll that exports the function "
      "ReadTicks, beside the program.");
}

TEST(LibraryReport, LoadFailureSaysWhatTheFileIsAndWhatToDo) {
  // A default LibraryFile is reported as empty with 0 bytes, ahead of any check on format or
  // machine.
  LibraryFile empty;
  // A text file is named as such, along with its byte count of 57, instead of being compared with
  // the wanted format.
  LibraryFile text = Kind(FileFormat::kText, 0, 0, ImageKind::kUnknown, 57);
  LibraryFile cut = Kind(FileFormat::kPe, 0x14C, 32);
  // With 4096 bytes against the 20000 described, the report gives both numbers and advises copying
  // or building it again.
  cut.size = 4096;
  LibraryFile dependent = Kind(FileFormat::kElf, 62, 64);
  // The helper named in the missing argument matches this needed entry. The Windows case below
  // passes a missing name without filling needed, so the report's wording depends on the missing
  // argument.
  dependent.needed = {"libvantrel_helper.so"};
  // Both heads end with a space so that each expected text continues the sentence. The "sound, yet
  // refused" case trims that space and continues with ": " and the system message.
  const std::string windows_head =
      "The counter library \"Vantrel.dll\" cannot be loaded: the file C:\\meter\\Vantrel.dll ";
  const std::string linux_head =
      "The counter library \"Vantrel.dll\" cannot be loaded: the file /usr/lib/tickmeter/Vantrel.dll ";
  // One row per kind of failure. A nullopt file means the file could not be read, and an empty
  // missing string means no dependency was reported.
  struct Case {
    const char* name;
    // A reference member; it binds to the namespace-level constants, which outlive the array.
    const LibraryWanted& wanted;
    const char* path;
    std::optional<LibraryFile> file;
    const char* missing;
    std::string expected;
  };
  // The last three cases have no missing dependency and no fault the report can see in the file.
  // There, and only there, the system message appears, followed by the needs line without the
  // build advice.
  const Case cases[] = {
      {"empty", kWindows, kWindowsPath, empty, "",
       windows_head + "is empty (0 bytes), not a library.\nThe meter needs a 32-bit x86 Windows DLL that exports "
                      "the function ReadTicks, in its place."},
      {"text", kLinux, kLinuxPath, text, "",
       linux_head + "is a text file (57 bytes), not a library.\nThe meter needs a 64-bit x86-64 ELF shared object "
                    "that exports the function ReadTicks, in its place."},
      {"cut short", kWindows, kWindowsPath, cut, "",
       windows_head +
           "is cut short: it has 4096 bytes, but its headers describe at least 20000 bytes.\nCopy it "
           "again in full, or build it again. The meter needs a 32-bit x86 Windows DLL that exports the "
           "function ReadTicks."},
      {"64-bit DLL for 32-bit Windows", kWindows, kWindowsPath, Kind(FileFormat::kPe, 0x8664, 64), "",
       windows_head + "is a 64-bit x86-64 Windows DLL.\nThe meter needs a 32-bit x86 Windows DLL that exports the "
                      "function ReadTicks: build the library as one, or get that build of it."},
      {"x86-64 shared object for ARM64", kLinuxArm, kLinuxPath, Kind(FileFormat::kElf, 62, 64), "",
       linux_head + "is a 64-bit x86-64 ELF shared object.\nThe meter needs a 64-bit ARM64 ELF shared object that "
                    "exports the function ReadTicks: build the library as one, or get that build of it."},
      {"Windows DLL on Linux", kLinux, kLinuxPath, Kind(FileFormat::kPe, 0x14C, 32), "",
       linux_head + "is a 32-bit x86 Windows DLL.\nThe meter needs a 64-bit x86-64 ELF shared object that exports "
                    "the function ReadTicks: build the library as one, or get that build of it."},
      {"program", kLinux, kLinuxPath, Kind(FileFormat::kElf, 62, 64, ImageKind::kProgram), "",
       linux_head + "is a 64-bit x86-64 ELF program, not a library.\nThe meter needs a 64-bit x86-64 ELF shared "
                    "object that exports the function ReadTicks: build it as a library."},
      {"missing DLL", kWindows, kWindowsPath, Kind(FileFormat::kPe, 0x14C, 32), "vantrel_helper.dll",
       windows_head + "needs the library \"vantrel_helper.dll\", which was not found.\nPut \"vantrel_helper.dll\" "
                      "beside the program, or build the counter library so that it does without it (link its "
                      "runtime statically)."},
      {"missing shared object", kLinux, kLinuxPath, dependent, "libvantrel_helper.so",
       linux_head + "needs the library \"libvantrel_helper.so\", which was not found.\nInstall "
                    "\"libvantrel_helper.so\" where the system's loader finds it, or build the counter library so "
                    "that it does without it (link it statically)."},
      {"sound, yet refused", kWindows, kWindowsPath, Kind(FileFormat::kPe, 0x14C, 32), "",
       windows_head.substr(0, windows_head.size() - 1) +
           ": system error 5: Access is denied.\nThe meter needs a "
           "32-bit x86 Windows DLL that exports the function ReadTicks."},
      {"unreadable", kLinux, kLinuxPath, std::nullopt, "",
       "The counter library \"Vantrel.dll\" cannot be loaded: /usr/lib/tickmeter/Vantrel.dll: system error 5: "
       "Access "
       "is denied.\nThe meter needs a 64-bit x86-64 ELF shared object that exports the function ReadTicks."},
      {"the loader said not which file", kLinux, "", std::nullopt, "",
       "The counter library \"Vantrel.dll\" cannot be loaded: system error 5: Access is denied.\nThe meter needs "
       "a "
       "64-bit x86-64 ELF shared object that exports the function ReadTicks."},
  };
  // The system message is passed without a final period; the expected texts show the report adds
  // one. Every case gets the same message, so any case that does not quote it proves the report
  // left it out.
  for (const Case& c : cases) {
    // Labels any failure with the case's name, because every case runs the same assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadFailureReport(c.wanted, c.path, c.file, c.missing, "system error 5: Access is denied"),
              c.expected);
  }
}

// ClassifyExport tells whether an exported name is the wanted function in another form. An exact
// match counts as kUnrelated, because it is not a hidden form.
TEST(LibraryReport, ExportedNamesAreToldApartFromTheFunction) {
  struct Case {
    const char* exported;
    ExportedForm form;
  };
  // Decoration is a leading underscore, a trailing @ with digits, or both. "ReadTicks@" and
  // "ReadTicks@4x" stay unrelated because the suffix must be digits only. A C++ name counts only
  // if it embeds the exact name, so "_Z9ReadTockPi" does not. A match that differs only in letter
  // case is kOtherCase.
  const Case cases[] = {
      {"ReadTicks", ExportedForm::kUnrelated},
      {"_ReadTicks@4", ExportedForm::kDecorated},
      {"ReadTicks@4", ExportedForm::kDecorated},
      {"_ReadTicks", ExportedForm::kDecorated},
      {"ReadTicks@", ExportedForm::kUnrelated},
      {"ReadTicks@4x", ExportedForm::kUnrelated},
      {"_Z9ReadTicksPi", ExportedForm::kCppName},
      {"?ReadTicks@@YGHPAH@Z", ExportedForm::kCppName},
      {"_Z9ReadTockPi", ExportedForm::kUnrelated},
      {"readticks", ExportedForm::kOtherCase},
      {"READTICKS", ExportedForm::kOtherCase},
      {"ReadTicks2", ExportedForm::kUnrelated},
      {"", ExportedForm::kUnrelated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exported);
    EXPECT_EQ(ClassifyExport(c.exported, "ReadTicks"), c.form);
  }
}

TEST(LibraryReport, MissingFunctionSaysUnderWhichNameItHidesOrWhatTheFileExports) {
  // Picks PE 0x14C/32 or ELF 62/64, so each file matches its case's wanted format and machine,
  // leaving only the exports to report. A count of 0 means "use the number of names", so a count
  // above the list claims unnamed extras.
  const auto exporting = [](FileFormat format, std::vector<std::string> names, std::uint64_t count = 0) {
    LibraryFile file = Kind(format, format == FileFormat::kPe ? 0x14C : 62, format == FileFormat::kPe ? 32 : 64);
    // Reads names.size() before the move on the next line. Swapping the two lines would count a
    // moved-from vector.
    file.export_count = count != 0 ? count : names.size();
    file.exports = std::move(names);
    return file;
  };
  // Adds exports that have no name. It captures exporting by reference, and that lambda outlives
  // it.
  const auto by_ordinal = [&](std::vector<std::string> names, std::uint64_t unnamed) {
    LibraryFile file = exporting(FileFormat::kPe, std::move(names));
    file.unnamed_export_count = unnamed;
    return file;
  };
  // Shared by the two ordinal-only cases. They differ only in "3 functions" against "1 function",
  // which checks the singular.
  const std::string by_name =
      " up by its name: export it under that plain name (in a .def file, list it without NONAME).";
  const std::string windows_head =
      "The counter library \"Vantrel.dll\" has no function \"ReadTicks\": the file C:\\meter\\Vantrel.dll "
      "exports ";
  const std::string linux_head =
      "The counter library \"Vantrel.dll\" has no function \"ReadTicks\": the file "
      "/usr/lib/tickmeter/Vantrel.dll exports ";
  // The advice on removing decoration. It ends the decorated cases as a sentence and sits in
  // parentheses in the Windows C++ case.
  const std::string undecorated =
      "with MinGW-w64 link with -Wl,--kill-at; with Visual C++ name it in a .def file "
      "(EXPORTS ReadTicks)";
  struct Case {
    const char* name;
    const LibraryWanted& wanted;
    const char* path;
    std::optional<LibraryFile> file;
    std::string expected;
  };
  // In "the decoration first", a decorated name wins over a C++ name and a case variant even when
  // it is listed last. In "more than five", five names are shown and 9 - 5 = 4 are counted as
  // more. Once any named export exists, unnamed ones go unmentioned. For a nullopt file the
  // sentence stops after the path, and with no path it stops after the function name.
  const Case cases[] = {
      {"stdcall name", kWindows, kWindowsPath, exporting(FileFormat::kPe, {"Reset", "_ReadTicks@4"}),
       windows_head +
           "it only under the decorated name \"_ReadTicks@4\".\nExport it undecorated, as plain "
           "ReadTicks: " +
           undecorated + "."},
      {"MinGW's stdcall name", kWindows, kWindowsPath, exporting(FileFormat::kPe, {"ReadTicks@4"}),
       windows_head +
           "it only under the decorated name \"ReadTicks@4\".\nExport it undecorated, as plain "
           "ReadTicks: " +
           undecorated + "."},
      {"C++ name on Windows", kWindows, kWindowsPath, exporting(FileFormat::kPe, {"?ReadTicks@@YGHPAH@Z"}),
       windows_head +
           "it only under the C++ name \"?ReadTicks@@YGHPAH@Z\".\nDeclare it extern \"C\" and export "
           "it undecorated, as plain ReadTicks (" +
           undecorated + ")."},
      {"C++ name on Linux", kLinux, kLinuxPath, exporting(FileFormat::kElf, {"_Z9ReadTicksPi"}),
       linux_head + "it only under the C++ name \"_Z9ReadTicksPi\".\nDeclare it extern \"C\", so that it is "
                    "exported as plain ReadTicks."},
      {"the decoration first", kLinux, kLinuxPath,
       exporting(FileFormat::kElf, {"readticks", "_Z9ReadTicksPi", "ReadTicks@8"}),
       linux_head +
           "it only under the decorated name \"ReadTicks@8\".\nExport it undecorated, as plain "
           "ReadTicks: " +
           undecorated + "."},
      {"other case", kLinux, kLinuxPath, exporting(FileFormat::kElf, {"readTicks"}),
       linux_head + "it only as \"readTicks\".\nExport it under the exact name ReadTicks: names are "
                    "case-sensitive."},
      {"other functions", kLinux, kLinuxPath, exporting(FileFormat::kElf, {"ReadTock"}),
       linux_head + "other functions: ReadTock.\nThe meter needs a function ReadTicks exported under that plain "
                    "name."},
      {"more than five", kWindows, kWindowsPath,
       exporting(FileFormat::kPe, {"a", "b", "c", "d", "e", "f", "g"}, 9),
       windows_head + "other functions: a, b, c, d, e and 4 more.\nThe meter needs a function ReadTicks exported "
                      "under that plain name."},
      {"none", kWindows, kWindowsPath, exporting(FileFormat::kPe, {}),
       windows_head +
           "no functions at all.\nThe meter needs a function ReadTicks exported under that plain name."},
      {"only by ordinal", kWindows, kWindowsPath, by_ordinal({}, 3),
       windows_head + "3 functions only by ordinal, under no name.\nThe meter looks ReadTicks" + by_name},
      {"one, only by ordinal", kWindows, kWindowsPath, by_ordinal({}, 1),
       windows_head + "1 function only by ordinal, under no name.\nThe meter looks ReadTicks" + by_name},
      {"some by name, some by ordinal", kWindows, kWindowsPath, by_ordinal({"Reset"}, 2),
       windows_head + "other functions: Reset.\nThe meter needs a function ReadTicks exported under that plain "
                      "name."},
      {"unreadable", kLinux, kLinuxPath, std::nullopt,
       "The counter library \"Vantrel.dll\" has no function \"ReadTicks\": the file "
       "/usr/lib/tickmeter/Vantrel.dll."},
      {"no file named", kLinux, "", std::nullopt,
       "The counter library \"Vantrel.dll\" has no function \"ReadTicks\"."},
  };
  // Same pattern as the loop above: each row labels its failure and checks the whole report text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MissingFunctionReport(c.wanted, c.path, c.file), c.expected);
  }
}

// A failure of the library's own code: its first line names the file with
// its full path and says what happened; the next says what that usually means.
TEST(LibraryReport, FailureNamesTheFileAndWhatHappened) {
  // Only the first line is compared in full; for the second line only its opening words are
  // checked.
  struct Case {
    const char* name;
    LibraryFailure failure;
    const char* what;
    const char* path;
    const char* first_line;
    const char* meaning;
  };
  // A fault puts what after a colon, while an abort puts it in parentheses. The refused case
  // passes an empty what, and the report supplies the DllMain sentence itself. An empty path drops
  // the "at <path>" part.
  const Case cases[] = {
      {"fault in the function", LibraryFailure::kFaultInFunction, "segmentation fault (SIGSEGV)", kLinuxPath,
       "The counter library \"Vantrel.dll\" at /usr/lib/tickmeter/Vantrel.dll failed in \"ReadTicks\": "
       "segmentation fault (SIGSEGV).",
       "This usually means the library has a bug"},
      {"abort in the function", LibraryFailure::kAbortInFunction, "abort() in msvcrt.dll", kWindowsPath,
       "The counter library \"Vantrel.dll\" at C:\\meter\\Vantrel.dll aborted in \"ReadTicks\" "
       "(abort() in msvcrt.dll).",
       "This usually means the library stopped on an error of its own"},
      {"fault while loading", LibraryFailure::kFaultWhileLoading, "access violation (exception 0xC0000005)",
       kWindowsPath,
       "The counter library \"Vantrel.dll\" at C:\\meter\\Vantrel.dll failed while loading: access violation "
       "(exception 0xC0000005).",
       "This usually means the library's start-up code has a bug"},
      {"abort while loading", LibraryFailure::kAbortWhileLoading, "SIGABRT", kLinuxPath,
       "The counter library \"Vantrel.dll\" at /usr/lib/tickmeter/Vantrel.dll aborted while loading (SIGABRT).",
       "This usually means the library stopped on an error of its own"},
      {"refused", LibraryFailure::kRefusedToLoad, "", kWindowsPath,
       "The counter library \"Vantrel.dll\" at C:\\meter\\Vantrel.dll refused to load: its start-up function "
       "(DllMain) returned FALSE.",
       "This usually means the library could not set up what it needs"},
      {"wrong convention", LibraryFailure::kWrongConvention,
       "the function does not follow the standard calling convention (stdcall): it left its 4-byte argument on "
       "the stack",
       kWindowsPath,
       "The counter library \"Vantrel.dll\" at C:\\meter\\Vantrel.dll failed in \"ReadTicks\": the function "
       "does not follow the standard calling convention (stdcall): it left its 4-byte argument on the stack.",
       "This usually means ReadTicks was built without __stdcall"},
      {"no file chosen", LibraryFailure::kFaultInFunction, "segmentation fault (SIGSEGV)", "",
       "The counter library \"Vantrel.dll\" failed in \"ReadTicks\": segmentation fault (SIGSEGV).",
       "This usually means the library has a bug"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // LibraryFailureReport writes into a caller-supplied fixed buffer, with capacity 2048, instead
    // of returning a string. view() then exposes what was written.
    guard::FixedTextBuffer<2048> report;
    LibraryFailureReport(report, "Vantrel.dll", "ReadTicks", c.failure, c.what, c.path);
    const std::string text(report.view());
    // If no newline is found, line_end is npos. The first check then compares the whole text, and
    // line_end + 1 wraps to 0, so the second check also looks at the whole text and fails instead
    // of throwing.
    const std::size_t line_end = text.find('\n');
    EXPECT_EQ(text.substr(0, line_end), c.first_line);
    // Streams the full report into the failure message, so a mismatch in either line shows
    // everything that was written.
    EXPECT_TRUE(text.substr(line_end + 1).starts_with(c.meaning)) << text;
  }
}

}  // namespace
}  // namespace diagnosis
