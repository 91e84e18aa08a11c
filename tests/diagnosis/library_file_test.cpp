// The reader of library headers: crafted files of both formats, the same
// cut short and corrupted at every byte, and the test counter libraries
// themselves (run in the fixtures folder; see tests/CMakeLists.txt).
#include "library_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace diagnosis {
namespace {

using Image = std::vector<unsigned char>;

// Writes the low width bytes of value at offset, least significant first unless big_endian, and
// grows the image if it is too short. For example, value 0x1234 with width 2 becomes the bytes 34
// 12, or 12 34 big-endian.
void Put(Image& image, std::size_t offset, std::uint64_t value, unsigned width, bool big_endian = false) {
  if (image.size() < offset + width) image.resize(offset + width);
  for (unsigned i = 0; i < width; ++i) {
    image[offset + i] = static_cast<unsigned char>(value >> (8 * (big_endian ? width - 1 - i : i)));
  }
}

// Appends the names, each NUL-ended, and returns their offsets.
std::vector<std::size_t> PutNames(Image& image, const std::vector<std::string>& names) {
  // Each offset counts from the start of the image, not from a string table. Callers subtract the
  // table's start, so a name right after the table's leading zero byte gets offset 1.
  std::vector<std::size_t> offsets;
  for (const std::string& name : names) {
    offsets.push_back(image.size());
    image.insert(image.end(), name.begin(), name.end());
    image.push_back(0);
  }
  return offsets;
}

// Which symbol hash table the dynamic segment points to; kNone writes neither table nor a hash
// tag.
enum class ElfHash { kNone, kClassic, kGnu };

// What MakeElf varies. The defaults give a 64-bit little-endian x86-64 shared object with a GNU
// hash table and section headers, no interpreter and no extra flags.
struct ElfLayout {
  // False gives the 32-bit class, with its smaller headers and entries and its own field
  // positions.
  bool wide = true;
  bool big_endian = false;
  // The tests set 2 for a program and 1 for an object file.
  std::uint16_t type = 3;  // ET_DYN
  // The cases below describe 62 as x86-64, 20 as PowerPC, 40 as ARM and 183 as ARM64.
  std::uint16_t machine = 62;
  // Defined, visible global functions, placed after the fixed undefined and hidden symbols.
  std::vector<std::string> exports = {};
  // One DT_NEEDED entry each, in this order.
  std::vector<std::string> needed = {};
  // The loader's view: a dynamic segment with its hash table for looking
  // names up. The section headers repeat it for other tools.
  bool dynamic_segment = true;
  // With kNone the dynamic segment still gives the string and symbol tables, but nothing from
  // which to count the symbols.
  ElfHash hash = ElfHash::kGnu;
  // False leaves out the section header table and writes its offset, entry size and count in the
  // header as zero.
  bool section_headers = true;
  // What tells a position-independent program from a library.
  bool interpreter = false;
  // Adds a DT_FLAGS_1 entry to the dynamic segment.
  bool pie_flag = false;  // DF_1_PIE
  // Adds a DT_SONAME entry. With an interpreter as well, the file is still described as a shared
  // object rather than a program.
  bool soname = false;
};

// A small ELF file: header, program headers (one loaded segment over the
// whole file, at an address other than its offset, and the dynamic segment),
// the interpreter's name, then .dynstr, .dynsym, the hash table and .dynamic,
// and the section headers. Besides the exports, .dynsym holds an undefined
// symbol and a hidden function, which are not exported.
Image MakeElf(const ElfLayout& layout) {
  // Every address written, in dynamic tags and segment headers, is this plus the file offset. A
  // reader that takes an address as an offset without going through the loaded segment lands
  // 0x10000 bytes past the right place.
  constexpr std::uint64_t kLoadAddress = 0x10000;
  const bool w = layout.wide, be = layout.big_endian;
  const unsigned word = w ? 8 : 4;
  // These are the sizes the ELF format fixes for the header, program header, symbol, dynamic entry
  // and section header, first for the 64-bit class and then for the 32-bit one.
  const std::size_t header_size = w ? 64 : 52, program_header_size = w ? 56 : 32;
  const std::size_t symbol_size = w ? 24 : 16, dynamic_size = w ? 16 : 8, section_size = w ? 64 : 40;
  // One to three program headers: the loaded segment always, then the dynamic one and the
  // interpreter's name as the layout asks.
  const std::size_t program_headers = 1 + (layout.dynamic_segment ? 1U : 0U) + (layout.interpreter ? 1U : 0U);
  // The headers are zero-filled here and written last, once every later offset is known.
  Image image(header_size + program_header_size * program_headers, 0);
  const auto address = [&](std::size_t offset) { return kLoadAddress + offset; };

  // The interpreter's name comes straight after the program headers. Its size counts the ending
  // NUL, so the name used here takes 11 bytes.
  const std::size_t interpreter = image.size();
  if (layout.interpreter) PutNames(image, {"/lib/ld.so"});
  const std::size_t interpreter_size = image.size() - interpreter;

  const std::size_t strings = image.size();
  // The string table starts with a zero byte, so offset 0 names nothing; the null symbol's name
  // relies on it.
  image.push_back(0);
  // The undefined symbol comes first, ahead of the hashed ones.
  std::vector<std::string> names = {"Undefined", "Hidden"};
  names.insert(names.end(), layout.exports.begin(), layout.exports.end());
  const auto name_offsets = PutNames(image, names);
  const auto needed_offsets = PutNames(image, layout.needed);
  // The soname is always in the string table, but it is referenced only when layout.soname is set.
  const std::size_t soname = PutNames(image, {"libsoname.so"}).front();
  const std::size_t strings_size = image.size() - strings;

  // Aligns the symbol table to 8 bytes: an image of 77 bytes grows to 80.
  image.resize((image.size() + 7) / 8 * 8);
  // There is one entry more than there are names, because entry 0 is the null symbol, left all
  // zero. Two exports therefore give five entries.
  const std::size_t symbols = image.size(), symbol_count = names.size() + 1;
  image.resize(symbols + symbol_size * symbol_count);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Names start at entry 1, after the null symbol.
    const std::size_t entry = symbols + symbol_size * (i + 1);
    const bool undefined = names[i] == "Undefined", hidden = names[i] == "Hidden";
    // The name field holds the offset within the string table.
    Put(image, entry, name_offsets[i] - strings, 4, be);
    // In a 64-bit entry the info, visibility and section fields follow the name directly. A 32-bit
    // entry puts the value and size first, hence offsets 12 to 14.
    Put(image, entry + (w ? 4 : 12), 0x12, 1);                   // global function
    Put(image, entry + (w ? 5 : 13), hidden ? 2 : 0, 1);         // visibility
    // Section index 0 marks the undefined symbol; every other symbol gets a nonzero index.
    Put(image, entry + (w ? 6 : 14), undefined ? 0 : 7, 2, be);  // section index
  }

