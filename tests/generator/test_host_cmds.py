"""The rebuild host's commands: generate (disc -> generated/ under the
project root, exit 3 for a disc that is not the expected dump),
ensure-toolchain and rebuild. Every output line must be readable the way
the host reads it: literal "key":"value" patterns, no JSON parser."""

import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

import gen_fixtures as fx

CNF = b"BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\nEVENT = 10\r\n"


def run(args, env=None):
    return subprocess.run([sys.executable, fx.GEN] + args, capture_output=True, text=True, env=env)


def host_value(line, key):
    """The host's key lookup: the first "key":" with no blank after the
    colon; a backslash makes the next character literal."""
    k = line.find('"%s":"' % key)
    if k < 0:
        return None
    out, i = [], k + len(key) + 4
    while i < len(line) and line[i] != '"':
        if line[i] == "\\" and i + 1 < len(line):
            i += 1
        out.append(line[i])
        i += 1
    return "".join(out)


def host_pct(line):
    m = re.search(r'"pct":\s*([-+0-9.eE]+)', line)
    return float(m.group(1)) if m else -1.0


def rebuild_env(path, **extra):
    """The environment of a rebuild test: its PATH, three build jobs, no
    generator chosen by the caller."""
    env = dict(os.environ, PATH=path, CMAKE_BUILD_PARALLEL_LEVEL="3", **extra)
    env.pop("CMAKE_GENERATOR", None)
    return env


def configure_line(source, build, root, path, build_type="", extra=()):
    """The configure a rebuild runs: Ninja for a new build folder when it is
    installed, the plain program's build type unless one is asked for."""
    fresh = not os.path.isfile(os.path.join(build, "CMakeCache.txt"))
    gen = ["-G", "Ninja"] if fresh and shutil.which("ninja", path=path) else []
    # A configured folder may have been a title build: that ends.
    again = [] if fresh else ["-DKARVO_RUNTIME_FROM="]
    return " ".join(["-S", source, "-B", build] + gen + [
        "-DCMAKE_BUILD_TYPE=" + (build_type or "RelWithDebInfo"), "-DKARVO_PROJECT_ROOT=" + root] + again + [
        "-DKARVO_TESTS=OFF", "-DKARVO_BENCH=OFF", "-DKARVO_GUEST=OFF"] + list(extra))


def read_record(build):
    """The native-build record of a build folder as a dict."""
    with open(os.path.join(build, "karvo_native_build.txt"), encoding="utf-8") as f:
        return dict(line.split("=", 1) for line in f.read().splitlines())


class HostCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        words, _ = fx.sample_words()
        exe = fx.psx_exe(os.path.join(cls.tmp, "s.exe"), fx.BASE, words)
        with open(exe, "rb") as f:
            cls.exe = f.read()
        cls.iso = fx.iso_image(os.path.join(cls.tmp, "game.iso"), {"SYSTEM.CNF": CNF, "SLUS_000.01": cls.exe})
        fx.iso_image(os.path.join(cls.tmp, "game.bin"), {"SYSTEM.CNF": CNF, "SLUS_000.01": cls.exe}, raw=True)
        cls.cue = os.path.join(cls.tmp, "game.cue")
        with open(cls.cue, "w") as f:
            f.write('FILE "game.bin" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n')

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def project(self, name, toml=""):
        root = os.path.join(self.tmp, name)
        os.makedirs(root)
        cfg = os.path.join(root, "game.toml")
        with open(cfg, "w") as f:
            f.write(toml)
        return root, cfg

    def generate(self, root, cfg, disc, *extra):
        return run(["generate", "--project-root", root, "--config", cfg, "--disc", disc,
                    "--gen-marker", "SLUS_000.01_dispatch.c", "--json-progress"] + list(extra))

    def assert_host_readable(self, stdout):
        lines = stdout.splitlines()
        self.assertTrue(lines)
        for l in lines:
            self.assertTrue(l.startswith('{"event":"'), l)
            obj = json.loads(l)
            self.assertEqual(host_value(l, "event"), obj["event"])
            if "message" in obj:
                self.assertEqual(host_value(l, "message"), obj["message"].replace("\\", ""), l)
            if obj["event"] == "phase":
                self.assertTrue(host_value(l, "phase"))
                self.assertTrue(0.0 <= host_pct(l) <= 1.0, l)
        return [json.loads(l) for l in lines]

    def test_generate_writes_the_unit_named_by_the_marker_from_an_iso_and_a_cue(self):
        for n, disc in enumerate((self.iso, self.cue)):
            root, cfg = self.project("gen%d" % n)
            p = self.generate(root, cfg, disc)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            events = self.assert_host_readable(p.stdout)
            self.assertEqual(events[-1]["event"], "result")
            self.assertEqual(events[-1]["pct"], 1.0)
            pcts = [e["pct"] for e in events if e["event"] == "phase"]
            self.assertEqual(pcts, sorted(pcts), "progress only moves forward")
            with open(os.path.join(root, "generated", "SLUS_000.01_dispatch.c")) as f:
                self.assertIn("int psx_dispatch_game_compiled(CPUState* c, uint32_t a)", f.read())
            with open(os.path.join(root, "generated", "SLUS_000.01_funcs_0.c")) as f:
                self.assertIn("void func_%08X(CPUState* c)" % fx.BASE, f.read())

    def test_generate_is_deterministic(self):
        outs = []
        for n in range(2):
            root, cfg = self.project("det%d" % n, '[generate]\nchunks = 2\n')
            self.assertEqual(self.generate(root, cfg, self.iso).returncode, 0)
            d = os.path.join(root, "generated")
            files = {}
            for name in sorted(os.listdir(d)):
                with open(os.path.join(d, name), "rb") as f:
                    files[name] = f.read()
            outs.append(files)
        self.assertIn("SLUS_000.01_funcs_1.c", outs[0])
        self.assertEqual(outs[0], outs[1])

    def test_a_disc_that_is_not_the_expected_dump_exits_with_3(self):
        cases = {
            "wrong_exe": ('[generate]\nexe_sha256 = "%s"\n' % ("0" * 64), self.iso),
            "no_cnf": ("", fx.iso_image(os.path.join(self.tmp, "nocnf.iso"), {"OTHER.TXT": b"x"})),
            "not_iso": ("", self.cue.replace(".cue", ".exe_as_disc")),
            "cut_short": ("", fx.iso_image(os.path.join(self.tmp, "short.iso"), {
                "SYSTEM.CNF": CNF, "SLUS_000.01": self.exe[:0x1C] + (1 << 20).to_bytes(4, "little") +
                self.exe[0x20:]})),
        }
        with open(cases["not_iso"][1], "wb") as f:
            f.write(bytes(64 * 2048))
        for name, (toml, disc) in cases.items():
            root, cfg = self.project("bad_" + name, toml)
            p = self.generate(root, cfg, disc)
            self.assertEqual(p.returncode, 3, name + p.stdout)
            last = self.assert_host_readable(p.stdout)[-1]
            self.assertEqual(last["event"], "error", name)
            self.assertTrue(last["message"].startswith("Disc verification failed: "), last)
        root, cfg = self.project("good_sum", '[generate]\nexe_sha256 = "%s"\n' % hashlib.sha256(self.exe).hexdigest())
        self.assertEqual(self.generate(root, cfg, self.iso).returncode, 0)

    def test_generate_failures_are_one_error_line_and_exit_1(self):
        root, cfg = self.project("broken", "this is = = not toml")
        p = self.generate(root, cfg, self.iso)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(self.assert_host_readable(p.stdout)[-1]["event"], "error")
        root, cfg = self.project("nodisc")
        p = self.generate(root, cfg, os.path.join(self.tmp, "missing.iso"))
        self.assertEqual(p.returncode, 1)
        self.assertIn("missing.iso", self.assert_host_readable(p.stdout)[-1]["message"])
        self.assertEqual(p.stderr, "")

    def test_a_retail_bios_without_a_layout_is_reported_and_skipped(self):
        root, cfg = self.project("bios")
        rom = os.path.join(self.tmp, "bios.bin")
        with open(rom, "wb") as f:
            f.write(bytes(4096))
        p = self.generate(root, cfg, self.iso, "--bios", rom)
        self.assertEqual(p.returncode, 0, p.stdout)
        logs = [e["message"] for e in self.assert_host_readable(p.stdout) if e["event"] == "log"]
        self.assertTrue(any("No BIOS translated" in m for m in logs), logs)

    def test_the_built_in_bios_named_by_the_configuration_becomes_the_backend_pair(self):
        rom = os.path.join(self.tmp, "mini.rom")
        with open(rom, "wb") as f:
            f.write(b"".join(w.to_bytes(4, "little") for w in
                             (fx.addiu(fx.V0, fx.ZERO, 7), fx.jr(fx.RA), fx.nop(), fx.nop())))
        lay = os.path.join(self.tmp, "mini.json")
        with open(lay, "w") as f:
            json.dump({"base": "0xBFC00000", "entries": ["0xBFC00000"], "image_id": "OPENBIOS"}, f)
        root, cfg = self.project("obios", '[bios]\nopenbios = "%s"\nopenbios_layout = "%s"\n' % (rom, lay))
        p = self.generate(root, cfg, self.iso)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        d = os.path.join(root, "karvo", "generated")
        with open(os.path.join(d, "OpenBIOS_dispatch.c")) as f:
            self.assertIn("OpenBIOS_psx_bios_backend", f.read())  # what the host's backend test looks for
        with open(os.path.join(d, "OpenBIOS_full.c")) as f:
            self.assertIn("void OpenBIOS_func_BFC00000(CPUState* c)", f.read())
        if shutil.which("cc"):
            for n in ("OpenBIOS_dispatch.c", "OpenBIOS_full.c"):
                c = subprocess.run(["cc", "-std=c17", "-Wall", "-Wextra", "-Werror", "-fsyntax-only",
                                    "-I", os.path.join(fx.ROOT, "include"), "-I", fx.ROOT, os.path.join(d, n)],
                                   capture_output=True, text=True)
                self.assertEqual(c.returncode, 0, n + "\n" + c.stderr)

    def fake_tools(self, name, cmake_rc=0):
        """A bin folder with a cmake that records its arguments and a cc."""
        d = os.path.join(self.tmp, name)
        os.makedirs(d)
        log = os.path.join(d, "cmake.log")
        # The build step leaves the program "Game" in the build folder.
        cmake = ('echo "$@" >> "%s"\necho "building step"\n'
                 'if [ "$1" = "--build" ] && [ %d = 0 ]; then : > "$2/Game"; fi\nexit %d\n' % (log, cmake_rc, cmake_rc))
        for tool, body in (("cmake", cmake),
                           ("cc", "exit 0\n")):
            p = os.path.join(d, tool)
            with open(p, "w") as f:
                f.write("#!/bin/sh\n" + body)
            os.chmod(p, os.stat(p).st_mode | stat.S_IXUSR)
        return d, log

    @unittest.skipIf(os.name == "nt", "POSIX shell tools")
    def test_ensure_toolchain_reports_the_bin_folder_or_what_is_missing(self):
        bin_dir, _ = self.fake_tools("tc_ok")
        env = dict(os.environ, PATH=bin_dir)
        p = run(["ensure-toolchain", "--project-root", self.tmp, "--json-progress"], env=env)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        last = self.assert_host_readable(p.stdout)[-1]
        self.assertEqual(last["event"], "result")
        self.assertEqual(host_value(p.stdout.splitlines()[-1], "toolchain_bin"), bin_dir)
        empty = os.path.join(self.tmp, "empty_bin")
        os.makedirs(empty)
        p = run(["ensure-toolchain", "--project-root", empty], env=dict(os.environ, PATH=empty))
        self.assertEqual(p.returncode, 1)
        last = self.assert_host_readable(p.stdout)[-1]
        self.assertEqual(last["event"], "error")
        self.assertIn("cmake", last["message"])

    @unittest.skipIf(os.name == "nt", "POSIX shell tools")
    def test_rebuild_configures_builds_the_target_and_prunes(self):
        bin_dir, log = self.fake_tools("rb_ok")
        root, cfg = self.project("rb")
        build = os.path.join(root, "build-release")
        obj = os.path.join(build, "CMakeFiles", "x.dir", "a.o")
        os.makedirs(os.path.dirname(obj))
        open(obj, "w").close()
        env = rebuild_env(bin_dir + os.pathsep + "/usr/bin:/bin")
        p = run(["rebuild", "--project-root", root, "--config", cfg, "--build-dir", build, "--target", "karvo",
                 "--exe-basename", "Game", "--no-pgo", "--prune-after", "build-intermediates"], env=env)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        events = self.assert_host_readable(p.stdout)
        self.assertIn("building step", [e.get("message") for e in events if e["event"] == "log"])
        with open(log) as f:
            calls = f.read().splitlines()
        self.assertEqual(calls, [configure_line(fx.ROOT, build, root, env["PATH"]),
                                 "--build %s --target karvo --parallel 3" % build])
        self.assertFalse(os.path.exists(obj))
        self.assertEqual(read_record(build), {"status": "ok", "program": os.path.join(build, "Game"), "reason": ""})
        bad_bin, _ = self.fake_tools("rb_bad", cmake_rc=2)
        p = run(["rebuild", "--project-root", root, "--config", cfg, "--build-dir", build, "--target", "karvo",
                 "--exe-basename", "Game", "--no-pgo"], env=rebuild_env(bad_bin + ":/usr/bin:/bin"))
        self.assertEqual(p.returncode, 1)
        self.assertEqual(self.assert_host_readable(p.stdout)[-1]["message"],
                         "Rebuild failed: configuring the build failed")
        # The program's start-up learns that this build failed, and why.
        self.assertEqual(read_record(build), {"status": "failed", "program": "",
                                              "reason": "configuring the build failed"})

    @unittest.skipIf(os.name == "nt", "POSIX shell tools")
    def test_rebuild_without_the_program_is_a_failed_build(self):
        bin_dir, _ = self.fake_tools("rb_noexe")
        root, cfg = self.project("rb_noexe_root")
        build = os.path.join(root, "build-release")
        p = run(["rebuild", "--project-root", root, "--config", cfg, "--build-dir", build, "--target", "karvo",
                 "--exe-basename", "Other", "--no-pgo"], env=rebuild_env(bin_dir + ":/usr/bin:/bin"))
        self.assertEqual(p.returncode, 1)
        self.assertEqual(read_record(build)["status"], "failed")
        self.assertIn("without the program", read_record(build)["reason"])

    @unittest.skipIf(os.name == "nt", "POSIX shell tools")
    def test_rebuild_configures_the_karvo_source_with_the_root_wherever_it_lies(self):
        # The root is no source tree; the configure names the source tree and
        # passes the root. A configured build keeps its own source tree; a
        # toolchain's clang pair and lld become the compilers and linker.
        root, cfg = self.project("rb_outside")
        other = os.path.join(self.tmp, "other_source")
        os.makedirs(os.path.join(other, "cmake"))
        open(os.path.join(other, "cmake", "KarvoProjectRoot.cmake"), "w").close()
        configured = os.path.join(self.tmp, "rb_configured")
        os.makedirs(configured)
        with open(os.path.join(configured, "CMakeCache.txt"), "w") as f:
            f.write("# cache\nCMAKE_HOME_DIRECTORY:INTERNAL=%s\n" % other)
        stale = os.path.join(self.tmp, "rb_stale")  # names a folder that is no source tree
        os.makedirs(stale)
        with open(os.path.join(stale, "CMakeCache.txt"), "w") as f:
            f.write("CMAKE_HOME_DIRECTORY:INTERNAL=%s\n" % root)
        plain_bin, plain_log = self.fake_tools("rb_plain")
        clang_bin, clang_log = self.fake_tools(os.path.join("rb_clang_pack", "bin"))
        os.rename(os.path.join(clang_bin, "cc"), os.path.join(clang_bin, "clang"))
        for t in ("clang++", "ld.lld"):
            shutil.copy(os.path.join(clang_bin, "clang"), os.path.join(clang_bin, t))
        clang = ["-DCMAKE_C_COMPILER=%s/clang" % clang_bin, "-DCMAKE_CXX_COMPILER=%s/clang++" % clang_bin,
                 "-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld", "-DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld"]
        cases = [
            ("fresh build folder", plain_bin, plain_log, os.path.join(root, "build"), fx.ROOT, [], ""),
            ("configured build folder", plain_bin, plain_log, configured, other, [], ""),
            ("stale cache", plain_bin, plain_log, stale, fx.ROOT, [], ""),
            ("clang toolchain", clang_bin, clang_log, os.path.join(root, "build-clang"), fx.ROOT, clang, ""),
            ("build type asked for", plain_bin, plain_log, os.path.join(root, "build-dbg"), fx.ROOT, [], "Debug"),
        ]
        for what, bin_dir, log, build, source, extra, build_type in cases:
            with self.subTest(what):
                if os.path.exists(log):
                    os.remove(log)
                env = rebuild_env(bin_dir + ":/usr/bin:/bin", DRAVIK_TOOLCHAIN_DIR=os.path.dirname(bin_dir) if extra else "",
                                  CMAKE_BUILD_TYPE=build_type)
                os.makedirs(build, exist_ok=True)
                p = run(["rebuild", "--project-root", root, "--config", cfg, "--build-dir", build, "--target",
                         "psx-runtime", "--exe-basename", "Game", "--no-pgo"], env=env)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                with open(log) as f:
                    calls = f.read().splitlines()
                self.assertEqual(calls, [configure_line(source, build, root, env["PATH"], build_type, extra),
                                         "--build %s --target psx-runtime --parallel 3" % build])

    @unittest.skipIf(os.name == "nt", "POSIX shell tools")
    def test_rebuild_over_a_runtime_build_configures_a_title_build_as_that_build_was(self):
        # A build folder that describes its runtime libraries: the title build
        # takes its source tree, build type, compilers and sanitizers, and no
        # caller's build type. One that describes none (or half): the whole
        # runtime is built, as before.
        root, cfg = self.project("rt_title")
        bin_dir, log = self.fake_tools("rt_bin")

        def runtime(name, files):
            d = os.path.join(self.tmp, name)
            os.makedirs(d)
            for n, text in files.items():
                with open(os.path.join(d, n), "w") as f:
                    f.write(text)
            return d

        facts = ('set(KARVO_RUNTIME_LIBS "karvo_platform;karvo_host")\n'
                 'set(KARVO_RUNTIME_SOURCE_DIR "%s")\nset(KARVO_RUNTIME_BUILD_TYPE "Debug")\n'
                 'set(KARVO_RUNTIME_SANITIZE "ON")\nset(KARVO_RUNTIME_C_COMPILER "/usr/bin/cc")\n'
                 'set(KARVO_RUNTIME_CXX_COMPILER "/usr/bin/c++")\n' % fx.ROOT)
        full = runtime("rt_full", {"karvo_runtime_build.cmake": facts, "karvo_runtime_targets.cmake": "#\n"})
        half = runtime("rt_half", {"karvo_runtime_build.cmake": facts})
        cases = [
            ("runtime libraries", full, os.path.join(root, "build-rt"),
             ["-DCMAKE_BUILD_TYPE=Debug", "-DKARVO_PROJECT_ROOT=" + root, "-DKARVO_RUNTIME_FROM=" + full,
              "-DKARVO_SANITIZE=ON", "-DCMAKE_C_COMPILER=/usr/bin/cc", "-DCMAKE_CXX_COMPILER=/usr/bin/c++"]),
            ("no targets file", half, os.path.join(root, "build-half"), None),
        ]
        for what, rt, build, want in cases:
            with self.subTest(what):
                if os.path.exists(log):
                    os.remove(log)
                env = rebuild_env(bin_dir + ":/usr/bin:/bin", CMAKE_BUILD_TYPE="MinSizeRel")
                p = run(["rebuild", "--project-root", root, "--config", cfg, "--build-dir", build, "--target",
                         "psx-runtime", "--exe-basename", "Game", "--no-pgo", "--runtime-from", rt], env=env)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                with open(log) as f:
                    calls = f.read().splitlines()
                gen = ["-G", "Ninja"] if shutil.which("ninja", path=env["PATH"]) else []
                first = (" ".join(["-S", fx.ROOT, "-B", build] + gen + want) if want
                         else configure_line(fx.ROOT, build, root, env["PATH"], "MinSizeRel"))
                self.assertEqual(calls, [first, "--build %s --target psx-runtime --parallel 3" % build])
                self.assertEqual(read_record(build)["status"], "ok")

    def test_the_old_command_line_still_works(self):
        out = os.path.join(self.tmp, "old")
        p = run(["exe", os.path.join(self.tmp, "s.exe"), "--out", out, "--name", "u", "--json-progress"])
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertTrue(os.path.exists(os.path.join(out, "u_dispatch.c")))


if __name__ == "__main__":
    unittest.main()
