#!/usr/bin/env python3
"""karvo generator: translates a MIPS program image (a PS-X EXE, or a ROM with
a layout description) into C source of native guest functions plus the game
dispatch unit or the BIOS backend unit. Progress goes to stdout as JSON lines.

  karvo_gen.py exe IN.exe --out DIR [--symbols FILE] [--name NAME] [--chunks N] [--bios] [--prefix P]
  karvo_gen.py rom IN.rom --layout LAYOUT.json --out DIR [--name NAME] [--chunks N] [--prefix P]

Commands of the rebuild host (host_cmds.py):
  karvo_gen.py generate --project-root R --config GAME.toml --disc D [--bios B] [--gen-marker M] [--json-progress]
  karvo_gen.py ensure-toolchain --project-root R [--toolchain-zip Z] [--json-progress]
  karvo_gen.py rebuild --project-root R --config GAME.toml --build-dir B --target T --exe-basename E
               [--no-pgo | --force-pgo --pgo-video --disc D] [--prune-after build-intermediates]
Exit codes: 0 done, 1 failed, 2 bad command line, 3 the disc is not the expected dump.
"""

import argparse
import hashlib
import json
import os
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import emit_c  # noqa: E402
import host_cmds  # noqa: E402
from program import Program, read_psx_exe, read_rom, read_symbols  # noqa: E402


def progress(event, **kw):
    """One compact JSON object per line, "event" first: the host finds keys
    by their literal text ("event":"...), so no blank follows a colon and
    text is written as it is rather than as \\u escapes."""
    kw = dict(event=event, **kw)
    line = json.dumps(kw, separators=(",", ":"), sort_keys=False, ensure_ascii=False) + "\n"
    out = sys.stdout.buffer if hasattr(sys.stdout, "buffer") else None
    if out is not None:
        sys.stdout.flush()
        out.write(line.encode("utf-8", "replace"))
        out.flush()
    else:
        sys.stdout.write(line)
        sys.stdout.flush()


def write_if_changed(path, text):
    """Leaves an unchanged file alone so that rebuilds stay incremental."""
    data = text.encode("utf-8")
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def write_functions(prog, prefix, name, out, chunks):
    texts, good = emit_c.function_units(prog, prefix, chunks)
    for k, t in enumerate(texts):
        write_if_changed(os.path.join(out, "%s_funcs_%d.c" % (name, k)), t)
    return good


def cmd_exe(a):
    progress("phase", phase="read", message="Reading %s" % os.path.basename(a.input), pct=0.0)
    img = read_psx_exe(a.input)
    seeds = [img.entry]
    if a.symbols:
        seeds += [s for s in read_symbols(a.symbols) if img.contains(s)]
    progress("phase", phase="analyse", message="Finding functions", pct=0.2)
    prog = Program(img, seeds, bios=a.bios)
    prefix = a.prefix if a.prefix is not None else ("OpenBIOS_" if a.bios else "")
    progress("phase", phase="emit", message="Writing %d functions" % len(prog.functions), pct=0.5)
    os.makedirs(a.out, exist_ok=True)
    good = write_functions(prog, prefix, a.name, a.out, a.chunks)
    if a.bios:
        # BIOS or kernel code in an EXE: a dispatch table for the shared dispatcher.
        body, nrows = bios_table([(prog, good)], prefix, a.name)
        text, rows = "\n".join([emit_c.HEADER, BACKEND_INCLUDE, ""] + body) + "\n", nrows
    else:
        text, rows = emit_c.game_dispatch_unit(prog, good, prefix)
    write_if_changed(os.path.join(a.out, "%s_dispatch.c" % a.name), text)
    write_manifest(a, prog, good, rows)
    progress("result", message="Generated %d functions, %d dispatch rows" % (len(good), rows),
             functions=len(prog.functions), translated=len(good), rows=rows, pct=1.0)
    return 0


def write_manifest(a, prog, good, rows):
    m = {"name": a.name, "functions": ["0x%08X" % f.start for f in prog.functions],
         "aliases": {"0x%08X" % f.start: ["0x%08X" % x for x in f.aliases] for f in prog.functions if f.aliases},
         "translated": ["0x%08X" % f.start for f in good],
         "untranslated": ["0x%08X" % f.start for f in prog.functions if f not in good],
         "rows": rows, "chunks": a.chunks}
    write_if_changed(os.path.join(a.out, "%s_manifest.json" % a.name),
                     json.dumps(m, indent=1, sort_keys=True) + "\n")


