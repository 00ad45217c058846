#!/usr/bin/env python3
"""karvo generator: translates a MIPS program image (a PS-X EXE, or a ROM with
a layout description) into C source of native guest functions plus the game
dispatch unit or the BIOS backend unit. Progress goes to stdout as JSON lines.

  karvo_gen.py exe IN.exe --out DIR [--symbols FILE] [--name NAME] [--chunks N] [--bios] [--prefix P]
  karvo_gen.py rom IN.rom --layout LAYOUT.json --out DIR [--name NAME] [--chunks N] [--prefix P]
  karvo_gen.py shard IMAGE [--base ADDR] --entry ADDR [--entry ADDR ...] --out DIR [--name NAME]
                     [--config GAME.toml] [--precision]
      (IMAGE: a PS-X EXE, or raw RAM bytes that stand at ADDR; writes NAME.c, the
       manifest NAME.ranges and NAME.libname, the library's cache name and folder;
       --config builds in the title's widescreen sites, --precision the
       precision-geometry hooks)
  karvo_gen.py shard-publish --lib LIB --meta DIR/NAME --cache-root R --game G --config-hash H [--tier T]
                             [--flavour 0|1]
      (copies the built library and its manifest into the overlay cache)
  karvo_gen.py compile-overlays --captures FILE --game-toml GAME.toml --out-dir CACHE [--runtime-include DIR]
                     [--compiler gcc|tcc] [--gcc CC | --tcc TCC] [--precision]
      (builds every captured window into shard libraries in the overlay cache; prints
       PSX_SHARD_PUBLISHED lines and one PSX_SHARD_RESULT line, see compile_overlays.py)
  karvo_gen.py config-hash GAME.toml
      (prints the game id and the overlay configuration hash, as the program computes it)
  karvo_gen.py bios-module --dump IMAGE --toolchain DIR --stem STEM --out MODULE [--compiler gcc|tcc] ...
      (builds a native module of a known BIOS image, see bios_module.py)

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

import bios_module  # noqa: E402
import compile_overlays  # noqa: E402
import config_hash  # noqa: E402
import emit_c  # noqa: E402
import emit_shard  # noqa: E402
import shard_hooks  # noqa: E402
import host_cmds  # noqa: E402
from program import Image, Program, read_psx_exe, read_rom, read_symbols  # noqa: E402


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


def read_ram_image(path, base):
    """A PS-X EXE (its text at its load address) or raw bytes at base."""
    with open(path, "rb") as f:
        head = f.read(8)
    if head == b"PS-X EXE":
        img = read_psx_exe(path)
        return Image(img.base, img.data, img.entry)
    if base is None:
        raise ValueError("%s is not a PS-X EXE: give the guest address of its first byte with --base" % path)
    with open(path, "rb") as f:
        data = f.read()
    if base & 3:
        raise ValueError("--base 0x%08X is not word aligned" % base)
    return Image(base, data[:len(data) - len(data) % 4], base)


def cmd_shard(a):
    progress("phase", phase="read", message="Reading %s" % os.path.basename(a.input), pct=0.0)
    img = read_ram_image(a.input, a.base)
    for e in a.entry:
        if not img.contains(e):
            raise ValueError("entry 0x%08X lies outside the image [0x%08X, 0x%08X)" % (e, img.base, img.end))
    progress("phase", phase="analyse", message="Finding functions", pct=0.2)
    prog = Program(img, a.entry)
    ws = shard_hooks.WsSites.from_toml(a.config) if a.config else None
    hooks = shard_hooks.ShardHooks(ws, a.precision)
    text, manifest, libname, seg, good, skipped = emit_shard.shard_unit(prog, hooks)
    progress("phase", phase="emit", message="Writing %d functions" % len(good), pct=0.5)
    os.makedirs(a.out, exist_ok=True)
    write_if_changed(os.path.join(a.out, a.name + ".c"), text)
    write_if_changed(os.path.join(a.out, a.name + ".ranges"), manifest)
    write_if_changed(os.path.join(a.out, a.name + ".libname"),
                     "%s %s\n" % (libname, emit_shard.segment_folder(seg) or "."))
    for e, why in skipped:
        progress("skipped", message="0x%08X stays interpreted: %s" % (e, why), entry="0x%08X" % e)
    progress("result", message="Shard %s: %d functions" % (libname, len(good)),
             functions=len(good), skipped=len(skipped), library=libname, pct=1.0)
    return 0


def cmd_shard_publish(a):
    """Copies LIB and its manifest under their cache name into the tier
    folder of the overlay cache (manifest first, library last), replacing
    what the same build published before (recorded in META.published)."""
    with open(a.meta + ".libname") as f:
        libname, segdir = f.read().split()
    folder = compile_overlays.tier_folder(a.cache_root, a.game, a.tier, a.config_hash, flavour=a.flavour)
    if segdir != ".":
        folder = os.path.join(folder, segdir)
    with open(a.meta + ".ranges") as f:
        manifest = f.read()
    dst = os.path.join(folder, libname)
    compile_overlays.publish(folder, libname, manifest, a.lib)
    # A rebuild whose code changed has a new cache name: the library this
    # build published before would stand beside it as a second shard.
    record = a.meta + ".published"
    try:
        with open(record) as f:
            old = f.read().strip()
    except OSError:
        old = ""
    if old and old != dst and os.path.dirname(old) == os.path.dirname(dst):
        for suffix in (".so", ".ranges"):
            try:
                os.remove(old + suffix)
            except OSError:
                pass
    with open(record + ".tmp", "w") as f:  # always rewritten: the build's stamp
        f.write(dst + "\n")
    os.replace(record + ".tmp", record)
    progress("result", message="Published %s" % (dst + ".so"), path=dst + ".so", pct=1.0)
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


def bless_range(layout):
    """The kernel bless range of a layout: RAM start, RAM end, ROM offset."""
    bless = layout.get("kernel_bless", {})
    return (num_v(bless.get("ram_start", layout.get("kernel_bless_ram_start", 0))),
            num_v(bless.get("ram_end", layout.get("kernel_bless_ram_end", 0))),
            num_v(bless.get("rom_offset", layout.get("kernel_bless_rom_offset", 0))))


def image_tables(prefix, image_decl, data, layout, kernel, image_id, builtin):
    """The kernel bodies, patch ranges and image record of a BIOS unit
    (PREFIXkernel_bodies, PREFIXpatch_ranges, IMAGE_DECL); the lines and
    the number of patch ranges."""
    lo, hi, bless_rom = bless_range(layout)
    wsum = 0
    for k in range(0, len(data) - len(data) % 4, 4):
        wsum = (wsum + int.from_bytes(data[k:k + 4], "little")) & 0xFFFFFFFF
    out = ["static const PsxKernelBody %skernel_bodies[%d] = {" % (prefix, max(1, len(kernel)))]
    out += ["    {0x%Xu, 0x%Xu, 0x%Xu}," % k for k in kernel] or ["    {0u, 0u, 0u},"]
    out.append("};")
    patches = [(num_v(p[0]), num_v(p[1])) for p in layout.get("patch_ranges", [])]
    out.append("static const PsxKernelPatchRange %spatch_ranges[%d] = {" % (prefix, max(1, len(patches))))
    out += ["    {0x%Xu, 0x%Xu}," % p for p in patches] or ["    {0u, 0u},"]
    out.append("};")
    out.append("%s = {0x%Xu, 0x%Xu, 0x%Xu, 0x%Xu, 0x%Xu, 0x%Xu, 0x%08Xu, 0x%08Xu,"
               % (image_decl, lo, hi, bless_rom, num_v(layout.get("shell_entry", 0)),
                  num_v(layout.get("deliver_event_anchor", 0)), len(data), zlib.crc32(data) & 0xFFFFFFFF, wsum))
    out.append('    "%s", "%s", %du};' % (hashlib.sha256(data).hexdigest(), image_id, builtin))
    return out, len(patches)


def backend_unit(name, img, layout, body, nrows, kernel, registry=False):
    out = [emit_c.HEADER, BACKEND_INCLUDE, ""] + body
    lo, hi, _ = bless_range(layout)
    openbios = layout.get("table_key", "openbios" if layout.get("image_id") == "OPENBIOS" else "") == "openbios"
    key = "psx_bios_openbios_table_key" if openbios else "0"
    out.append("static const PsxBiosDispatcher %s_dispatcher = {%s_dispatch_table, %du, %s, 0x%Xu, 0x%Xu};"
               % (name, name, nrows, key, lo, hi))
    out.append("void %s_psx_dispatch(CPUState* c, uint32_t pc) { psx_bios_dispatch_run(&%s_dispatcher, c, pc, 0); }"
               % (name, name))
    out.append("void %s_psx_dispatch_call(CPUState* c, uint32_t pc, uint32_t ra) {" % name)
    out.append("    psx_bios_dispatch_run(&%s_dispatcher, c, pc, ra);" % name)
    out.append("}")
    tables, npatches = image_tables(name + "_", "const PsxBiosImage %s_psx_bios_image" % name, img.data, layout,
                                    kernel, layout.get("image_id", name.upper()), 1)
    out += tables
    out.append("const PsxBiosBackend %s_psx_bios_backend = {&%s_psx_bios_image, %s_psx_dispatch,"
               % (name, name, name))
    out.append("    %s_psx_dispatch_call, %s_kernel_bodies, %du, %s_patch_ranges, %du};"
               % (name, name, len(kernel), name, npatches))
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
    sh = sub.add_parser("shard", help="build an overlay shard's C and manifest from a RAM image")
    sh.add_argument("input")
    sh.add_argument("--base", type=lambda v: int(v, 0), help="guest address of a raw image's first byte")
    sh.add_argument("--entry", type=lambda v: int(v, 0), action="append", required=True)
    sh.add_argument("--out", required=True)
    sh.add_argument("--name", default="shard")
    sh.add_argument("--config", help="the title's game.toml: its widescreen sites are built in")
    sh.add_argument("--precision", action="store_true", help="build in the precision-geometry hooks")
    sh.add_argument("--json-progress", action="store_true", help="accepted; progress is always JSON")
    sp = sub.add_parser("shard-publish", help="copy a built shard into the overlay cache")
    sp.add_argument("--lib", required=True)
    sp.add_argument("--meta", required=True, help="DIR/NAME of the shard command's output")
    sp.add_argument("--cache-root", required=True)
    sp.add_argument("--game", required=True)
    sp.add_argument("--config-hash", type=lambda v: int(v, 0), required=True)
    sp.add_argument("--tier", default="gcc", choices=["gcc", "tcc"])
    sp.add_argument("--flavour", type=int, default=0, choices=[0, 1],
                    help="1 for a shard built with --precision: the folder of that flavour")
    compile_overlays.add_parser(sub)
    ch = sub.add_parser("config-hash", help="print the game id and overlay configuration hash of a game.toml")
    ch.add_argument("game_toml")
    bios_module.add_parser(sub)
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
        if a.cmd == "shard":
            return cmd_shard(a)
        if a.cmd == "shard-publish":
            return cmd_shard_publish(a)
        if a.cmd == "compile-overlays":
            return compile_overlays.run(a, progress)
        if a.cmd == "config-hash":
            doc = config_hash.read_game_toml(a.game_toml)
            print("%s %08x" % (config_hash.game_id(doc), config_hash.config_hash(a.game_toml, doc)))
            return 0
        if a.cmd == "bios-module":
            return bios_module.run(a, progress)
        return host_cmds.run(a, progress, write_if_changed)
    except (OSError, ValueError) as ex:
        what = {"ensure-toolchain": "Toolchain check", "rebuild": "Rebuild"}.get(a.cmd, "Generation")
        progress("error", message="%s failed: %s" % (what, ex))
        return 1


if __name__ == "__main__":
    sys.exit(main())
