/*
 * Reads a DLL's or shared object's bytes into a LibraryFile without running it: format, kind,
 * machine, bit width, the sizes its headers describe and map, the libraries it needs and the
 * functions it exports. ReadLibraryFile chooses PE, ELF, text or unknown from the leading bytes
 * and passes the buffer to ReadPe or ReadElf. Every read goes through Bytes, which returns no
 * value outside the buffer, so a truncated or hostile file stops a reader rather than being read
 * past its end. PE addresses become file offsets through the section table, and ELF ones through
 * the loaded segments, with the section headers as a fallback. ArchitectureName and Describe turn
 * the result into text.
 */
#include "library_file.h"

#include <algorithm>
#include <fstream>
#include <optional>

namespace diagnosis {
namespace {

// A view of the buffer whose every read says whether it fell inside.
class Bytes {
 public:
  Bytes(std::span<const unsigned char> bytes, bool big_endian = false) : bytes_(bytes), big_endian_(big_endian) {}

  std::uint64_t size() const { return bytes_.size(); }

  bool Holds(std::uint64_t offset, std::uint64_t length) const {
    // Checks offset <= size first and then compares length with size - offset, so no sum is formed
    // and a huge offset or length cannot wrap around.
    return offset <= bytes_.size() && length <= bytes_.size() - offset;
  }

  // The offset of a record of `length` bytes at `offset`, when the buffer
  // holds it whole: its fields' offsets cannot overflow then.
  std::optional<std::uint64_t> Record(std::uint64_t offset, std::uint64_t length) const {
    return Holds(offset, length) ? std::optional(offset) : std::nullopt;
  }

  std::optional<std::uint64_t> Unsigned(std::uint64_t offset, unsigned width) const {
    if (!Holds(offset, width)) return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      // Byte i goes to bits 8*i in little-endian order, or to 8*(width-1-i) in big-endian order.
      // The bytes 01 02 read as U16 give 0x0201 little-endian and 0x0102 big-endian.
      const unsigned shift = 8 * (big_endian_ ? width - 1 - i : i);
      value |= std::uint64_t{bytes_[static_cast<std::size_t>(offset) + i]} << shift;
    }
    return value;
  }
  std::optional<std::uint64_t> U8(std::uint64_t offset) const { return Unsigned(offset, 1); }
  std::optional<std::uint64_t> U16(std::uint64_t offset) const { return Unsigned(offset, 2); }
  std::optional<std::uint64_t> U32(std::uint64_t offset) const { return Unsigned(offset, 4); }
  std::optional<std::uint64_t> U64(std::uint64_t offset) const { return Unsigned(offset, 8); }
  // A 32-bit or 64-bit field, as the file's class has it.
  std::optional<std::uint64_t> Word(std::uint64_t offset, bool wide) const {
    return Unsigned(offset, wide ? 8 : 4);
  }

  // The NUL-ended string at offset, if it ends before `limit` (and the buffer).
  std::optional<std::string> String(std::uint64_t offset, std::uint64_t limit) const {
    limit = std::min<std::uint64_t>(limit, bytes_.size());
    if (offset >= limit) return std::nullopt;
    // The scan covers at most kMaxNameLength + 1 bytes. A name of exactly kMaxNameLength
    // characters still finds its NUL; a longer name, or one cut off by `limit`, gives no value.
    const std::uint64_t longest = std::min<std::uint64_t>(limit - offset, LibraryFile::kMaxNameLength + 1);
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(longest), 0);
    if (end == begin + static_cast<std::ptrdiff_t>(longest)) return std::nullopt;
    return std::string(begin, end);
  }

 private:
  std::span<const unsigned char> bytes_;
  bool big_endian_;
};

// offset + length, or no value where that would overflow.
std::uint64_t End(std::uint64_t offset, std::uint64_t length) {
  // Saturates at UINT64_MAX rather than wrapping, so a later Holds or Record check on the result
  // fails for any buffer.
  return length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
}

void AddName(std::vector<std::string>& names, std::optional<std::string> name) {
  // Drops unread names, empty names and every name past kMaxNames, so a file that lists many names
  // cannot grow the lists without bound.
  if (name && !name->empty() && names.size() < LibraryFile::kMaxNames) names.push_back(std::move(*name));
}

