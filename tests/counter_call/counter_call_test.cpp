// The counter call through the real binding. Binding happens once per process,
// so each suite runs in its own process, with its own counter library beside
// the test program (see tests/CMakeLists.txt).
#include "counter_call.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "runtime_error.h"

namespace counter_call {
namespace {

// The error that a call of ReadTicks raises.
std::string CallError() {
  try {
    ReadTicks();
  } catch (const measure::RuntimeError& error) {
    return error.what();
  }
  return "no error";
}

// A failure of the library's own code: its report, and what is on standard
// error by the time it is raised.
struct LibraryFailure {
  std::string report;
  std::string standard_error;
};

LibraryFailure CallFailure() {
  testing::internal::CaptureStderr();
  std::string report = CallError();
  return {report, testing::internal::GetCapturedStderr()};
}

// The full path of the library beside the test program.
std::string LibraryBesideProgram() {
#ifdef _WIN32
  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  const std::u8string beside = (std::filesystem::path(program).parent_path() / "Vantrel.dll").u8string();
  return std::string(beside.begin(), beside.end());
#else
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Vantrel.dll").string();
#endif
}

// The start of a report of the library's own failure, which names the file.
std::string FailedLibrary() { return "The counter library \"Vantrel.dll\" at " + LibraryBesideProgram(); }

// Such a report says what happened, then on a line of its own what that
// usually means, and it is on standard error once before it is raised,
// after anything the library wrote there itself.
void ExpectLibraryFailure(const LibraryFailure& failure, const std::string& what) {
  const std::string& report = failure.report;
  EXPECT_EQ(report.substr(0, report.find('\n')), what);
  EXPECT_EQ(report.find("\nThis usually means "), what.size()) << report;
  const std::string written = "tickmeter: " + report + "\n";
  const std::string& standard_error = failure.standard_error;
  EXPECT_TRUE(standard_error.ends_with(written)) << standard_error;
  EXPECT_EQ(standard_error.find("tickmeter: "), standard_error.size() - written.size()) << standard_error;
}

// Whether the binding failed because no file was found at all.
bool SaysNotFound(const std::string& error) {
  return error.find("\"Vantrel.dll\" was not found.") != std::string::npos;
}

// The words that a scenario's report must hold (EXPECTED_REPORT_TEXT), if it names any.
void ExpectScenarioText(const std::string& error) {
  if (const char* expected = std::getenv("EXPECTED_REPORT_TEXT")) {
    EXPECT_NE(error.find(expected), std::string::npos) << "expected \"" << expected << "\" in: " << error;
  }
}

TEST(DeclarationRecord, HoldsCountedNamesAndAnEmptyCache) {
  EXPECT_EQ(kCounterLibraryName.length, 12u);
  EXPECT_STREQ(kCounterLibraryName.text, "Vantrel.dll");
  EXPECT_EQ(kReadTicksName.length, 10u);
  EXPECT_STREQ(kReadTicksName.text, "ReadTicks");
  EXPECT_EQ(std::strlen(kCounterLibraryName.text) + 1, kCounterLibraryName.length);

  const DeclarationRecord& record = kReadTicksDeclaration;
  EXPECT_EQ(record.library_name, kCounterLibraryName.text);
  EXPECT_EQ(record.function_name, kReadTicksName.text);
  EXPECT_EQ(record.reserved, 0);
  EXPECT_EQ(record.argument_bytes, 4);
#if defined(_WIN32) && !defined(_WIN64)
  static_assert(sizeof(DeclarationRecord) == 16, "four 32-bit fields");
  static_assert(sizeof(BindingCache) == 12, "three 32-bit words");
#endif
}

// Our own Vantrel.dll beside the program.
TEST(RealCounter, BindsOnceAndEveryLaterCallGoesToTheBoundAddress) {
  ASSERT_EQ(kReadTicksDeclaration.cache->function_address, 0u) << "nothing is bound before the first call";
  const std::int32_t first = ReadTicks();
  const std::uintptr_t bound = kReadTicksDeclaration.cache->function_address;
  ASSERT_NE(bound, 0u);
  std::int32_t previous = first;
  for (int i = 0; i < 1000; ++i) {
    const std::int32_t reading = ReadTicks();
    EXPECT_EQ(kReadTicksDeclaration.cache->function_address, bound);
    EXPECT_GE(reading, 0);
    // Rising, or started again from 0 after 2147483647.
    EXPECT_TRUE(reading >= previous || previous - reading > 1000000000) << previous << " then " << reading;
    previous = reading;
  }
}

// A library that scribbles over its argument and sets the last error.
TEST(Scribbler, ArgumentIsZeroOnEveryCallAndLastErrorIsCaptured) {
  // The library returns -1 whenever the argument did not hold 0 on entry.
  EXPECT_EQ(ReadTicks(), 1000);
  EXPECT_EQ(LastLibraryError(), 4711u);
  EXPECT_EQ(ReadTicks(), 2000);
  EXPECT_EQ(ReadTicks(), 3000);
  EXPECT_EQ(LastLibraryError(), 4711u);
}

// A library that plays back VANTREL_SCRIPT: every value is a reading, handed on unchanged.
TEST(Scripted, EveryReadingIsHandedOnUnchanged) {
  for (std::int32_t expected : {0, -1, 2147483647, -2147483647 - 1, 1000, 0}) {
    EXPECT_EQ(ReadTicks(), expected);
  }
}

TEST(MissingLibrary, RaisesNamingTheFile) {
  const std::string error = CallError();
  EXPECT_NE(error.find("\"Vantrel.dll\""), std::string::npos) << error;
  EXPECT_TRUE(SaysNotFound(error)) << error;
  EXPECT_NE(error.find("looked for it beside the program"), std::string::npos) << error;
  ExpectScenarioText(error);
  std::printf("report: %s\n", error.c_str());
  EXPECT_EQ(kReadTicksDeclaration.cache->function_address, 0u);
}

// A Vantrel.dll beside the program that the loader refuses: built for the
// other architecture, empty, cut short, or needing a library that is not
// installed. The file is found, refused and named with what is wrong with
// it; the process lives on to report it.
TEST(UnloadableLibrary, RaisesNamingTheFileAndWhatIsWrong) {
  const std::string error = CallError();
  EXPECT_NE(error.find("\"Vantrel.dll\" cannot be loaded: the file "), std::string::npos) << error;
  EXPECT_FALSE(SaysNotFound(error)) << error;
  ExpectScenarioText(error);
  std::printf("report: %s\n", error.c_str());
  EXPECT_EQ(error.find("%1"), std::string::npos) << "the system's text names the file: " << error;
  EXPECT_EQ(error.find("\"ReadTicks\""), std::string::npos) << "the library failed, not the lookup: " << error;
  EXPECT_EQ(kReadTicksDeclaration.cache->function_address, 0u);
}

// A library without ReadTicks, or with it only under a decorated name.
TEST(NoReadTicks, RaisesNamingTheFileTheFunctionAndWhatItExports) {
  const std::string error = CallError();
  EXPECT_TRUE(error.starts_with("The counter library \"Vantrel.dll\" has no function \"ReadTicks\": the file " +
                                LibraryBesideProgram() + " exports "))
      << error;
  ExpectScenarioText(error);
  std::printf("report: %s\n", error.c_str());
  EXPECT_EQ(kReadTicksDeclaration.cache->function_address, 0u);
}

// How each system names a write through a bad pointer, and an abort.
#ifdef _WIN32
constexpr const char* kBadPointerFault = "access violation (exception 0xC0000005)";
constexpr const char* kHowItAborts = "abort() in msvcrt.dll";
#else
constexpr const char* kBadPointerFault = "segmentation fault (SIGSEGV)";
constexpr const char* kHowItAborts = "SIGABRT";
#endif

// A library whose ReadTicks writes through a bad pointer at its second call
// (VANTREL_FAULT=segv, VANTREL_FAULT_AT=2). The fault is raised as the
// call's error, and the meter is whole afterwards.
TEST(FaultingLibrary, FaultIsRaisedNamingTheFileTheFunctionAndTheFault) {
  EXPECT_EQ(ReadTicks(), 1000);
  ExpectLibraryFailure(CallFailure(), FailedLibrary() + " failed in \"ReadTicks\": " + kBadPointerFault + ".");
  EXPECT_EQ(ReadTicks(), 3000);
}

// A library whose ReadTicks calls abort() at its second call
// (VANTREL_FAULT=abort, VANTREL_FAULT_AT=2).
TEST(AbortingLibrary, AbortIsRaisedNamingTheFileAndTheFunction) {
  EXPECT_EQ(ReadTicks(), 1000);
  ExpectLibraryFailure(CallFailure(), FailedLibrary() + " aborted in \"ReadTicks\" (" + kHowItAborts + ").");
  EXPECT_EQ(ReadTicks(), 3000);
}

// Libraries whose load-time code (a constructor on Linux, DllMain on
// Windows) fails (VANTREL_LOAD_FAULT). The binding's error says so, and
// nothing is bound.
TEST(FaultWhileLoading, FaultIsRaisedNamingTheFile) {
  ExpectLibraryFailure(CallFailure(), FailedLibrary() + " failed while loading: " + kBadPointerFault + ".");
  EXPECT_EQ(kReadTicksDeclaration.cache->function_address, 0u);
}

TEST(AbortWhileLoading, AbortIsRaisedNamingTheFile) {
  ExpectLibraryFailure(CallFailure(), FailedLibrary() + " aborted while loading (" + kHowItAborts + ").");
  EXPECT_EQ(kReadTicksDeclaration.cache->function_address, 0u);
}

#ifdef _WIN32
TEST(LoadRefused, RefusalIsRaisedNamingTheFile) {
  ExpectLibraryFailure(CallFailure(),
                       FailedLibrary() + " refused to load: its start-up function (DllMain) returned FALSE.");
  EXPECT_EQ(kReadTicksDeclaration.cache->function_address, 0u);
}
#endif

#if defined(__i386__) || defined(__x86_64__)
struct FloatingPointControl {
  std::uint16_t x87_control;
  std::uint16_t x87_tags;  // 0xFFFF: every register empty
  std::uint32_t sse_control;

