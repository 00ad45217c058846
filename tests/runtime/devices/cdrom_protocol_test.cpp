// CD-ROM register banks, FIFOs, response presentation and the command table,
// seen through the four ports with and without a disc.
#include "cdrom_test_support.h"

using cdtest::Cd;
using cdtest::kPort0;
using cdtest::kPort1;
using cdtest::kPort2;
using cdtest::kPort3;
using Bytes = std::vector<uint8_t>;

namespace {

// A row names the command to send and the interrupt codes and bytes to expect back. A second_code
// of 0 does more than skip a check: the loop then requires that no further event is scheduled.
struct CmdCase {
    const char* name;
    uint8_t command;
    Bytes params;
    bool disc;
    uint8_t first_code;
    Bytes first;
    uint8_t second_code;  // 0 = none
    Bytes second;
};

TEST_F(Cd, commands_answer_with_the_listed_codes_and_bytes) {
    // The bytes follow from the 20-sector disc and the status bits. Status is 0x02 with a disc and
    // 0x10 without, and an error adds 0x01, giving 0x03 or 0x11. For "gettd end", 20 + 150 = 170
    // frames, and 170 / 75 = 2 whole seconds, hence minute 0x00 and second 0x02.
    const CmdCase cases[] = {
        {"getstat disc", 0x01, {}, true, 3, {0x02}, 0, {}},
        {"getstat none", 0x01, {}, false, 3, {0x10}, 0, {}},
        {"setloc", 0x02, {0x00, 0x02, 0x10}, true, 3, {0x02}, 0, {}},
        {"readn no disc", 0x06, {}, false, 5, {0x11}, 0, {}},
        {"reads no disc", 0x1B, {}, false, 5, {0x11}, 0, {}},
        {"play no disc", 0x03, {}, false, 5, {0x11}, 0, {}},
        {"motoron with motor", 0x07, {}, true, 5, {0x03, 0x20}, 0, {}},
        {"stop", 0x08, {}, true, 3, {0x02}, 2, {0x00}},
        {"pause idle", 0x09, {}, true, 3, {0x02}, 2, {0x02}},
        {"init disc", 0x0A, {}, true, 3, {0x02}, 2, {0x02}},
        {"init none", 0x0A, {}, false, 3, {0x10}, 2, {0x10}},
        {"mute", 0x0B, {}, true, 3, {0x02}, 0, {}},
        {"demute", 0x0C, {}, true, 3, {0x02}, 0, {}},
        {"setfilter", 0x0D, {1, 2}, true, 3, {0x02}, 0, {}},
        {"setmode", 0x0E, {0x80}, true, 3, {0x02}, 0, {}},
        {"gettn", 0x13, {}, true, 3, {0x02, 0x01, 0x01}, 0, {}},
        {"gettn none", 0x13, {}, false, 3, {0x10, 0x01, 0x01}, 0, {}},
        {"gettd end", 0x14, {0x00}, true, 3, {0x02, 0x00, 0x02}, 0, {}},
        {"gettd none", 0x14, {0x00}, false, 5, {0x11, 0x80}, 0, {}},
        {"seekl none", 0x15, {}, false, 5, {0x15}, 0, {}},
        {"seekp none", 0x16, {}, false, 5, {0x15}, 0, {}},
        {"seekl", 0x15, {}, true, 3, {0x42}, 2, {0x22}},
        {"test 20", 0x19, {0x20}, true, 3, {0x94, 0x09, 0x19, 0xC0}, 0, {}},
        {"test other", 0x19, {0x04}, true, 3, {0x02}, 0, {}},
        {"test none", 0x19, {}, true, 3, {0x02}, 0, {}},
        {"getid disc", 0x1A, {}, true, 3, {0x02}, 2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}},
        {"getid none", 0x1A, {}, false, 3, {0x10}, 5, {0x18, 0x80}},
        {"readtoc", 0x1E, {}, true, 3, {0x02}, 2, {0x02}},
        {"unknown 00", 0x00, {}, true, 5, {0x03}, 0, {}},
        {"forward 04", 0x04, {}, true, 5, {0x03}, 0, {}},
        {"unknown 1f", 0x1F, {}, true, 5, {0x03}, 0, {}},
        {"unknown ff", 0xFF, {}, true, 5, {0x03}, 0, {}},
    };
    mount(20);
    for (const CmdCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The disc state is set up again for each row, since rows such as "stop" and "setmode"
        // change state that a later row's status byte or timing would show.
        if (c.disc)
            remount();
        else
            cdtest::unmount();
        cmd(c.command, c.params);
        // next() takes one interrupt and leaves it acknowledged. Without the acknowledge the
        // second response would be held back and the next row's command would be queued instead of
        // run.
        auto first = next();
        EXPECT_EQ(first.first, c.first_code);
        EXPECT_EQ(first.second, c.first);
        if (c.second_code) {
            auto second = next();
            EXPECT_EQ(second.first, c.second_code);
            EXPECT_EQ(second.second, c.second);
        } else {
            // 0xFFFFFFFF is the "nothing scheduled" answer, so a command listed with one response
            // must leave no event behind.
            EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
        }
    }
}

