"""compile-overlays: turns the windows of an overlay capture file into
shard libraries in the overlay cache, for the running program's autocompile
worker (or by hand). Each window's seeds, grouped by the segment they were
dispatched in, become one shard (the shard flavour of the generator), built
with the host C compiler into a shared library and published with its range
manifest into the tier folder that the program reads: the game id and the
configuration hash both come from game.toml, the hash computed by the
program's own rule.

Protocol on stdout, one line each: "PSX_SHARD_PUBLISHED <library>" as soon
as a library stands in the cache, and at the end
"PSX_SHARD_RESULT ok=N failed=N skipped=N elapsed_ms=N". Progress and
errors are JSON lines like every other command's; the exit code is 0 when
nothing failed."""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import config_hash
import emit_shard
import shard_hooks
from program import Image, Program

SCHEMA = "karvo overlay capture v3"
ARCH = "linux-x64"
RAM_BYTES = 0x800000
SEGMENTS = (("kuseg", 0x00000000), ("kseg0", 0x80000000), ("kseg1", 0xA0000000))


# Flavour 1 shards carry the precision-geometry hooks; each flavour has its
# own folder, and the program reads the one of its run.
FLAVOURS = ("0", "1")


def tier_folder(cache_root, game, tier, cfg_hash, arch=ARCH, flavour=0):
    return os.path.join(cache_root, game, tier, arch,
                        "cg18_0bea7895_gc%08x_f%d" % (cfg_hash & 0xFFFFFFFF, int(flavour)))


def _addr(v, what):
    if isinstance(v, str) and v.startswith("0x") and len(v) == 10:
        try:
            return int(v, 16)
        except ValueError:
            pass
    raise ValueError("%s %r is not an address written 0xXXXXXXXX" % (what, v))


def _addrs(w, key, n):
    v = w.get(key)
    if not isinstance(v, list):
        raise ValueError("window %d has no %s array" % (n, key))
    return [_addr(a, "window %d %s item" % (n, key)) for a in v]


class Window:
    def __init__(self, load_addr, data, guard, seeds, segments):
        self.load_addr = load_addr
        self.data = data
        self.guard = guard
        self.seeds = seeds
        self.segments = segments  # segment name -> dispatch entries (their addresses as dispatched)


def read_captures(path):
    """The windows of a capture file; a file that breaks the format is
    refused with one sentence naming what is wrong."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as ex:
        raise ValueError("cannot read the capture file %s: %s" % (path, ex.strerror or ex))
    try:
        doc = json.loads(raw.decode("ascii"))
    except (UnicodeDecodeError, ValueError) as ex:
        raise ValueError("the capture file %s is not a JSON array of windows (%s)" % (path, ex))
    if not isinstance(doc, list):
        raise ValueError("the capture file %s is not a JSON array of windows" % path)
    out = []
    for n, w in enumerate(doc):
        if not isinstance(w, dict):
            raise ValueError("window %d of %s is not an object" % (n, path))
        if w.get("schema") != SCHEMA:
            raise ValueError("window %d of %s has schema %r, not %r" % (n, path, w.get("schema"), SCHEMA))
        load = _addr(w.get("load_addr"), "window %d load_addr" % n)
        size, guard = w.get("size"), w.get("guard_bytes")
        if guard not in (0, 4):
            raise ValueError("window %d of %s has guard_bytes %r, not 0 or 4" % (n, path, guard))
        # The size counts the guard word after the last page.
        if not isinstance(size, int) or size - guard <= 0 or (size - guard) % 4096 or load & 0xFFF:
            raise ValueError("window %d of %s is not a run of whole 4 KiB pages" % (n, path))
        if (load & 0x1FFFFFFF) + size > RAM_BYTES:
            raise ValueError("window %d of %s reaches past the end of guest RAM" % (n, path))
        try:
            data = base64.b64decode(w.get("bytes_b64", ""), validate=True)
        except (ValueError, TypeError):
            raise ValueError("window %d of %s has bytes_b64 that is not base64" % (n, path))
        if len(data) != size:
            raise ValueError("window %d of %s holds %d bytes, not its size %d" % (n, path, len(data), size))
        for key in ("executed_pcs", "dispatch_entry_pcs", "function_entry_pcs"):
            _addrs(w, key, n)
        seeds = _addrs(w, "seeds", n)
        segs = w.get("dispatch_entry_segments")
        if not isinstance(segs, dict):
            raise ValueError("window %d of %s has no dispatch_entry_segments object" % (n, path))
        segments = {name: _addrs(segs, name, n) for name, _ in SEGMENTS}
        end = load + size
        for a in seeds:
            if not (load <= (0x80000000 | (a & 0x1FFFFFFF)) < end) or a & 3:
                raise ValueError("window %d of %s has seed 0x%08X outside its bytes" % (n, path, a))
        out.append(Window(load, data, guard, seeds, segments))
    return out


def shard_jobs(win):
    """(segment base, entries) per segment the window's entries were
    dispatched in; seeds without a segment record count as KSEG0."""
    jobs = []
    seen = set()
    for name, base in SEGMENTS:
        entries = sorted(set((base | (a & 0x1FFFFFFF)) for a in win.segments.get(name, [])))
        if entries:
            jobs.append((base, entries))
            seen.update(a & 0x1FFFFFFF for a in entries)
    rest = sorted(set(0x80000000 | (a & 0x1FFFFFFF) for a in win.seeds if (a & 0x1FFFFFFF) not in seen))
    if rest:
        for k, (base, entries) in enumerate(jobs):
            if base == 0x80000000:
                jobs[k] = (base, sorted(set(entries + rest)))
                break
        else:
            jobs.append((0x80000000, rest))
    return jobs


def compile_library(src, lib, opts):
    """Builds src into lib; None, or the compiler's complaint."""
    inc = opts.include
    if opts.compiler == "tcc":
        cmd = [opts.tcc or "tcc", "-shared", "-fPIC", "-O2", "-I" + inc, src, "-o", lib]
    else:
        cmd = [opts.gcc or opts.cc, "-std=gnu17", "-O2", "-fPIC", "-shared", "-fvisibility=hidden",
               "-Wl,-z,defs", "-I" + inc, src, "-o", lib]
    try:
        p = subprocess.run(cmd, capture_output=True, text=True)
    except OSError as ex:
        return "cannot run %s: %s" % (cmd[0], ex.strerror or ex)
    if p.returncode != 0:
        err = (p.stderr or p.stdout).strip().splitlines()
        return "%s exited %d: %s" % (os.path.basename(cmd[0]), p.returncode, err[0] if err else "no output")
    return None