bool LooksLikeText(std::span<const unsigned char> bytes) {
  // Only the first 4096 bytes are checked. Any byte below 0x20 other than tab, newline, carriage
  // return or form feed rules out text. An empty buffer counts as text.
  const auto start = bytes.first(std::min<std::size_t>(bytes.size(), 4096));
  return std::all_of(start.begin(), start.end(), [](unsigned char c) {
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\r' || c == '\f';
  });
}

// ---- PE: the Windows format ------------------------------------------------

constexpr std::uint64_t kPeFileHeaderSize = 20;
constexpr std::uint64_t kPeSectionSize = 40;
constexpr std::uint16_t kPeCharacteristicDll = 0x2000;
constexpr std::uint16_t kPeMagic32 = 0x10b;
constexpr std::uint16_t kPeMagic64 = 0x20b;
// Bounds that no sound DLL comes near, so that a hostile count costs little.
constexpr std::uint64_t kMaxImportDescriptors = 4096;
constexpr std::uint64_t kMaxExportNamesRead = 65536;
// Windows loads no DLL with more sections than this.
constexpr std::uint64_t kMaxPeSections = 96;

struct PeSection {
  std::uint64_t address, virtual_size, offset, raw_size;
};

class PeReader {
 public:
  PeReader(Bytes bytes, std::vector<PeSection> sections) : bytes_(bytes), sections_(std::move(sections)) {}

  // The file offset of a relative virtual address, where a section's file
  // data holds it.
  std::optional<std::uint64_t> Offset(std::uint64_t rva) const {
    // An RVA maps only into the part of a section backed by raw file data. Take a section at
    // address 0x1000 with 0x200 raw bytes at offset 0x400: RVA 0x1010 maps to offset 0x410, and
    // RVA 0x1300 maps to nothing.
    for (const PeSection& section : sections_) {
      const std::uint64_t extent = std::max(section.virtual_size, section.raw_size);
      if (rva >= section.address && rva - section.address < extent && rva - section.address < section.raw_size) {
        return section.offset + (rva - section.address);
      }
    }
    return std::nullopt;
  }

  std::optional<std::uint64_t> U32At(std::uint64_t rva) const {
    const auto offset = Offset(rva);
    return offset ? bytes_.U32(*offset) : std::nullopt;
  }

  std::optional<std::string> StringAt(std::uint64_t rva) const {
    const auto offset = Offset(rva);
    // No limit of its own is passed, so a name may run on past its section's data; it still ends
    // at the buffer's end and at kMaxNameLength.
    return offset ? bytes_.String(*offset, UINT64_MAX) : std::nullopt;
  }

 private:
  Bytes bytes_;
  std::vector<PeSection> sections_;
};

void ReadPeImports(const PeReader& pe, std::uint64_t directory, LibraryFile& file) {
  if (directory == 0) return;
  for (std::uint64_t i = 0; i < kMaxImportDescriptors; ++i) {
    // Each import descriptor is 20 bytes: the lookup table RVA at 0, the name RVA at 12 and the
    // thunk RVA at 16. Reading stops at an all-zero descriptor or at one that cannot be read.
    const std::uint64_t descriptor = directory + i * 20;
    const auto lookup = pe.U32At(descriptor), name = pe.U32At(descriptor + 12), thunks = pe.U32At(descriptor + 16);
    if (!lookup || !name || !thunks || (*lookup == 0 && *name == 0 && *thunks == 0)) return;
    AddName(file.needed, pe.StringAt(*name));
  }
}

void ReadPeExports(const PeReader& pe, std::uint64_t directory, LibraryFile& file) {
  if (directory == 0) return;
  // The export directory holds the number of address slots at 20, the number of names at 24, the
  // address table RVA at 28 and the name pointer table RVA at 32. A directory missing any of these
  // leaves the exports unread.
  const auto functions = pe.U32At(directory + 20), count = pe.U32At(directory + 24);
  const auto addresses = pe.U32At(directory + 28), names = pe.U32At(directory + 32);
  if (!functions || !count || !addresses || !names) return;
  file.export_count = *count;
  // The address table has a slot for each ordinal, 0 where none is exported;
  // the names point into it.
  std::uint64_t exported = 0;
  for (std::uint64_t i = 0; i < std::min(*functions, kMaxExportNamesRead); ++i) {
    const auto address = pe.U32At(*addresses + 4 * i);
    if (!address) break;
    if (*address != 0) ++exported;
  }
  // Nonzero slots beyond the named ones count as unnamed exports. For example, 10 nonzero slots
  // and 7 names give 3.
  if (exported > *count) file.unnamed_export_count = exported - *count;
  for (std::uint64_t i = 0; i < std::min(*count, kMaxExportNamesRead); ++i) {
    const auto name = pe.U32At(*names + 4 * i);
    if (!name) return;
    AddName(file.exports, pe.StringAt(*name));
  }
}

