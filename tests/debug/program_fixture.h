// The real karvo program with its debug server on a loopback port: started
// on a free port (another port when the chosen one was taken in between),
// ready once the guest's first frame is shown, its pipes drained while a
// client script talks to it, and killed with its group if a test ends early.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/test_paths.h"
#include "tests/debug/transport_fixture.h"

namespace karvo_test {

inline const char kDemoFirstFrame[] = "tty: demo: first frame shown";

inline std::filesystem::path demo_cue() {
    return binary_dir() / "demo" / "demo.cue";
}

// The arguments of a headless demo run with its cards in `card_dir`.
inline std::vector<std::string> demo_args(const std::filesystem::path& card_dir) {
    return {"--headless", "--no-launcher", "--memcard-dir", card_dir.string(), "--disc", demo_cue().string()};
}

struct ClientRun {
    platform::ExitStatus status;
    std::string output;  // stdout and stderr lines of the client
    bool passed() const { return status.exited && status.exit_code == 0; }
};

class DebugProgram {
public:
    DebugProgram() = default;
    ~DebugProgram() {
        if (process_) {
            process_->kill_group(SIGKILL);
            process_->wait(10000);
        }
    }
    DebugProgram(const DebugProgram&) = delete;
    DebugProgram& operator=(const DebugProgram&) = delete;

    // Starts karvo in `work_dir` with `args` and --debug-port, and waits up
    // to a minute for `ready` on its output. False (with a test failure
    // recorded) when it never got there on any of five ports.
    bool start(const std::filesystem::path& work_dir, const std::vector<std::string>& args,
               const std::string& ready = kDemoFirstFrame) {
        for (int attempt = 0; attempt < 5; attempt++) {
            const int candidate = free_loopback_port();
            if (candidate <= 0) continue;
            auto p = std::make_unique<platform::Process>();
            const Start r = start_once(*p, work_dir, args, candidate, ready);
            if (r == Start::Ready) {
                process_ = std::move(p);
                port_ = candidate;
                return true;
            }
            p->kill_group(SIGKILL);
            p->wait(10000);
            if (r == Start::Failed) break;
        }
        ADD_FAILURE() << "karvo never became ready (\"" << ready << "\"):\n" << log_;
        return false;
    }

    int port() const { return port_; }
    const std::string& log() const { return log_; }

    // Before start: run this program instead of the built one (a copy with
    // its own settings beside it), with these environment entries added
    // after the usual ones ("NAME=value" replaces, "NAME" removes).
    void set_program(const std::filesystem::path& program) { program_ = program; }
    void add_env(const std::string& entry) { env_.push_back(entry); }

    // Runs `python3 script port args...`, keeping karvo's pipes drained until
    // the client ends (killed after timeout_ms).
    ClientRun run_client(const std::filesystem::path& script, const std::vector<std::string>& args,
                         int timeout_ms = 180000) {
        ClientRun run;
        std::atomic<bool> done{false};
        std::thread client([&] {
            platform::Process c;
            platform::SpawnOptions o;
            o.argv = {"python3", "-B", script.string(), std::to_string(port_)};
            o.argv.insert(o.argv.end(), args.begin(), args.end());
            o.stdout_mode = platform::StdioMode::Pipe;
            o.stderr_mode = platform::StdioMode::Pipe;
            std::string error;
            if (c.start(o, &error)) {
                run.status = c.wait(timeout_ms, [&](platform::OutputStream, std::string_view l) {
                    run.output.append(l);
                    run.output += "\n";
                });
            } else {
                run.output = error;
            }
            done.store(true);
        });
        std::string line;
        platform::OutputStream stream;
        while (!done.load()) {
            // Once karvo's pipes have closed (it ended early) there is nothing to drain.
            const platform::Process::ReadResult r =
                process_ ? process_->read_line(line, &stream, 100) : platform::Process::ReadResult::End;
            if (r == platform::Process::ReadResult::Line)
                log_ += line + "\n";
            else if (r == platform::Process::ReadResult::End)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        client.join();
        return run;
    }

    // Waits for karvo to end on its own (after a quit), its output kept.
    platform::ExitStatus wait(int timeout_ms = 30000) {
        if (!process_) return {};
        const platform::ExitStatus st =
            process_->wait(timeout_ms, [&](platform::OutputStream, std::string_view l) {
                log_.append(l);
                log_ += "\n";
            });
        process_.reset();
        return st;
    }

private:
    enum class Start { Ready, PortTaken, Failed };

    Start start_once(platform::Process& p, const std::filesystem::path& work_dir,
                     const std::vector<std::string>& args, int port, const std::string& ready) {
        platform::SpawnOptions o;
        o.argv = {(program_.empty() ? binary_dir() / "karvo" : program_).string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.argv.push_back("--debug-port");
        o.argv.push_back(std::to_string(port));
        o.working_dir = work_dir;
        o.stdout_mode = platform::StdioMode::Pipe;
        o.stderr_mode = platform::StdioMode::Pipe;
        o.extra_env = {"PSX_HEADLESS", "PSX_NO_LAUNCHER",       "PSX_EXIT_HALT",
                       "APPIMAGE",     "SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
        o.extra_env.insert(o.extra_env.end(), env_.begin(), env_.end());
        std::string error;
        if (!p.start(o, &error)) {
            log_ += error + "\n";
            return Start::Failed;
        }
        const std::string bind_failed = "karvo: debug server bind(" + std::to_string(port) + ") FAILED: ";
        const std::string listening_line =
            "karvo: debug server LISTENING on 127.0.0.1:" + std::to_string(port);
        bool listening = false;
        std::string line;
        platform::OutputStream stream;
        while (p.read_line(line, &stream, 60000) == platform::Process::ReadResult::Line) {
            log_ += line + "\n";
            if (line.rfind(bind_failed, 0) == 0) return Start::PortTaken;
            if (line == listening_line) listening = true;
            if (line == ready) return listening ? Start::Ready : Start::Failed;
        }
        return Start::Failed;
    }

    std::unique_ptr<platform::Process> process_;
    std::filesystem::path program_;
    std::vector<std::string> env_;
    int port_ = -1;
    std::string log_;
};

}  // namespace karvo_test
