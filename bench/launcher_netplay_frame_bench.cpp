// One whole launcher frame (draw_ui, 1100x880, headless ImGui context) on
// the lobby browser of the online mode, over an in-memory netplay table:
// 500 lobbies, 200 players online and 100 server chat lines, some of them
// with emoji. Goal: under 4 ms of CPU per frame, a quarter of the 16 ms
// loop. The counters say how many rows, players and chat lines the frame
// fetched; when the page itself drew no server chat the same frame also
// draws the chat panel over those lines beside it, so the chat is in every
// timed frame. The table at the end prints the result against the goal.
// Measures only when the build found the netplay page and room screens in
// the tree (KARVO_NETPLAY_SCREENS, set by bench/CMakeLists.txt).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#ifdef KARVO_NETPLAY_SCREENS
#include <imgui.h>

#include "bench/bench_imgui.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_settings.h"
#include "launcher/screens/launcher_imgui.h"
#include "launcher/screens/netplay_page.h"
#include "launcher/screens/netplay_room.h"
#include "launcher/screens/netplay_rules.h"
#endif

namespace {

// Declared outside the KARVO_NETPLAY_SCREENS block because main compiles its result table in both
// builds. g_ms stays 0 until the benchmark has run, and main takes 0 as nothing to print.
constexpr double kGoalMs = 4.0;
double g_ms = 0;

#ifdef KARVO_NETPLAY_SCREENS
constexpr int kRooms = 500, kOnline = 200, kChat = 100;

// CPU time of the whole process, so work on other threads counts and time spent asleep does not.
// Only differences between two calls are used.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

struct Server {
    std::vector<NpLobbyRow> rooms;
    std::vector<VantoLauncherCOnlinePlayer> online;
    std::vector<NpChatMessage> chat;
    // Raised by the getters only when they deliver a row, so an index out of range is not counted.
    int64_t rows_fetched = 0, players_fetched = 0, chat_fetched = 0;
    VantoLauncherCNetplayCallbacks table{};