TEST_F(Cd, response_reaches_the_interrupt_controller_5000_cycles_after_the_command) {
    cmd(0x01);
    EXPECT_EQ(until_irq(), 5000u);
    EXPECT_EQ(flag(), 3);
}

// The divisor goes into g_disc_speed_divisor before the command is sent. For "stop" it divides the
// delay, 30000 / 2 = 15000, while a divisor of 0 selects the separate instant delay of 17640.
struct DelayCase {
    const char* name;
    uint8_t command;
    int32_t divisor;
    uint64_t second_after;  // cycles from the first interrupt to the second
};

TEST_F(Cd, second_responses_follow_their_drive_delays) {
    const DelayCase cases[] = {
        {"getid", 0x1A, 1, 33868},     {"init", 0x0A, 1, 131072},           {"readtoc", 0x1E, 1, 30000000},
        {"stop", 0x08, 1, 30000},      {"stop 2x divisor", 0x08, 2, 15000}, {"stop instant", 0x08, 0, 17640},
        {"pause idle", 0x09, 1, 5000},
    };
    mount(20);
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(c.name);
        remount();
        // Set after the remount because cdrom_init puts the divisor back to 1, so a value set
        // before an init would be lost.
        g_disc_speed_divisor = c.divisor;
        cmd(c.command);
        ASSERT_EQ(next().first, 3);
        // second response is scheduled from the command, the interrupt 5000 later
        EXPECT_EQ(until_irq(), c.second_after);
        ack();
    }
}

TEST_F(Cd, motor_on_after_stop_sets_the_motor_bit_in_its_second_response) {
    mount(20);
    cmd(0x08);
    // The two calls take Stop's INT3 and INT2. The motor counts as off from here on, so command
    // 0x07 is accepted instead of giving the INT5 {0x03, 0x20} it gives with the motor running.
    next();
    next();
    cmd(0x07);
    // The first status byte is taken before the motor bit changes, so it still reads 0x00; the
    // second response carries 0x02.
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x00}}));
    EXPECT_EQ(next(), (cdtest::Resp{2, {0x02}}));
}

TEST_F(Cd, seek_delay_depends_on_the_distance_from_the_last_position) {
    mount(40);
    setloc_lba(10);  // 10 from the start target 00:00:00 (-150): far
    cmd(0x15);
    next();
    EXPECT_EQ(until_irq(), 1806336u);
    ack();
    setloc_lba(20);  // 10 from the previous target: near
    cmd(0x15);
    next();
    EXPECT_EQ(until_irq(), 5000u);  // 2048-cycle seek, presented 5000 after it
    ack();
    cmd(0x0E, {0x80});
    next();
    // The read and the pause are both run to their last response. ReadN gives INT3 and the INT1
    // for sector 20, Pause gives INT3 and INT2, and after that no sector interrupt can mix with
    // the seek timings below.
    cmd(0x06);  // reads sector 20: the last sector becomes the reference
    next();
    next();
    cmd(0x09);
    next();
    next();
    setloc_lba(36);  // 16 from sector 20: still near
    cmd(0x15);
    next();
    EXPECT_EQ(until_irq(), 5000u);
    ack();
    // Shows that a seek with no read after it leaves the reference on the last sector read. Had
    // the seek to 36 moved it, the distance would be 1 and this seek would be near. Together with
    // the step above, this puts the limit between 16 and 17 sectors.
    setloc_lba(37);  // the reference is still sector 20: 17 is far
    cmd(0x15);
    next();
    EXPECT_EQ(until_irq(), 1806336u);
    ack();
}

