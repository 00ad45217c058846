"""bios-module: the builder of native BIOS modules. A known retail BIOS
image is translated with the layout kept for its model (the toolchain's
bios/STEM.json) into the same native functions as the built-in BIOS, plus a
module unit: the image record, the dispatch table and the module's own
dispatcher, which reaches the runtime only through the two tables the
loader hands to psx_bios_module_init (the overlay callback table and the
host table). The host C compiler links it into the module library.

Progress lines on stdout begin with "dump:", "emit:", "compile:" and
"self-check:", and the last is "PSX_BIOS_MODULE_PUBLISHED <module>"; the
exit code is 0 only when the module stands at --out."""

import os
import shutil
import subprocess
import sys
import tempfile
import zlib

import emit_c
from program import Program, read_rom

ABI = 1
CODEGEN_HASH = 0x0BEA7895
IMAGE_BYTES = 0x80000
KNOWN = {"SCPH1001": 0x37157331, "SCPH5500": 0xFF3EEB8C, "SCPH5501": 0x8D8CB7E4, "SCPH5552": 0xD786F0B9}
EXPORTS = ("psx_bios_module_abi", "psx_bios_module_codegen_hash", "psx_bios_module_init", "psx_bios_module_backend")

DISPATCHER = r"""
/* The module's dispatcher: the runtime's dispatch contract, reached through
 * the loader's two tables only. */
static const OverlayCallbacks* kg_cb;
static const BiosModuleHostTable* kg_host;

static uint32_t kg_key(uint32_t phys) {
%(key)s    return phys;
}

static psx_native_fn kg_lookup(uint32_t key) {
    uint32_t lo = 0, hi = %(name)s_dispatch_count;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const uint32_t k = %(name)s_dispatch_table[mid].phys;
        if (k == key) return %(name)s_dispatch_table[mid].fn;
        if (k < key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return 0;
}

static int kg_in_scratchpad(uint32_t a) {
    return a >= 0x1F800000u && a <= 0x1F8003FFu;
}

static void kg_step(CPUState* cpu, uint32_t pc, uint32_t stop) {
    const BiosModuleHostTable* h = kg_host;
    h->fntrace_record(cpu, pc);
    cpu->pc = 0;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (*h->g_psx_bios_hle_hook && (*h->g_psx_bios_hle_hook)(cpu, phys)) {
        cpu->pc = cpu->gpr[31];
        return;
    }
    psx_native_fn fn = 0;
    uint32_t key = phys;
    if (!(h->fntrace_is_game_started() && h->psx_game_address_in_text(pc))) {
        key = kg_key(phys);
        fn = kg_lookup(key);
        if (fn && phys >= %(bless_lo)su && phys < %(bless_hi)su && !h->psx_kernel_bless_dispatchable(phys)) fn = 0;
    }
    if (!fn) {
        if (!h->dirty_ram_dispatch(cpu, pc, stop)) kg_cb->unknown_dispatch(cpu, pc, phys);
        return;
    }
    *h->g_debug_current_func_addr = key;
    h->debug_server_trace_dispatch(phys);
    const uint32_t home = key >= 0x1FC00000u ? 0xA0000000u : 0x80000000u;
    if ((pc & 0xE0000000u) != home)
        h->psx_segment_miss_record_kind(pc, home | key, cpu->gpr[31], cpu->gpr[29], (uint32_t)*h->s_frame_count, 1);
    fn(cpu);
    ++*h->g_dispatch_static_hits;
}

static void kg_run(CPUState* cpu, uint32_t pc, uint32_t stop) {
    const BiosModuleHostTable* h = kg_host;
    int* bail = kg_cb->call_bail;
    if (*bail) return;
    const int outermost = *h->g_psx_dispatch_depth == 0;
    ++*h->g_psx_dispatch_depth;
    const uint32_t entry_sp = cpu->gpr[29];
    for (;;) {
        kg_step(cpu, pc, stop);
        h->psx_rfe_escape_check(cpu);
        if (*bail) {
            if (stop && cpu->pc == stop && cpu->gpr[29] == entry_sp) {
                *bail = 0;
                ++*kg_cb->bail_resolved;
                goto awaited;
            }
            if (!outermost) goto leave;
            *bail = 0;
            ++*h->g_psx_bail_flattened;
        }
        if (cpu->pc) {
            const uint32_t next = cpu->pc;
            if (stop && next == stop) {
                const uint32_t sp = cpu->gpr[29];
                if (sp == entry_sp || (kg_in_scratchpad(sp) != kg_in_scratchpad(entry_sp) && cpu->gpr[31] == stop))
                    goto awaited;
            }
            pc = next;
            continue;
        }
        if (!stop) {
            --*h->g_psx_dispatch_depth;
            if (outermost) ((void (*)(CPUState*))kg_cb->ci_wrapper)(cpu);
            return;
        }
        pc = cpu->gpr[31];
        if (cpu->gpr[29] == entry_sp && pc == stop) goto awaited;
        if (!pc) {
            --*h->g_psx_dispatch_depth;
            if (outermost) ((void (*)(CPUState*))kg_cb->ci_wrapper)(cpu);
            return;
        }
        *bail = 1;
        cpu->pc = pc;
        ++*kg_cb->bail_first;
        if (!outermost) goto leave;
        *bail = 0;
        ++*h->g_psx_bail_flattened;
    }
awaited:
    --*h->g_psx_dispatch_depth;
    cpu->pc = 0;
    if (outermost) {
        ((void (*)(CPUState*, uint32_t))kg_cb->ci_at_wrapper)(cpu, stop);
        if (cpu->pc == stop) cpu->pc = 0;
    }
    return;
leave:
    --*h->g_psx_dispatch_depth;
}

static void kg_dispatch(CPUState* c, uint32_t pc) {
    kg_run(c, pc, 0);
}
static void kg_dispatch_call(CPUState* c, uint32_t pc, uint32_t ra) {
    kg_run(c, pc, ra);
}
"""

