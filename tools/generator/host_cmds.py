"""The commands the program's rebuild host runs: generate (disc -> generated
sources under the project root), ensure-toolchain (find or unpack the
compilers a rebuild needs) and rebuild (configure and build the program).
Every command reports through JSON progress lines (see karvo_gen.progress);
exit codes: 0 done, 1 failed, 3 the disc is not the expected dump."""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import zipfile

import disc
import emit_c
from program import Image, Program, read_rom

EXIT_OK, EXIT_FAILED, EXIT_WRONG_DISC = 0, 1, 3


def read_config(path):
    """The game configuration (TOML). Keys read, all optional, in [generate]:
    boot (the EXE's path on the disc), exe_sha256 (the expected boot EXE),
    name (the unit name), chunks; in [bios]: layout (a ROM layout for the
    retail BIOS), name, openbios and openbios_layout (the built-in BIOS image
    and its layout, translated when no retail BIOS is given)."""
    try:
        import tomllib
    except ImportError:  # Python before 3.11
        raise ValueError("reading %s needs Python 3.11 or later" % os.path.basename(path))
    with open(path, "rb") as f:
        try:
            return tomllib.load(f)
        except tomllib.TOMLDecodeError as ex:
            raise ValueError("%s is not valid TOML (%s)" % (os.path.basename(path), ex))


def _under(root, p):
    return p if os.path.isabs(p) else os.path.join(root, p)


def cmd_generate(a, progress, write_if_changed):
    root = os.path.abspath(a.project_root)
    if not os.path.isdir(root):
        raise ValueError("the project root %s is not a folder" % root)
    cfg = read_config(a.config)
    gen = cfg.get("generate", {})
    bios_cfg = cfg.get("bios", {})
    progress("phase", phase="disc", message="Reading the boot program from %s" % os.path.basename(a.disc),
             pct=0.05)
    try:
        boot_name, exe = disc.boot_exe(a.disc, gen.get("boot"))
    except disc.DiscError as ex:
        progress("error", message="Disc verification failed: %s" % ex)
        return EXIT_WRONG_DISC
    if len(exe) < 2048 + int.from_bytes(exe[0x1C:0x20], "little"):
        progress("error", message="Disc verification failed: the boot program %s is cut short" % boot_name)
        return EXIT_WRONG_DISC
    want = str(gen.get("exe_sha256", "")).lower()
    if want and hashlib.sha256(exe).hexdigest() != want:
        progress("error", message="Disc verification failed: %s is not the expected boot program" % boot_name)
        return EXIT_WRONG_DISC
    # The unit is named after the marker the host looks for (NAME_dispatch.c),
    # else after the configuration or the boot file.
    marker = os.path.basename(a.gen_marker or "")
    name = gen.get("name") or (marker[:-len("_dispatch.c")] if marker.endswith("_dispatch.c") else boot_name)
    out = os.path.join(root, "generated")
    os.makedirs(out, exist_ok=True)
    img = Image(int.from_bytes(exe[0x18:0x1C], "little"), exe[2048:2048 + int.from_bytes(exe[0x1C:0x20], "little")],
                int.from_bytes(exe[0x10:0x14], "little"), int.from_bytes(exe[0x14:0x18], "little"))
    progress("phase", phase="analyse", message="Finding the functions of %s" % boot_name, pct=0.15)
    prog = Program(img, [img.entry])
    progress("phase", phase="emit", message="Writing %d game functions" % len(prog.functions), pct=0.4)
    chunks = int(gen.get("chunks", 1))
    texts, good = emit_c.function_units(prog, "", chunks)
    for k, t in enumerate(texts):
        write_if_changed(os.path.join(out, "%s_funcs_%d.c" % (name, k)), t)
    text, rows = emit_c.game_dispatch_unit(prog, good, "")
    write_if_changed(os.path.join(out, "%s_dispatch.c" % name), text)
    if marker and not os.path.exists(os.path.join(out, marker)):
        write_if_changed(os.path.join(out, marker), "/* %s: generated sources complete */\n" % name)
    progress("phase", phase="bios", message="Translating the BIOS", pct=0.7)
    bios_note = _generate_bios(a, root, bios_cfg, progress, write_if_changed)
    progress("result", message="Generated %d game functions, %d dispatch rows%s" % (len(good), rows, bios_note),
             functions=len(prog.functions), translated=len(good), rows=rows, pct=1.0)
    return EXIT_OK