TEST_F(Cd, command_written_while_unacknowledged_is_queued_with_its_parameters) {
    mount(20);
    cmd(0x01);
    // Waits for the INT3 but does not acknowledge it, which is what makes the next command queue.
    until_irq();
    cmd(0x19, {0x20});
    // Bit 7 of port 0 reads as busy while a command sits in the queue. The response FIFO must
    // still hold the first command's byte at this point, so queueing may not touch it.
    EXPECT_TRUE(cdrom_read(kPort0) & 0x80);
    EXPECT_EQ(response(), (Bytes{0x02}));
    ack();  // the queued Test runs now
    EXPECT_FALSE(cdrom_read(kPort0) & 0x80);
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x94, 0x09, 0x19, 0xC0}}));
}

TEST_F(Cd, second_queued_command_replaces_the_first) {
    mount(20);
    cmd(0x01);
    until_irq();
    cmd(0x19, {0x20});
    // The queue holds one command. The later write takes the place of Test and its parameter, and
    // the five-byte answer below belongs to 0x0F alone.
    cmd(0x0F);
    ack();
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x02, 0x00, 0x00, 0x00, 0x00}}));
    // Nothing else is scheduled, so the replaced command was dropped and not merely delayed.
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST_F(Cd, response_port_reads_zero_after_the_last_byte_and_does_not_wrap) {
    cmd(0x19, {0x20});
    until_irq();
    EXPECT_EQ(response(), (Bytes{0x94, 0x09, 0x19, 0xC0}));
    // A read index that wrapped would hand out 0x94 again here.
    EXPECT_EQ(cdrom_read(kPort1), 0u);
    EXPECT_EQ(cdrom_read(kPort1), 0u);
}

TEST_F(Cd, flag_register_reads_with_the_top_bits_set) {
    cmd(0x01);
    until_irq();
    // Port 0 selects the bank, and port 3 reads a different register in each of these two. In bank
    // 1 it is the interrupt flag with bits 5 to 7 set: 0xE0 | 3 = 0xE3.
    cdrom_write(kPort0, 1);
    EXPECT_EQ(cdrom_read(kPort3), 0xE3u);
    cdrom_write(kPort0, 0);
    EXPECT_EQ(cdrom_read(kPort3), 0x1Fu);  // bank 0: the enable mask
}

TEST_F(Cd, masked_response_is_raised_once_enabled) {
    cdrom_write(kPort0, 1);
    // With the mask at zero the response is still latched, so flag() reads 3, but bit 2 of i_stat
    // stays clear. Polling code can see the response without an interrupt.
    cdrom_write(kPort2, 0x00);
    cmd(0x01);
    advance(100000);
    EXPECT_FALSE(i_stat & 4);
    EXPECT_EQ(flag(), 3);
    // Bank 1 has to be selected again before the mask is written, because port 2 takes command
    // parameters in bank 0.
    cdrom_write(kPort0, 1);
    cdrom_write(kPort2, 0x1F);
    // One cycle is enough. The presentation delay ran out while the response was masked, and
    // enabling it does not start a new one.
    advance(1);
    EXPECT_TRUE(i_stat & 4);
}

TEST_F(Cd, new_command_cancels_an_outstanding_second_response) {
    mount(20);
    cmd(0x1A);  // GetID answers again after 33,868 cycles
    next();
    cmd(0x01);
    next();
    // until_irq() returns UINT64_MAX when no interrupt comes within the limit. 2,000,000 cycles is
    // far beyond the 33,868 after which GetID's second response would have come.
    EXPECT_EQ(until_irq(2'000'000), UINT64_MAX);
}