TAIL = r"""
static const PsxBiosBackend kg_backend = {&kg_image, kg_dispatch, kg_dispatch_call, kg_kernel_bodies, %(nbodies)du,
                                          kg_patch_ranges, %(npatches)du};

KG_EXPORT uint32_t psx_bios_module_abi(void) {
    return %(abi)du;
}
KG_EXPORT uint32_t psx_bios_module_codegen_hash(void) {
    return 0x%(hash)08Xu;
}
KG_EXPORT int psx_bios_module_init(const OverlayCallbacks* callbacks, const BiosModuleHostTable* host) {
    if (!callbacks || !host || host->size != PSX_BIOS_MODULE_HOST_TABLE_SIZE || !callbacks->call_bail ||
        !callbacks->ci_wrapper || !callbacks->ci_at_wrapper || !callbacks->unknown_dispatch)
        return 0;
    kg_cb = callbacks;
    kg_host = host;
    return 1;
}
KG_EXPORT const PsxBiosBackend* psx_bios_module_backend(void) {
    return kg_host ? &kg_backend : 0;
}
"""


def key_rule(copies):
    """C lines mapping a physical RAM address of a ROM-keyed copy to its
    ROM source address, the key its functions are filed under."""
    out = []
    for cp in copies:
        if cp.rom_key is None:
            continue
        lo = cp.base & 0x1FFFFFFF
        hi = lo + len(cp.data)
        out.append("    if (phys >= 0x%Xu && phys < 0x%Xu && kg_host->dirty_ram_text_native_ok(phys)) "
                   "return phys - 0x%Xu + 0x%Xu;\n" % (lo, hi, lo, cp.rom_key))
    return "".join(out)