def _generate_bios(a, root, bios_cfg, progress, write_if_changed):
    """Writes karvo/generated/NAME_full.c (the functions) and NAME_dispatch.c
    (the backend), the pair the host looks for. Needs a ROM layout."""
    import karvo_gen
    if a.bios:
        rom, layout, name = a.bios, bios_cfg.get("layout"), bios_cfg.get("name", "SCPH1001")
    else:
        rom, layout, name = bios_cfg.get("openbios"), bios_cfg.get("openbios_layout"), "OpenBIOS"
        if rom:
            rom = _under(root, rom)
    if not rom or not layout:
        progress("log", message="No BIOS translated: %s" %
                 ("the configuration gives no layout for the retail BIOS" if a.bios
                  else "the configuration names no built-in BIOS image"))
        return ""
    layout = _under(root, layout)
    img, entries, copies, lay = read_rom(rom, layout)
    progs = [Program(img, [e for e in entries if img.contains(e)], bios=True)]
    for cp in copies:
        progs.append(Program(cp, [cp.entry] + [e for e in entries if cp.contains(e)], bios=True))
    keys = [None] + [cp.rom_key for cp in copies]
    out = os.path.join(root, "karvo", "generated")
    os.makedirs(out, exist_ok=True)
    units, parts = [], []
    for n, prog in enumerate(progs):
        texts, good = emit_c.function_units(prog, name + "_", 1)
        parts.extend(texts)
        units.append((prog, good))
    # One file of functions: the parts repeat only their includes and macros.
    write_if_changed(os.path.join(out, "%s_full.c" % name), "\n".join(parts))
    body, nrows = karvo_gen.bios_table(units, name + "_", name, keys)
    kernel = [(f.start & 0x1FFFFFFF, f.start & 0x1FFFFFFF, f.code_end & 0x1FFFFFFF)
              for (prog, good), key in zip(units[1:], keys[1:]) if key is None for f in good]
    write_if_changed(os.path.join(out, "%s_dispatch.c" % name),
                     karvo_gen.backend_unit(name, img, lay, body, nrows, sorted(kernel)))
    return ", BIOS %s with %d rows" % (name, nrows)


# --- toolchain ---------------------------------------------------------------

TOOLS = ("cmake",)
COMPILERS = ("clang", "cc", "gcc")


def _find_toolchain(root, extra_bin=None):
    """(bin folder of the compiler or None, {tool: path}) searching the
    unpacked toolchain under the project root first, then PATH."""
    dirs = [d for d in (extra_bin, os.path.join(root, "toolchain", "bin")) if d and os.path.isdir(d)]
    search = os.pathsep.join(dirs + [os.environ.get("PATH", "")])
    found = {}
    for t in TOOLS:
        p = shutil.which(t, path=search)
        if p:
            found[t] = p
    for c in COMPILERS:
        p = shutil.which(c, path=search)
        if p:
            found["cc"] = p
            break
    return (os.path.dirname(found["cc"]) if "cc" in found else None), found


def _unpack(zip_path, root, progress):
    dest = os.path.join(root, "toolchain")
    progress("phase", phase="toolchain", message="Unpacking %s" % os.path.basename(zip_path), pct=0.1)
    try:
        with zipfile.ZipFile(zip_path) as z:
            for m in z.namelist():
                target = os.path.normpath(os.path.join(dest, m))
                if not target.startswith(os.path.normpath(dest) + os.sep) and target != os.path.normpath(dest):
                    raise ValueError("the toolchain archive holds a path outside its folder: %s" % m)
            z.extractall(dest)
    except zipfile.BadZipFile:
        raise ValueError("%s is not a zip archive" % os.path.basename(zip_path))
    # An archive with one top folder holding bin/ is unpacked as it is.
    if not os.path.isdir(os.path.join(dest, "bin")):
        tops = [d for d in sorted(os.listdir(dest)) if os.path.isdir(os.path.join(dest, d, "bin"))]
        if tops:
            return os.path.join(dest, tops[0], "bin")
    return os.path.join(dest, "bin")


