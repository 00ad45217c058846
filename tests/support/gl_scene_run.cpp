// Scene runs in a child process (see gl_scene_run.h). The child writes its
// output to a file and its result to a pipe, then ends with _exit so nothing
// of the test program runs twice.
#include "support/gl_scene_run.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/sdl/psx_sdl.h"
#include "render/gl/gpu_gl_renderer.h"
#include "runtime/gpu/gpu.h"
#include "runtime/gpu/gpu_render.h"
#include "support/gp0_stream.h"

namespace karvo_gl {
namespace {

// Runs a scene in a forked child and carries its result back as one byte stream over a pipe. The
// child sets up the renderer, draws, and serialises the result between two copies of this marker;
// the parent reads to the end of the pipe, reaps the child, and decodes the fields. Writer and
// reader share no schema, so the order of the put calls in child() must match the order of the
// reads in run_scene(). Failures travel separately, as a non-zero exit status and a "scene: " line
// in the log file.
constexpr uint32_t kMagic = 0x4C475343u;  // "CSGL"

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// The byte count goes first, so Rd::bytes can check it before it copies.
void put_bytes(std::vector<uint8_t>& b, const void* p, size_t n) {
    put32(b, uint32_t(n));
    b.insert(b.end(), static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
}

// Reads back what put32 and put_bytes wrote. Once a read fails, bad stays set, so run_scene can
// decode every field and test it once at the end.
struct Rd {
    const std::vector<uint8_t>& b;
    size_t at = 0;
    bool bad = false;
    uint32_t u32() {
        if (at + 4 > b.size()) {
            bad = true;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(b[at + i]) << (8 * i);
        at += 4;
        return v;
    }
    template <class T>
    void bytes(std::vector<T>& out) {
        const uint32_t n = u32();
        // Since at never passes b.size(), the subtraction cannot wrap. The length must also be a
        // whole number of elements: 1048576 bytes of VRAM become 524288 uint16_t values.
        if (bad || n > b.size() - at || n % sizeof(T)) {
            bad = true;
            return;
        }
        out.resize(n / sizeof(T));
        if (n) std::memcpy(out.data(), b.data() + at, n);
        at += n;
    }
};

// run_scene searches the log for the "scene: " prefix to build its error, so keep the two in step.
// _Exit does not flush stdio, hence the explicit flush.
[[noreturn]] void fail(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "scene: %s%s\n", what, detail.c_str());
    std::fflush(nullptr);
    std::_Exit(3);
}

[[noreturn]] void child(const SceneRun& run, int fd) {
    for (const auto& [k, v] : run.env) setenv(k.c_str(), v.c_str(), 1);
    gl_renderer_set_cpu_auth_dual(run.renderer == 1 && run.dual_raster ? 1 : 0);
    gr_set_backend(run.renderer);
    // fork copies the test program's memory, so a callback set there would still be set here.
    gpu_set_vblank_callback(nullptr);
    gpu_vblank_clear_deferred_present();
    gpu_init();
    gr_set_scale(run.scale);
    if (run.renderer == 1) {
        setenv("DISPLAY", run.display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        if (!psdl::Init(psdl::kInitVideo)) fail("SDL video does not start: ", psdl::GetError());
        psdl::GL_SetCoreContextAttributes(3, 3);
        SDL_Window* win = psdl::CreateWindow("karvo hidden OpenGL validation", 640, 480,
                                             psdl::kWindowOpenGL | psdl::kWindowHidden);
        if (!win) fail("the hidden window cannot be made: ", psdl::GetError());
        gl_renderer_set_swap_interval(0);
        // The backend is checked as well, so a run that ends up on another renderer fails instead
        // of passing as OpenGL.
        if (!gl_renderer_init_context(win) || gr_backend() != 1)
            fail("no OpenGL context on display ", run.display);
    }
    if (run.full_draw_area) gp0::Stream().full_draw_area().send();
    if (run.draw) run.draw();
    std::vector<uint8_t> extra;
    if (run.probe) run.probe(extra);
    if (run.renderer == 1) gl_renderer_sync_cpu();

    std::vector<uint8_t> b;
    put32(b, kMagic);
    put32(b, uint32_t(gr_backend()));
    put32(b, uint32_t(gr_scale()));
    put_bytes(b, gpu_get_vram(), 1024 * 512 * 2);
    std::vector<uint32_t> hires;
    int32_t hw = 0, hh = 0;
    if (run.renderer == 1 && run.hires_w > 0) {
        const int s = gr_scale();
        // One internal pixel per scale step in each direction: 320 x 240 at scale 4 needs 1228800
        // entries.
        const int32_t cap = run.hires_w * run.hires_h * s * s;
        hires.resize(size_t(cap));
        if (gl_renderer_read_display_hires(run.hires_x, run.hires_y, run.hires_w, run.hires_h, hires.data(), cap,
                                           &hw, &hh) <= 0) {
            // A failed read is not fatal: the parent receives an empty picture of size 0 x 0.
            hires.clear();
            hw = hh = 0;
        }
    }
    put32(b, uint32_t(hw));
    put32(b, uint32_t(hh));
    put_bytes(b, hires.data(), hires.size() * 4);
    // Stays -1 for software runs and when the comparison does not return a positive value, which
    // keeps "not measured" apart from 0 differences.
    int64_t diff = -1;
    if (run.renderer == 1) {
        uint32_t count = 0;
        GlDiffRect box{};
        GlDiffSample samples[8] = {};
        int32_t values[8] = {};
        if (gl_renderer_vram_diff(&count, &box, samples, values) > 0) diff = count;
    }
    put32(b, uint32_t(uint64_t(diff)));
    put32(b, uint32_t(uint64_t(diff) >> 32));
    put_bytes(b, extra.data(), extra.size());
    put32(b, kMagic);
    size_t at = 0;
    while (at < b.size()) {
        // A pipe may accept only part of the data, so the loop continues from the bytes already
        // taken and retries after a signal.
        const ssize_t n = ::write(fd, b.data() + at, b.size() - at);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            fail("cannot hand the result back");
        }
        at += size_t(n);
    }
    ::close(fd);
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace

SceneResult run_scene(const SceneRun& run) {
    SceneResult r;
    if (run.renderer == 1 && run.display.empty()) {
        r.error = "an OpenGL scene needs an X display";
        return r;
    }
    const char* tmp = std::getenv("TMPDIR");
    // mkstemp replaces the X characters in place, so the name must be writable and is used
    // afterwards to read and remove the file.
    std::string log_name = std::string(tmp && *tmp ? tmp : "/tmp") + "/karvo-scene-log-XXXXXX";
    const int log = mkstemp(log_name.data());
    int fds[2];
    if (log < 0 || pipe(fds) != 0) {
        // The message is built before the clean-up calls, which could change errno.
        r.error = std::string("cannot set up the child: ") + std::strerror(errno);
        if (log >= 0) {
            ::close(log);
            std::remove(log_name.c_str());
        }
        return r;
    }
    // Text still buffered at the fork would exist in both processes and be written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        r.error = std::string("fork failed: ") + std::strerror(errno);
        ::close(log);
        ::close(fds[0]);
        ::close(fds[1]);
        std::remove(log_name.c_str());
        return r;
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(log, 1);
        ::dup2(log, 2);
        child(run, fds[1]);
    }
    ::close(fds[1]);
    ::close(log);
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    // Drain the pipe before waiting: VRAM alone is 1 MiB, so a child blocked in write would never
    // exit if the parent waited first. End of file arrives only because the parent has closed its
    // own write end.
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    ::close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::ifstream in(log_name, std::ios::binary);
        r.log.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::remove(log_name.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string why;
        const size_t at = r.log.rfind("scene: ");
        // Takes the text after the last "scene: " up to the line's end; the 7 is the prefix
        // length. Without a newline the length is huge and substr stops at the end of the log.
        if (at != std::string::npos) why = r.log.substr(at + 7, r.log.find('\n', at) - at - 7);
        r.error = (why.empty() ? std::string("the scene's child process failed") : why) + "; output:\n" + r.log;
        return r;
    }
    Rd rd{bytes};
    bool good = rd.u32() == kMagic;
    r.backend = int(rd.u32());
    r.scale = int(rd.u32());
    rd.bytes(r.vram);
    r.hires_w = rd.u32();
    r.hires_h = rd.u32();
    rd.bytes(r.hires);
    // The low half was written first, and the declarators are evaluated left to right. Two halves
    // of 0xFFFFFFFF give back -1.
    const uint64_t lo = rd.u32(), hi = rd.u32();
    r.vram_diff = int64_t(lo | hi << 32);
    rd.bytes(r.probe);
    good = good && rd.u32() == kMagic && !rd.bad && r.vram.size() == 1024 * 512;
    if (!good) {
        r.error = "the scene's result is damaged";
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace karvo_gl