def module_unit(name, img, layout, progs_good, keys, copies):
    import karvo_gen
    body, nrows = karvo_gen.bios_table(progs_good, name + "_", name, keys)
    lo, hi, _ = karvo_gen.bless_range(layout)
    kernel = sorted({(a & 0x1FFFFFFF, f.start & 0x1FFFFFFF, f.code_end & 0x1FFFFFFF)
                     for (prog, good), key in zip(progs_good[1:], keys[1:]) if key is None for f in good
                     for a in emit_c.entries(f) + sorted(f.leaders)})
    out = ["/* Generated by tools/generator/karvo_gen.py (BIOS module); do not edit. */",
           '#include "psx_bios_module_host.h"', '#include "runtime/exec/psx_bios_backend.h"', "",
           '#define KG_EXPORT __attribute__((visibility("default")))', ""] + body
    out.append(DISPATCHER % {"name": name, "key": key_rule(copies), "bless_lo": "0x%X" % lo,
                             "bless_hi": "0x%X" % hi})
    tables, npatches = karvo_gen.image_tables("kg_", "static const PsxBiosImage kg_image", img.data, layout, kernel,
                                              name, 0)
    out += tables
    out.append(TAIL % {"nbodies": len(kernel), "npatches": npatches, "abi": ABI, "hash": CODEGEN_HASH})
    return "\n".join(out) + "\n"


def say(text):
    sys.stdout.flush()
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def elf_exports(path):
    """Names the module defines for the loader, read with nm."""
    nm = shutil.which("nm")
    if not nm:
        return None
    p = subprocess.run([nm, "-D", "--defined-only", path], capture_output=True, text=True)
    return {l.split()[-1] for l in p.stdout.splitlines() if l.strip()} if p.returncode == 0 else set()


def build(a):
    if a.stem not in KNOWN:
        raise ValueError("%s is not a known BIOS model (one of %s)" % (a.stem, ", ".join(sorted(KNOWN))))
    if a.arch_abi != "linux-x64":
        raise ValueError("this builder makes linux-x64 modules, not %s" % a.arch_abi)
    if str(a.flavor) != "0":
        raise ValueError("module flavour %s is not one this builder makes" % a.flavor)
    try:
        with open(a.dump, "rb") as f:
            rom = f.read()
    except OSError as ex:
        raise ValueError("cannot read the BIOS image %s: %s" % (a.dump, ex.strerror or ex))
    crc = zlib.crc32(rom) & 0xFFFFFFFF
    say("dump: %s, %d bytes, CRC %08X" % (a.dump, len(rom), crc))
    if len(rom) != IMAGE_BYTES or crc != KNOWN[a.stem]:
        raise ValueError("%s is not the %s image (size %d, CRC %08X; expected %d bytes, CRC %08X)" %
                         (a.dump, a.stem, len(rom), crc, IMAGE_BYTES, KNOWN[a.stem]))
    layout_path = a.layout or os.path.join(a.toolchain, "bios", a.stem + ".json")
    if not os.path.isfile(layout_path):
        raise ValueError("no layout for %s: %s is missing" % (a.stem, layout_path))
    include = os.path.join(a.toolchain, "include")
    if not os.path.isfile(os.path.join(include, "psx_bios_module_host.h")):
        raise ValueError("the toolchain folder %s has no include/psx_bios_module_host.h" % a.toolchain)

    say("emit: translating %s with %s" % (a.stem, layout_path))
    img, entries, copies, layout = read_rom(a.dump, layout_path)
    name = a.stem
    progs = [Program(img, [e for e in entries if img.contains(e)], bios=True)]
    for cp in copies:
        progs.append(Program(cp, [cp.entry] + [e for e in entries if cp.contains(e)], bios=True))
    import karvo_gen
    wait = karvo_gen.num_v(layout.get("wait_loop", 0))
    for prog in progs:
        prog.wait_loops = {wait} if wait else set()
    keys = [None] + [cp.rom_key for cp in copies]
    work = tempfile.mkdtemp(prefix="karvo-bios-")
    try:
        sources, units = [], []
        for n, prog in enumerate(progs):
            texts, good = emit_c.function_units(prog, name + "_", 1)
            for k, t in enumerate(texts):
                sources.append(os.path.join(work, "%s_funcs_%d_%d.c" % (name, n, k)))
                with open(sources[-1], "w") as f:
                    f.write(t)
            units.append((prog, good))
        sources.append(os.path.join(work, name + "_module.c"))
        with open(sources[-1], "w") as f:
            f.write(module_unit(name, img, layout, units, keys, copies))

        cc = a.tcc if a.compiler == "tcc" else (a.gcc or shutil.which("cc") or shutil.which("gcc") or "cc")
        lib = os.path.join(work, name + ".so")
        flags = ["-fPIC", "-O1", "-I" + include, "-I" + a.toolchain]
        if a.compiler != "tcc":
            flags += ["-std=gnu17", "-fvisibility=hidden", "-w"]
        say("compile: %s (%d files)" % (os.path.basename(cc), len(sources)))
        # The function files are large: a few compilers at once.
        objs = [s[:-2] + ".o" for s in sources]
        compile_all([[cc, "-c"] + flags + [s, "-o", o] for s, o in zip(sources, objs)], cc, a.jobs)
        compile_all([[cc, "-shared"] + flags + objs + ["-o", lib]], cc, 1)

        say("self-check: the module's exports")
        names = elf_exports(lib)
        if names is not None and not set(EXPORTS) <= names:
            raise ValueError("the built module lacks %s" % ", ".join(sorted(set(EXPORTS) - names)))
        os.makedirs(os.path.dirname(os.path.abspath(a.out)), exist_ok=True)
        tmp = a.out + ".tmp-%d" % os.getpid()
        shutil.copyfile(lib, tmp)
        os.chmod(tmp, 0o755)
        os.replace(tmp, a.out)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    say("PSX_BIOS_MODULE_PUBLISHED " + os.path.abspath(a.out))
    return 0


