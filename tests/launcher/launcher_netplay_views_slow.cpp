// The real program as the launcher (`karvo --launcher`, demo disc) under
// Xvfb, with a UI script that selects the netplay mode page, the lobby
// browser and the lobby. This program hands the launcher no netplay table,
// so each of those views must draw an empty body (the body region of every
// shot matches one reviewed golden), the program must hold no UDP socket
// while they are shown (its open sockets are looked up in the system's UDP
// tables after every shot) and "moderation.ini" must not be written in the
// program's folder, which is also its working folder.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "launcher/launcher_theme.h"
#include "support/e2e_harness.h"
#include "support/launcher_program.h"
#include "support/xvfb_display.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1100, kHeight = 880;
// The demo disc brings its title, which names the window.
constexpr const char* kWindowTitle = "Karvo Demo - Launcher";

// Socket inodes of the UDP sockets of this network namespace, both families.
std::set<std::string> udp_socket_inodes() {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // column titles
        while (std::getline(in, line)) {
            std::istringstream row(line);
            std::string field;
            for (int i = 0; i < 10 && row >> field; ++i) {
            }
            if (row) inodes.insert(field);  // the tenth column
        }
    }
    return inodes;
}

// The ports of the UDP sockets among the open files of `pid` ("" when none),
// and in `files` how many open files were looked at.
std::string udp_ports_of(pid_t pid, int* files) {
    const std::set<std::string> udp = udp_socket_inodes();
    std::string found;
    *files = 0;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        ++*files;
        const std::string target = fs::read_symlink(e.path(), ec).string();
        if (target.rfind("socket:[", 0) != 0) continue;
        const std::string inode = target.substr(8, target.size() - 9);
        if (udp.count(inode)) found += (found.empty() ? "" : ", ") + inode;
    }
    return found;
}

// The rectangle of the window that holds the view's body: below the header
// rule, above the footer, inside the window's padding.
struct Rect {
    unsigned x, y, w, h;
};
Rect body_rect() {
    const LauncherTheme& th = launcher_theme_for_system("psx");
    const float pad = th.spacing_l;
    const float footer_top = pad + (float(kHeight) - 2 * pad - 92.0f) + th.spacing_s;
    const unsigned top = 86;  // the header rule and its glow end above
    return {unsigned(pad), top, unsigned(float(kWidth) - 2 * pad), unsigned(footer_top - 8.0f) - top};
}

bool crop(const fs::path& from, const fs::path& to, const Rect& r) {
    karvo_e2e::Frame f;
    if (!karvo_e2e::read_png(from, f) || f.width < r.x + r.w || f.height < r.y + r.h) return false;
    karvo_e2e::Frame c;
    c.width = r.w;
    c.height = r.h;
    c.rgb.resize(size_t(r.w) * r.h * 3);
    for (unsigned y = 0; y < r.h; ++y)
        std::copy_n(&f.rgb[(size_t(r.y + y) * f.width + r.x) * 3], size_t(r.w) * 3, &c.rgb[size_t(y) * r.w * 3]);
    return karvo_e2e::write_png(to, c);
}

TEST(LauncherNetplayViewsCheck, a_bound_udp_port_of_a_process_is_found) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int files = 0;
    EXPECT_NE(udp_ports_of(::getpid(), &files), "");
    ::close(s);
    EXPECT_EQ(udp_ports_of(::getpid(), &files), "");
    EXPECT_GT(files, 0);
}

using LauncherNetplayViews = karvo_test::LauncherProgramTest;

TEST_F(LauncherNetplayViews, without_a_netplay_table_the_views_are_empty_and_touch_no_network) {
    const struct {
        const char* view;
        const char* shot;
    } kViews[] = {{"netplay_mode", "np_mode.png"}, {"netplay", "np_browser.png"}, {"lobby", "np_lobby.png"}};
    std::string script = "wait:5";
    for (const auto& v : kViews) script += std::string(";view:") + v.view + ";wait:3;shot:" + (dir() / v.shot).string();
    script += ";wait:1000000";
    std::string why;
    ASSERT_TRUE(start({"--disc", cue().string()}, script, &why)) << why;

    for (const auto& v : kViews) {
        const fs::path shot = dir() / v.shot;
        char line[1200];
        std::snprintf(line, sizeof line, "[dbg] shot -> %s (%dx%d)", shot.string().c_str(), kWidth, kHeight);
        ASSERT_TRUE(read_until(line, 180000)) << v.view << "\n" << output();
        int files = 0;
        EXPECT_EQ(udp_ports_of(process().pid(), &files), "") << "UDP sockets open on the " << v.view << " view";
        EXPECT_GT(files, 0) << "the program's open files could not be read";
        const fs::path body = dir() / (std::string("body_") + v.shot);
        ASSERT_TRUE(crop(shot, body, body_rect())) << shot;
        EXPECT_EQ(check_shot(body, "launcher_netplay_view_empty_body", body_rect().w, body_rect().h), "")
            << v.view;
    }

    karvo_test::XTestKeyboard wm;
    ASSERT_TRUE(wm.open(xvfb().display(), &why)) << why;
    unsigned long window = 0;
    for (int i = 0; i < 600 && !window; ++i) {
        window = wm.find_window(kWindowTitle);
        if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(window, 0ul) << output();
    ASSERT_TRUE(wm.request_close(window));
    const platform::ExitStatus st = wait(60000);
    wm.close();
    ASSERT_TRUE(st.exited) << st.describe() << "\n" << output();
    EXPECT_EQ(st.exit_code, 0) << output();
    EXPECT_TRUE(said(kClosedLine)) << output();

    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir()))
        EXPECT_NE(e.path().filename(), "moderation.ini") << e.path();
}

}  // namespace
