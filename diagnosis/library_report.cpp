/*
 * Puts into the user's words why the counter library could not be bound: not found, not loaded, no
 * function of the wanted name, a fault, abort or refusal inside it, or a call that does not
 * return. LoadFailureReport and MissingFunctionReport take what ReadLibraryFile found in the
 * file's headers and try their causes in a fixed order; the first that fits wins. Each report
 * names the library with Quoted, and most end on what the meter needs, through DescribeWanted. The
 * two reports for failures inside the library only stream into a guard::FixedText, from
 * string_view constants and arguments, and build no std::string.
 */
#include "library_report.h"

#include <algorithm>
#include <cctype>

namespace diagnosis {
namespace {

// Wraps text in double quotes as it is; quotes inside it are not escaped.
std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text).push_back('"');
  return quoted;
}

// The first sentence shared by every LoadFailureReport; the cause follows the colon.
std::string Headline(const LibraryWanted& wanted) {
  return "The counter library " + Quoted(wanted.library_name) + " cannot be loaded: ";
}

// Ends without a period, so callers can add ".", ", in its place." or ": build ...".
std::string NeedLine(const LibraryWanted& wanted) {
  return "The meter needs " + DescribeWanted(wanted) + " that exports the function " +
         std::string(wanted.function_name);
}

// Sizes are compared first, so std::equal never reads past the end of b. Each char goes through
// unsigned char before tolower, since tolower needs a value an unsigned char can hold.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Empty text is not all digits, so "ReadTicks@" does not count as decorated.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// 1 gives "1 byte"; 0 gives "0 bytes".
std::string FileSize(std::uint64_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

// What to do about a name that hides the function, for the file's format.
std::string ExportAdvice(ExportedForm form, FileFormat format, std::string_view function) {
  const std::string plain(function);
  const std::string undecorated =
      "with MinGW-w64 link with -Wl,--kill-at; with Visual C++ name it in a .def file "
      "(EXPORTS " +
      plain + ")";
  // kUnrelated, and any value not listed, leaves the switch for the general advice below. For
  // kCppName, only PE also gets the undecorating advice; ELF needs only extern "C".
  switch (form) {
    case ExportedForm::kDecorated:
      return "Export it undecorated, as plain " + plain + ": " + undecorated + ".";
    case ExportedForm::kCppName:
      return format == FileFormat::kPe ? "Declare it extern \"C\" and export it undecorated, as plain " + plain +
                                             " (" + undecorated + ")."
                                       : "Declare it extern \"C\", so that it is exported as plain " + plain + ".";
    case ExportedForm::kOtherCase:
      return "Export it under the exact name " + plain + ": names are case-sensitive.";
    case ExportedForm::kUnrelated:
      break;
  }
  return "The meter needs a function " + plain + " exported under that plain name.";
}

}  // namespace

// Assigns only the Platform base of a default LibraryFile, then marks it a library, so Describe
// words the program's own platform as the kind of library it loads.
std::string DescribeWanted(const LibraryWanted& wanted) {
  LibraryFile library;
  static_cast<Platform&>(library) = wanted.platform;
  library.kind = ImageKind::kLibrary;
  return Describe(library);
}

// The sentence about a file in the current folder appears only when `ignored` is not empty.
std::string NotFoundReport(const LibraryWanted& wanted, std::string_view beside, std::string_view system_places,
                           std::string_view ignored) {
  return "The counter library " + Quoted(wanted.library_name) + " was not found. The meter looked for it beside " +
         "the program, as " + std::string(beside) + ", then in " + std::string(system_places) + ".\n" +
         (ignored.empty()
              ? std::string()
              : "The file " + std::string(ignored) + " is not used: the meter never loads the library " +
                    "from the current folder.\n") +
         "The meter needs " + DescribeWanted(wanted) + " named " + std::string(wanted.library_name) +
         " that exports the function " + std::string(wanted.function_name) + ", beside the program.";
}