  // The classic hash table: nbucket, nchain (the symbol count), the buckets
  // and the chains. GNU's: three buckets, the middle one empty, over the
  // symbols from 2 on; each chain ends at an entry with its low bit set.
  const std::size_t hash = image.size();
  // A single bucket. Only nchain, the symbol count, carries anything, since the bucket and the
  // chains stay zero.
  if (layout.hash == ElfHash::kClassic) {
    Put(image, hash, 1, 4, be);
    Put(image, hash + 4, symbol_count, 4, be);
    // Two header words, one bucket and one chain word per symbol: 3 + symbol_count words.
    image.resize(hash + 4 * (3 + symbol_count));
  }
  // Worked case with three exports: six symbols, four of them hashed (2 to 5). Bucket 0 holds
  // symbol 2 alone, while bucket 2 starts at 3 and its chain runs 3, 4, 5, ending at 5's entry.
  // Following the chains to their highest index gives the symbol count, 6.
  if (layout.hash == ElfHash::kGnu) {
    constexpr std::size_t kFirstHashed = 2;
    // The buckets follow four header words and the bloom filter's one word, which is 8 or 4 bytes
    // wide.
    const std::size_t hashed = symbol_count - kFirstHashed, buckets = hash + 16 + word;
    Put(image, hash, 3, 4, be);
    Put(image, hash + 4, kFirstHashed, 4, be);
    Put(image, hash + 8, 1, 4, be);  // one bloom word, all set
    Put(image, hash + 12, 6, 4, be);
    // A bloom word of all ones lets every name through the filter, so lookups go on to the
    // buckets.
    Put(image, hash + 16, ~std::uint64_t{0}, word, be);
    Put(image, buckets, kFirstHashed, 4, be);
    Put(image, buckets + 4, 0, 4, be);
    // With a single hashed symbol, bucket 2 stays empty as well.
    Put(image, buckets + 8, hashed > 1 ? kFirstHashed + 1 : 0, 4, be);
    for (std::size_t i = 0; i < hashed; ++i) {
      // The first chain entry ends bucket 0's chain, and the last ends bucket 2's.
      const bool last = i == 0 || i + 1 == hashed;
      Put(image, buckets + 12 + 4 * i, 0x1234560 | (last ? 1 : 0), 4, be);
    }
  }