TEST_F(Cd, stop_second_response_waits_for_the_acknowledge) {
    mount(20);
    cmd(0x08);
    until_irq();
    advance(100000);  // the second response is due but INT3 is unacknowledged
    EXPECT_EQ(flag(), 3);
    ack();
    // The held response appears on the acknowledge itself, with no cycles advanced in between.
    EXPECT_EQ(flag(), 2);
    EXPECT_EQ(response(), (Bytes{0x00}));
}

TEST_F(Cd, setloc_with_two_parameters_keeps_the_target) {
    mount(20);
    // Two parameters are too few for a target, yet the command still answers INT3. The target
    // stays at -1, its value before the first complete Setloc.
    cmd(0x02, {0x00, 0x02});
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x02}}));
    EXPECT_EQ(cdrom_get_setloc_lba(), -1);
    // Minute, second and sector are turned into a sector number with the 150-sector lead taken
    // off: 2 * 75 + 5 - 150 = 5.
    cmd(0x02, {0x00, 0x02, 0x05});
    next();
    EXPECT_EQ(cdrom_get_setloc_lba(), 5);
}

TEST_F(Cd, parameter_fifo_drops_bytes_beyond_sixteen_and_reports_its_state) {
    cdrom_write(kPort0, 0);
    EXPECT_EQ(cdrom_read(kPort0) & 0x18, 0x18u);  // empty and not full
    // Four more than the FIFO holds. If the count wrapped, 20 - 16 = 4 bytes would remain and the
    // "not full" bit would be set again.
    for (int i = 0; i < 20; ++i) cdrom_write(kPort2, uint8_t(i));
    EXPECT_EQ(cdrom_read(kPort0) & 0x18, 0x00u);  // neither empty nor "not full"
    cdrom_write(kPort0, 1);
    cdrom_write(kPort3, 0x40);  // acknowledge bit 6 empties it
    EXPECT_EQ(cdrom_read(kPort0) & 0x18, 0x18u);
}

TEST_F(Cd, setmode_and_setfilter_show_in_getparam) {
    mount(20);
    cmd(0x0E, {0xA1});
    next();
    cmd(0x0D, {0x07, 0x03});
    next();
    cmd(0x0F);
    // The answer is status, mode, a zero byte, then the filter file and channel in the order
    // Setfilter received them.
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x02, 0xA1, 0x00, 0x07, 0x03}}));
}

TEST_F(Cd, gettn_and_gettd_report_the_track_layout) {
    mount(30, 20, 4);
    // GetTD answers in minutes and seconds, so the expected bytes come from 4500 sectors per
    // minute and 75 per second, with the seconds packed as two decimal digits. The sectors left
    // over are dropped. A start at 204, for example, would read as 00:02.
    int start2 = fx.tracks[1].start_lba + 150;  // track 2 start as absolute time
    cmd(0x13);
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x02, 0x01, 0x02}}));
    cmd(0x14, {0x02});
    EXPECT_EQ(next(),
              (cdtest::Resp{3,
                            {0x02, uint8_t(start2 / 4500),
                             uint8_t(((start2 % 4500) / 75 / 10) << 4 | (start2 % 4500) / 75 % 10)}}));
    int end = int(fx.sector_count()) + 150;
    // Track 0xAA gives the end of the disc, as track 0x00 does in the command table. The minute is
    // written as 0x00, which holds as long as the end lies below 4500 sectors.
    cmd(0x14, {0xAA});
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x02, 0x00, uint8_t(((end / 75) / 10) << 4 | (end / 75) % 10)}}));
    // LBA 0 is absolute sector 150, and 150 / 75 = 2 seconds, so the answer is a normal INT3 and
    // not an error.
    cmd(0x14, {0x09});  // a track the disc lacks: LBA 0
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x02, 0x00, 0x02}}));
}

