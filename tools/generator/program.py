"""Program images and the function finder: reads a PS-X EXE (or a ROM with a
layout), symbol lists (nm output or an ELF), walks the reachable code from
the seeds and splits it into functions and basic blocks."""

import bisect
import json
import struct

from mips import decode


class Image:
    """Guest words of one program image: [base, base + len(data))."""

    def __init__(self, base, data, entry, gp=0):
        self.base = base
        self.data = bytes(data)
        self.entry = entry
        self.gp = gp

    @property
    def end(self):
        return self.base + len(self.data)

    def contains(self, addr):
        return self.base <= addr < self.end and not addr & 3

    def word(self, addr):
        off = addr - self.base
        return struct.unpack_from("<I", self.data, off)[0]


def read_psx_exe(path):
    with open(path, "rb") as f:
        b = f.read()
    if len(b) < 2048 or b[:8] != b"PS-X EXE":
        raise ValueError("%s is not a PS-X EXE" % path)
    entry, gp, load, size = struct.unpack_from("<IIII", b, 0x10)
    if len(b) < 2048 + size:
        raise ValueError("%s is shorter than its text size" % path)
    return Image(load, b[2048:2048 + size], entry, gp)


def read_rom(path, layout_path):
    """ROM image plus its JSON layout. Numbers may be hex text. Keys:
    "base" or "rom_base"; "entries", plus any of "reset", "boot_exception",
    "kernel_entry", "shell_entry" (physical) and "vectors" {"*_handler"};
    "copies" [{"rom_offset", "ram" or "ram_start" (physical), "size",
    "name"}] of code run from RAM; "kernel_bless" {"ram_start", "ram_end",
    "rom_offset"}. Copies named in "rom_keyed" (default: "shell") are
    looked up at their ROM source address."""
    with open(path, "rb") as f:
        rom = f.read()
    with open(layout_path) as f:
        layout = json.load(f)
    base = num(layout.get("base", layout.get("rom_base", 0xBFC00000)))
    entries = [num(e) for e in layout.get("entries", [])]
    for k in ("reset", "boot_exception", "kernel_entry"):
        if k in layout:
            entries.append(num(layout[k]))
    if num(layout.get("shell_entry", 0)):
        entries.append(0x80000000 | num(layout["shell_entry"]))
    for k, v in sorted(layout.get("vectors", {}).items()):
        if k.endswith("_handler"):
            entries.append(num(v))
    if not entries:
        entries = [base]
    img = Image(base, rom, entries[0])
    copies = []
    rom_keyed = set(layout.get("rom_keyed", ["shell"]))
    for c in layout.get("copies", []):
        off, size = num(c["rom_offset"]), num(c["size"])
        ram = num(c["ram"] if "ram" in c else c["ram_start"])
        ram = ram if ram & 0xE0000000 else ram | 0x80000000
        cp = Image(ram, rom[off:off + size], ram)
        cp.rom_key = ((base & 0x1FFFFFFF) + off) if c.get("name") in rom_keyed else None
        cp.code = size >= 4 and c.get("name", "code").find("data") < 0
        copies.append(cp)
    return img, sorted(set(entries)), [c for c in copies if c.code], layout


def num(v):
    return int(v, 0) if isinstance(v, str) else int(v)


def read_symbols(path):
    """Function addresses from nm output ("ADDR T name") or an ELF's .symtab."""
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:4] == b"\x7fELF":
        return _elf_functions(raw)
    out = []
    for line in raw.decode("utf-8", "replace").splitlines():
        parts = line.split()
        if len(parts) >= 3 and parts[1] in ("T", "t", "W"):
            try:
                out.append(int(parts[0], 16))
            except ValueError:
                pass
    return sorted(set(out))