  // Each dynamic entry is a tag and a value, both a word wide. Tables are given by address and
  // names by string-table offset.
  const std::size_t dynamic = image.size();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> tags;
  tags.reserve(needed_offsets.size() + 9);
  for (const std::size_t name : needed_offsets) tags.emplace_back(1, name - strings);  // DT_NEEDED
  tags.insert(tags.end(), {{5, address(strings)},                                      // DT_STRTAB
                           {10, strings_size},                                         // DT_STRSZ
                           {6, address(symbols)},                                      // DT_SYMTAB
                           {11, symbol_size}});                                        // DT_SYMENT
  if (layout.hash == ElfHash::kClassic) tags.emplace_back(4, address(hash));           // DT_HASH
  if (layout.hash == ElfHash::kGnu) tags.emplace_back(0x6FFFFEF5, address(hash));      // DT_GNU_HASH
  if (layout.soname) tags.emplace_back(14, soname - strings);                          // DT_SONAME
  if (layout.pie_flag) tags.emplace_back(0x6FFFFFFB, 0x08000001);                      // DT_FLAGS_1: PIE, NOW
  tags.emplace_back(0, 0);                                                             // DT_NULL
  for (std::size_t i = 0; i < tags.size(); ++i) {
    Put(image, dynamic + dynamic_size * i, tags[i].first, word, be);
    Put(image, dynamic + dynamic_size * i + word, tags[i].second, word, be);
  }
  // This size includes the ending DT_NULL entry, and it is what both the dynamic segment and the
  // .dynamic section record.
  const std::size_t dynamic_bytes = image.size() - dynamic;

  // Sections: 0 null, 1 .dynstr, 2 .dynsym, 3 .dynamic.
  const std::size_t sections = image.size();
  // The section header fields the reader uses; name, flags and address stay zero.
  struct Section {
    std::uint32_t type;
    std::size_t offset, size, link, entry_size;
  };
  // Types 3, 11 and 6 are the string table, dynamic symbol and dynamic section types. A link of 1
  // ties the symbols and the dynamic section to .dynstr.
  const Section table[] = {{0, 0, 0, 0, 0},
                           {3, strings, strings_size, 0, 0},
                           {11, symbols, symbol_size * symbol_count, 1, symbol_size},
                           {6, dynamic, dynamic_bytes, 1, dynamic_size}};
  // Each entry grows the image as it is written, so the file ends exactly at the last section
  // header.
  const std::size_t section_count = layout.section_headers ? std::size(table) : 0;
  for (std::size_t i = 0; i < section_count; ++i) {
    const std::size_t entry = sections + section_size * i;
    image.resize(entry + section_size);
    Put(image, entry + 4, table[i].type, 4, be);
    Put(image, entry + (w ? 24 : 16), table[i].offset, word, be);
    Put(image, entry + (w ? 32 : 20), table[i].size, word, be);
    Put(image, entry + (w ? 40 : 24), table[i].link, 4, be);
    Put(image, entry + (w ? 56 : 36), table[i].entry_size, word, be);
  }

  // The identification holds the magic, then class 2 for 64-bit or 1 for 32-bit, then data
  // encoding 2 for big-endian or 1 for little-endian, then version 1. The remaining identification
  // bytes stay zero.
  const unsigned char ident[] = {
      0x7F, 'E', 'L', 'F', static_cast<unsigned char>(w ? 2 : 1), static_cast<unsigned char>(be ? 2 : 1), 1};
  std::copy(std::begin(ident), std::end(ident), image.begin());
  // The header fields sit at the same place in both classes up to the machine. After the entry
  // point, whose width differs, the offsets part.
  Put(image, 16, layout.type, 2, be);
  Put(image, 18, layout.machine, 2, be);
  Put(image, w ? 32 : 28, header_size, word, be);                       // program headers
  Put(image, w ? 40 : 32, section_count > 0 ? sections : 0, word, be);  // section headers
  Put(image, w ? 54 : 42, program_header_size, 2, be);
  Put(image, w ? 56 : 44, program_headers, 2, be);
  Put(image, w ? 58 : 46, section_count > 0 ? section_size : 0, 2, be);
  Put(image, w ? 60 : 48, section_count, 2, be);
  // The loaded segment (the whole file), the dynamic one, the interpreter's name.
  const auto put_segment = [&](std::size_t index, std::uint32_t type, std::size_t offset, std::size_t size) {
    // Program header fields: type, offset, address, and file and memory size, both set to the
    // whole size. 64-bit entries put the flags word before the offset, which moves every later
    // field.
    const std::size_t entry = header_size + program_header_size * index;
    Put(image, entry, type, 4, be);
    Put(image, entry + (w ? 8 : 4), offset, word, be);
    Put(image, entry + (w ? 16 : 8), address(offset), word, be);
    Put(image, entry + (w ? 32 : 16), size, word, be);
    Put(image, entry + (w ? 40 : 20), size, word, be);
  };
  // This is written after every other part has been appended, so the loaded segment spans the
  // final file and the dynamic segment lies inside it.
  put_segment(0, 1, 0, image.size());
  if (layout.dynamic_segment) put_segment(1, 2, dynamic, dynamic_bytes);
  // The interpreter takes the last slot, index 1 or 2 depending on whether there is a dynamic
  // segment.
  if (layout.interpreter) put_segment(program_headers - 1, 3, interpreter, interpreter_size);
  return image;
}