void ReadPe(const Bytes& bytes, std::uint64_t header, LibraryFile& file) {
  file.format = FileFormat::kPe;
  // The optional header follows the 4-byte signature and the 20-byte file header. described_size
  // is set before any field is read, so a file cut short still reports how far its headers reach.
  const std::uint64_t optional_header = header + 4 + kPeFileHeaderSize;
  file.described_size = optional_header;
  // The file header fields, counted from the signature: machine at 4, section count at 6, optional
  // header size at 20 and characteristics at 22.
  const auto machine = bytes.U16(header + 4), section_count = bytes.U16(header + 6);
  const auto optional_size = bytes.U16(header + 20), characteristics = bytes.U16(header + 22);
  if (!machine || !section_count || !optional_size || !characteristics) return;
  file.machine = static_cast<std::uint16_t>(*machine);
  file.kind = (*characteristics & kPeCharacteristicDll) ? ImageKind::kLibrary : ImageKind::kProgram;

  const std::uint64_t section_table = optional_header + *optional_size;
  // Sections follow the optional header, 40 bytes each. With the optional header at 0x98 and 0xF0
  // bytes long, 5 sections end at 0x188 + 0xC8 = 0x250.
  file.described_size = section_table + *section_count * kPeSectionSize;
  if (const auto magic = bytes.U16(optional_header)) {
    if (*magic == kPeMagic32) file.bits = 32;
    if (*magic == kPeMagic64) file.bits = 64;
  }

  std::vector<PeSection> sections;
  for (std::uint64_t i = 0; i < *section_count; ++i) {
    const std::uint64_t entry = section_table + i * kPeSectionSize;
    const auto virtual_size = bytes.U32(entry + 8), address = bytes.U32(entry + 12);
    const auto raw_size = bytes.U32(entry + 16), offset = bytes.U32(entry + 20);
    // A section entry that runs past the buffer ends the table. The sections read before it are
    // still used for mapping RVAs.
    if (!virtual_size || !address || !raw_size || !offset) break;
    // mapped_size becomes the furthest end of any section's raw data; sections with no raw data do
    // not count.
    if (*raw_size != 0) file.mapped_size = std::max(file.mapped_size, End(*offset, *raw_size));
    // Sections past kMaxPeSections still extend mapped_size but are not used to map RVAs.
    if (sections.size() < kMaxPeSections) sections.push_back({*address, *virtual_size, *offset, *raw_size});
  }
  file.described_size = std::max(file.described_size, file.mapped_size);
  // Without a recognised optional-header magic the directory offsets are unknown, so imports and
  // exports stay unread.
  if (file.bits == 0) return;

  // The data directories: exports first, imports second.
  const bool wide = file.bits == 64;
  // The directory count sits 92 bytes into a 32-bit optional header and 108 bytes into a 64-bit
  // one. The directories follow it at 8 bytes each, an RVA then a size, so the import RVA is at
  // directories + 8.
  const std::uint64_t directory_count_at = optional_header + (wide ? 108 : 92);
  const std::uint64_t directories = directory_count_at + 4;
  const auto directory_count = bytes.U32(directory_count_at);
  if (!directory_count) return;
  const PeReader pe(bytes, std::move(sections));
  // A directory is read only when the count covers it. An RVA of 0 means it is absent, and each
  // reader returns at once.
  if (*directory_count > 0) {
    if (const auto exports = bytes.U32(directories)) ReadPeExports(pe, *exports, file);
  }
  if (*directory_count > 1) {
    if (const auto imports = bytes.U32(directories + 8)) ReadPeImports(pe, *imports, file);
  }
}

// ---- ELF -------------------------------------------------------------------

constexpr std::uint64_t kElfClass32 = 1, kElfClass64 = 2;
constexpr std::uint64_t kElfBigEndian = 2;
constexpr std::uint64_t kElfRelocatable = 1, kElfExecutable = 2, kElfShared = 3;
constexpr std::uint64_t kPtLoad = 1, kPtDynamic = 2, kPtInterp = 3;
constexpr std::uint64_t kShtDynamic = 6, kShtDynsym = 11;
constexpr std::uint64_t kDtNull = 0, kDtNeeded = 1, kDtHash = 4, kDtStrtab = 5, kDtSymtab = 6, kDtStrsz = 10,
                        kDtSoname = 14, kDtGnuHash = 0x6FFFFEF5, kDtFlags1 = 0x6FFFFFFB;
