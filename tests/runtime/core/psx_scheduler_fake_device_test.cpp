// The scheduler with the real device set plus the scriptable fake device:
// interrupts are raised at their exact cycle whatever the charge pattern,
// and the bus sees them in I_STAT.
#include <gtest/gtest.h>

#include "bus_fixture.h"
#include "include/psx_cycles_inline.h"
#include "runtime/core/memory.h"
#include "runtime/core/psx_cycles.h"
#include "runtime/core/psx_io.h"
#include "support/fake_device.h"

namespace {

class FakeDeviceClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        coreb_reset_clock();
        coreb_reset_bus(false);
    }
    void TearDown() override {
        fake_device_remove();
        coreb_reset_clock();
    }
};

TEST_F(FakeDeviceClockTest, interrupts_land_on_their_exact_cycle_for_any_charge_pattern) {
    const uint32_t patterns[][3] = {{1, 1, 1}, {7, 64, 3}, {100, 1000, 13}, {5000, 1, 2}};
    for (const auto& p : patterns) {
        coreb_reset_clock();
        i_stat = 0;
        const FakeDeviceEvent events[] = {{1000, 2}, {1000, 3}, {4321, 9}};
        fake_device_install(events, 3);
        uint32_t k = 0;
        while (psx_get_cycle_count() < 6000) {
            psx_cyc_charge(p[k % 3]);
            if (k % 5 == 0) psx_cyc_batch_flush();
            k++;
        }
        psx_devices_mmio_sync();
        ASSERT_EQ(fake_device_raised(), 3u) << p[0];
        EXPECT_EQ(fake_device_raised_cycle(0), 1000u) << p[0];
        EXPECT_EQ(fake_device_raised_cycle(1), 1000u) << p[0];
        EXPECT_EQ(fake_device_raised_cycle(2), 4321u) << p[0];
        EXPECT_EQ(psx_read_word(0x1F801070u) & 0x20Cu, 0x20Cu);
        psx_write_word(0x1F801070u, ~0x4u);
        EXPECT_EQ(psx_read_word(0x1F801070u) & 0x20Cu, 0x208u);
        fake_device_remove();
    }
}

}  // namespace