// What MakePe varies. The defaults give a 32-bit x86 DLL with no names, no imports and one unused
// ordinal.
struct PeLayout {
  // True gives the PE32+ optional header, 16 bytes longer, with its data directories 16 bytes
  // further on.
  bool wide = false;
  // The cases describe 0x14C as x86, 0x8664 as x86-64 and 0xAA64 as ARM64.
  std::uint16_t machine = 0x14C;
  // False drops the DLL characteristic, so the file is described as a program.
  bool dll = true;
  std::vector<std::string> exports = {};
  // One import descriptor each, naming the library.
  std::vector<std::string> imports = {};
  std::size_t unnamed_exports = 0;  // by ordinal alone
};

// A small PE file: headers, then one section at file offset 0x200 (address
// 0x1000) with the export directory, its tables (addresses: the named
// functions, an unused ordinal, the unnamed ones), the import descriptors
// and the names.
Image MakePe(const PeLayout& layout) {
  // The PE header is at 0x40, and the single section's data starts at file offset 0x200, loaded at
  // relative address 0x1000.
  constexpr std::size_t kHeader = 0x40, kData = 0x200, kAddress = 0x1000;
  const std::size_t optional_size = layout.wide ? 240 : 224;
  Image image(kData, 0);
  // Turns a file offset in the section into its relative address: 0x228 becomes 0x1028.
  const auto rva = [&](std::size_t offset) { return offset - kData + kAddress; };

  // In order, the section holds the 40-byte export directory, the function addresses, the name
  // addresses, the 2-byte ordinals, and the 20-byte import descriptors with a zero descriptor
  // ending them. The names come last.
  const std::size_t exports = image.size();
  image.resize(exports + 40);
  // The named functions come first, then one slot left zero, then the unnamed ones. One name and
  // two unnamed functions give four slots, with slot 1 staying zero.
  const std::size_t function_count = layout.exports.size() + 1 + layout.unnamed_exports;
  const std::size_t function_table = image.size();
  image.resize(function_table + 4 * function_count);
  const std::size_t name_table = image.size();
  image.resize(name_table + 4 * layout.exports.size());
  const std::size_t ordinal_table = image.size();
  image.resize(ordinal_table + 2 * layout.exports.size());
  const std::size_t imports = image.size();
  image.resize(imports + 20 * (layout.imports.size() + 1));
  const auto export_names = PutNames(image, layout.exports);
  const auto import_names = PutNames(image, layout.imports);
  // Export directory fields: the function count, the name count, then the addresses of the three
  // tables. The ordinal base at 16 stays 0.
  Put(image, exports + 20, function_count, 4);
  Put(image, exports + 24, layout.exports.size(), 4);
  Put(image, exports + 28, rva(function_table), 4);
  Put(image, exports + 32, rva(name_table), 4);
  Put(image, exports + 36, rva(ordinal_table), 4);
  for (std::size_t i = 0; i < function_count; ++i) {
    // Every slot except the one right after the named functions points somewhere nonzero. That
    // zero slot is the unused ordinal, and the cases do not count it among the unnamed exports.
    if (i != layout.exports.size()) Put(image, function_table + 4 * i, rva(exports), 4);  // some code
  }
  for (std::size_t i = 0; i < layout.exports.size(); ++i) {
    Put(image, name_table + 4 * i, rva(export_names[i]), 4);
    // Name i maps to function slot i.
    Put(image, ordinal_table + 2 * i, i, 2);
  }
  for (std::size_t i = 0; i < layout.imports.size(); ++i) {
    // A descriptor holds its lookup table at 0, its name at 12 and its address table at 16.
    Put(image, imports + 20 * i, rva(exports), 4);  // some lookup table, not zero
    Put(image, imports + 20 * i + 12, rva(import_names[i]), 4);
    Put(image, imports + 20 * i + 16, rva(exports), 4);
  }
  const std::size_t data_size = image.size() - kData;

  // The DOS header holds only its signature and, at 0x3C, the offset of the PE header.
  image[0] = 'M';
  image[1] = 'Z';
  Put(image, 0x3C, kHeader, 4);
  // The PE signature, the letters P and E followed by two zero bytes, written little-endian.
  Put(image, kHeader, 0x00004550, 4);
  Put(image, kHeader + 4, layout.machine, 2);
  Put(image, kHeader + 6, 1, 2);  // one section
  Put(image, kHeader + 20, optional_size, 2);
  // Characteristics: 0x0002 marks an executable image and 0x0100 a 32-bit machine, with 0x2000
  // added for a DLL.
  Put(image, kHeader + 22, layout.dll ? 0x2102 : 0x0102, 2);
  const std::size_t optional = kHeader + 24;
  // 0x10B marks PE32 and 0x20B marks PE32+.
  Put(image, optional, layout.wide ? 0x20B : 0x10B, 2);
  const std::size_t directories = optional + (layout.wide ? 112 : 96);
  // The directory count, 16, sits just before the directories. The export directory is entry 0 and
  // the import directory entry 1, eight bytes on.
  Put(image, directories - 4, 16, 4);
  Put(image, directories, rva(exports), 4);
  Put(image, directories + 8, rva(imports), 4);
  const std::size_t section = optional + optional_size;
  // The section header: its size in memory and on file are both data_size, its address is 0x1000
  // and its file offset 0x200; its name stays zero.
  Put(image, section + 8, data_size, 4);
  Put(image, section + 12, kAddress, 4);
  Put(image, section + 16, data_size, 4);
  Put(image, section + 20, kData, 4);
  return image;
}

