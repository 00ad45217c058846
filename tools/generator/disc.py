"""Reads the boot program from a disc image: a .cue sheet (its first FILE), a
raw .bin of 2352-byte sectors (mode 1 or mode 2 form 1) or a 2048-byte .iso.
The ISO 9660 file system gives SYSTEM.CNF, whose BOOT line names the EXE."""

import os
import re

RAW, COOKED = 2352, 2048


class DiscError(ValueError):
    """The image is readable but is not the disc that was expected."""


class Disc:
    def __init__(self, path):
        self.path = self._data_file(path)
        self.f = open(self.path, "rb")
        self.size = os.path.getsize(self.path)
        self.sector, self.skip = self._layout()

    def close(self):
        self.f.close()

    @staticmethod
    def _data_file(path):
        if not path.lower().endswith(".cue"):
            return path
        with open(path, "r", errors="replace") as f:
            for line in f:
                m = re.match(r'\s*FILE\s+"([^"]+)"', line) or re.match(r"\s*FILE\s+(\S+)", line)
                if m:
                    return os.path.join(os.path.dirname(os.path.abspath(path)), m.group(1))
        raise DiscError("the cue sheet %s names no data file" % os.path.basename(path))

    def _layout(self):
        for sector, skip in ((COOKED, 0), (RAW, 24), (RAW, 16)):
            self.f.seek(16 * sector + skip)
            if self.f.read(6)[1:6] == b"CD001":
                return sector, skip
        raise DiscError("%s holds no ISO 9660 file system" % os.path.basename(self.path))

    def read(self, lba, nbytes):
        out = bytearray()
        while len(out) < nbytes:
            self.f.seek(lba * self.sector + self.skip)
            chunk = self.f.read(COOKED)
            if len(chunk) < COOKED:
                raise DiscError("the file system points past the end of the image")
            out += chunk
            lba += 1
        return bytes(out[:nbytes])

    def _dir(self, lba, size):
        data = self.read(lba, size)
        k, out = 0, {}
        while k < len(data):
            n = data[k]
            if n == 0:
                k = (k // COOKED + 1) * COOKED  # records never cross a sector
                continue
            rec = data[k:k + n]
            name = rec[33:33 + rec[32]].decode("ascii", "replace").split(";")[0].upper()
            out[name] = (int.from_bytes(rec[2:6], "little"), int.from_bytes(rec[10:14], "little"),
                         bool(rec[25] & 2))
            k += n
        return out

    def file(self, path):
        """Bytes of the file at an ISO path such as "\\\\SLUS_000.01;1"."""
        pvd = self.read(16, COOKED)
        root = pvd[156:156 + 34]
        lba, size = int.from_bytes(root[2:6], "little"), int.from_bytes(root[10:14], "little")
        parts = [p for p in re.split(r"[\\/]", path.split(";")[0]) if p]
        for n, part in enumerate(parts):
            entries = self._dir(lba, size)
            if part.upper() not in entries:
                raise DiscError("the disc has no %s" % "/".join(parts[:n + 1]))
            lba, size, is_dir = entries[part.upper()]
            if (n + 1 < len(parts)) != is_dir:
                raise DiscError("%s on the disc is not a %s" % (part, "folder" if is_dir else "file"))
        return self.read(lba, size)


def boot_exe(path, boot=None):
    """(file name, EXE bytes) of the disc's boot program; `boot` overrides the
    SYSTEM.CNF lookup."""
    d = Disc(path)
    try:
        if not boot:
            cnf = d.file("SYSTEM.CNF").decode("ascii", "replace")
            m = re.search(r"BOOT\s*=\s*cdrom:?\\*([^\s;]+)", cnf, re.I)
            if not m:
                raise DiscError("SYSTEM.CNF on the disc names no boot program")
            boot = m.group(1)
        exe = d.file(boot)
    finally:
        d.close()
    if exe[:8] != b"PS-X EXE":
        raise DiscError("the boot program %s is not a PS-X EXE" % boot)
    return re.split(r"[\\/]", boot.split(";")[0])[-1], exe