constexpr std::uint64_t kDf1Pie = 0x08000000;
constexpr std::uint64_t kSttFunc = 2, kSttGnuIfunc = 10;
constexpr std::uint64_t kStbGlobal = 1, kStbWeak = 2, kStbGnuUnique = 10;
constexpr std::uint64_t kStvDefault = 0, kStvProtected = 3;
// The two machines whose 64-bit DT_HASH tables have 8-byte entries.
constexpr std::uint16_t kEmS390 = 22, kEmAlpha = 0x9026;

// A run of bytes in the file.
struct FileRange {
  std::uint64_t offset, size;
};

struct ElfSection {
  std::uint64_t type;
  FileRange range;
  std::uint64_t link;
};

struct ElfSegment {
  std::uint64_t type, offset, address, file_size;
};

// What the program headers say, beyond the mapped size.
struct ElfSegments {
  std::vector<ElfSegment> loads;
  std::optional<FileRange> dynamic;
  bool interpreter = false;
};

// Which of the lists were read, from wherever they were.
struct ElfListsRead {
  bool needed = false, exports = false;
};

// What the dynamic segment says, its addresses as the loader maps them.
struct ElfDynamicTags {
  std::optional<std::uint64_t> strings, strings_size, symbols, hash, gnu_hash;
  std::uint64_t flags_1 = 0;
  bool soname = false;
};

// Reads ELF records of either class through one Bytes view. wide_ selects the 64-bit field
// layouts, and machine_ matters only for the width of DT_HASH entries.
class ElfReader {
 public:
  ElfReader(Bytes bytes, bool wide, std::uint16_t machine) : bytes_(bytes), wide_(wide), machine_(machine) {}

  std::uint64_t SymbolSize() const { return wide_ ? 24 : 16; }

  std::optional<ElfSegment> Segment(std::uint64_t table, std::uint64_t entry_size, std::uint64_t index) const {
    // The entry's start comes from the header's own entry size, but only the 32 or 56 bytes that
    // hold the fields read here must fit in the buffer.
    const auto entry = bytes_.Record(End(table, index * entry_size), wide_ ? 56 : 32);
    if (!entry) return std::nullopt;
    const auto type = bytes_.U32(*entry);
    const auto offset = bytes_.Word(*entry + (wide_ ? 8 : 4), wide_);
    const auto address = bytes_.Word(*entry + (wide_ ? 16 : 8), wide_);
    const auto file_size = bytes_.Word(*entry + (wide_ ? 32 : 16), wide_);
    if (!type || !offset || !address || !file_size) return std::nullopt;
    return ElfSegment{*type, *offset, *address, *file_size};
  }

  std::optional<ElfSection> Section(std::uint64_t table, std::uint64_t entry_size, std::uint64_t index) const {
    const auto entry = bytes_.Record(End(table, index * entry_size), wide_ ? 64 : 40);
    if (!entry) return std::nullopt;
    const auto type = bytes_.U32(*entry + 4);
    const auto offset = bytes_.Word(*entry + (wide_ ? 24 : 16), wide_);
    const auto size = bytes_.Word(*entry + (wide_ ? 32 : 20), wide_);
    const auto link = bytes_.U32(*entry + (wide_ ? 40 : 24));
    if (!type || !offset || !size || !link) return std::nullopt;
    return ElfSection{*type, {*offset, *size}, *link};
  }

  // The string at `index` in a string table.
  std::optional<std::string> String(const FileRange& strings, std::uint64_t index) const {
    // An index past the table gives no value. Otherwise the string must end inside the table, so a
    // name cannot run on into the bytes after it.
    if (index >= strings.size) return std::nullopt;
    return bytes_.String(End(strings.offset, index), End(strings.offset, strings.size));
  }

