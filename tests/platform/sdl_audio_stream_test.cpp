// SDL3-style push audio stream over SDL2, on SDL's "disk" driver (no sound
// device needed): the ring's refusal when full, the pull callback feeding the
// device thread, and Destroy joining that thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sdl/psx_sdl.h"
#include "support/test_paths.h"

namespace {

struct Feed {
    std::atomic<int> calls{0};
};

void feed(void* user, psdl::AudioStream* s, int additional, int) {
    static const std::vector<uint8_t> pattern(8192, 0x5A);
    auto* f = static_cast<Feed*>(user);
    f->calls.fetch_add(1);
    psdl::PutAudioStreamData(s, pattern.data(), additional < 8192 ? additional : 8192);
}

class SdlAudioStream : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir / "out.raw").c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "1", 1);
        ASSERT_TRUE(psdl::Init(psdl::kInitAudio)) << psdl::GetError();
    }
    void TearDown() override { psdl::QuitSubSystem(psdl::kInitAudio); }
    karvo_test::TempDir dir;
};

TEST_F(SdlAudioStream, ring_refuses_what_does_not_fit) {
    psdl::AudioSpec spec;
    psdl::AudioStream* s = psdl::OpenAudioDeviceStream(spec, 512, nullptr, nullptr, 16);
    ASSERT_NE(s, nullptr) << psdl::GetError();
    const uint8_t data[12] = {};
    psdl::LockAudioStream(s);
    EXPECT_TRUE(psdl::PutAudioStreamData(s, data, 12));
    EXPECT_FALSE(psdl::PutAudioStreamData(s, data, 8));  // 20 > 16
    EXPECT_EQ(psdl::GetAudioStreamQueued(s), 12);
    psdl::ClearAudioStream(s);
    EXPECT_EQ(psdl::GetAudioStreamQueued(s), 0);
    psdl::UnlockAudioStream(s);
    EXPECT_EQ(psdl::GetAudioStreamSpec(s).channels, 2);
    psdl::DestroyAudioStream(s);
}

TEST_F(SdlAudioStream, callback_feeds_the_device_thread) {
    Feed f;
    psdl::AudioSpec spec;
    psdl::AudioStream* s = psdl::OpenAudioDeviceStream(spec, 256, feed, &f, 65536);
    ASSERT_NE(s, nullptr) << psdl::GetError();
    psdl::ResumeAudioStreamDevice(s);
    for (int i = 0; i < 2000 && f.calls.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    psdl::DestroyAudioStream(s);  // joins the device thread: no callback after this
    const int after = f.calls.load();
    EXPECT_GE(after, 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(f.calls.load(), after);
    std::ifstream in(dir / "out.raw", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(bytes.size(), 1024u);
    // SDL2's thread may write silence while the device is still paused, so
    // the fed bytes follow whatever silence came first.
    const size_t first = bytes.find_first_not_of('\0');
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(uint8_t(bytes[first]), 0x5A);
    EXPECT_GE(bytes.size() - first, 512u);
}

TEST(SdlNames, gamepad_buttons_from_sdl2_names) {
    EXPECT_EQ(psdl::GetGamepadButtonFromString("rightshoulder"), 10);
    EXPECT_EQ(psdl::GetGamepadButtonFromString("touchpad"), 20);
    EXPECT_EQ(psdl::GetGamepadButtonFromString("nonsense"), -1);
    EXPECT_EQ(psdl::GetGamepadButtonFromString(nullptr), -1);
    EXPECT_FALSE(psdl::WasInit(psdl::kInitVideo));  // nothing here starts video
}

}  // namespace
