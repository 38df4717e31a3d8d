"""What the Linux program itself declares, read from its ELF headers: linked
statically (LINK "static"), so it starts without the dynamic loader; position
independent, so that it is loaded at a random address; its relocations made
read-only once applied at start (full RELRO, BIND_NOW); a stack that is not
executable; where it keeps its symbols, the stack protector's and the checked
calls' functions linked in. Linked dynamically to the C library alone (LINK
"c-library": where the C library has no start file for a static PIE
program), the same, but loaded by the dynamic loader, needing none but the C
library's own shared objects, and taking the stack protector's and checked
calls' functions from the C library, as its dynamic symbols show even when
stripped. Linked dynamically (LINK "dynamic", SUMBRIX_STATIC off, as a
distribution builds it): as "c-library", with any shared library.
    executable_test.py PROGRAM LINK       LINK: static, c-library or dynamic

The build also compiles with -fcf-protection where the compiler has it, but
the x86-64 program carries no CET note: `readelf -n` shows its
.note.gnu.property with "x86 ISA needed: x86-64-baseline" only, as the static
C library's objects have no CET marks and the linker keeps a mark only where
every object has it. Nothing here asks for one."""

import collections
import re
import struct
import sys
import unittest

PROGRAM, LINK = sys.argv[1:3]
del sys.argv[1:3]
if LINK not in ("static", "c-library", "dynamic"):
    sys.exit(f"executable_test.py: LINK is static, c-library or dynamic, not {LINK!r}")
STATIC = LINK == "static"
# The C library's shared objects: itself, its maths library and the dynamic
# loader, named per CPU (ld-linux-armhf.so.3, ld-linux-x86-64.so.2, ld64.so.1).
C_LIBRARY = re.compile(r"lib[cm]\.so\.6|ld(-linux)?[-\w]*\.so\.\d")

ET_DYN = 3
PT_DYNAMIC, PT_INTERP = 2, 3
PT_GNU_STACK, PT_GNU_RELRO = 0x6474E551, 0x6474E552
PF_X = 1
DT_NULL, DT_NEEDED, DT_BIND_NOW, DT_FLAGS, DT_FLAGS_1 = 0, 1, 24, 30, 0x6FFFFFFB
DF_BIND_NOW = 0x8
DF_1_NOW, DF_1_PIE = 0x1, 0x08000000
SHT_SYMTAB, SHT_DYNAMIC, SHT_DYNSYM, SHN_UNDEF = 2, 6, 11, 0