def publish(folder, name, manifest, built):
    """Manifest first, library last, each moved into place whole: the
    loader never sees a library without its manifest."""
    os.makedirs(folder, mode=0o755, exist_ok=True)
    dst = os.path.join(folder, name)
    tmp = dst + ".ranges.tmp-%d" % os.getpid()
    with open(tmp, "w") as f:
        f.write(manifest)
    os.chmod(tmp, 0o644)
    os.replace(tmp, dst + ".ranges")
    tmp = dst + ".so.tmp-%d" % os.getpid()
    shutil.copyfile(built, tmp)
    os.chmod(tmp, 0o755)
    os.replace(tmp, dst + ".so")
    return dst + ".so"


class Options:
    pass


def options(a, env):
    o = Options()
    o.captures = a.captures or env.get("PSX_OVERLAY_CAPTURES") or ""
    o.cache = a.out_dir or env.get("PSX_OVERLAY_CACHE_DIR") or ""
    o.arch = env.get("PSX_OVERLAY_ARCH_ABI") or ARCH
    o.flavor = env.get("PSX_OVERLAY_FLAVOR") or "0"
    o.compiler = a.compiler
    o.gcc, o.tcc = a.gcc, a.tcc
    o.cc = shutil.which("cc") or shutil.which("gcc") or "cc"
    here = os.path.dirname(os.path.abspath(__file__))
    o.include = a.runtime_include or next(
        (d for d in (os.path.join(here, "..", "include"), os.path.join(here, "..", "..", "include"))
         if os.path.isfile(os.path.join(d, "psx_overlay_callbacks.h"))), "")
    o.game_toml = a.game_toml
    if not o.captures:
        raise ValueError("no capture file: give --captures or set PSX_OVERLAY_CAPTURES")
    if not o.cache:
        raise ValueError("no overlay cache folder: give --out-dir or set PSX_OVERLAY_CACHE_DIR")
    if o.arch != ARCH:
        raise ValueError("this generator builds %s libraries, not %s" % (ARCH, o.arch))
    if o.flavor not in FLAVOURS:
        raise ValueError("overlay flavour %s is not one this generator builds" % o.flavor)
    # --precision asks for the hooks whatever the environment says.
    o.precision = bool(a.precision) or o.flavor == "1"
    o.flavor = "1" if o.precision else "0"
    if not o.include or not os.path.isfile(os.path.join(o.include, "psx_overlay_callbacks.h")):
        raise ValueError("the runtime include folder %s lacks psx_overlay_callbacks.h" % (o.include or "(none)"))
    return o


MAX_PATH = 767     # the worker takes no longer announced path
MAX_MESSAGE = 800  # and counts an output line of 1,024 characters as unusable