// The bytes of a string with no ending NUL, so "ReadTicks\n" gives 10 bytes.
Image Text(const std::string& text) { return Image(text.begin(), text.end()); }

// The first length bytes of the image; length must not exceed the image's size.
Image Prefix(const Image& image, std::size_t length) {
  return Image(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(length));
}

// One row of the table below: the bytes handed to the reader, and what the reader must report
// about them.
struct Expected {
  const char* name;
  Image bytes;
  std::uint64_t file_size;  // 0: the bytes' own size
  FileFormat format;
  const char* description;
  // Whether the reader must find the file shorter than its headers describe.
  bool cut_short = false;
  std::vector<std::string> exports = {};
  std::vector<std::string> needed = {};
  std::uint64_t unnamed_exports = 0;
};

// A 64-bit x86-64 shared object and a 32-bit x86 DLL, each exporting ReadTicks only under a longer
// name. Several cut-short cases take prefixes of these.
const Image kElf64 = MakeElf({.exports = {"ReadTicks@4", "Other"}, .needed = {"libneeded.so"}});
const Image kPe32 =
    MakePe({.exports = {"_ReadTicks@4", "Tock"}, .imports = {"vantrel_helper.dll", "KERNEL32.dll"}});

// Rows for each kind of file the reader tells apart: empty, text, unknown binary, the ELF and PE
// variants, and files cut short at several depths.
std::vector<Expected> Cases() {
  return {
      {"empty", {}, 0, FileFormat::kEmpty, "empty (0 bytes)"},
      {"text", Text("ReadTicks\n"), 0, FileFormat::kText, "a text file (10 bytes)"},
      {"binary, no known format",
       {0, 1, 2, 3, 0xFF},
       0,
       FileFormat::kUnknown,
       "neither a Windows DLL nor an ELF shared object (5 bytes)"},
      {"ELF, 64-bit x86-64 shared object",
       kElf64,
       0,
       FileFormat::kElf,
       "a 64-bit x86-64 ELF shared object",
       false,
       {"ReadTicks@4", "Other"},
       {"libneeded.so"}},
      {"ELF, 32-bit big-endian PowerPC",
       MakeElf({.wide = false,
                .big_endian = true,
                .machine = 20,
                .exports = {"ReadTicks"},
                .needed = {"a.so", "b.so"}}),
       0,
       FileFormat::kElf,
       "a 32-bit PowerPC ELF shared object",
       false,
       {"ReadTicks"},
       {"a.so", "b.so"}},
      // Without section headers, as the loader reads it: the dynamic segment.
      {"ELF, section headers stripped, GNU hash",
       MakeElf({.exports = {"ReadTock", "Reset", "Rate"}, .needed = {"libneeded.so"}, .section_headers = false}),
       0,
       FileFormat::kElf,
       "a 64-bit x86-64 ELF shared object",
       false,
       {"ReadTock", "Reset", "Rate"},
       {"libneeded.so"}},
      {"ELF, section headers stripped, one export under GNU hash",
       MakeElf({.exports = {"ReadTock"}, .section_headers = false}),
       0,
       FileFormat::kElf,
       "a 64-bit x86-64 ELF shared object",
       false,
       {"ReadTock"}},
      {"ELF, section headers stripped, classic hash, 32-bit big-endian",
       MakeElf({.wide = false,
                .big_endian = true,
                .machine = 20,
                .exports = {"ReadTock", "Reset"},
                .needed = {"a.so"},
                .hash = ElfHash::kClassic,
                .section_headers = false}),
       0,
       FileFormat::kElf,
       "a 32-bit PowerPC ELF shared object",
       false,
       {"ReadTock", "Reset"},
       {"a.so"}},
      // No hash table: the loader finds no name in it.
      {"ELF, section headers stripped, no hash table",
       MakeElf({.exports = {"ReadTock"}, .needed = {"a.so"}, .hash = ElfHash::kNone, .section_headers = false}),
       0,
       FileFormat::kElf,
       "a 64-bit x86-64 ELF shared object",
       false,
       {},
       {"a.so"}},
      {"ELF, no dynamic segment: the section headers",
       MakeElf({.exports = {"ReadTock"}, .needed = {"a.so"}, .dynamic_segment = false}),
       0,
       FileFormat::kElf,
       "a 64-bit x86-64 ELF shared object",
       false,
       {"ReadTock"},
       {"a.so"}},
      {"ELF, position-independent program",
       MakeElf({.exports = {"main"}, .interpreter = true, .pie_flag = true}),
       0,
       FileFormat::kElf,
       "a 64-bit x86-64 ELF program",
       false,
       {"main"}},
      {"ELF, static position-independent program", MakeElf({.pie_flag = true}), 0, FileFormat::kElf,
       "a 64-bit x86-64 ELF program"},
      {"ELF, position-independent program without DF_1_PIE", MakeElf({.interpreter = true}), 0, FileFormat::kElf,
       "a 64-bit x86-64 ELF program"},
      {"ELF, shared object that runs too", MakeElf({.interpreter = true, .soname = true}), 0, FileFormat::kElf,
       "a 64-bit x86-64 ELF shared object"},
      {"ELF, 32-bit ARM program", MakeElf({.wide = false, .type = 2, .machine = 40}), 0, FileFormat::kElf,
       "a 32-bit ARM ELF program"},
      {"ELF, 64-bit ARM object file", MakeElf({.type = 1, .machine = 183}), 0, FileFormat::kElf,
       "a 64-bit ARM64 ELF object file"},
      {"ELF, unknown machine", MakeElf({.machine = 0x1234}), 0, FileFormat::kElf,
       "a 64-bit machine 0x1234 ELF shared object"},
      {"ELF, cut short", Prefix(kElf64, 100), 0, FileFormat::kElf, "a 64-bit x86-64 ELF shared object", true},
      {"ELF, only its start read", Prefix(kElf64, 100), kElf64.size(), FileFormat::kElf,
       "a 64-bit x86-64 ELF shared object"},
      {"ELF, identification only", Prefix(kElf64, 6), 0, FileFormat::kElf, "a 64-bit ELF file", true},
      {"PE, 32-bit x86 DLL",
       kPe32,
       0,
       FileFormat::kPe,
       "a 32-bit x86 Windows DLL",
       false,
       {"_ReadTicks@4", "Tock"},
       {"vantrel_helper.dll", "KERNEL32.dll"}},
      {"PE, 64-bit x86-64 DLL",
       MakePe({.wide = true, .machine = 0x8664, .exports = {"ReadTicks"}}),
       0,
       FileFormat::kPe,
       "a 64-bit x86-64 Windows DLL",
       false,
       {"ReadTicks"}},
      {"PE, exports only by ordinal",
       MakePe({.unnamed_exports = 3}),
       0,
       FileFormat::kPe,
       "a 32-bit x86 Windows DLL",
       false,
       {},
       {},
       3},
      {"PE, exports by name and by ordinal",
       MakePe({.exports = {"Reset"}, .unnamed_exports = 2}),
       0,
       FileFormat::kPe,
       "a 32-bit x86 Windows DLL",
       false,
       {"Reset"},
       {},
       2},
      {"PE, 64-bit ARM64 DLL", MakePe({.wide = true, .machine = 0xAA64}), 0, FileFormat::kPe,
       "a 64-bit ARM64 Windows DLL"},
      {"PE, 32-bit x86 program", MakePe({.dll = false}), 0, FileFormat::kPe, "a 32-bit x86 Windows program"},
      {"PE, cut short in its section", Prefix(kPe32, 0x210), 0, FileFormat::kPe, "a 32-bit x86 Windows DLL", true},
      {"PE, cut short in its headers", Prefix(kPe32, 0x50), 0, FileFormat::kPe, "a Windows file", true},
      {"MZ only", Text("MZ"), 0, FileFormat::kPe, "a Windows file", true},
      {"MZ, no PE signature",
       [] {
         // The headers alone, 512 bytes, with the first byte of the PE signature at 0x40
         // overwritten. Where "MZ" alone counts as a Windows file cut short, these 512 bytes with
         // a wrong signature do not.
         Image image = Prefix(kPe32, 0x200);
         image[0x40] = 'N';
         return image;
       }(),
       0, FileFormat::kUnknown, "neither a Windows DLL nor an ELF shared object (512 bytes)"},
  };
}