def _elf_functions(b):
    if b[4] != 1 or b[5] != 1:
        raise ValueError("only 32-bit little-endian ELF symbol files are read")
    shoff, = struct.unpack_from("<I", b, 0x20)
    shentsize, shnum = struct.unpack_from("<HH", b, 0x2E)
    out = []
    for i in range(shnum):
        sh = struct.unpack_from("<IIIIIIIIII", b, shoff + i * shentsize)
        if sh[1] != 2:  # SHT_SYMTAB
            continue
        off, size, entsize = sh[4], sh[5], sh[9] or 16
        for k in range(size // entsize):
            _, value, _, info, _, shndx = struct.unpack_from("<IIIBBH", b, off + k * entsize)
            if (info & 15) == 2 and shndx != 0:  # STT_FUNC, defined
                out.append(value & ~1)
    return sorted(set(out))


class Function:
    def __init__(self, start, end):
        self.start = start  # entry address
        self.end = end      # exclusive end of its address span
        self.insns = {}     # addr -> Insn, reachable instructions only
        self.leaders = set()
        self.tables = {}    # jr address -> sorted jump-table targets
        self.bad = None     # address of an untranslatable instruction
        self.aliases = []   # further entries inside this body (alias entries)
        self.falls_into = None

    @property
    def code_end(self):
        return max(self.insns) + 4 if self.insns else self.start

    def owns(self, addr):
        return self.start <= addr < self.end


class Program:
    """Reachable code of one image split into functions and blocks."""

    def __init__(self, image, seeds, bios=False):
        self.image = image
        self.bios = bios
        self.visited = {}
        self.calls = set()
        self.extra_leaders = set()
        self.tables = {}
        self.must_resume = set()  # resume points the dispatcher must always find
        self.wait_loops = set()  # kernel wait-loop heads: full check at the block end
        self._walk(sorted(set(a for a in seeds if image.contains(a))))
        starts = set(a for a in seeds if image.contains(a)) | set(a for a in self.calls if image.contains(a))
        self.functions = self._split(sorted(starts))

    def _walk(self, seeds):
        work = list(reversed(seeds))
        img = self.image
        while work:
            a = work.pop()
            while img.contains(a) and a not in self.visited:
                ins = decode(a, img.word(a))
                self.visited[a] = ins
                if not ins.valid():
                    break
                if ins.is_control():
                    if img.contains(a + 4) and a + 4 not in self.visited:
                        self.visited[a + 4] = decode(a + 4, img.word(a + 4))
                    if ins.is_cond_branch():
                        t = ins.branch_target()
                        self.extra_leaders.add(t)
                        work.append(t)
                    elif ins.op == 2:
                        t = ins.jump_target()
                        self.extra_leaders.add(t)
                        work.append(t)
                    elif ins.op == 3:
                        self.calls.add(ins.jump_target())
                        work.append(ins.jump_target())
                    elif ins.op == 0 and ins.funct == 8:
                        targets = self._jump_table(a)
                        if targets:
                            self.tables[a] = targets
                            self.must_resume.update(targets)
                            self.extra_leaders.update(targets)
                            work.extend(targets)
                    if ins.ends_flow():
                        break
                    if ins.is_call():
                        self.must_resume.add(a + 8)
                    self.extra_leaders.add(a + 8)
                    a += 8
                    continue
                if ins.ends_flow():
                    break
                if (ins.op == 0x10 and ins.rs in (4, 6) and ins.rd in (12, 13)) or \
                        (self.bios and ins.op == 0 and ins.funct == 0x0C):
                    self.extra_leaders.add(a + 4)  # interrupts or a kernel call may resume here
                    self.must_resume.add(a + 4)
                a += 4

    def _jump_table(self, jr_addr):
        """Targets of a `jr` through a word table whose address is built by
        lui/addiu/ori, indexed by a register scaled by 4 and bounded by an
        earlier `sltiu c,i,N`; None when any part is not evident."""
        img = self.image
        jr = decode(jr_addr, img.word(jr_addr))
        lo_addr = max(img.base, jr_addr - 64)
        window = [decode(a, img.word(a)) for a in range(lo_addr, jr_addr, 4)]
        known, scaled, bound = {}, {}, {}
        table = index = None
        for i in window:
            wr = i.rt if i.op in (0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F) or i.is_load() else 0
            if i.op == 0 and i.funct not in (8, 9, 0x0C, 0x0D, 0x11, 0x13, 0x18, 0x19, 0x1A, 0x1B):
                wr = i.rd
            if i.op == 0x0F:
                val = i.imm << 16
            elif i.op == 0x09 and i.rs in known:
                val = (known[i.rs] + i.simm) & 0xFFFFFFFF
            elif i.op == 0x0D and i.rs in known:
                val = known[i.rs] | i.imm
            else:
                val = None
            if i.op == 0x0B:
                bound[i.rs] = i.imm
            if i.op == 0 and i.funct == 0 and i.shamt == 2:
                scaled[i.rd] = i.rt
            if i.op == 0 and i.funct == 0x21:
                for a, b in ((i.rs, i.rt), (i.rt, i.rs)):
                    if a in known and b in scaled:
                        table, index = (known[a], i.rd), scaled[b]
            if i.op == 0x23 and i.rt == jr.rs:
                if table is None or i.rs != table[1]:
                    return None
                table = ((table[0] + i.simm) & 0xFFFFFFFF, i.rd)
                break
            if wr:
                known.pop(wr, None)
                if not (i.op == 0 and i.funct == 0 and i.shamt == 2 and i.rd == wr):
                    scaled.pop(wr, None)
                if val is not None:
                    known[wr] = val
        else:
            return None
        count = bound.get(index)
        if table is None or not count or count > 1024:
            return None
        out = []
        for n in range(count):
            ta = table[0] + 4 * n
            if not img.contains(ta):
                return None
            t = img.word(ta)
            if not img.contains(t):
                return None
            out.append(t)
        return sorted(set(out))

    def _groups(self, starts):
        """Consecutive entries whose code branches across the boundary between
        them (not to an entry itself) share one body: [[(start, end)...]...]."""
        code = sorted(self.visited)
        entries = set(starts)

        def targets(lo, hi):
            out = []
            for a in code[bisect.bisect_left(code, lo):bisect.bisect_left(code, hi)]:
                ins = self.visited[a]
                if ins.is_cond_branch():
                    out.append(ins.branch_target())
                elif ins.op == 2:
                    out.append(ins.jump_target())
                out.extend(self.tables.get(a, ()))
            return [t for t in out if t not in entries]

        groups, group_targets = [], []
        for n, s in enumerate(starts):
            e = starts[n + 1] if n + 1 < len(starts) else self.image.end
            mine = targets(s, e)
            if groups:
                lo = groups[-1][0][0]
                if any(lo <= t < s for t in mine) or any(s <= t < e for t in group_targets):
                    groups[-1].append((s, e))
                    group_targets += mine
                    continue
            groups.append([(s, e)])
            group_targets = mine
        return groups

    def _split(self, starts):
        code = sorted(self.visited)
        leaders = sorted(self.extra_leaders)
        tables = sorted(self.tables)
        funcs = []
        for group in self._groups(starts):
            s, end = group[0][0], group[-1][1]
            f = Function(s, end)
            f.aliases = [a for a, _ in group[1:]]
            for a in code[bisect.bisect_left(code, s):bisect.bisect_left(code, end)]:
                f.insns[a] = self.visited[a]
            f.span_leaders = leaders[bisect.bisect_left(leaders, s):bisect.bisect_left(leaders, end)]
            f.span_tables = tables[bisect.bisect_left(tables, s):bisect.bisect_left(tables, end)]
            funcs.append(f)
        by_start = {a: f for f in funcs for a in [f.start] + f.aliases}
        for f in funcs:
            f.leaders.add(f.start)
            f.leaders.update(a for a in f.aliases if a in f.insns)
            for a in sorted(f.insns):
                ins = f.insns[a]
                if not ins.valid() and not self._is_delay_slot(a):
                    f.bad = f.bad or a
                if ins.is_cond_branch() or ins.op == 2:
                    t = ins.branch_target() if ins.is_cond_branch() else ins.jump_target()
                    if not f.owns(t):
                        self.must_resume.add(t)
                if ins.is_control():
                    slot = self.visited.get(a + 4)
                    if slot is not None and slot.is_control():
                        f.bad = f.bad or a  # a jump in a delay slot is left to the interpreter
            for a in f.span_tables:
                f.tables[a] = self.tables[a]
            for t in f.span_leaders:
                if t in f.insns:
                    f.leaders.add(t)
            if f.end in by_start and self._reaches(f, f.end):
                f.falls_into = f.end
        return funcs

    def _is_delay_slot(self, a):
        prev = self.visited.get(a - 4)
        return prev is not None and prev.is_control()

    def _reaches(self, f, a):
        for b, ins in f.insns.items():
            if ins.is_control():
                if ins.is_cond_branch() and ins.branch_target() == a:
                    return True
                if not ins.ends_flow() and b + 8 == a:
                    return True
            elif b + 4 == a and not ins.ends_flow() and not self._is_delay_slot(b):
                return True
        return False

    def blocks(self, f):
        """(leader, [insns]) in address order; a control instruction ends its
        block together with its delay slot."""
        out = []
        for lead in sorted(f.leaders):
            body, a = [], lead
            while a in f.insns:
                ins = f.insns[a]
                body.append(ins)
                if ins.is_cond_branch() or ins.op == 2:
                    t = ins.branch_target() if ins.is_cond_branch() else ins.jump_target()
                    if not f.owns(t):
                        self.must_resume.add(t)
                if ins.is_control():
                    slot = self.visited.get(a + 4)
                    if slot is not None:
                        body.append(slot)
                    break
                if not ins.valid() or ins.ends_flow():
                    break
                a += 4
                if a in f.leaders:
                    break
            out.append((lead, body))
        return out