def ensure_toolchain(root, zip_path, progress):
    """Returns the found tools or raises ValueError naming what is missing."""
    extra = _unpack(zip_path, root, progress) if zip_path else None
    progress("phase", phase="toolchain", message="Looking for cmake and a C compiler", pct=0.5)
    bin_dir, found = _find_toolchain(root, extra)
    missing = [t for t in TOOLS + ("cc",) if t not in found]
    if missing:
        raise ValueError("the toolchain is incomplete: no %s found" %
                         " or ".join("C compiler" if m == "cc" else m for m in missing))
    return bin_dir, found


def cmd_ensure_toolchain(a, progress):
    root = os.path.abspath(a.project_root)
    bin_dir, found = ensure_toolchain(root, a.toolchain_zip, progress)
    progress("result", message="Toolchain ready: %s" % bin_dir, toolchain_bin=bin_dir, pct=1.0)
    return EXIT_OK


_STEP = re.compile(r"^\[(\d+)/(\d+)\]")


def _stream(cmd, cwd, progress, env=None, span=None):
    """Runs a command and passes each output line on as a log event. With a
    span (low, high), a builder's "[k/n]" step line also moves the progress
    between low and high."""
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                         text=True, errors="replace")
    for line in p.stdout:
        line = line.rstrip("\r\n")
        if not line:
            continue
        m = _STEP.match(line) if span else None
        if m and int(m.group(2)) > 0:
            lo, hi = span
            pct = lo + (hi - lo) * min(1.0, int(m.group(1)) / int(m.group(2)))
            progress("phase", phase="build", message=line[:200], pct=round(pct, 3))
        else:
            progress("log", message=line)
    return p.wait()