  // Calls use(tag, value) for each entry of a dynamic table, up to DT_NULL.
  template <typename Use>
  void ForEachDynamic(const FileRange& dynamic, Use use) const {
    const std::uint64_t entry_size = wide_ ? 16 : 8;
    // Only whole entries are read. Tag and value are each half an entry: 8 bytes apiece in 64-bit
    // files and 4 in 32-bit files.
    for (std::uint64_t at = 0; at < dynamic.size / entry_size; ++at) {
      const auto entry = bytes_.Record(End(dynamic.offset, at * entry_size), entry_size);
      if (!entry) return;
      const auto tag = bytes_.Word(*entry, wide_), value = bytes_.Word(*entry + entry_size / 2, wide_);
      if (!tag || !value || *tag == kDtNull) return;
      use(*tag, *value);
    }
  }

  ElfDynamicTags Tags(const FileRange& dynamic) const {
    ElfDynamicTags tags;
    // When a tag appears more than once, the last entry's value wins.
    ForEachDynamic(dynamic, [&tags](std::uint64_t tag, std::uint64_t value) {
      switch (tag) {
        case kDtStrtab:
          tags.strings = value;
          break;
        case kDtStrsz:
          tags.strings_size = value;
          break;
        case kDtSymtab:
          tags.symbols = value;
          break;
        case kDtHash:
          tags.hash = value;
          break;
        case kDtGnuHash:
          tags.gnu_hash = value;
          break;
        case kDtFlags1:
          tags.flags_1 = value;
          break;
        case kDtSoname:
          tags.soname = true;
          break;
        default:
          break;
      }
    });
    return tags;
  }

  void ReadNeeded(const FileRange& dynamic, const FileRange& strings, LibraryFile& file) const {
    ForEachDynamic(dynamic, [&](std::uint64_t tag, std::uint64_t value) {
      // Names are added in dynamic-table order. A DT_NEEDED whose offset falls outside `strings`
      // gives no value and is skipped.
      if (tag == kDtNeeded) AddName(file.needed, String(strings, value));
    });
  }

  // How many entries the dynamic symbol table has, from the hash table that
  // the loader looks names up in: GNU's if there is one, else the classic one.
  std::optional<std::uint64_t> SymbolCount(const ElfDynamicTags& tags, std::span<const ElfSegment> loads) const {
    if (const auto gnu_hash = tags.gnu_hash ? Map(loads, *tags.gnu_hash) : std::nullopt) {
      return GnuHashSymbolCount(gnu_hash->offset);
    }
    if (const auto hash = tags.hash ? Map(loads, *tags.hash) : std::nullopt) {
      // nbucket, then nchain: one chain entry per symbol.
      const bool wide_entries = wide_ && (machine_ == kEmS390 || machine_ == kEmAlpha);
      // DT_HASH begins with nbucket and then nchain. Reading one entry in, at 4 or at 8 for 8-byte
      // entries, gives nchain, which is the symbol count.
      return bytes_.Unsigned(End(hash->offset, wide_entries ? 8 : 4), wide_entries ? 8 : 4);
    }
    return std::nullopt;
  }

  void ReadExports(const FileRange& symbols, const FileRange& strings, LibraryFile& file) const {
    // Entry 0 is the undefined symbol.
    for (std::uint64_t at = 1; at < symbols.size / SymbolSize(); ++at) {
      const auto entry = bytes_.Record(End(symbols.offset, at * SymbolSize()), SymbolSize());
      if (!entry) return;
      const auto name = bytes_.U32(*entry);
      // The layouts differ by class. A 64-bit symbol has info at 4, other at 5 and the section at
      // 6; a 32-bit symbol has value and size first, so info sits at 12.
      const auto info = bytes_.U8(*entry + (wide_ ? 4 : 12)), other = bytes_.U8(*entry + (wide_ ? 5 : 13));
      const auto section = bytes_.U16(*entry + (wide_ ? 6 : 14));
      if (!name || !info || !other || !section) return;
      const std::uint64_t type = *info & 0xF, binding = *info >> 4, visibility = *other & 3;
      if (*section == 0 || (type != kSttFunc && type != kSttGnuIfunc) ||
          (binding != kStbGlobal && binding != kStbWeak && binding != kStbGnuUnique) ||
          (visibility != kStvDefault && visibility != kStvProtected)) {
        continue;
      }
      ++file.export_count;
      AddName(file.exports, String(strings, *name));
    }
  }

  // The file bytes that the loader maps at `address`: from there to the end
  // of the loaded segment's file part.
  static std::optional<FileRange> Map(std::span<const ElfSegment> loads, std::uint64_t address) {
    for (const ElfSegment& load : loads) {
      // Only a segment's file-backed part maps. A PT_LOAD at address 0x1000, offset 0, with 0x800
      // file bytes maps 0x1200 to 0x600 bytes at offset 0x200; an address in its zero-filled tail
      // maps to nothing.
      if (address >= load.address && address - load.address < load.file_size) {
        const std::uint64_t into = address - load.address;
        return FileRange{End(load.offset, into), load.file_size - into};
      }
    }
    return std::nullopt;
  }