def cmd_rom(a):
    progress("phase", phase="read", message="Reading %s" % os.path.basename(a.input), pct=0.0)
    img, entries, copies, layout = read_rom(a.input, a.layout)
    prefix = a.prefix if a.prefix is not None else a.name + "_"
    progress("phase", phase="analyse", message="Finding functions", pct=0.2)
    progs = [Program(img, [e for e in entries if img.contains(e)], bios=True)]
    for cp in copies:
        progs.append(Program(cp, [cp.entry] + [e for e in entries if cp.contains(e)], bios=True))
    wait = num_v(layout.get("wait_loop", 0))
    for prog in progs:
        prog.wait_loops = {wait} if wait else set()
    keys = [None] + [cp.rom_key for cp in copies]
    os.makedirs(a.out, exist_ok=True)
    progress("phase", phase="emit", message="Writing functions", pct=0.5)
    units, files = [], []
    digest = hashlib.sha256()
    for n, prog in enumerate(progs):
        texts, good = emit_c.function_units(prog, prefix, a.chunks)
        for k, t in enumerate(texts):
            files.append("%s_funcs_%d_%d.c" % (a.name, n, k))
            write_if_changed(os.path.join(a.out, files[-1]), t)
            digest.update(t.encode("utf-8"))
        units.append((prog, good))
    # One unit with a fixed name holds every function file, so a build can
    # name its outputs before it knows how many code copies the layout has.
    # It carries a digest of what it includes: the build knows only this file
    # as an output, and must see it change whenever an included file does.
    write_if_changed(os.path.join(a.out, "%s_funcs.c" % a.name),
                     "\n".join([emit_c.HEADER, "/* contents %s */" % digest.hexdigest()[:16]] +
                               ['#include "%s"' % f for f in files]) + "\n")
    body, nrows = bios_table(units, prefix, a.name, keys)
    # Every table row in the kernel window (entries and resume points) names
    # its function's body, so a kernel function resumed after an interrupt
    # keeps running natively while its bytes still match the ROM.
    kernel = {(a & 0x1FFFFFFF, f.start & 0x1FFFFFFF, f.code_end & 0x1FFFFFFF)
              for (prog, good), key in zip(units[1:], keys[1:]) if key is None for f in good
              for a in emit_c.entries(f) + sorted(f.leaders)}
    write_if_changed(os.path.join(a.out, "%s_backend.c" % a.name),
                     backend_unit(a.name, img, layout, body, nrows, sorted(kernel), a.registry))
    progress("result", message="Generated %d dispatch rows" % nrows, rows=nrows, pct=1.0)
    return 0


BACKEND_INCLUDE = '#include "runtime/exec/psx_bios_backend.h"'


def bios_table(units, prefix, name, keys=None):
    """NAME_dispatch_table rows {table key, function} for function starts
    and, through small functions that preset pc, their resume points. The key
    is the physical address, or for a ROM-keyed copy its ROM source address."""
    rows, decls, conts = {}, set(), []
    for n, (prog, good) in enumerate(units):
        rom_key = keys[n] if keys else None

        def key(a):
            if rom_key is None:
                return a & 0x1FFFFFFF
            return rom_key + (a - prog.image.base)

        for f in good:
            fn = "%sfunc_%08X" % (prefix, f.start)
            ents = emit_c.entries(f)
            for a in ents:
                en = "%sfunc_%08X" % (prefix, a)
                decls.add(en)
                rows.setdefault(key(a), en)
            for r in sorted(f.leaders):
                if r not in ents:
                    cn = "%s_cont_%08X" % (fn, r)
                    conts.append((cn, fn, r))
                    rows.setdefault(key(r), cn)
    out = ["void %s(CPUState* c);" % d for d in sorted(decls)]
    for cn, fn, r in sorted(conts):
        out.append("static void %s(CPUState* c) { c->pc = 0x%08Xu; %s(c); }" % (cn, r, fn))
    out.append("const PsxDispatchRow %s_dispatch_table[%d] = {" % (name, max(1, len(rows))))
    out += ["    {0x%08Xu, %s}," % (p, rows[p]) for p in sorted(rows)] or ["    {0xFFFFFFFFu, 0},"]
    out.append("};")
    out.append("const uint32_t %s_dispatch_count = %du;" % (name, len(rows)))
    return out, len(rows)