// Each row is read with the row's file size if it gives one, or else the size of its bytes. "ELF,
// only its start read" passes 100 bytes with the whole file's size and is not cut short, unlike
// "ELF, cut short" with the same bytes.
TEST(LibraryFile, TellsWhatTheFileIs) {
  for (const Expected& expected : Cases()) {
    SCOPED_TRACE(expected.name);
    const std::uint64_t size = expected.file_size != 0 ? expected.file_size : expected.bytes.size();
    const LibraryFile file = ReadLibraryFile(expected.bytes, size);
    EXPECT_EQ(file.size, size);
    EXPECT_EQ(file.format, expected.format);
    EXPECT_EQ(Describe(file), expected.description);
    EXPECT_EQ(file.cut_short(), expected.cut_short) << "described " << file.described_size;
    EXPECT_EQ(file.exports, expected.exports);
    EXPECT_EQ(file.needed, expected.needed);
    EXPECT_EQ(file.unnamed_export_count, expected.unnamed_exports);
  }
}

TEST(LibraryFile, AFileCutShortInItsLoadedPartIsToldFromItsHeadersAlone) {
  const Image elf = MakeElf({.exports = {"ReadTicks"}});
  // The headers are whole in the first 200 bytes; the segment reaches the end.
  const LibraryFile file = ReadLibraryFile(Prefix(elf, 200), elf.size() - 1);
  // Only 200 bytes are read, but the loaded segment spans the whole image, so a claimed size one
  // byte short makes mapped_size exceed size.
  EXPECT_GT(file.mapped_size, file.size);
  // With the full size claimed, the same 200 bytes give a mapped size equal to the size.
  const LibraryFile whole = ReadLibraryFile(Prefix(elf, 200), elf.size());
  EXPECT_EQ(whole.mapped_size, whole.size);
}