 private:
  // The GNU hash table: nbuckets, symoffset, bloom_size, bloom_shift, the
  // bloom words, the buckets, then one chain entry per hashed symbol. The
  // symbols ahead of symoffset are not hashed; the last chain (the one that
  // the highest bucket starts) ends at the last symbol, at the entry whose
  // low bit is set.
  std::optional<std::uint64_t> GnuHashSymbolCount(std::uint64_t table) const {
    const auto bucket_count = bytes_.U32(table), first_hashed = bytes_.U32(End(table, 4));
    const auto bloom_words = bytes_.U32(End(table, 8));
    if (!bucket_count || !first_hashed || !bloom_words) return std::nullopt;
    // The bucket array follows the 16-byte header and the bloom words, which are 8 bytes in 64-bit
    // files and 4 bytes in 32-bit files.
    const std::uint64_t buckets = End(table, 16 + *bloom_words * (wide_ ? 8 : 4));
    if (!bytes_.Holds(buckets, *bucket_count * 4)) return std::nullopt;
    std::uint64_t last_chain = 0;
    for (std::uint64_t i = 0; i < *bucket_count; ++i) {
      // The largest bucket value is the first symbol of the last chain.
      last_chain = std::max(last_chain, bytes_.U32(buckets + 4 * i).value_or(0));
    }
    if (last_chain < *first_hashed) return *first_hashed;  // no symbol hashed
    const std::uint64_t chains = buckets + 4 * *bucket_count;
    // Walks the last chain to its end-marked entry. With symoffset 1 and the last chain starting
    // at symbol 5, symbol 5's word is at chains + 16; if symbol 7's word has its low bit set, the
    // count is 8. A chain still unended at the buffer's end gives no value.
    for (std::uint64_t symbol = last_chain;; ++symbol) {
      const auto hash = bytes_.U32(End(chains, 4 * (symbol - *first_hashed)));
      if (!hash) return std::nullopt;
      if ((*hash & 1) != 0) return symbol + 1;
    }
  }

  Bytes bytes_;
  bool wide_;
  std::uint16_t machine_;
};

// The needed libraries and the exports as the loader finds them, through
// the dynamic segment; what cannot be read so is left unread.
ElfListsRead ReadElfDynamic(const ElfReader& reader, const ElfSegments& segments, LibraryFile& file) {
  ElfListsRead read;
  if (!segments.dynamic) return read;
  const FileRange& dynamic = *segments.dynamic;
  const ElfDynamicTags tags = reader.Tags(dynamic);
  // A position-independent program is a shared object to the format; it
  // says what it is by DF_1_PIE (the mark by which the loader refuses to
  // load it), or, from older linkers, by asking for an interpreter without
  // having a library's name (libc asks for one too, and has its name).
  if (file.kind == ImageKind::kLibrary &&
      ((tags.flags_1 & kDf1Pie) != 0 || (segments.interpreter && !tags.soname))) {
    file.kind = ImageKind::kProgram;
  }
  auto strings = tags.strings ? ElfReader::Map(segments.loads, *tags.strings) : std::nullopt;
  if (!strings) return read;
  // DT_STRSZ can only shrink the range that the mapping gives; it never extends it past the
  // segment.
  if (tags.strings_size) strings->size = std::min(strings->size, *tags.strings_size);
  reader.ReadNeeded(dynamic, *strings, file);
  // The needed list counts as read once the string table maps, even if no DT_NEEDED was found, so
  // the section fallback does not read it again.
  read.needed = true;

  auto symbols = tags.symbols ? ElfReader::Map(segments.loads, *tags.symbols) : std::nullopt;
  const auto count = reader.SymbolCount(tags, segments.loads);
  if (!symbols || !count) return read;
  // The symbol range is cut to the hash table's count. For example, 12 symbols of 24 bytes give
  // 288 bytes even if the segment runs on.
  symbols->size = std::min(symbols->size, *count * reader.SymbolSize());
  reader.ReadExports(*symbols, *strings, file);
  read.exports = true;
  return read;
}