def _write_record(build, status, program="", reason=""):
    """The native-build record the program's start-up reads: status ok or
    failed, the built program, and why a build failed."""
    try:
        os.makedirs(build, exist_ok=True)
        text = "status=%s\nprogram=%s\nreason=%s\n" % (status, program, reason.replace("\n", " "))
        tmp = os.path.join(build, "karvo_native_build.txt.tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, os.path.join(build, "karvo_native_build.txt"))
    except OSError:
        pass


def _cache_home(build):
    """The source tree a configured build folder was made from, or None."""
    try:
        with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    return line.split("=", 1)[1].strip() or None
    except OSError:
        pass
    return None


def karvo_source(root, build):
    """The karvo source tree that builds the project root's program: the one
    an existing build folder was configured from, else the tree this
    generator belongs to, else the project root itself when it is one. The
    root may lie anywhere; it only lends its generated sources."""
    here = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    for cand in (_cache_home(build), here, root):
        if cand and os.path.isfile(os.path.join(cand, "cmake", "KarvoProjectRoot.cmake")):
            return os.path.abspath(cand)
    raise ValueError("no karvo source tree found to build %s (none holds cmake/KarvoProjectRoot.cmake)" % root)


def _is_pack_bin(root, bin_dir):
    """True for a toolchain pack's bin folder (unpacked or linked under the
    project root, or named by the host), not a system folder on PATH."""
    real = os.path.realpath(bin_dir)
    tc = os.path.realpath(os.path.join(root, "toolchain"))
    if real.startswith(tc + os.sep):
        return True
    return any(os.environ.get(v) and real == os.path.realpath(os.path.join(os.environ[v], "bin"))
               for v in ("DRAVIK_TOOLCHAIN_DIR", "KARVO_TOOLCHAIN_DIR"))


def _compiler_args(root, bin_dir, found):
    """Compiler choices for a configure: a pack's clang pair (and lld when it
    is there), else cmake's own pick."""
    cc = found.get("cc")
    if not bin_dir or not cc or os.path.basename(cc) != "clang" or not _is_pack_bin(root, bin_dir):
        return []
    cxx = os.path.join(bin_dir, "clang++")
    if not os.access(cxx, os.X_OK):
        return []
    args = ["-DCMAKE_C_COMPILER=" + cc, "-DCMAKE_CXX_COMPILER=" + cxx]
    if os.access(os.path.join(bin_dir, "ld.lld"), os.X_OK):
        args += ["-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld", "-DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld"]
    return args


def _builder_args(build, env):
    """Ninja for a new build folder when it is installed (an existing folder
    keeps the generator it was made with)."""
    if os.path.isfile(os.path.join(build, "CMakeCache.txt")) or env.get("CMAKE_GENERATOR"):
        return []
    return ["-G", "Ninja"] if shutil.which("ninja", path=env.get("PATH")) else []


_RUNTIME_SET = re.compile(r'^set\((\w+) "(.*)"\)$')


def runtime_facts(runtime_from):
    """The settings a build folder's runtime libraries were compiled with
    (its karvo_runtime_build.cmake), or None when it offers none to link."""
    if not runtime_from:
        return None
    d = os.path.abspath(runtime_from)
    facts = {}
    try:
        if not os.path.isfile(os.path.join(d, "karvo_runtime_targets.cmake")):
            return None
        with open(os.path.join(d, "karvo_runtime_build.cmake"), encoding="utf-8", errors="replace") as f:
            for line in f:
                m = _RUNTIME_SET.match(line.strip())
                if m:
                    facts[m.group(1)] = m.group(2)
    except OSError:
        return None
    if not facts.get("KARVO_RUNTIME_SOURCE_DIR") or not facts.get("KARVO_RUNTIME_LIBS"):
        return None
    facts["dir"] = d
    return facts


def runtime_configure_args(facts):
    """Configure arguments of a title build over those libraries: their
    folder, and the compilers, build type and sanitizers they were built
    with, so the title's code is compiled as theirs was."""
    args = ["-DKARVO_RUNTIME_FROM=" + facts["dir"],
            "-DKARVO_SANITIZE=" + ("ON" if facts.get("KARVO_RUNTIME_SANITIZE", "").upper() in
                                   ("ON", "1", "TRUE", "YES") else "OFF")]
    for key, var in (("KARVO_RUNTIME_C_COMPILER", "CMAKE_C_COMPILER"),
                     ("KARVO_RUNTIME_CXX_COMPILER", "CMAKE_CXX_COMPILER")):
        if facts.get(key):
            args.append("-D%s=%s" % (var, facts[key]))
    return args


def cmd_rebuild(a, progress):
    root = os.path.abspath(a.project_root)
    if not os.path.isdir(root):
        raise ValueError("the project root %s is not a folder" % root)
    build = os.path.abspath(a.build_dir)
    _write_record(build, "building")
    try:
        return _rebuild(a, root, build, progress)
    except (ValueError, OSError) as ex:
        _write_record(build, "failed", reason=str(ex))
        raise


def _rebuild(a, root, build, progress):
    read_config(a.config)  # a broken configuration stops the rebuild before the build does
    bin_dir, found = ensure_toolchain(root, a.toolchain_zip, progress)
    env = dict(os.environ)
    if bin_dir:
        env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
    if a.force_pgo or a.pgo_video:
        progress("log", message="Profile-guided optimisation is not available here; building without it")
    facts = runtime_facts(a.runtime_from)
    if facts:
        # Only the title's code is compiled; the runtime is the one of the
        # program the build was asked from.
        source = facts["KARVO_RUNTIME_SOURCE_DIR"]
        if not os.path.isfile(os.path.join(source, "cmake", "KarvoTitleBuild.cmake")):
            raise ValueError("the karvo source tree %s of %s is not there any more" % (source, facts["dir"]))
        build_type = facts.get("KARVO_RUNTIME_BUILD_TYPE") or "RelWithDebInfo"
        mode = runtime_configure_args(facts)
        home = _cache_home(build)
        if home and os.path.realpath(home) != os.path.realpath(source):
            # A folder configured from another tree cannot be configured from this one.
            os.remove(os.path.join(build, "CMakeCache.txt"))
        progress("log", message="Linking the runtime libraries of %s" % facts["dir"])
    else:
        source = karvo_source(root, build)
        # Only the program is wanted: no tests, no benchmarks, no guest
        # programs (the root brings its BIOS images). Built as ./run.sh
        # builds the plain program unless the caller's CMAKE_BUILD_TYPE asks
        # for another, so the title code is compiled as the demo's title
        # unit is.
        build_type = env.get("CMAKE_BUILD_TYPE") or "RelWithDebInfo"
        mode = ["-DKARVO_TESTS=OFF", "-DKARVO_BENCH=OFF", "-DKARVO_GUEST=OFF"] + _compiler_args(root, bin_dir, found)
        if _cache_home(build):
            mode = ["-DKARVO_RUNTIME_FROM="] + mode  # a folder that was a title build becomes a whole one
    progress("phase", phase="configure", message="Configuring %s" % build, pct=0.1)
    cfg = [found["cmake"], "-S", source, "-B", build] + _builder_args(build, env) + [
           "-DCMAKE_BUILD_TYPE=" + build_type, "-DKARVO_PROJECT_ROOT=" + root] + mode
    if _stream(cfg, root, progress, env) != 0:
        raise ValueError("configuring the build failed")
    progress("phase", phase="build", message="Building %s" % a.target, pct=0.3)
    jobs = env.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    if _stream([found["cmake"], "--build", build, "--target", a.target, "--parallel", jobs], root, progress,
               env, span=(0.3, 0.95)) != 0:
        raise ValueError("building %s failed" % a.target)
    if a.prune_after == "build-intermediates":
        progress("phase", phase="prune", message="Removing build intermediates", pct=0.95)
        _prune(build)
    exe = os.path.join(build, a.exe_basename)
    published = os.path.join(build, "karvo_exe_name-%s.txt" % a.target)
    if os.path.isfile(published):
        with open(published, encoding="utf-8", errors="replace") as f:
            name = f.readline().strip()
        if name and "/" not in name and name not in (".", ".."):
            exe = os.path.join(build, name)
    if not os.path.isfile(exe):
        raise ValueError("the build finished without the program %s" % exe)
    _write_record(build, "ok", program=exe)
    progress("result", message="Built %s" % a.target, exe=exe, toolchain_bin=bin_dir or "", pct=1.0)
    return EXIT_OK


def _prune(build):
    """Object files and their dependency notes; the built programs stay."""
    for d, _, names in os.walk(os.path.join(build, "CMakeFiles")):
        for n in names:
            if n.endswith((".o", ".obj", ".d")):
                try:
                    os.remove(os.path.join(d, n))
                except OSError:
                    pass


def add_parsers(sub):
    g = sub.add_parser("generate", help="generate the game's (and BIOS) sources from a disc")
    g.add_argument("--project-root", required=True)
    g.add_argument("--config", required=True)
    g.add_argument("--disc", required=True)
    g.add_argument("--bios", help="retail BIOS image (default: the built-in BIOS)")
    g.add_argument("--gen-marker", help="file name under generated/ that marks complete sources")
    t = sub.add_parser("ensure-toolchain", help="find or unpack cmake and a C compiler")
    t.add_argument("--project-root", required=True)
    t.add_argument("--toolchain-zip")
    r = sub.add_parser("rebuild", help="configure and build the program")
    r.add_argument("--project-root", required=True)
    r.add_argument("--config", required=True)
    r.add_argument("--build-dir", required=True)
    r.add_argument("--target", required=True)
    r.add_argument("--exe-basename", required=True)
    r.add_argument("--no-pgo", action="store_true")
    r.add_argument("--force-pgo", action="store_true")
    r.add_argument("--pgo-video", action="store_true")
    r.add_argument("--disc")
    r.add_argument("--prune-after", choices=["build-intermediates"])
    r.add_argument("--toolchain-zip")
    r.add_argument("--runtime-from", help="build folder whose runtime libraries the program links")
    for s in (g, t, r):
        s.add_argument("--json-progress", action="store_true", help="accepted; progress is always JSON")
    return ("generate", "ensure-toolchain", "rebuild")


def run(a, progress, write_if_changed):
    if a.cmd == "generate":
        return cmd_generate(a, progress, write_if_changed)
    if a.cmd == "ensure-toolchain":
        return cmd_ensure_toolchain(a, progress)
    return cmd_rebuild(a, progress)


if __name__ == "__main__":
    sys.exit("run karvo_gen.py instead")
