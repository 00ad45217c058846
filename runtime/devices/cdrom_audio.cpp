// CD-ROM audio: XA-ADPCM decoding of real-time audio sectors (offered by the
// sector routing in cdrom.cpp), resampling to 44,100 Hz, the CD volume matrix,
// the Play command and the CD-DA clock. Frames go to the SPU's CD input
// (spu_cd_audio_push) unless a capture sink is installed.
#include <cstring>

#include "runtime/devices/cdrom_internal.h"
#include "runtime/devices/spu.h"
#include "runtime/disc/iso_reader_c.h"
#include "state/audio_trace.h"

namespace cdrom_internal {

namespace {

// Turns XA sectors and CD-DA sectors into 44,100 Hz stereo frames, which pass through apply_volume
// and leave by audio_out. XA is pushed in by the sector routing, one raw sector at a time, and its
// decoder history lives in cd between calls. CD-DA is started by cmd_play and then driven by
// process_cdda_stream, which counts cycles down to each sector and also raises the position
// reports and the end-of-track interrupt. Static work buffers are reused from call to call, so a
// sink has to copy the frames it wants to keep.
constexpr int kMaxFrames = 9408;  // 18.9 kHz mono sector after resampling
// Predictor weights in 1/64 units for the newest (kK0) and the older (kK1) sample, indexed by the
// filter number.
constexpr int32_t kK0[4] = {0, 60, 115, 98};
constexpr int32_t kK1[4] = {0, 0, -52, -55};

CdromAudioSink s_sink = nullptr;

int16_t clamp16(int32_t v) {
    return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// One sample of a sound unit; hist[0] newest, hist[1] older.
int16_t decode_nibble(uint8_t nibble, uint8_t header, int32_t hist[2]) {
    int range = header & 0x0F;
    int shift = range <= 12 ? 12 - range : 0;
    int filter = (header >> 4) & 3;
    int32_t n = int32_t(nibble & 0x0F);
    if (n & 8) n -= 16;
    int32_t s = n * (1 << shift) + ((hist[1] * kK1[filter] + hist[0] * kK0[filter] + 32) >> 6);
    int16_t out = clamp16(s);
    hist[1] = hist[0];
    hist[0] = out;
    return out;
}

// Units are interleaved: each 4-byte row holds one sample of all eight, even units in the low
// nibble, odd ones in the high. Unit 5, sample 2 is the high nibble of byte 26, and its header is
// byte 9.
void decode_unit(const uint8_t* group, int unit, int32_t hist[2], int16_t* out, int stride) {
    uint8_t header = group[4 + unit];
    for (int j = 0; j < 28; ++j) {
        uint8_t byte = group[16 + j * 4 + unit / 2];
        uint8_t nibble = (unit & 1) ? uint8_t(byte >> 4) : uint8_t(byte & 0x0F);
        out[j * stride] = decode_nibble(nibble, header, hist);
    }
}

// Reports runs of 64 or more all-zero frames, packed as length in the low 14 bits, first frame
// from bit 14 and the resampled flag in bit 28. A run of 100 from frame 200 gives 100 + 200 *
// 16,384 = 3,276,900.
void trace_silence(const int16_t* frames, int count, int32_t lba, bool resampled) {
    int run = 0;
    // The loop goes one step past the last frame, without reading it, so that a run reaching the
    // end is still reported.
    for (int i = 0; i <= count; ++i) {
        bool silent = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
        if (silent) {
            ++run;
            continue;
        }
        if (run > 63) {
            uint32_t first = uint32_t(i - run);
            uint32_t len = run > 0x3FFF ? 0x3FFFu : uint32_t(run);
            uint32_t value = len | (first << 14) | (resampled ? (1u << 28) : 0u);
            audio_trace_event(9, uint32_t(lba), value);
        }
        run = 0;
    }
}

void apply_volume(int16_t* frames, int count) {
    const uint8_t* v = cd.cd_decode_vol;
    // 0x80 is unity gain, so this matrix (left to left, right to right, no crossing) would change
    // nothing.
    if (v[0] == 0x80 && v[1] == 0 && v[2] == 0 && v[3] == 0x80) return;
    for (int i = 0; i < count; ++i) {
        int32_t l = frames[2 * i], r = frames[2 * i + 1];
        // v[2] feeds right into left and v[1] left into right. Both samples are read before either
        // is written, and the sums are clamped because two full-scale inputs can exceed 16 bits.
        int32_t nl = ((int32_t(v[0]) * l) >> 7) + ((int32_t(v[2]) * r) >> 7);
        int32_t nr = ((int32_t(v[3]) * r) >> 7) + ((int32_t(v[1]) * l) >> 7);
        frames[2 * i] = clamp16(nl);
        frames[2 * i + 1] = clamp16(nr);
    }
}

// Linear interpolation, with w the position between two source frames in 1/44,100 steps. At 37,800
// Hz w goes 0, 37,800, then 75,600 - 44,100 = 31,500 on the next source frame, so 2,016 frames
// become 2,352. The source advances at most one frame per output, which requires rate to be no
// more than 44,100. The last frame has no successor and is held.
int resample(const int16_t* src, int n, int32_t rate, int16_t* dst) {
    int out = 0;
    int32_t w = 0;
    int j = 0;
    while (j < n && out < kMaxFrames) {
        const int16_t* a = src + 2 * j;
        const int16_t* b = (j + 1 < n) ? src + 2 * (j + 1) : a;
        for (int c = 0; c < 2; ++c) dst[2 * out + c] = int16_t(a[c] + (int32_t(b[c]) - a[c]) * w / 44100);
        ++out;
        w += rate;
        if (w >= 44100) {
            ++j;
            w -= 44100;
        }
    }
    return out;
}

void push_track_end_int4() {
    uint8_t b = cd.stat_reg;
    produce_response(4, &b, 1);
}

}  // namespace

void audio_out(const int16_t* frames, int count) {
    if (s_sink)
        s_sink(frames, count);
    else
        spu_cd_audio_push(frames, count);
}

// Returns 1 only when the sector was decoded and sent on. It has to be marked both audio (0x04)
// and real-time (0x40) in the submode; a muted drive returns 0 before any stream state changes.
int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba, const uint8_t header[5]) {
    uint8_t mode = header[0], file = header[1], channel = header[2], submode = header[3], coding = header[4];
    if (!(cd.mode_reg & 0x40) || cd.cd_muted || mode != 2 || (submode & 0x44) != 0x44) return 0;
    uint32_t ident = uint32_t(file) << 16 | uint32_t(channel) << 8 | coding;
    if ((cd.mode_reg & 0x08) && (file != cd.filter_file || channel != cd.filter_channel)) {
        trace('a', 0, ident);
        return 0;
    }
    int rate_code = (coding >> 2) & 3;
    // Only the two known sample rates and 4-bit samples are decoded; other codings are traced and
    // left alone.
    if (rate_code >= 2 || (coding & 0x30) != 0) {
        trace('X', 0, ident);
        return 0;
    }
    int32_t rate = rate_code == 0 ? 37800 : 18900;
    bool stereo = (coding & 1) != 0;
    // History carries over from sector to sector of one stream. Another file, channel or coding
    // starts from zero, because predicting from a different signal would distort its first
    // samples.
    if (!(cd.xa_stream_active && cd.xa_stream_file == file && cd.xa_stream_channel == channel &&
          cd.xa_stream_coding == coding)) {
        cd.xa_hist_l[0] = cd.xa_hist_l[1] = 0;
        cd.xa_hist_r[0] = cd.xa_hist_r[1] = 0;
        cd.xa_stream_file = file;
        cd.xa_stream_channel = channel;
        cd.xa_stream_coding = coding;
        cd.xa_stream_active = 1;
    }

    static int16_t decoded[4032 * 2];
    static int16_t out[kMaxFrames * 2];
    int n = 0;
    // Skips the 12 sync, 4 header and 8 subheader bytes of the raw sector.
    const uint8_t* data = raw + 24;
    if (stereo) {
        int16_t left[28], right[28];
        for (int g = 0; g < 18; ++g) {
            const uint8_t* group = data + g * 128;
            for (int i = 0; i < 4; ++i) {
                decode_unit(group, 2 * i, cd.xa_hist_l, left, 1);
                decode_unit(group, 2 * i + 1, cd.xa_hist_r, right, 1);
                for (int k = 0; k < 28; ++k) {
                    decoded[2 * n] = left[k];
                    decoded[2 * n + 1] = right[k];
                    ++n;
                }
            }
        }
    } else {
        // Mono uses all eight units in turn, 18 * 8 * 28 = 4,032 samples, which at 18,900 Hz
        // resample to exactly kMaxFrames.
        int16_t mono[28];
        for (int g = 0; g < 18; ++g) {
            const uint8_t* group = data + g * 128;
            for (int u = 0; u < 8; ++u) {
                decode_unit(group, u, cd.xa_hist_l, mono, 1);
                for (int k = 0; k < 28; ++k) {
                    decoded[2 * n] = decoded[2 * n + 1] = mono[k];
                    ++n;
                }
            }
        }
        cd.xa_hist_r[0] = cd.xa_hist_l[0];
        cd.xa_hist_r[1] = cd.xa_hist_l[1];
    }
    trace_silence(decoded, n, lba, false);
    int frames = resample(decoded, n, rate, out);
    // Both scans run before apply_volume, so a volume of zero is not traced as silence in the
    // stream.
    trace_silence(out, frames, lba, true);
    apply_volume(out, frames);
    audio_out(out, frames);
    trace('A', 0, ident << 8 | (uint32_t(frames / 32) & 0xFF));
    return 1;
}

void cmd_play() {
    if (!has_disc()) {
        uint8_t b = uint8_t(cd.stat_reg | 0x01);
        produce_response(5, &b, 1);
        return;
    }
    int tracks = iso_cdda_track_count(cd.iso);
    int track = 0;
    int32_t start = 0;
    uint8_t p = cd.param_count >= 1 ? cd.param_fifo[0] : 0;
    if (p != 0) {
        // The track number is BCD: 0x12 is track 12. A bad one is refused before anything is
        // stopped, so a running read or playback goes on.
        int n = (p >> 4) * 10 + (p & 0x0F);
        if (n > tracks || !iso_cdda_track_is_audio(cd.iso, n)) {
            uint8_t b[2] = {uint8_t(cd.stat_reg | 0x01), 0x10};
            produce_response(5, b, 2);
            return;
        }
        track = n;
        start = iso_cdda_track_start_lba(cd.iso, n);
    } else {
        start = cd.setloc_lba >= 0 ? cd.setloc_lba : msf_lba(cd.seek_min, cd.seek_sec, cd.seek_sect);
        if (start < 0) start = 0;
        // The last track whose pregap begins at or before the start wins. A data track falls back
        // to 0: the command is still acknowledged, but no audio clock starts.
        for (int i = 1; i <= tracks; ++i)
            if (iso_cdda_track_pregap_lba(cd.iso, i) <= start) track = i;
        if (track != 0 && !iso_cdda_track_is_audio(cd.iso, track)) track = 0;
    }
    stop_read_stream();
    stop_cdda();
    // Clears the read and seek bits and sets motor (0x02) and play (0x80), keeping the rest: 0x22
    // becomes 0x82.
    cd.stat_reg = uint8_t((cd.stat_reg & 0x1D) | 0x82);
    if (track != 0) {
        spu_cd_audio_reset();
        // An end-of-track interrupt still held from earlier playback must not be raised during the
        // new one.
        cd.cdda_data_end_pending = 0;
        cd.cdda_playing = 1;
        cd.cdda_track = track;
        cd.cdda_lba = start;
        cd.cdda_delay = kPeriod1x;
    }
    uint8_t b = cd.stat_reg;
    produce_response(3, &b, 1);
}

// Call with the cycles elapsed since the last step. Also raises a held end-of-track interrupt,
// even after playback has stopped.
void process_cdda_stream(uint32_t cycles) {
    if (cd.cdda_playing) {
        cd.cdda_delay = count_down(cd.cdda_delay, cycles);
        if (cd.cdda_delay <= 0) {
            static uint8_t sector[kRawSector];
            static int16_t frames[588 * 2];
            int tracks = iso_cdda_track_count(cd.iso);
            // Catches up on at most 16 overdue sectors per call; if more time than that is owed,
            // the rest is dropped after the loop.
            for (int k = 0; k < 16 && cd.cdda_playing && cd.cdda_delay <= 0; ++k) {
                // An unreadable sector plays as silence and the position still advances.
                if (!iso_read_cdda_sector(cd.iso, cd.cdda_lba, sector, kRawSector))
                    std::memset(sector, 0, sizeof sector);
                for (int i = 0; i < 588 * 2; ++i)
                    frames[i] = int16_t(uint16_t(sector[2 * i] | sector[2 * i + 1] << 8));
                int64_t abs = int64_t(cd.cdda_lba) + 150;
                int32_t p = abs < 0 ? 0 : int32_t((abs % 4500) % 75);
                // A report falls on sectors 0, 10, ... 70 of each second, and only if no interrupt
                // is pending; otherwise it is skipped, not queued.
                if ((cd.mode_reg & 0x04) && cd.irq_flag == 0 && p % 10 == 0) {
                    int32_t tstart = iso_cdda_track_start_lba(cd.iso, cd.cdda_track);
                    int32_t peak = 0;
                    for (int i = 0; i < 588; ++i) {
                        int32_t v = frames[2 * i];
                        if (v < 0) v = -v;
                        if (v > peak) peak = v;
                    }
                    // A sample of -32,768 has magnitude 32,768, one too many for the 15-bit field.
                    if (peak > 0x7FFF) peak = 0x7FFF;
                    uint8_t r[8];
                    r[0] = cd.stat_reg;
                    r[1] = to_bcd(cd.cdda_track);
                    r[2] = cd.cdda_lba >= tstart ? 1 : 0;
                    int k10 = p / 10;
                    // Even tens report disc time, odd tens track time, marked by 0x80 in the
                    // seconds. At LBA 4,390 the absolute sector is 4,540, so the bytes are minute
                    // 0x01, second 0x00, sector 0x40.
                    if ((k10 & 1) == 0) {
                        int64_t a = abs < 0 ? 0 : abs;
                        r[3] = to_bcd(int32_t(a / 4500));
                        r[4] = to_bcd(int32_t((a % 4500) / 75));
                        r[5] = uint8_t(k10 * 16);
                    } else {
                        int64_t d = int64_t(cd.cdda_lba) - tstart;
                        // Inside the pregap the position is negative, so its distance to the track
                        // start is given, counting down to zero.
                        if (d < 0) d = -d;
                        r[3] = to_bcd(int32_t(d / 4500));
                        r[4] = uint8_t(to_bcd(int32_t((d % 4500) / 75)) + 0x80);
                        r[5] = to_bcd(int32_t(d % 75));
                    }
                    r[6] = uint8_t(peak & 0xFF);
                    r[7] = uint8_t(peak >> 8);
                    produce_response(1, r, 8);
                }
                // Muting comes after the peak was measured, so reports keep the real level, and
                // zero frames are still sent on to keep the output supplied.
                if (cd.cd_muted) std::memset(frames, 0, sizeof frames);
                apply_volume(frames, 588);
                audio_out(frames, 588);
                cd.cdda_sectors_played++;
                trace('d', 0, uint32_t(cd.cdda_lba), uint8_t(cd.cdda_track));
                // Adding to the overdue value keeps the long-term rate exact: a sector 100 cycles
                // late is followed by a delay 100 cycles shorter.
                cd.cdda_delay += kPeriod1x;
                if (cd.cdda_lba < INT32_MAX) cd.cdda_lba++;
                int t = cd.cdda_track;
                // A track ends where the next one's pregap begins; the last one ends with the
                // disc.
                int32_t end = (t >= 1 && t <= tracks - 1) ? iso_cdda_track_pregap_lba(cd.iso, t + 1)
                                                          : iso_cdda_sector_count(cd.iso);
                if (cd.cdda_lba >= end) {
                    // Auto-pause (0x02), the last track or a following data track ends playback;
                    // otherwise it runs on into the next track without a gap.
                    if ((cd.mode_reg & 0x02) || t + 1 > tracks || !iso_cdda_track_is_audio(cd.iso, t + 1)) {
                        cd.cdda_playing = 0;
                        cd.cdda_track = 0;
                        cd.cdda_delay = 0;
                        // Cleared before the response is built, so the status byte sent with INT4
                        // already shows playback stopped.
                        cd.stat_reg &= uint8_t(~0x80);
                        if (cd.irq_flag == 0) {
                            push_track_end_int4();
                        } else {
                            // The guest has not acknowledged the previous interrupt, so INT4 is
                            // held until irq_flag is 0.
                            cd.cdda_data_end_pending = 1;
                            break;
                        }
                    } else {
                        cd.cdda_track = t + 1;
                    }
                }
            }
            if (cd.cdda_playing && cd.cdda_delay <= 0) cd.cdda_delay = kPeriod1x;
        }
    }
    if (cd.cdda_data_end_pending && cd.irq_flag == 0) {
        cd.cdda_data_end_pending = 0;
        push_track_end_int4();
    }
}

}  // namespace cdrom_internal

// The sink receives frames after the volume matrix, as interleaved left and right pairs, with
// count in frames.
extern "C" void cdrom_set_audio_sink(CdromAudioSink sink) {
    cdrom_internal::s_sink = sink;
}

extern "C" int cdrom_xa_stream_active(void) {
    return cdrom_internal::cd.xa_stream_active;
}

// CD audio sectors are taken at the first device step that finds their time
// come, not at an event of their own: the scheduler may leave the devices
// behind only while the next one is still ahead.
extern "C" uint32_t cdrom_cdda_cycles_to_sector(void) {
    if (!cdrom_internal::cd.cdda_playing) return 0xFFFFFFFFu;
    return cdrom_internal::cd.cdda_delay > 0 ? uint32_t(cdrom_internal::cd.cdda_delay) : 0u;
}