void ReadElf(std::span<const unsigned char> buffer, LibraryFile& file) {
  file.format = FileFormat::kElf;
  const Bytes ident(buffer);
  const auto elf_class = ident.U8(4), data = ident.U8(5);
  if (!elf_class || !data) {
    // Too short for the class and data bytes, so only the 16-byte identification is described.
    file.described_size = 16;
    return;
  }
  // An unknown class leaves bits, machine and kind unset.
  if (*elf_class != kElfClass32 && *elf_class != kElfClass64) return;
  const bool wide = *elf_class == kElfClass64;
  file.bits = wide ? 64 : 32;
  // Byte order comes from the data byte. Any value other than kElfBigEndian reads as
  // little-endian.
  const Bytes bytes(buffer, *data == kElfBigEndian);
  file.described_size = wide ? 64 : 52;

  const auto type = bytes.U16(16), machine = bytes.U16(18);
  const auto program_headers = bytes.Word(wide ? 32 : 28, wide),
             section_headers = bytes.Word(wide ? 40 : 32, wide);
  const auto program_header_size = bytes.U16(wide ? 54 : 42), program_header_count = bytes.U16(wide ? 56 : 44);
  const auto section_header_size = bytes.U16(wide ? 58 : 46), section_count = bytes.U16(wide ? 60 : 48);
  if (!type || !machine || !program_headers || !section_headers || !program_header_size || !program_header_count ||
      !section_header_size || !section_count) {
    return;
  }
  file.machine = static_cast<std::uint16_t>(*machine);
  if (*type == kElfShared) file.kind = ImageKind::kLibrary;
  if (*type == kElfExecutable) file.kind = ImageKind::kProgram;
  if (*type == kElfRelocatable) file.kind = ImageKind::kObject;
  const ElfReader reader(bytes, wide, file.machine);

  // Every segment that the loader maps must lie inside the file.
  if (*program_header_count > 0) {
    // The program header table must fit inside the file whenever there is one.
    file.described_size =
        std::max(file.described_size, End(*program_headers, *program_header_count * *program_header_size));
  }
  ElfSegments segments;
  for (std::uint64_t i = 0; i < *program_header_count; ++i) {
    const auto segment = reader.Segment(*program_headers, *program_header_size, i);
    if (!segment) break;
    if (segment->type == kPtLoad) {
      file.mapped_size = std::max(file.mapped_size, End(segment->offset, segment->file_size));
      segments.loads.push_back(*segment);
    }
    // Only the first PT_DYNAMIC is used.
    if (segment->type == kPtDynamic && !segments.dynamic) {
      segments.dynamic = FileRange{segment->offset, segment->file_size};
    }
    if (segment->type == kPtInterp) segments.interpreter = true;
  }
  file.described_size = std::max(file.described_size, file.mapped_size);

  ElfListsRead read = ReadElfDynamic(reader, segments, file);

  // Else from the section headers, which a loader never needs (and which
  // some builds strip).
  const std::uint64_t sections_end = End(*section_headers, *section_count * *section_header_size);
  if (*section_count > 0) file.described_size = std::max(file.described_size, sections_end);
  // A sound file has one of each; only the first of each is read.
  for (std::uint64_t i = 0; i < *section_count && !(read.needed && read.exports); ++i) {
    const auto section = reader.Section(*section_headers, *section_header_size, i);
    if (!section) break;
    const bool needed = section->type == kShtDynamic && !read.needed;
    const bool symbols = section->type == kShtDynsym && !read.exports;
    if (!needed && !symbols) continue;
    // A section's link names its string table. A link beyond the table, or an unreadable
    // string-table header, skips the section.
    const auto strings = section->link < *section_count
                             ? reader.Section(*section_headers, *section_header_size, section->link)
                             : std::nullopt;
    if (!strings) continue;
    if (needed) reader.ReadNeeded(section->range, strings->range, file);
    if (symbols) reader.ReadExports(section->range, strings->range, file);
    read.needed = read.needed || needed;
    read.exports = read.exports || symbols;
  }
}

}  // namespace