def run(a, progress_line, out=None):
    out = out or sys.stdout

    def progress(event, **kw):
        m = kw.get("message")
        if isinstance(m, str) and len(m) > MAX_MESSAGE:
            kw["message"] = m[:MAX_MESSAGE - 3] + "..."
        progress_line(event, **kw)

    start = time.monotonic()
    counts = {"ok": 0, "failed": 0, "skipped": 0}

    def say(line):
        out.flush()
        out.write(line + "\n")
        out.flush()

    def result():
        say("PSX_SHARD_RESULT ok=%d failed=%d skipped=%d elapsed_ms=%d" %
            (counts["ok"], counts["failed"], counts["skipped"], int((time.monotonic() - start) * 1000)))
        return 0 if counts["failed"] == 0 else 1

    try:
        o = options(a, os.environ)
        if not o.game_toml:
            raise ValueError("no game.toml: give --game-toml")
        doc = config_hash.read_game_toml(o.game_toml)
        game = config_hash.game_id(doc)
        cfg = config_hash.config_hash(o.game_toml, doc)
        ws = shard_hooks.WsSites.from_toml(o.game_toml)
        windows = read_captures(o.captures)
    except ValueError as ex:
        progress("error", message="Overlay compile failed: %s" % ex)
        counts["failed"] += 1
        return result()

    hooks = shard_hooks.ShardHooks(ws, o.precision)
    root = tier_folder(o.cache, game, o.compiler, cfg, o.arch, int(o.flavor))
    progress("phase", phase="read", message="%d capture window(s) for %s" % (len(windows), root), pct=0.0)
    work = tempfile.mkdtemp(prefix="karvo-ovl-")
    try:
        per_window = [shard_jobs(w) for w in windows]
        jobs = [(n, w, base, entries) for n, (w, js) in enumerate(zip(windows, per_window)) for base, entries in js]
        counts["skipped"] += sum(1 for js in per_window if not js)
        for k, (n, w, base, entries) in enumerate(jobs):
            img = Image(base | (w.load_addr & 0x1FFFFFFF), w.data, entries[0])
            try:
                prog = Program(img, entries)
                text, manifest, libname, seg, good, skipped = emit_shard.shard_unit(prog, hooks)
            except ValueError as ex:
                progress("skipped", message="window %d at 0x%08X stays interpreted: %s" % (n, img.base, ex))
                counts["skipped"] += 1
                continue
            folder = root
            sub = emit_shard.segment_folder(seg)
            if sub:
                folder = os.path.join(root, sub)
            final = os.path.join(folder, libname + ".so")
            if os.path.isfile(final) and os.path.isfile(os.path.join(folder, libname + ".ranges")):
                counts["skipped"] += 1  # the same code is in the cache already
                continue
            src = os.path.join(work, libname + ".c")
            lib = os.path.join(work, libname + ".so")
            with open(src, "w") as f:
                f.write(text)
            progress("phase", phase="compile", message="Compiling %s (%d functions)" % (libname, len(good)),
                     pct=round((k + 0.5) / len(jobs), 3))
            why = compile_library(src, lib, o)
            if why:
                progress("error", message="Shard %s failed: %s" % (libname, why))
                counts["failed"] += 1
                continue
            try:
                path = publish(folder, libname, manifest, lib)
            except OSError as ex:
                progress("error", message="Shard %s could not be published: %s" % (libname, ex.strerror or ex))
                counts["failed"] += 1
                continue
            path = os.path.abspath(path)
            if len(path) > MAX_PATH:
                progress("error", message="Shard %s stands at a path longer than %d characters" % (libname, MAX_PATH))
                counts["failed"] += 1
                continue
            counts["ok"] += 1
            say("PSX_SHARD_PUBLISHED " + path)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return result()


def add_parser(sub):
    c = sub.add_parser("compile-overlays", help="compile captured overlay windows into the overlay cache")
    c.add_argument("--captures", help="capture file (default: PSX_OVERLAY_CAPTURES)")
    c.add_argument("--game-toml", help="the title's game.toml: game id, configuration hash, widescreen sites")
    c.add_argument("--rovedeiler", help="accepted: the translator is this generator")
    c.add_argument("--runtime-include", help="folder of the headers shard code includes")
    c.add_argument("--project-root", help="accepted: paths are taken as given")
    c.add_argument("--out-dir", help="overlay cache root (default: PSX_OVERLAY_CACHE_DIR)")
    c.add_argument("--cps", action="store_true", help="accepted: shard code does not depend on it")
    c.add_argument("--compiler", default="gcc", choices=["gcc", "tcc"])
    c.add_argument("--gcc", help="the gcc-compatible compiler (default: cc on PATH)")
    c.add_argument("--tcc", help="the tcc compiler")
    c.add_argument("--precision", action="store_true",
                   help="build in the precision-geometry hooks (flavour 1, as PSX_OVERLAY_FLAVOR=1)")
    c.add_argument("--json-progress", action="store_true", help="accepted; progress is always JSON")
    return c