def backend_unit(name, img, layout, body, nrows, kernel, registry=False):
    def num(k, d=0):
        v = layout.get(k, d)
        return int(v, 0) if isinstance(v, str) else int(v)

    data = img.data
    wsum = 0
    for k in range(0, len(data) - len(data) % 4, 4):
        wsum = (wsum + int.from_bytes(data[k:k + 4], "little")) & 0xFFFFFFFF
    out = [emit_c.HEADER, BACKEND_INCLUDE, ""] + body
    bless = layout.get("kernel_bless", {})
    lo = num_v(bless.get("ram_start", layout.get("kernel_bless_ram_start", 0)))
    hi = num_v(bless.get("ram_end", layout.get("kernel_bless_ram_end", 0)))
    bless_rom = num_v(bless.get("rom_offset", layout.get("kernel_bless_rom_offset", 0)))
    openbios = layout.get("table_key", "openbios" if layout.get("image_id") == "OPENBIOS" else "") == "openbios"
    key = "psx_bios_openbios_table_key" if openbios else "0"
    out.append("static const PsxBiosDispatcher %s_dispatcher = {%s_dispatch_table, %du, %s, 0x%Xu, 0x%Xu};"
               % (name, name, nrows, key, lo, hi))
    out.append("void %s_psx_dispatch(CPUState* c, uint32_t pc) { psx_bios_dispatch_run(&%s_dispatcher, c, pc, 0); }"
               % (name, name))
    out.append("void %s_psx_dispatch_call(CPUState* c, uint32_t pc, uint32_t ra) {" % name)
    out.append("    psx_bios_dispatch_run(&%s_dispatcher, c, pc, ra);" % name)
    out.append("}")
    out.append("static const PsxKernelBody %s_kernel_bodies[%d] = {" % (name, max(1, len(kernel))))
    out += ["    {0x%Xu, 0x%Xu, 0x%Xu}," % k for k in kernel] or ["    {0u, 0u, 0u},"]
    out.append("};")
    patches = [(num_v(p[0]), num_v(p[1])) for p in layout.get("patch_ranges", [])]
    out.append("static const PsxKernelPatchRange %s_patch_ranges[%d] = {" % (name, max(1, len(patches))))
    out += ["    {0x%Xu, 0x%Xu}," % p for p in patches] or ["    {0u, 0u},"]
    out.append("};")
    out.append("const PsxBiosImage %s_psx_bios_image = {0x%Xu, 0x%Xu, 0x%Xu, 0x%Xu, 0x%Xu, 0x%Xu, 0x%08Xu, 0x%08Xu,"
               % (name, lo, hi, bless_rom, num("shell_entry"),
                  num("deliver_event_anchor"), len(data), zlib.crc32(data) & 0xFFFFFFFF, wsum))
    out.append('    "%s", "%s", 1u};' % (hashlib.sha256(data).hexdigest(), layout.get("image_id", name.upper())))
    out.append("const PsxBiosBackend %s_psx_bios_backend = {&%s_psx_bios_image, %s_psx_dispatch,"
               % (name, name, name))
    out.append("    %s_psx_dispatch_call, %s_kernel_bodies, %du, %s_patch_ranges, %du};"
               % (name, name, len(kernel), name, len(patches)))
    if registry:
        # The program's built-in registry: exactly one generated BIOS unit
        # per program may carry it.
        out.append("const PsxBiosBackend* const psx_bios_builtin_registry[1] = {&%s_psx_bios_backend};" % name)
        out.append("const uint32_t psx_bios_builtin_registry_count = 1u;")
    return "\n".join(out) + "\n"


def num_v(v):
    return int(v, 0) if isinstance(v, str) else int(v)


def main(argv=None):
    p = argparse.ArgumentParser(prog="karvo_gen.py", description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="cmd", required=True)
    e = sub.add_parser("exe", help="translate a PS-X EXE")
    e.add_argument("input")
    e.add_argument("--symbols")
    e.add_argument("--bios", action="store_true", help="BIOS naming and SYSCALL rules")
    r = sub.add_parser("rom", help="translate a ROM image with a layout")
    r.add_argument("input")
    r.add_argument("--layout", required=True)
    r.add_argument("--registry", action="store_true",
                   help="also define the program's built-in BIOS registry")
    host_cmds.add_parsers(sub)
    for s in (e, r):
        s.add_argument("--out", required=True)
        s.add_argument("--name", default="game" if s is e else "OpenBIOS")
        s.add_argument("--chunks", type=int, default=1)
        s.add_argument("--prefix", help="function name prefix (default: none, OpenBIOS_ with --bios)")
        s.add_argument("--json-progress", action="store_true", help="accepted; progress is always JSON")
    a = p.parse_args(argv)
    if a.cmd in ("exe", "rom") and a.chunks < 1:
        p.error("--chunks must be at least 1")
    try:
        if a.cmd == "exe":
            return cmd_exe(a)
        if a.cmd == "rom":
            return cmd_rom(a)
        return host_cmds.run(a, progress, write_if_changed)
    except (OSError, ValueError) as ex:
        what = {"ensure-toolchain": "Toolchain check", "rebuild": "Rebuild"}.get(a.cmd, "Generation")
        progress("error", message="%s failed: %s" % (what, ex))
        return 1


if __name__ == "__main__":
    sys.exit(main())