// Every prefix, and every byte set to each of a few values, of each crafted
// file: the reader stays inside the buffer (the sanitizer build would say
// otherwise), never lists more than it may, and never describes a file cut
// short as whole: the crafted files end with what their headers describe,
// so every shorter prefix that is still read as a PE or ELF file is cut short.
TEST(LibraryFile, AnyCorruptionOrCutIsSafe) {
  // Each row is read at every length from 0 to its full size, and with each byte set to five
  // values in turn. An image of n bytes gives n + 1 prefixes and 5n corruptions.
  for (const Expected& expected : Cases()) {
    SCOPED_TRACE(expected.name);
    const Image& image = expected.bytes;
    for (std::size_t length = 0; length <= image.size(); ++length) {
      SCOPED_TRACE(length);
      const Image prefix = Prefix(image, length);
      const LibraryFile file = ReadLibraryFile(prefix, length);
      EXPECT_LE(file.exports.size(), LibraryFile::kMaxNames);
      EXPECT_FALSE(Describe(file).empty());
      if (length < image.size() && (file.format == FileFormat::kPe || file.format == FileFormat::kElf)) {
        EXPECT_TRUE(file.cut_short()) << "described " << file.described_size;
      }
      // The same prefix, but with the reader told the file is as long as the whole image. Only
      // that the reader stays inside the bytes given is checked.
      ReadLibraryFile(prefix, image.size());
    }
    for (std::size_t at = 0; at < image.size(); ++at) {
      for (const int value : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
        Image corrupt = image;
        corrupt[at] = static_cast<unsigned char>(value);
        const LibraryFile file = ReadLibraryFile(corrupt, corrupt.size());
        EXPECT_LE(file.needed.size(), LibraryFile::kMaxNames);
      }
    }
  }
}