    Server() {
        static const char* const kCountries[] = {"JP", "US", "FR", "BR", "DE"};
        rooms.resize(kRooms);
        for (int i = 0; i < kRooms; ++i) {
            NpLobbyRow& r = rooms[size_t(i)];
            std::snprintf(r.id, sizeof r.id, "room-%04d", i);
            // Every seventh room, from 0, gets the emoji name: 72 of the 500.
            std::snprintf(r.name, sizeof r.name, "%s lobby number %d", i % 7 ? "Friday" : "\xF0\x9F\x8E\xAE Arcade", i);
            r.players = 1 + i % 3;
            r.max_players = 4;
            r.locked = i % 5 == 0;
            // Every ninth room reports -1; the others spread over 20 to 199, so room 100 gives 20
            // + 100 = 120.
            r.latency_ms = i % 9 ? 20 + i % 180 : -1;
            r.kind = i % 11 == 0;
            // Three bytes are the two letters and the terminating zero.
            std::memcpy(r.country, kCountries[i % 5], 3);
            r.spectators_allowed = i % 2;
            r.max_spectators = 4;
            r.spectators = i % 3;
        }
        online.resize(kOnline);
        for (int i = 0; i < kOnline; ++i) {
            VantoLauncherCOnlinePlayer& p = online[size_t(i)];
            std::snprintf(p.name, sizeof p.name, "player%03d%s", i, i % 10 ? "" : " \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");
            // The prefix and 14 padded digits make 18. Chat lines build their ids the same way
            // from i % 40, so their senders are the first 40 players online.
            std::snprintf(p.account_id, sizeof p.account_id, "1084%014d", i);
            std::memcpy(p.country, kCountries[i % 5], 3);
            std::snprintf(p.room_name, sizeof p.room_name, "room %d", i % 40);
            p.in_lobby = i % 3 == 0;
            // A multiple of 6 is also a multiple of 3, so each hosting player is also in a lobby:
            // player 6 is both, player 3 is only in a lobby.
            p.hosting = i % 6 == 0;
            p.is_self = i == 0;
        }
        chat.resize(kChat);
        for (int i = 0; i < kChat; ++i) {
            NpChatMessage& c = chat[size_t(i)];
            std::snprintf(c.name, sizeof c.name, "player%03d", i % 40);
            std::snprintf(c.message_id, sizeof c.message_id, "msg-%d", i);
            std::snprintf(c.account_id, sizeof c.account_id, "1084%014d", i % 40);
            std::snprintf(c.text, sizeof c.text, "%s anyone up for a race on the second track? line %d",
                          i % 4 ? "hi" : "\xF0\x9F\x98\x80\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5", i);
            c.own = i % 40 == 0;
            c.system = i % 25 == 0;
            c.serial = uint32_t(i + 1);
        }
        // The callbacks are lambdas without captures, as plain function pointers require, so they
        // reach the data only through this pointer.
        table.user = this;
        table.is_connected = [](void*) -> int32_t { return 1; };
        table.is_connecting = [](void*) -> int32_t { return 0; };
        table.poll = [](void*) {};
        table.set_browse_scope = [](void*, int32_t) {};
        table.request_lobby_list = [](void*) {};
        table.lobby_count = [](void* u) -> int32_t { return int32_t(of(u).rooms.size()); };
        // The output is untyped: the caller must pass room for a whole NpLobbyRow. A bad index
        // returns 0 and leaves it untouched.
        table.lobby_get = [](void* u, int32_t i, void* out) -> int32_t {
            Server& s = of(u);
            if (i < 0 || i >= int32_t(s.rooms.size())) return 0;
            std::memcpy(out, &s.rooms[size_t(i)], sizeof(NpLobbyRow));
            ++s.rows_fetched;
            return 1;
        };
        table.online_count = [](void* u) -> int32_t { return int32_t(of(u).online.size()); };
        table.online_get = [](void* u, int32_t i, VantoLauncherCOnlinePlayer* out) -> int32_t {
            Server& s = of(u);
            if (i < 0 || i >= int32_t(s.online.size())) return 0;
            *out = s.online[size_t(i)];
            ++s.players_fetched;
            return 1;
        };
        table.server_chat_count = [](void* u) -> int32_t { return int32_t(of(u).chat.size()); };
        // Reports 0 and stores nothing, so the chat stays at its 100 lines for the whole run.
        table.server_chat_send = [](void*, const char*) -> int32_t { return 0; };
        table.server_chat_get = [](void* u, int32_t i, void* out) -> int32_t {
            Server& s = of(u);
            if (i < 0 || i >= int32_t(s.chat.size())) return 0;
            std::memcpy(out, &s.chat[size_t(i)], sizeof(NpChatMessage));
            ++s.chat_fetched;
            return 1;
        };
        table.launch_pending = [](void*) -> int32_t { return 0; };
    }
    static Server& of(void* u) { return *static_cast<Server*>(u); }
};

void BM_BrowserFrame(benchmark::State& state) {
    // The page reads (and may write) its settings file below the working folder.
    char tmpl[] = "/tmp/karvo_np_bench_XXXXXX";
    // mkdtemp fills in the X's of tmpl and returns that same buffer, or null on failure; then the
    // run stays in the current folder and nothing is deleted at the end.
    const char* work = ::mkdtemp(tmpl);
    const std::filesystem::path old = std::filesystem::current_path();
    if (work) std::filesystem::current_path(work);

    BenchImGui ui(1100, 880);
    launcher_ui::g_th = &ui.theme;
    // The library may call this function several times with different iteration counts. The server
    // is built once, while the model is initialised again on each call.
    static Server server;
    static LauncherModel m{};
    VantoLauncherCGameInfo gi{};
    gi.system_name = "PLAYSTATION";
    gi.system_id = "psx";
    gi.title = "Demo";
    gi.media_noun = "Disc";
    launcher_model_init(&m, nullptr, &gi, nullptr);
    m.netplay_enabled = 1;
    m.netplay = &server.table;
    m.netplay_mode = 2;
    std::snprintf(m.settings.netplay_name, sizeof m.settings.netplay_name, "%s", "bench");
    launcher_model_set_view(&m, 3);

    char edit[256] = {};
    uint32_t serial = 0;
    bool refocus = false;
    // Uses the same getters and user pointer as the table, so lines fetched by the separate panel
    // also raise chat_fetched.
    const ChatPanelIo io{&server, server.table.server_chat_send, server.table.server_chat_count,
                         server.table.server_chat_get};
    bool chat_beside = false;
    // Captures by reference, so setting chat_beside later changes the frames that follow.
    auto frame = [&] {
        ImGui::NewFrame();
        draw_ui(&m, &ui.theme, 1100, 880);
        if (chat_beside) {
            ImGui::SetNextWindowPos(ImVec2(20, 560));
            ImGui::SetNextWindowSize(ImVec2(1060, 230));
            ImGui::Begin("netplay_server_chat", nullptr, ImGuiWindowFlags_NoDecoration);
            draw_chat_panel(&m, &ui.theme, io, "server_chat", "SERVER CHAT", "", "Message everyone playing this game",
                            "Server chat is not available right now.", edit, sizeof edit, &serial, &refocus);
            ImGui::End();
        }
        ImGui::Render();
    };
    frame();  // the first visit connects, reads the settings and makes the emoji sprites
    // Cleared after the first visit so that the second frame alone shows whether the page fetches
    // chat.
    server.chat_fetched = 0;
    frame();
    chat_beside = server.chat_fetched == 0;
    // Draws the final layout once untimed, so the first appearance of an added chat panel stays
    // out of the measurement.
    frame();
    // The counters are averaged over the timed frames, so the fetches of the warm-up frames must
    // go.
    server.rows_fetched = server.players_fetched = server.chat_fetched = 0;
    const double t0 = cpu_seconds();
    int64_t frames = 0;
    for (auto _ : state) {
        frame();
        ++frames;
    }
    // Seconds to milliseconds per frame: 0.8 s over 250 frames gives 3.2. A later call overwrites
    // the value, so the last one reaches the table.
    g_ms = (cpu_seconds() - t0) * 1e3 / double(frames ? frames : 1);
    const double n = double(frames ? frames : 1);
    // Averages per frame: a frame that reads all 100 chat lines twice shows 200.
    state.counters["rooms"] = double(server.rows_fetched) / n;
    state.counters["online"] = double(server.players_fetched) / n;
    state.counters["chat"] = double(server.chat_fetched) / n;
    state.SetLabel(chat_beside ? "server chat drawn beside the page" : "server chat drawn by the page");
    // The theme belongs to ui, which is destroyed on return, so the global must not keep pointing
    // at it.
    launcher_ui::g_th = nullptr;
    // Leave the temporary folder before deleting it, or the process would be left in a working
    // folder that no longer exists.
    std::filesystem::current_path(old);
    if (work) std::filesystem::remove_all(work);
}

BENCHMARK(BM_BrowserFrame)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the flags it knows, so whatever remains is an error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
#ifndef KARVO_NETPLAY_SCREENS
    std::printf("the netplay page and room screens are not in this tree; nothing to measure\n");
    return 0;
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Skipped when a filter left the benchmark out. The goal is strict: exactly 4.0 ms prints NO.
    if (g_ms > 0)
        std::printf("\n%-56s %10s %10s %s\n%-56s %10.3f %10.3f %s\n", "goal", "ms/frame", "limit", "met",
                    "browser: 500 lobbies, 200 online, 100 chat lines", g_ms, kGoalMs, g_ms < kGoalMs ? "yes" : "NO");
    return 0;
}