std::string LoadFailureReport(const LibraryWanted& wanted, std::string_view path,
                              const std::optional<LibraryFile>& file, std::string_view missing_library,
                              std::string_view loader_words) {
  const std::string the_file = "the file " + std::string(path);
  const std::string in_its_place = NeedLine(wanted) + ", in its place.";
  // With no path or an unreadable file, there are no headers to judge by, so the report passes on
  // the loader's own words, after the path when that is known.
  if (path.empty() || !file) {
    return Headline(wanted) + (path.empty() ? "" : std::string(path) + ": ") + std::string(loader_words) + ".\n" +
           NeedLine(wanted) + ".";
  }
  // A file that is no PE or ELF is reported here. Only binaries go on to the checks below.
  switch (file->format) {
    case FileFormat::kEmpty:
    case FileFormat::kText:
    case FileFormat::kUnknown:
      return Headline(wanted) + the_file + " is " + Describe(*file) + ", not a library.\n" + in_its_place;
    case FileFormat::kPe:
    case FileFormat::kElf:
      break;
  }
  // Truncation is checked before platform and kind, since those come from headers whose file is
  // incomplete. Example: 1000 bytes with headers describing 4096 gives "it has 1000 bytes, but its
  // headers describe at least 4096 bytes".
  if (file->cut_short()) {
    return Headline(wanted) + the_file + " is cut short: it has " + FileSize(file->size) +
           ", but its headers describe at least " + FileSize(file->described_size) + ".\n" +
           "Copy it again in full, or build it again. " + NeedLine(wanted) + ".";
  }
  const Platform& own = wanted.platform;
  // Format, machine and bits must all match. A 32-bit x86 DLL offered to a 64-bit x86-64 meter
  // differs in both machine and bits.
  if (file->format != own.format || file->machine != own.machine || file->bits != own.bits) {
    return Headline(wanted) + the_file + " is " + Describe(*file) + ".\n" + NeedLine(wanted) +
           ": build the library as one, or get that build of it.";
  }
  // Comes after the platform test, so a program built for another architecture is reported as the
  // wrong architecture, not as "not a library".
  if (file->kind != ImageKind::kLibrary) {
    return Headline(wanted) + the_file + " is " + Describe(*file) + ", not a library.\n" + NeedLine(wanted) +
           ": build it as a library.";
  }
  // This report ends on format-specific advice and does not add NeedLine. For PE it says to put
  // the DLL beside the program; for ELF, where the system's loader finds it.
  if (!missing_library.empty()) {
    const std::string missing = Quoted(missing_library);
    return Headline(wanted) + the_file + " needs the library " + missing + ", which was not found.\n" +
           (file->format == FileFormat::kPe
                ? "Put " + missing +
                      " beside the program, or build the counter library so that it does "
                      "without it (link its runtime statically)."
                : "Install " + missing +
                      " where the system's loader finds it, or build the counter library so "
                      "that it does without it (link it statically).");
  }
  // None of the causes above fits, so the loader's own reason is given.
  return Headline(wanted) + the_file + ": " + std::string(loader_words) + ".\n" + NeedLine(wanted) + ".";
}

// Traces: "_ReadTicks@4" loses "_", leaves "@4", so kDecorated. "_ReadTicks" leaves nothing, so
// kDecorated. "_Z9ReadTicksPi" fails the prefix test but starts with "_Z" and contains the name,
// so kCppName. "readticks" gives kOtherCase. "ReadTicksEx" leaves "Ex", so kUnrelated.
ExportedForm ClassifyExport(std::string_view exported, std::string_view function) {
  // An empty name is a prefix of every export and would make each one look decorated.
  if (function.empty()) return ExportedForm::kUnrelated;
  std::string_view rest = exported;
  if (rest.starts_with('_')) rest.remove_prefix(1);
  if (rest.starts_with(function)) {
    rest.remove_prefix(function.size());
    if (rest.empty() || (rest.starts_with('@') && AllDigits(rest.substr(1)))) {
      // A name equal to the function is the function itself, not a name that hides it.
      return exported == function ? ExportedForm::kUnrelated : ExportedForm::kDecorated;
    }
  }
  if ((exported.starts_with("_Z") || exported.starts_with('?')) &&
      exported.find(function) != std::string_view::npos) {
    return ExportedForm::kCppName;
  }
  if (EqualIgnoringCase(exported, function)) return ExportedForm::kOtherCase;
  return ExportedForm::kUnrelated;
}

std::string MissingFunctionReport(const LibraryWanted& wanted, std::string_view path,
                                  const std::optional<LibraryFile>& file) {
  std::string report =
      "The counter library " + Quoted(wanted.library_name) + " has no function " + Quoted(wanted.function_name);
  // The report grows only as far as the facts go: no path, or no readable file, ends it at once.
  if (path.empty()) return report + ".";
  report += ": the file " + std::string(path);
  if (!file) return report + ".";
  report += " exports ";

  // The name that hides the function, the likeliest mistake first.
  for (const ExportedForm form : {ExportedForm::kDecorated, ExportedForm::kCppName, ExportedForm::kOtherCase}) {
    const auto hiding = std::find_if(file->exports.begin(), file->exports.end(), [&](const std::string& name) {
      return ClassifyExport(name, wanted.function_name) == form;
    });
    if (hiding == file->exports.end()) continue;
    const char* what = form == ExportedForm::kDecorated ? "only under the decorated name "
                       : form == ExportedForm::kCppName ? "only under the C++ name "
                                                        : "only as ";
    return report + "it " + what + Quoted(*hiding) + ".\n" +
           ExportAdvice(form, file->format, wanted.function_name);
  }

  // Ordinal-only advice applies only when the file exports no names at all.
  if (file->exports.empty() && file->unnamed_export_count > 0) {
    const std::uint64_t count = file->unnamed_export_count;
    return report + std::to_string(count) + (count == 1 ? " function" : " functions") +
           " only by ordinal, under no name.\nThe meter looks " + std::string(wanted.function_name) +
           " up by its name: export it under that plain name (in a .def file, list it without NONAME).";
  }
  if (file->exports.empty()) {
    report += "no functions at all.";
  } else {
    // At most five names are listed. With twelve exports the report names five and adds "and 7
    // more".
    constexpr std::size_t kListed = 5;
    report += "other functions: ";
    for (std::size_t i = 0; i < std::min(kListed, file->exports.size()); ++i) {
      report += (i == 0 ? "" : ", ") + file->exports[i];
    }
    // The larger of the two is used, so the count is never below the names actually listed.
    const std::uint64_t count = std::max<std::uint64_t>(file->export_count, file->exports.size());
    if (count > kListed) report += " and " + std::to_string(count - kListed) + " more";
    report += ".";
  }
  return report + "\n" + ExportAdvice(ExportedForm::kUnrelated, file->format, wanted.function_name);
}