  static FloatingPointControl Now() {
    std::uint16_t environment[14] = {};
    asm volatile("fnstenv %0\n\tfldenv %0" : "+m"(environment));
    std::uint32_t sse = 0;
    asm volatile("stmxcsr %0" : "=m"(sse));
    return {environment[0], environment[4], sse};
  }
  bool RegistersEmpty() const { return x87_tags == 0xFFFF; }
  friend bool operator==(const FloatingPointControl&, const FloatingPointControl&) = default;
  friend std::ostream& operator<<(std::ostream& out, const FloatingPointControl& c) {
    return out << std::hex << "x87 control 0x" << c.x87_control << ", x87 tags 0x" << c.x87_tags << ", MXCSR 0x"
               << c.sse_control << std::dec;
  }
};
#elif defined(__aarch64__)
struct FloatingPointControl {
  std::uint64_t control;  // FPCR: trap enables, rounding, flush to zero

  static FloatingPointControl Now() {
    std::uint64_t control = 0;
    asm volatile("mrs %0, fpcr" : "=r"(control));
    return {control};
  }
  bool RegistersEmpty() const { return true; }  // no register stack
  friend bool operator==(const FloatingPointControl&, const FloatingPointControl&) = default;
  friend std::ostream& operator<<(std::ostream& out, const FloatingPointControl& c) {
    return out << std::hex << "FPCR 0x" << c.control << std::dec;
  }
};
#endif

// A library that on every call unmasks every exception, rounds toward zero,
// cuts x87 precision to 24 bits, raises every flag and fills the x87 stack
// (on ARM: enables every trap, rounds toward zero, flushes subnormals to zero
// and raises every flag), VANTREL_SCRIPT=0,3,7,17. After each call the state
// is the caller's again and arithmetic gives the figures it gives without the
// library.
TEST(FloatState, EveryCallLeavesTheCallersFloatingPointControl) {
  const FloatingPointControl before = FloatingPointControl::Now();
  ASSERT_TRUE(before.RegistersEmpty());
  for (const std::int32_t expected : {0, 3, 7, 17}) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(ReadTicks(), expected);
    EXPECT_EQ(FloatingPointControl::Now(), before);
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
    // Inexact, so it would trap with the exception unmasked, and rounded
    // differently toward zero or at 24 bits.
    volatile double two_thirds = 2.0;
    two_thirds = two_thirds / 3.0;
    EXPECT_EQ(two_thirds, 2.0 / 3.0);
    volatile long double third = 1.0L;
    third = third / 3.0L;
    EXPECT_EQ(third, 1.0L / 3.0L);
  }
}

#if defined(_WIN32) && !defined(_WIN64)
// Libraries whose ReadTicks does not remove its 4-byte argument as stdcall
// requires. Every call raises the error, and the stack stays whole.
TEST(LeavesArgument, WrongCallingConventionIsRaisedOnEveryCall) {
  for (int call = 0; call < 3; ++call) {
    ExpectLibraryFailure(
        CallFailure(), FailedLibrary() +
                           " failed in \"ReadTicks\": the function does not follow "
                           "the standard calling convention (stdcall): it left its 4-byte argument on the stack.");
  }
}

TEST(RemovesEightBytes, WrongCallingConventionIsRaisedOnEveryCall) {
  for (int call = 0; call < 3; ++call) {
    ExpectLibraryFailure(
        CallFailure(), FailedLibrary() +
                           " failed in \"ReadTicks\": the function does not follow "
                           "the standard calling convention (stdcall): it removed 8 bytes from the stack, not its "
                           "4-byte argument.");
  }
}
#endif

}  // namespace
}  // namespace counter_call