LibraryFile ReadLibraryFile(std::span<const unsigned char> buffer, std::uint64_t file_size) {
  // A buffer longer than file_size is cut to it. A shorter one, such as a capped read, is read as
  // far as it goes, while file.size keeps the real size.
  if (buffer.size() > file_size) buffer = buffer.first(static_cast<std::size_t>(file_size));
  LibraryFile file;
  file.size = file_size;
  // A zero-byte file is returned with only its size set.
  if (file_size == 0) return file;
  const Bytes bytes(buffer);
  if (buffer.size() >= 4 && buffer[0] == 0x7F && buffer[1] == 'E' && buffer[2] == 'L' && buffer[3] == 'F') {
    ReadElf(buffer, file);
  } else if (buffer.size() >= 2 && buffer[0] == 'M' && buffer[1] == 'Z') {
    // The PE header's offset sits at 0x3C; the signature "PE\0\0" there.
    const auto header = bytes.U32(0x3C);
    // If the offset at 0x3C is missing or points past the buffer, the file is still marked PE. It
    // is described up to the end of the file header that the offset promises, or to 0x40 when even
    // the offset is cut off.
    if (!header || !bytes.Holds(*header, 4)) {
      file.format = FileFormat::kPe;
      file.described_size = header ? End(*header, 4 + kPeFileHeaderSize) : 0x40;
    } else if (bytes.U32(*header) == 0x00004550) {
      ReadPe(bytes, *header, file);
    } else {
      file.format = FileFormat::kUnknown;
    }
  } else {
    file.format = LooksLikeText(buffer) ? FileFormat::kText : FileFormat::kUnknown;
  }
  return file;
}

std::optional<LibraryFile> ReadLibraryFileAt(const std::filesystem::path& path, std::uint64_t cap) {
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // At most `cap` bytes are read, and gcount shrinks the buffer to what arrived. The size from
  // file_size still goes to ReadLibraryFile as the real size.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(std::min(size, cap)));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return ReadLibraryFile(bytes, size);
}

std::string ArchitectureName(FileFormat format, std::uint16_t machine) {
  struct Name {
    std::uint16_t machine;
    const char* name;
  };
  static constexpr Name kPeNames[] = {
      {0x014C, "x86"}, {0x8664, "x86-64"}, {0xAA64, "ARM64"},
      {0x01C4, "ARM"}, {0x01C0, "ARM"},    {0x0200, "Itanium"},
  };
  static constexpr Name kElfNames[] = {
      {3, "x86"},      {62, "x86-64"},    {40, "ARM"},     {183, "ARM64"}, {243, "RISC-V"},
      {20, "PowerPC"}, {21, "PowerPC64"}, {8, "MIPS"},     {22, "IBM Z"},  {258, "LoongArch"},
      {2, "SPARC"},    {43, "SPARC64"},   {50, "Itanium"},
  };
  // Any format other than PE uses the ELF table.
  const std::span<const Name> names =
      format == FileFormat::kPe ? std::span<const Name>(kPeNames) : std::span<const Name>(kElfNames);
  for (const Name& name : names) {
    if (name.machine == machine) return name.name;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex = "machine 0x";
  // An unlisted machine prints as four hex digits from the top nibble down; machine 0x1234 gives
  // "machine 0x1234".
  for (int shift = 12; shift >= 0; shift -= 4) hex += kDigits[(machine >> shift) & 0xF];
  return hex;
}

std::string Describe(const LibraryFile& file) {
  switch (file.format) {
    case FileFormat::kEmpty:
      return "empty (0 bytes)";
    case FileFormat::kText:
      return "a text file (" + std::to_string(file.size) + " bytes)";
    case FileFormat::kUnknown:
      return "neither a Windows DLL nor an ELF shared object (" + std::to_string(file.size) + " bytes)";
    case FileFormat::kPe:
    case FileFormat::kElf:
      break;
  }
  const bool pe = file.format == FileFormat::kPe;
  const char* kind = pe ? "Windows file" : "ELF file";
  // kind starts as the format's general noun and is narrowed by the image kind. A 64-bit PE DLL
  // for machine 0x8664 reads "a 64-bit x86-64 Windows DLL".
  switch (file.kind) {
    case ImageKind::kLibrary:
      kind = pe ? "Windows DLL" : "ELF shared object";
      break;
    case ImageKind::kProgram:
      kind = pe ? "Windows program" : "ELF program";
      break;
    case ImageKind::kObject:
      kind = "ELF object file";
      break;
    case ImageKind::kUnknown:
      break;
  }
  std::string description = "a ";
  // A bit width or machine of 0 is left out of the text, leaving only the kind after "a ".
  if (file.bits != 0) description.append(std::to_string(file.bits)).append("-bit ");
  if (file.machine != 0) description.append(ArchitectureName(file.format, file.machine)).append(" ");
  return description.append(kind);
}

}  // namespace diagnosis
