// Virtual gamepads through SDL2's virtual joystick driver, with an explicit
// controller mapping so SDL presents them as gamepads.
#include "support/input_virtual_pad.h"

#include <cstdlib>

namespace input_test {

bool sdl_gamepads_up() {
    // A window test's SDL_Quit stops the subsystems again, so this looks
    // each time; a start that failed once is not retried.
    static bool failed = false;
    constexpr Uint32 kWanted = SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK;
    if (failed) return false;
    // SDL_WasInit returns the subsystems that are running, so both must be in the answer; one
    // alone is not enough.
    if (SDL_WasInit(kWanted) == kWanted) return true;
    // The last argument 0 keeps a video driver that the environment already names.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    failed = SDL_InitSubSystem(kWanted) != 0;
    return !failed;
}

// Each early return leaves joy_ null, so ok() is false and button(), axis() and detach() do
// nothing.
VirtualPad::VirtualPad(const char* name, int product) : name_(name ? name : "") {
    if (!sdl_gamepads_up()) return;
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = 6;
    d.nbuttons = 15;
    d.name = name_.c_str();
    d.vendor_id = 0x1234;
    // The random choice lies in 0x5600 to 0x56FF, so two pads made this way can get the same
    // number.
    d.product_id = product >= 0 ? uint16_t(product) : uint16_t(0x5600 + (std::rand() & 0xFF));
    device_index_ = SDL_JoystickAttachVirtualEx(&d);
    if (device_index_ < 0) return;
    char g[40];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(device_index_), g, sizeof g);
    guid_ = g;
    // SDL finds a mapping by GUID, so the string can be built only after the pad is attached.
    // Commas separate its fields, so the name must not contain one. The plus sign before a4 and a5
    // makes the triggers use only the positive half of their axes.
    std::string map = guid_ + "," + name_ +
                      ",a:b0,b:b1,x:b2,y:b3,back:b4,guide:b5,start:b6,leftstick:b7,rightstick:b8,"
                      "leftshoulder:b9,rightshoulder:b10,dpup:b11,dpdown:b12,dpleft:b13,dpright:b14,"
                      "leftx:a0,lefty:a1,rightx:a2,righty:a3,lefttrigger:+a4,righttrigger:+a5,";
    SDL_GameControllerAddMapping(map.c_str());
    // Device indices shift when other pads come and go, while the instance ID stays, so detach()
    // relies on the ID to find this pad again.
    instance_ = SDL_JoystickGetDeviceInstanceID(device_index_);
    joy_ = SDL_JoystickOpen(device_index_);
    SDL_JoystickUpdate();
}

VirtualPad::~VirtualPad() { detach(); }

void VirtualPad::button(int b, bool down) {
    if (!joy_) return;
    SDL_JoystickSetVirtualButton(joy_, b, down ? 1 : 0);
    // The update makes SDL read the new state now, so a test sees the change without pumping
    // events first.
    SDL_GameControllerUpdate();
}

void VirtualPad::axis(int a, int value) {
    if (!joy_) return;
    SDL_JoystickSetVirtualAxis(joy_, a, Sint16(value));
    SDL_GameControllerUpdate();
}

void VirtualPad::detach() {
    // The destructor calls this again after an explicit detach; the null pointer makes the second
    // call harmless.
    if (!joy_) return;
    SDL_JoystickClose(joy_);
    joy_ = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (SDL_JoystickGetDeviceInstanceID(i) == instance_) {
            SDL_JoystickDetachVirtual(i);
            break;
        }
    SDL_GameControllerUpdate();
}

}  // namespace input_test