// A section header table at an offset so large that its entries' offsets
// wrap around to the start of the file: the copies of the real entries
// placed where the wrapped offsets land are not read.
TEST(LibraryFile, ASectionTableOutsideTheFileIsNotRead) {
  // With no dynamic segment, the section headers are the only way to the names.
  const Image elf = MakeElf({.exports = {"ReadTock"}, .needed = {"a.so"}, .dynamic_segment = false});
  constexpr std::size_t kBefore = 4, kEntrySize = 1024;
  // The header's section table offset, read as eight little-endian bytes starting at 40.
  std::uint64_t table = 0;
  for (unsigned i = 0; i < 8; ++i) table |= std::uint64_t{elf[40 + i]} << (8 * i);
  // Entry i + 1 of the wrapped table lands on real entry i; the symbols'
  // link is renumbered to match.
  Image wrapped = elf;
  // The copies land at 1020, 2044, 3068 and 4092, each a real 64-byte entry.
  for (std::size_t i = 0; i < 4; ++i) {
    const auto real = elf.begin() + static_cast<std::ptrdiff_t>(table + 64 * i);
    const std::size_t at = kEntrySize - kBefore + kEntrySize * i;
    wrapped.resize(std::max(wrapped.size(), at + 64));
    std::copy(real, real + 64, wrapped.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // The symbol table's copy is wrapped entry 3. Its link, at 40 within the entry, becomes 2 so
  // that it names the string table's copy.
  Put(wrapped, kEntrySize - kBefore + kEntrySize * 2 + 40, 2, 4);
  // The new table offset is 2^64 - 4, so entry j would sit at 1024 j - 4 after wrapping, and entry
  // 0 would start before the file.
  Put(wrapped, 40, std::uint64_t{0} - std::uint64_t{kBefore}, 8);
  // Entry size 1024 and five entries: the null one and the four copies.
  Put(wrapped, 58, kEntrySize, 2);
  Put(wrapped, 60, 5, 2);

  const LibraryFile file = ReadLibraryFile(wrapped, wrapped.size());
  EXPECT_EQ(file.exports, std::vector<std::string>{});
  EXPECT_EQ(file.needed, std::vector<std::string>{});
  EXPECT_TRUE(file.cut_short());
}

// A name one byte over kMaxNameLength is left out of the list but still counted, giving three
// exports but only two names. A name of exactly kMaxNameLength is kept.
TEST(LibraryFile, NamesAreBoundedInLengthAndEnded) {
  const std::string long_name(LibraryFile::kMaxNameLength + 1, 'x');
  const std::string longest(LibraryFile::kMaxNameLength, 'y');
  const Image elf = MakeElf({.exports = {long_name, longest, "ReadTicks"}});
  const LibraryFile file = ReadLibraryFile(elf, elf.size());
  EXPECT_EQ(file.exports, (std::vector<std::string>{longest, "ReadTicks"}));
  EXPECT_EQ(file.export_count, 3u);
}

// A path that cannot be opened gives no facts at all, not even an empty file.
TEST(LibraryFile, UnreadableFileHasNoFacts) {
  EXPECT_FALSE(ReadLibraryFileAt("no such folder/Vantrel.dll").has_value());
}

// The test counter libraries as the build makes them, for this build's own
// system and architecture.
TEST(LibraryFile, ReadsTheBuiltCounterLibraries) {
#ifdef _WIN32
  // For each system: its own format, the helper library the missing-dependency fixture needs, and
  // the name the decorated-export fixture has in place of ReadTicks.
  const FileFormat own_format = FileFormat::kPe;
  const char* helper = "vantrel_helper.dll";
  const char* decorated = "ReadTicks@4";
#else
  const FileFormat own_format = FileFormat::kElf;
  const char* helper = "libvantrel_helper.so";
  const char* decorated = "_Z9ReadTicksPi";
#endif
  // The pointer width in bits, for example 64 on a 64-bit build. The built library must match it
  // and the other-architecture one must not.
  const unsigned own_bits = sizeof(void*) * 8;
  const auto contains = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };

  // Paths are relative to the fixtures folder the test runs in, and the meter's own library is in
  // ../bin.
  const auto ours = ReadLibraryFileAt("../bin/Vantrel.dll");
  ASSERT_TRUE(ours.has_value());
  EXPECT_EQ(ours->format, own_format);
  EXPECT_EQ(ours->kind, ImageKind::kLibrary);
  EXPECT_EQ(ours->bits, own_bits);
  EXPECT_FALSE(ours->cut_short());
  EXPECT_TRUE(contains(ours->exports, "ReadTicks"));

  const auto other = ReadLibraryFileAt("other_architecture/Vantrel.dll");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->format, own_format);
  EXPECT_NE(other->bits, own_bits);
  EXPECT_TRUE(contains(other->exports, "ReadTicks"));

  // 4096 bytes of a real library, still enough for the reader to find the same machine as the
  // whole one.
  const auto cut = ReadLibraryFileAt("cut_short/Vantrel.dll");
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->size, 4096u);
  EXPECT_TRUE(cut->cut_short());
  EXPECT_EQ(cut->machine, ours->machine);

  const auto empty = ReadLibraryFileAt("empty/Vantrel.dll");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->format, FileFormat::kEmpty);

  const auto dependent = ReadLibraryFileAt("missing_dependency/Vantrel.dll");
  ASSERT_TRUE(dependent.has_value());
  EXPECT_TRUE(contains(dependent->needed, helper));

  const auto hiding = ReadLibraryFileAt("decorated_export/Vantrel.dll");
  ASSERT_TRUE(hiding.has_value());
  EXPECT_TRUE(contains(hiding->exports, decorated));
  EXPECT_FALSE(contains(hiding->exports, "ReadTicks"));

  const auto none = ReadLibraryFileAt("no_read_ticks/Vantrel.dll");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->exports, std::vector<std::string>{"ReadTock"});

#ifndef _WIN32
  // Without section headers: the exports through the dynamic segment, with
  // either hash table.
  for (const char* stripped : {"stripped_sections/Vantrel.dll", "stripped_sections_classic/Vantrel.dll"}) {
    SCOPED_TRACE(stripped);
    const auto file = ReadLibraryFileAt(stripped);
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->kind, ImageKind::kLibrary);
    EXPECT_FALSE(file->cut_short());
    std::vector<std::string> exports = file->exports;
    std::sort(exports.begin(), exports.end());
    EXPECT_EQ(exports, (std::vector<std::string>{"ReadTock", "ResetTicks", "TicksPerSecond"}));
  }
#endif
}

}  // namespace
}  // namespace diagnosis