class Elf:
    """The parts of a 32-bit or 64-bit ELF file, of either byte order, that
    the tests read."""

    # Per class (e_ident[4]: 1 for 32-bit, 2 for 64-bit): where the header
    # keeps the program and section header tables' offsets, sizes and
    # counts; the layout of a program header, of a section header (up to
    # sh_info), of a symbol and of a dynamic entry, with the indexes of the
    # fields read from each.
    Layout = collections.namedtuple(
        "Layout", "offsets offsets_at counts_at segment segment_fields section symbol symbol_fields dynamic")
    LAYOUTS = {
        1: Layout("II", 28, 42, "IIIIIIII", (0, 6, 1, 4), "IIIIIIII", "IIIBBH", (0, 5), "iI"),
        2: Layout("QQ", 32, 54, "IIQQQQQQ", (0, 1, 2, 5), "IIQQQQII", "IBBHQQ", (0, 3), "qQ"),
    }

    def __init__(self, data: bytes):
        if data[:4] != b"\x7fELF" or data[4] not in self.LAYOUTS:
            raise ValueError("not an ELF file of 32 or 64 bits")
        layout = self.LAYOUTS[data[4]]
        self._order = {1: "<", 2: ">"}[data[5]]
        self.type = self._unpack("H", data, 16)[0]
        phoff, shoff = self._unpack(layout.offsets, data, layout.offsets_at)
        phentsize, phnum, shentsize, shnum = self._unpack("HHHH", data, layout.counts_at)
        # (type, flags, offset, file size) of each program header.
        self.segments = []
        for i in range(phnum):
            fields = self._unpack(layout.segment, data, phoff + i * phentsize)
            self.segments.append(tuple(fields[field] for field in layout.segment_fields))
        # Names defined in the symbol table; names taken from a shared
        # library, in the dynamic one.
        self.symbols, self.imports = set(), set()
        sections = [self._unpack(layout.section, data, shoff + i * shentsize) for i in range(shnum)] if shoff else []
        symbol_size = struct.calcsize(self._order + layout.symbol)
        for _, kind, _, _, offset, size, link, _ in sections:
            if kind in (SHT_SYMTAB, SHT_DYNSYM):
                strings = sections[link][4]
                for entry in range(offset, offset + size, symbol_size):
                    fields = self._unpack(layout.symbol, data, entry)
                    name, section = (fields[field] for field in layout.symbol_fields)
                    text = data[strings + name:data.index(b"\0", strings + name)].decode()
                    if kind == SHT_SYMTAB and section != SHN_UNDEF:
                        self.symbols.add(text)
                    elif kind == SHT_DYNSYM and section == SHN_UNDEF and text:
                        self.imports.add(text)
        self.dynamic = {}
        dynamic_size = struct.calcsize(self._order + layout.dynamic)
        for _, _, offset, size in self.of_type(PT_DYNAMIC):
            for entry in range(offset, offset + size, dynamic_size):
                tag, value = self._unpack(layout.dynamic, data, entry)
                if tag == DT_NULL:
                    break
                self.dynamic.setdefault(tag, []).append(value)
        # The shared objects it needs, by name: offsets into the dynamic
        # section's string table.
        self.needed = []
        for _, kind, _, _, _, _, link, _ in sections:
            if kind == SHT_DYNAMIC:
                strings = sections[link][4]
                self.needed = [data[strings + name:data.index(b"\0", strings + name)].decode()
                               for name in self.dynamic.get(DT_NEEDED, [])]

    def _unpack(self, layout: str, data: bytes, offset: int) -> tuple:
        return struct.unpack_from(self._order + layout, data, offset)

    def of_type(self, kind: int) -> list:
        return [segment for segment in self.segments if segment[0] == kind]

    def flags(self, tag: int) -> int:
        return sum(self.dynamic.get(tag, []))


class ExecutableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(PROGRAM, "rb") as f:
            cls.elf = Elf(f.read())

    def test_is_linked_as_asked(self):
        if STATIC:
            self.assertEqual(self.elf.of_type(PT_INTERP), [])
            self.assertNotIn(DT_NEEDED, self.elf.dynamic)
        else:
            self.assertEqual(len(self.elf.of_type(PT_INTERP)), 1)
            self.assertIn("libc.so.6", self.elf.needed)
            if LINK == "c-library":
                self.assertEqual([name for name in self.elf.needed if not C_LIBRARY.fullmatch(name)], [])

    def test_is_position_independent(self):
        self.assertEqual(self.elf.type, ET_DYN)
        self.assertTrue(self.elf.flags(DT_FLAGS_1) & DF_1_PIE, "no PIE in FLAGS_1")

    def test_relocations_are_read_only_after_start(self):
        self.assertEqual(len(self.elf.of_type(PT_GNU_RELRO)), 1)
        # All of it relocated at start, before RELRO makes that part
        # read-only: nothing bound lazily later.
        now = (DT_BIND_NOW in self.elf.dynamic or self.elf.flags(DT_FLAGS) & DF_BIND_NOW
               or self.elf.flags(DT_FLAGS_1) & DF_1_NOW)
        self.assertTrue(now, "no BIND_NOW")

    def test_has_the_stack_protector_and_checked_calls_linked_in(self):
        # Static and stripped (as packed), it has no symbol table to tell.
        names = self.elf.symbols if STATIC else self.elf.imports
        if not names:
            self.skipTest("stripped: no symbols to look for")
        self.assertIn("__stack_chk_fail", names)
        self.assertTrue({name for name in names if name.endswith("_chk") and name.startswith("__")
                         and name != "__stack_chk_fail"}, "no checked call (_FORTIFY_SOURCE) linked in")

    def test_stack_is_not_executable(self):
        stacks = self.elf.of_type(PT_GNU_STACK)
        self.assertEqual(len(stacks), 1)
        self.assertFalse(stacks[0][1] & PF_X, "executable stack")


if __name__ == "__main__":
    unittest.main()