TEST_F(Cd, volume_registers_apply_only_when_bank_three_latches_them) {
    // Pending volumes take effect at bit 5 of port 3 in bank 3; checked through
    // the CD-DA path in the audio tests. Here: the writes do not disturb the
    // command path in banks 2 and 3.
    mount(20);
    cdrom_write(kPort0, 2);
    cdrom_write(kPort2, 0x40);
    cdrom_write(kPort3, 0x00);
    cdrom_write(kPort0, 3);
    // Port 1 takes commands in bank 0, where a 0x00 would be answered with INT5 as in the "unknown
    // 00" row. In bank 3 the same write must schedule nothing.
    cdrom_write(kPort1, 0x00);
    cdrom_write(kPort2, 0x40);
    cdrom_write(kPort3, 0x20);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
    cmd(0x01);
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x02}}));
}

TEST_F(Cd, raised_response_asks_for_no_service_until_the_next_event) {
    mount(20);
    cmd(0x01);
    until_irq();
    // An interrupt that has been raised is no longer a deadline. If it still counted, a scheduler
    // asking for the next event would keep being sent back to one that has already happened.
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
    cmd(0x1A);  // queued behind the unacknowledged INT3
    ack();
    until_irq();
    // The 33868 cycles count from ack(), which is when the queued GetID runs. 5000 of them have
    // passed by the time its INT3 is raised.
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFF), 33868u - 5000u);  // only GetID's answer is due
}

TEST_F(Cd, deadline_is_none_when_the_mask_lacks_bit_two) {
    cmd(0x01);
    // Bit 2 is the CD-ROM's bit, the same one tested in i_stat above. The response is still
    // pending here, but with that bit masked out it can interrupt nobody, so no deadline is given.
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFB), 0xFFFFFFFFu);
    EXPECT_EQ(cdrom_cycles_to_irq(0x4), 5000u);
}

TEST_F(Cd, other_addresses_read_zero_and_ignore_writes) {
    EXPECT_EQ(cdrom_read(0x1F801804), 0u);
    cdrom_write(0x1F801804, 0x01);
    cdrom_write(0x1F7FFFFF, 0x01);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST_F(Cd, shell_reinsert_raises_int5_and_reports_the_shell_until_getstat_sees_it) {
    mount(20);
    debug_force_cd_reinsert();
    EXPECT_EQ(until_irq(), 5000u);
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(response(), (Bytes{0x11, 0x08}));
    ack();
    cmd(0x01);
    // While the shell is open the status is 0x11, and the ReadN below is refused with INT5.
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x11}}));
    cmd(0x06);
    EXPECT_EQ(next().first, 5);
    // The shell closes 67,737,600 cycles after it opened. The first Getstat afterwards still shows
    // the shell bit (0x12) and clears it, so the second one reads 0x02.
    advance(67737600);
    cmd(0x01);
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x12}}));
    cmd(0x01);
    EXPECT_EQ(next(), (cdtest::Resp{3, {0x02}}));
}

TEST_F(Cd, shell_int5_waits_while_an_interrupt_is_unacknowledged) {
    mount(20);
    cmd(0x01);
    until_irq();
    debug_force_cd_reinsert();
    EXPECT_EQ(flag(), 3);
    ack();
    // As with a held second response, the acknowledge alone brings the INT5 forward.
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(response(), (Bytes{0x11, 0x08}));
}

TEST_F(Cd, roster_selection_swaps_discs_and_rejects_bad_indices) {
    mount(20);
    std::string p = fx.cue.string();
    const char* paths[] = {p.c_str(), nullptr, "/nonexistent/b.cue"};
    // Roster indices start at 1, and the null entry is left out. Three paths therefore give a
    // count of 2, the third path becomes index 2, and index 3 is out of range.
    cdrom_disc_roster_set(paths, 3, 1);
    EXPECT_EQ(cdrom_disc_roster_count(), 2);
    EXPECT_STREQ(cdrom_disc_roster_path(2), "/nonexistent/b.cue");
    EXPECT_EQ(cdrom_disc_roster_path(3), nullptr);
    EXPECT_EQ(cdrom_disc_selected(), 1);
    EXPECT_EQ(cdrom_disc_select(3), 0);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);  // shell not opened
    EXPECT_EQ(cdrom_disc_select(2), 0);                       // cannot open: nothing changes
    EXPECT_EQ(cdrom_disc_selected(), 1);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
    EXPECT_TRUE(cdrom_has_disc());
    EXPECT_EQ(cdrom_mounted_sector_count(), 20);
    advance(67737600 + 10);
    EXPECT_EQ(cdrom_disc_select(1), 1);
    EXPECT_EQ(cdrom_disc_selected(), 1);
    // A successful selection goes through an open shell, so the disc is checked again only after
    // the shell has had time to close.
    advance(67737600 + 10);
    EXPECT_TRUE(cdrom_has_disc());
    EXPECT_EQ(cdrom_mounted_sector_count(), 20);
    cdrom_disc_roster_set(nullptr, 2, 1);
    EXPECT_EQ(cdrom_disc_roster_count(), 0);
}

