/*
 * Turns code addresses of this process into readable function names. On first use the table maps
 * the executable's own file, finds its ELF symbol table and keeps the functions sorted by their
 * loaded address. functionName asks that table for addresses inside the executable and the dynamic
 * loader for the others, then demangles the result. If the file can't be mapped or parsed, the
 * table stays empty.
 */
#include "console/diagnostics/symbol_table.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace console::diagnostics {

namespace {

struct Mapped {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// The executable's file, mapped read-only for good: the names point into it.
Mapped mapExecutable() {
  const int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  void* p = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && st.st_size > 0)
    p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) return {};
  return {static_cast<const unsigned char*>(p), static_cast<std::size_t>(st.st_size)};
}

// Load bias and loaded address range of the executable (the first object the loader lists).
struct Loaded {
  std::uintptr_t bias = 0;
  // Starts at the maximum so the first segment replaces it; with no segment low stays above high
  // and the range holds no address.
  std::uintptr_t low = std::numeric_limits<std::uintptr_t>::max();
  std::uintptr_t high = 0;
};

Loaded loadedExecutable() {
  Loaded loaded;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        auto& l = *static_cast<Loaded*>(out);
        // The bias is what the loader added to the file's addresses: 0 for an executable linked at
        // a fixed address, its load offset for a position-independent one.
        l.bias = info->dlpi_addr;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type != PT_LOAD) continue;
          l.low = std::min<std::uintptr_t>(l.low, info->dlpi_addr + ph.p_vaddr);
          l.high = std::max<std::uintptr_t>(l.high, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
        }
        return 1;  // the executable only
      },
      &loaded);
  return loaded;
}

bool inside(const Mapped& m, std::uint64_t offset, std::uint64_t length) {
  // Subtracts instead of adding offset and length, since a sum of two 64-bit values read from the
  // file could wrap and pass.
  return offset <= m.size && length <= m.size - offset;
}

// The section headers of a 64-bit ELF file, or empty when the file is not one or is cut short.
std::span<const Elf64_Shdr> sections(const Mapped& m) {
  if (!inside(m, 0, sizeof(Elf64_Ehdr))) return {};
  const auto* eh = reinterpret_cast<const Elf64_Ehdr*>(m.data);
  if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64 ||
      eh->e_shentsize != sizeof(Elf64_Shdr) || !inside(m, eh->e_shoff, std::uint64_t(eh->e_shnum) * sizeof(Elf64_Shdr)))
    return {};
  return {reinterpret_cast<const Elf64_Shdr*>(m.data + eh->e_shoff), eh->e_shnum};
}

std::string demangled(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  // Names that are not mangled C++ names, such as "main", fail to demangle and are returned
  // unchanged.
  if (status != 0 || !readable) return name;
  std::string out(readable);
  // __cxa_demangle allocates its result with malloc, so it must be released with free.
  std::free(readable);
  return out;
}

}  // namespace

SymbolTable::SymbolTable() {
  const Loaded loaded = loadedExecutable();
  low_ = loaded.low;
  high_ = loaded.high;
  const Mapped file = mapExecutable();
  const auto all = sections(file);
  // The full table if the file still has it, else the dynamic one.
  const Elf64_Shdr* table = nullptr;
  // A full table replaces a dynamic one found earlier, and a dynamic one is taken only while
  // nothing has been found, so section order doesn't matter.
  for (const auto& s : all)
    if (s.sh_type == SHT_SYMTAB || (s.sh_type == SHT_DYNSYM && !table)) table = &s;
  // sh_link is the index of the section holding the table's names. The address range is already
  // set here, so holds still works when the list of functions stays empty.
  if (!table || table->sh_link >= all.size() || !inside(file, table->sh_offset, table->sh_size)) return;
  const Elf64_Shdr& strings = all[table->sh_link];
  if (!inside(file, strings.sh_offset, strings.sh_size)) return;
  const char* names = reinterpret_cast<const char*>(file.data + strings.sh_offset);

  const auto* syms = reinterpret_cast<const Elf64_Sym*>(file.data + table->sh_offset);
  for (std::size_t i = 0; i < table->sh_size / sizeof(Elf64_Sym); ++i) {
    const Elf64_Sym& s = syms[i];
    // Keeps only functions defined in this file; imported ones are marked SHN_UNDEF and have no
    // code here.
    if (ELF64_ST_TYPE(s.st_info) != STT_FUNC || s.st_value == 0 || s.st_shndx == SHN_UNDEF ||
        s.st_name >= strings.sh_size)
      continue;
    const char* name = names + s.st_name;
    // Bounded by the end of the string section, in case the last name has no terminating zero.
    const std::size_t len = strnlen(name, strings.sh_size - s.st_name);
    const std::uintptr_t start = loaded.bias + s.st_value;
    // A symbol of size 0 is given one byte, so its exact start address still resolves.
    functions_.push_back({start, start + std::max<std::uint64_t>(s.st_size, 1), std::string_view(name, len)});
  }
  // nameOf's binary search relies on this order.
  std::sort(functions_.begin(), functions_.end(), [](const Function& a, const Function& b) { return a.start < b.start; });
}

const SymbolTable& SymbolTable::executable() {
  static const SymbolTable table;
  return table;
}

std::optional<std::string_view> SymbolTable::nameOf(std::uintptr_t address) const {
  // Finds the first function starting after address, then steps back to the one before. With
  // functions at 0x1000-0x1040 and 0x1080-0x10c0, address 0x1050 steps back to the first, lies
  // past its end and gets no name.
  auto it = std::upper_bound(functions_.begin(), functions_.end(), address,
                             [](std::uintptr_t a, const Function& f) { return a < f.start; });
  if (it == functions_.begin()) return std::nullopt;
  --it;
  if (address >= it->end) return std::nullopt;
  return it->name;
}

std::optional<std::string> functionName(std::uintptr_t address) {
  const SymbolTable& exe = SymbolTable::executable();
  if (exe.holds(address)) {
    const auto name = exe.nameOf(address);
    if (!name) return std::nullopt;
    // Copied into a string because the view is not sure to end in a zero, which the demangler
    // needs.
    return demangled(std::string(*name).c_str());
  }
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_sname) return std::nullopt;
  return demangled(info.dli_sname);
}

}  // namespace console::diagnostics
