"""What sumbrix.exe itself declares, read from the file's PE headers: a 32-bit
i386 console program whose one resource is a manifest that asks for the
caller's rights, and whose imports are all part of Windows, so it starts with
nothing beside it."""

import struct
import sys
import unittest
import xml.etree.ElementTree as ElementTree

EXE = sys.argv.pop(1)

MACHINE_I386 = 0x014C
PE32_MAGIC = 0x010B
SUBSYSTEM_WINDOWS_CUI = 3
RT_MANIFEST = 24
IMPORT_DIRECTORY, RESOURCE_DIRECTORY = 1, 2
WINDOWS_DLLS = {"kernel32.dll", "advapi32.dll", "msvcrt.dll"}
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"


class CPortableExecutable:
    def __init__(self, data: bytes):
        self.m_data = data
        if data[:2] != b"MZ":
            raise ValueError("no DOS header")
        pe = self.U32(0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.m_machine, section_count = struct.unpack_from("<HH", data, pe + 4)
        optional_size = self.U16(pe + 20)
        optional = pe + 24
        self.m_magic = self.U16(optional)
        self.m_subsystem = self.U16(optional + 68)
        directory_count = self.U32(optional + 92)
        self.m_directories = [struct.unpack_from("<II", data, optional + 96 + 8 * i) for i in range(directory_count)]
        table = optional + optional_size
        self.m_sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(section_count)]

    def U16(self, offset: int) -> int:
        return struct.unpack_from("<H", self.m_data, offset)[0]

    def U32(self, offset: int) -> int:
        return struct.unpack_from("<I", self.m_data, offset)[0]

    def Offset(self, rva: int) -> int:
        for virtual_size, address, raw_size, raw_offset in self.m_sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise ValueError(f"RVA {rva:#x} is in no section")

    def String(self, rva: int) -> str:
        start = self.Offset(rva)
        return self.m_data[start:self.m_data.index(b"\0", start)].decode("ascii")

    def ImportedDlls(self) -> list:
        rva, _ = self.m_directories[IMPORT_DIRECTORY]
        names = []
        entry = self.Offset(rva)
        while any(struct.unpack_from("<5I", self.m_data, entry)):
            names.append(self.String(self.U32(entry + 12)))
            entry += 20
        return names

    def Resources(self) -> list:
        """Every resource as (type, name, language, bytes); names given as
        text rather than a number come back as None."""
        rva, size = self.m_directories[RESOURCE_DIRECTORY]
        if size == 0:
            return []
        base = self.Offset(rva)
        found = []

        def Walk(directory: int, path: tuple):
            named, numbered = struct.unpack_from("<HH", self.m_data, base + directory + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", self.m_data, base + directory + 16 + 8 * i)
                name = None if key & 0x80000000 else key
                if target & 0x80000000:
                    Walk(target & 0x7FFFFFFF, path + (name,))
                else:
                    data_rva, data_size = struct.unpack_from("<II", self.m_data, base + target)
                    start = self.Offset(data_rva)
                    found.append((*path, name, self.m_data[start:start + data_size]))

        Walk(0, ())
        return found


class ExecutableTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(EXE, "rb") as f:
            cls.exe = CPortableExecutable(f.read())

    def test_is_a_32_bit_i386_console_program(self):
        self.assertEqual(self.exe.m_machine, MACHINE_I386)
        self.assertEqual(self.exe.m_magic, PE32_MAGIC)
        self.assertEqual(self.exe.m_subsystem, SUBSYSTEM_WINDOWS_CUI)

    def test_imports_only_dlls_of_windows_itself(self):
        imported = {name.lower() for name in self.exe.ImportedDlls()}
        self.assertIn("kernel32.dll", imported)
        self.assertLessEqual(imported, WINDOWS_DLLS)

    def test_only_resource_is_one_manifest_asking_for_the_callers_rights(self):
        resources = self.exe.Resources()
        self.assertEqual([(kind, name) for kind, name, _, _ in resources], [(RT_MANIFEST, 1)])
        manifest = ElementTree.fromstring(resources[0][3])
        levels = manifest.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                                  f"{ASM_V3}requestedExecutionLevel")
        self.assertEqual(len(levels), 1)
        self.assertEqual(levels[0].attrib, {"level": "asInvoker", "uiAccess": "false"})
        self.assertEqual(len(manifest.findall(f".//{ASM_V3}requestedExecutionLevel")), 1)


if __name__ == "__main__":
    unittest.main()
