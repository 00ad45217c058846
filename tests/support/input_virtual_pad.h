// SDL virtual gamepads for the input tests: attach with a mapping, set
// buttons and axes, detach. SDL is started once without a display.
#pragma once
#include <string>

#include <SDL2/SDL.h>

namespace input_test {

bool sdl_gamepads_up();  // false when SDL cannot start its joystick subsystems

class VirtualPad {
public:
    // product < 0 picks one at random; give distinct ones where GUIDs must differ.
    explicit VirtualPad(const char* name = "Karvo Virtual Pad", int product = -1);
    ~VirtualPad();
    VirtualPad(const VirtualPad&) = delete;
    VirtualPad& operator=(const VirtualPad&) = delete;
    bool ok() const { return joy_ != nullptr; }
    void button(int b, bool down);  // SDL gamepad button numbers 0..14
    void axis(int a, int value);    // SDL gamepad axes 0..5
    void detach();
    int instance() const { return instance_; }
    const std::string& guid() const { return guid_; }

private:
    int device_index_ = -1;
    int instance_ = -1;
    SDL_Joystick* joy_ = nullptr;
    std::string name_, guid_;
};

}  // namespace input_test
