"""What sumbrix.exe itself declares, read from the file's PE headers: a 32-bit
i386 or a 64-bit x86-64 console program whose one resource is a manifest that
asks for the caller's rights, and whose imports are all part of Windows, so
it starts with nothing beside it; hardened: loaded at a random address (the
64-bit one anywhere in its address space), its data not executable, its own
code compiled with the stack protector; and unsigned."""

import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

EXE = sys.argv.pop(1)

MACHINE_I386, MACHINE_AMD64 = 0x014C, 0x8664
PE32_MAGIC, PE32_PLUS_MAGIC = 0x010B, 0x020B
SUBSYSTEM_WINDOWS_CUI = 3
RT_MANIFEST = 24
IMPORT_DIRECTORY, RESOURCE_DIRECTORY, CERTIFICATE_DIRECTORY, BASE_RELOCATION_DIRECTORY = 1, 2, 4, 5
DLLCHARACTERISTICS_HIGH_ENTROPY_VA = 0x0020
DLLCHARACTERISTICS_DYNAMIC_BASE, DLLCHARACTERISTICS_NX_COMPAT = 0x0040, 0x0100
COFF_SYMBOL_SIZE = 18
WINDOWS_DLLS = {"kernel32.dll", "advapi32.dll", "msvcrt.dll"}
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"


class PortableExecutable:
    def __init__(self, data: bytes):
        self._data = data
        if data[:2] != b"MZ":
            raise ValueError("no DOS header")
        pe = self.u32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, section_count = struct.unpack_from("<HH", data, pe + 4)
        self._symbol_table, self._symbol_count = struct.unpack_from("<II", data, pe + 12)
        optional_size = self.u16(pe + 20)
        optional = pe + 24
        self.magic = self.u16(optional)
        self.subsystem = self.u16(optional + 68)
        self.dll_characteristics = self.u16(optional + 70)
        # PE32+ has 64-bit stack and heap sizes, so its directories start
        # 16 bytes further on.
        directories = optional + (112 if self.magic == PE32_PLUS_MAGIC else 96)
        directory_count = self.u32(directories - 4)
        self._directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(directory_count)]
        table = optional + optional_size
        self._sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(section_count)]

    def u16(self, offset: int) -> int:
        return struct.unpack_from("<H", self._data, offset)[0]

    def u32(self, offset: int) -> int:
        return struct.unpack_from("<I", self._data, offset)[0]

    def file_offset(self, rva: int) -> int:
        for virtual_size, address, raw_size, raw_offset in self._sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise ValueError(f"RVA {rva:#x} is in no section")

    def string(self, rva: int) -> str:
        start = self.file_offset(rva)
        return self._data[start:self._data.index(b"\0", start)].decode("ascii")

    def directory_size(self, index: int) -> int:
        return self._directories[index][1]

    def symbol_names(self) -> set:
        """The names in the COFF symbol table, which the linker keeps unless
        the program is stripped; a name longer than 8 bytes is in the string
        table that follows the symbols."""
        strings = self._symbol_table + COFF_SYMBOL_SIZE * self._symbol_count
        names = set()
        index = 0
        while index < self._symbol_count:
            entry = self._symbol_table + COFF_SYMBOL_SIZE * index
            short = self._data[entry:entry + 8]
            if short[:4] == b"\0\0\0\0":
                start = strings + self.u32(entry + 4)
                names.add(self._data[start:self._data.index(b"\0", start)].decode("ascii"))
            else:
                names.add(short.rstrip(b"\0").decode("ascii"))
            index += 1 + self._data[entry + 17]
        return names

    def imported_dlls(self) -> list:
        rva, _ = self._directories[IMPORT_DIRECTORY]
        names = []
        entry = self.file_offset(rva)
        while any(struct.unpack_from("<5I", self._data, entry)):
            names.append(self.string(self.u32(entry + 12)))
            entry += 20
        return names

    def resources(self) -> list:
        """Every resource as (type, name, language, bytes); names given as
        text rather than a number come back as None."""
        rva, size = self._directories[RESOURCE_DIRECTORY]
        if size == 0:
            return []
        base = self.file_offset(rva)
        found = []

        def walk(directory: int, path: tuple):
            named, numbered = struct.unpack_from("<HH", self._data, base + directory + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", self._data, base + directory + 16 + 8 * i)
                name = None if key & 0x80000000 else key
                if target & 0x80000000:
                    walk(target & 0x7FFFFFFF, path + (name,))
                else:
                    data_rva, data_size = struct.unpack_from("<II", self._data, base + target)
                    start = self.file_offset(data_rva)
                    found.append((*path, name, self._data[start:start + data_size]))

        walk(0, ())
        return found


class ExecutableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(EXE, "rb") as f:
            cls.exe = PortableExecutable(f.read())

    def test_is_a_32_bit_i386_or_a_64_bit_x86_64_console_program(self):
        self.assertIn((self.exe.machine, self.exe.magic),
                      [(MACHINE_I386, PE32_MAGIC), (MACHINE_AMD64, PE32_PLUS_MAGIC)])
        self.assertEqual(self.exe.subsystem, SUBSYSTEM_WINDOWS_CUI)

    def test_is_loaded_at_a_random_address_with_its_data_not_executable(self):
        flags = [DLLCHARACTERISTICS_DYNAMIC_BASE, DLLCHARACTERISTICS_NX_COMPAT]
        if self.exe.magic == PE32_PLUS_MAGIC:
            flags.append(DLLCHARACTERISTICS_HIGH_ENTROPY_VA)
        for flag in flags:
            self.assertTrue(self.exe.dll_characteristics & flag, f"DllCharacteristics lacks {flag:#06x}")
        # Windows moves a program only where its relocations let it.
        self.assertGreater(self.exe.directory_size(BASE_RELOCATION_DIRECTORY), 0)

    def test_own_code_is_compiled_with_the_stack_protector(self):
        # The guard comes from the compiler's libssp, which is linked in only
        # for code that checks it (the C and C++ runtimes do not); i386 names
        # a C symbol with a leading underscore, x86-64 does not.
        guard = "___stack_chk_guard" if self.exe.machine == MACHINE_I386 else "__stack_chk_guard"
        self.assertIn(guard, self.exe.symbol_names())

    def test_carries_no_signature(self):
        # README tells a user to expect SmartScreen's warning for that.
        self.assertEqual(self.exe.directory_size(CERTIFICATE_DIRECTORY), 0)

    def test_imports_only_dlls_of_windows_itself(self):
        imported = {name.lower() for name in self.exe.imported_dlls()}
        self.assertIn("kernel32.dll", imported)
        self.assertLessEqual(imported, WINDOWS_DLLS)

    def test_only_resource_is_one_manifest_asking_for_the_callers_rights(self):
        resources = self.exe.resources()
        self.assertEqual([(kind, name) for kind, name, _, _ in resources], [(RT_MANIFEST, 1)])
        manifest = ElementTree.fromstring(resources[0][3])
        levels = manifest.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                                  f"{ASM_V3}requestedExecutionLevel")
        self.assertEqual(len(levels), 1)
        self.assertEqual(levels[0].attrib, {"level": "asInvoker", "uiAccess": "false"})
        self.assertEqual(len(manifest.findall(f".//{ASM_V3}requestedExecutionLevel")), 1)


if __name__ == "__main__":
    unittest.main()