namespace {

// {"/a"} gives "/a"; {"/a","/b","/c"} gives "/a, /b and /c"; an empty list gives "".
std::string FolderList(const std::vector<std::string>& folders) {
  std::string list;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == folders.size() ? " and " : ", ") + folders[i];
  }
  return list;
}

// What each failure inside the library usually means, for the report's
// second line.
constexpr std::string_view kHangMeaning =
    "waits for a device, driver or service that does not answer, or is caught in an endless loop or on a lock "
    "of its own. Check that what it reads is connected and its driver running; if it still hangs, ask its "
    "maker for a fixed build. The meter ends without waiting for it.";
// Unlike kHangMeaning, which finishes the sentence LibraryHangReport begins, these texts are whole
// sentences on a line of their own.
constexpr std::string_view kFaultMeaning =
    "This usually means the library has a bug, or was built for another program or system; ask its maker "
    "for a fixed build.";
constexpr std::string_view kLoadFaultMeaning =
    "This usually means the library's start-up code has a bug, or needs something this computer lacks; ask "
    "its maker for a fixed build.";
constexpr std::string_view kAbortMeaning =
    "This usually means the library stopped on an error of its own (a failed check, a damaged heap); what "
    "it wrote to standard error, if anything, says which. Ask its maker for a fixed build.";
constexpr std::string_view kConventionMeaning =
    "This usually means ReadTicks was built without __stdcall; rebuild it as "
    "int32_t __stdcall ReadTicks(int32_t *argument).";
constexpr std::string_view kRefusalMeaning =
    "This usually means the library could not set up what it needs (a device, a driver, a licence); its "
    "maker's documentation says what that is.";

}  // namespace

// Folders from LD_LIBRARY_PATH are named only when there are any. The system's folders always
// follow.
std::string SearchedFolders(const std::vector<std::string>& environment_folders,
                            const std::vector<std::string>& system_folders) {
  std::string system = "the system's library folders, " + FolderList(system_folders);
  if (environment_folders.empty()) return system;
  return "the folders of LD_LIBRARY_PATH, " + FolderList(environment_folders) + ", then " + system;
}

// The path, when given, follows the library's name. `what` is not used for a refusal. A wrong
// convention is worded like a fault, and only its second line differs.
void LibraryFailureReport(guard::FixedText& report, std::string_view library_name, std::string_view function_name,
                          LibraryFailure failure, std::string_view what, std::string_view path) {
  report << "The counter library \"" << library_name << "\" ";
  if (!path.empty()) report << "at " << path << " ";
  switch (failure) {
    case LibraryFailure::kFaultWhileLoading:
      report << "failed while loading: " << what << ".\n" << kLoadFaultMeaning;
      break;
    case LibraryFailure::kAbortWhileLoading:
      report << "aborted while loading (" << what << ").\n" << kAbortMeaning;
      break;
    case LibraryFailure::kRefusedToLoad:
      report << "refused to load: its start-up function (DllMain) returned FALSE.\n" << kRefusalMeaning;
      break;
    case LibraryFailure::kFaultInFunction:
    case LibraryFailure::kWrongConvention:
      report << "failed in \"" << function_name << "\": " << what << ".\n"
             << (failure == LibraryFailure::kWrongConvention ? kConventionMeaning : kFaultMeaning);
      break;
    case LibraryFailure::kAbortInFunction:
      report << "aborted in \"" << function_name << "\" (" << what << ").\n" << kAbortMeaning;
      break;
  }
}

// Example: 10 seconds, first call, path "/opt/x.so" gives "... for 10 s, at its first call, which
// also loads it: the file /opt/x.so." Then comes "This usually means its start-up code or
// "ReadTicks" waits for ...".
void LibraryHangReport(guard::FixedText& report, std::string_view library_name, std::string_view function_name,
                       std::uint32_t seconds, std::string_view path, bool first_call) {
  report << "The counter library \"" << library_name << "\" has not returned from \"" << function_name
         << "\" for ";
  // Decimal returns the report, so streaming chains on after the number.
  report.Decimal(seconds) << " s";
  if (first_call) report << ", at its first call, which also loads it";
  if (!path.empty()) report << ": the file " << path;
  report << ".\nThis usually means " << (first_call ? "its start-up code or \"" : "the library");
  if (first_call) report << function_name << "\"";
  report << " " << kHangMeaning;
}

}  // namespace diagnosis