def compile_all(cmds, cc, jobs):
    """Runs the compiler commands, at most jobs at a time; the first
    failure, in one sentence."""
    pending, running, failure = list(cmds), [], None
    while (pending and failure is None) or running:
        while pending and failure is None and len(running) < max(1, jobs):
            try:
                running.append(subprocess.Popen(pending.pop(0), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                                text=True))
            except OSError as ex:
                failure = "cannot run %s: %s" % (cc, ex.strerror or ex)
        if not running:
            break
        p = running.pop(0)
        out, _ = p.communicate()
        if p.returncode != 0 and failure is None:
            lines = out.strip().splitlines()
            failure = "%s exited %d: %s" % (os.path.basename(cc), p.returncode, lines[0] if lines else "no output")
    if failure:
        raise ValueError(failure)


def run(a, progress):
    try:
        return build(a)
    except ValueError as ex:
        progress("error", message="BIOS module build failed: %s" % ex)
        return 1


def add_parser(sub):
    b = sub.add_parser("bios-module", help="build a native module of a known BIOS image")
    b.add_argument("--dump", required=True, help="the BIOS image")
    b.add_argument("--toolchain", required=True, help="the overlay toolchain folder (include/, bios/STEM.json)")
    b.add_argument("--stem", required=True, help="the model stem, e.g. SCPH1001")
    b.add_argument("--out", required=True, help="the module library to write")
    b.add_argument("--flavor", default="0")
    b.add_argument("--arch-abi", default="linux-x64")
    b.add_argument("--compiler", default="gcc", choices=["gcc", "tcc"])
    b.add_argument("--gcc", help="the gcc-compatible compiler (default: cc on PATH)")
    b.add_argument("--tcc", help="the tcc compiler")
    b.add_argument("--layout", help="the image's layout (default: TOOLCHAIN/bios/STEM.json)")
    b.add_argument("--jobs", type=int, default=3, help="compilers run at once (default 3)")
    return b
