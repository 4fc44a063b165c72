/*
 * Decides whether the first part of an open file, up to a given length, is a complete ELF program
 * for the machine this code was compiled for. Preprocessor branches fix the expected class,
 * processor and byte order at build time. CheckProgramImage turns the text from ImageProblem into
 * a Result, an empty text meaning success. ImageProblem works from the header outwards to the
 * section and program header tables and then their entries, testing each range against the length
 * before reading or allocating by it.
 */
#include "platform/core/program_image.h"

#include <elf.h>

#include <cstring>
#include <utility>
#include <vector>

namespace platform {

namespace {

#if UINTPTR_MAX > 0xFFFFFFFFu
using Header = Elf64_Ehdr;
using ProgramHeader = Elf64_Phdr;
using SectionHeader = Elf64_Shdr;
constexpr unsigned char OwnClass = ELFCLASS64;
#else
using Header = Elf32_Ehdr;
using ProgramHeader = Elf32_Phdr;
using SectionHeader = Elf32_Shdr;
constexpr unsigned char OwnClass = ELFCLASS32;
#endif

#if defined(__x86_64__)
constexpr int OwnMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr int OwnMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr int OwnMachine = EM_386;
#elif defined(__arm__)
constexpr int OwnMachine = EM_ARM;
#elif defined(__riscv)
constexpr int OwnMachine = EM_RISCV;
#elif defined(__powerpc64__)
constexpr int OwnMachine = EM_PPC64;
#else
constexpr int OwnMachine = -1;   // not checked
#endif

#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char OwnByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char OwnByteOrder = ELFDATA2MSB;
#endif

bool ReadAt(FILE* file, std::uint64_t offset, void* into, std::size_t size) {
  // An offset above INT64_MAX would turn negative in the cast to off_t, so it is refused first. A
  // short read counts as failure.
  return offset <= static_cast<std::uint64_t>(INT64_MAX) && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
         std::fread(into, 1, size, file) == size;
}

// start + count * size <= limit, without overflow.
bool Within(std::uint64_t start, std::uint64_t count, std::uint64_t size, std::uint64_t limit) {
  if (start > limit) return false;
  // Dividing the remaining room avoids the overflowing product: start 64, count 13, size 56, limit
  // 1000 gives 936 / 56 = 16, and 13 fits.
  return size == 0 || count <= (limit - start) / size;
}

// What is wrong with the image, in words; empty when nothing is.
std::string ImageProblem(FILE* file, std::int64_t length) {
  // The cast keeps the comparison signed, so a negative length is also too short and never reaches
  // the unsigned limit below.
  if (length < static_cast<std::int64_t>(sizeof(Header))) return "it is too short to be a program";
  const auto limit = static_cast<std::uint64_t>(length);
  Header header;
  if (!ReadAt(file, 0, &header, sizeof header)) return "it cannot be read";
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return "it is not a program file (no ELF header)";
  if (header.e_ident[EI_CLASS] != OwnClass || header.e_ident[EI_DATA] != OwnByteOrder ||
      header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT)
    return "it is a program for another kind of machine";
  if (OwnMachine >= 0 && header.e_machine != OwnMachine) return "it is a program for another processor";
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) return "it is not an executable program";
  if (header.e_ehsize != sizeof(Header) || (header.e_phnum != 0 && header.e_phentsize != sizeof(ProgramHeader)) ||
      header.e_shentsize != sizeof(SectionHeader))
    return "its ELF header is damaged";
  if (header.e_shoff == 0) return "it has no section table to tell where it ends";

  std::uint64_t sections = header.e_shnum;
  if (sections == 0) {   // more than 0xff00: the count is in section 0
    SectionHeader first;
    if (!Within(header.e_shoff, 1, sizeof first, limit) || !ReadAt(file, header.e_shoff, &first, sizeof first))
      return "its section table lies beyond its length";
    // A zero here still fails: the entry just read lies within the limit, so e_shoff cannot equal
    // it below.
    sections = first.sh_size;
  }
  // Within must come first, as it keeps the sum below from wrapping. With e_shoff 10000 and 30
  // entries of 64 bytes, the length must be exactly 11920.
  if (!Within(header.e_shoff, sections, sizeof(SectionHeader), limit) ||
      header.e_shoff + sections * sizeof(SectionHeader) != limit)
    return "its section table does not end at its length";
  if (!Within(header.e_phoff, header.e_phnum, sizeof(ProgramHeader), limit))
    return "its program headers lie beyond its length";

  std::vector<ProgramHeader> segments(header.e_phnum);
  if (!segments.empty() && !ReadAt(file, header.e_phoff, segments.data(), segments.size() * sizeof(ProgramHeader)))
    return "its program headers cannot be read";
  for (const ProgramHeader& segment : segments)
    if (!Within(segment.p_offset, 1, segment.p_filesz, limit)) return "a segment lies beyond its length";

  // The count is bounded by the length by now, so a damaged header cannot demand an arbitrarily
  // large table.
  std::vector<SectionHeader> table(sections);
  if (!ReadAt(file, header.e_shoff, table.data(), table.size() * sizeof(SectionHeader)))
    return "its section table cannot be read";
  // Section data must end by the start of the section table, not merely by the length. SHT_NOBITS
  // sections such as .bss occupy no file bytes, so their size is not held to it.
  for (const SectionHeader& section : table)
    if (section.sh_type != SHT_NOBITS && !Within(section.sh_offset, 1, section.sh_size, header.e_shoff))
      return "a section lies beyond its length";
  return {};
}

}  // namespace

Result CheckProgramImage(FILE* file, std::int64_t length) {
  std::string problem = ImageProblem(file, length);
  if (problem.empty()) return {};
  return Result::Failure(std::move(problem));
}

}  // namespace platform