TEST_F(Cd, init_without_a_path_keeps_the_mounted_image) {
    mount(20);
    cdrom_init(nullptr);
    EXPECT_TRUE(cdrom_has_disc());
    EXPECT_EQ(cdrom_mounted_track_count(), 1);
}

}  // namespace

namespace {

// Whatever the guest writes, reads and waits, the controller stays in bounds
// (run under the sanitizers) and keeps its FIFO counts within 16.
TEST_F(Cd, arbitrary_port_traffic_keeps_the_controller_in_bounds) {
    mount(30, 5);
    // A fixed seed makes a failing step repeatable. It must not be zero, because this xorshift
    // would then produce nothing but zeros.
    uint64_t x = 0x243F6A8885A308D3ull;
    auto rnd = [&x] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return x;
    };
    for (int i = 0; i < 200000; ++i) {
        uint64_t r = rnd();
        // Different bits of one random word drive the step: bits 0-1 pick the port, bits 2-4 the
        // action, bits 8 and up the value or the wait, and bits 40 and up the rare disc reinsert.
        uint32_t port = 0x1F801800 + uint32_t(r & 3);
        switch ((r >> 2) & 7) {
            case 0:
            case 1:
                cdrom_write(port, uint32_t(r >> 8));
                break;
            case 2:
                cdrom_write(kPort1, uint32_t(r >> 8) & 0x1F);
                break;  // mostly real commands
            case 3:
            case 4:
                cdrom_read(port);
                break;
            case 5:
                if (cdrom_dma_ready()) cdrom_dma_read();
                break;
            case 6:
                advance((r >> 8) & 0xFFFF);
                break;
            default:
                // Waits of up to 4,194,303 cycles let whole sectors go by in one step, while the
                // shorter case above stays nearer the 5000-cycle response delay.
                advance((r >> 8) & 0x3FFFFF);
                break;
        }
        if ((r >> 40) % 50000 == 0) debug_force_cd_reinsert();
        // The limits are checked after every step, so a failure points at the step that broke them
        // and not at a later symptom.
        CdromDebugRecord d;
        cdrom_debug_snapshot(&d);
        ASSERT_LE(d.param_count, 16);
        ASSERT_LE(d.response_read, d.response_count);
        ASSERT_LE(d.response_count, 16);
        ASSERT_LE(d.slot_pos, d.slot_len);
        ASSERT_LE(d.slot_len, 2340);
        if (i % 5000 == 0) {  // every state the controller reaches is a loadable record
            std::vector<uint8_t> b(cdrom_snapshot_bytes()), again(b.size());
            ASSERT_EQ(cdrom_snapshot_write(b.data()), 1);
            // The record is loaded back into the running controller, so the traffic that follows
            // also exercises the restored state. Writing it again must give the same bytes.
            ASSERT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1) << i;
            ASSERT_EQ(cdrom_snapshot_write(again.data()), 1);
            ASSERT_EQ(again, b) << i;
        }
    }
    // The last check inside the loop ran at step 195,000; this one covers the state after the
    // final step.
    std::vector<uint8_t> b(cdrom_snapshot_bytes());
    ASSERT_EQ(cdrom_snapshot_write(b.data()), 1);
    EXPECT_EQ(cdrom_snapshot_read(b.data(), uint32_t(b.size())), 1);
}

}  // namespace
