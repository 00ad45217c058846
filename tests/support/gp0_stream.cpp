// GP0 word-stream builder (see gp0_stream.h).
#include "gp0_stream.h"

#include "runtime/core/dma.h"
#include "runtime/core/memory.h"
#include "runtime/gpu/gpu.h"

// Packs GPU commands into a list of 32-bit words and delivers them either straight to a sink or
// through guest memory. The builder methods append to the same list and return the stream, so
// calls chain and their order is the order of execution. For the DMA route, place_linked_list
// writes the streams into guest RAM as linked nodes, and send_linked_list then starts the transfer
// at the address of the first. This flag is raised only while that transfer is started.
extern "C" uint32_t g_psx_render_pass_active;

namespace gp0 {

uint32_t vertex(int x, int y) {
    // Masking keeps the low 11 bits of the two's complement value, so negative positions survive:
    // (-40, -30) packs to 0x07E207D8.
    return ((uint32_t)x & 0x7FF) | ((uint32_t)y & 0x7FF) << 16;
}

uint32_t texcoord(int u, int v, uint16_t high) {
    return ((uint32_t)u & 0xFF) | ((uint32_t)v & 0xFF) << 8 | (uint32_t)high << 16;
}

uint16_t clut(int x, int y) {
    // x is stored in steps of 16 and rounds down if it is not a multiple: (512, 480) gives 32 |
    // 480 << 6 = 0x7820.
    return (uint16_t)(((x / 16) & 0x3F) | (y & 0x1FF) << 6);
}

static uint32_t cmd(uint8_t op, uint32_t rgb) {
    return (uint32_t)op << 24 | (rgb & 0xFFFFFF);
}

Stream& Stream::word(uint32_t w) {
    words_.push_back(w);
    return *this;
}

Stream& Stream::words(std::initializer_list<uint32_t> ws) {
    words_.insert(words_.end(), ws.begin(), ws.end());
    return *this;
}

Stream& Stream::nop() {
    return word(0);
}

Stream& Stream::fill(uint32_t rgb, int x, int y, int w, int h) {
    return words({cmd(0x02, rgb), ((uint32_t)x & 0xFFFF) | ((uint32_t)y & 0xFFFF) << 16,
                  ((uint32_t)w & 0xFFFF) | ((uint32_t)h & 0xFFFF) << 16});
}

Stream& Stream::flat_triangle(uint32_t rgb, Vtx a, Vtx b, Vtx c, bool semi) {
    // Bit 1 of the opcode selects blending, here and in flat_quad.
    return words({cmd(semi ? 0x22 : 0x20, rgb), vertex(a.x, a.y), vertex(b.x, b.y), vertex(c.x, c.y)});
}

Stream& Stream::flat_quad(uint32_t rgb, Vtx a, Vtx b, Vtx c, Vtx d, bool semi) {
    return words({cmd(semi ? 0x2A : 0x28, rgb), vertex(a.x, a.y), vertex(b.x, b.y), vertex(c.x, c.y),
                  vertex(d.x, d.y)});
}

Stream& Stream::shaded_quad(std::initializer_list<std::pair<uint32_t, Vtx>> corners) {
    bool first = true;
    for (const auto& [rgb, v] : corners) {
        // The first colour shares its word with the opcode; later ones stand alone with the top
        // byte cleared. Corners are not counted, so pass exactly four, in the a b over c d order.
        word(first ? cmd(0x38, rgb) : (rgb & 0xFFFFFF));
        word(vertex(v.x, v.y));
        first = false;
    }
    return *this;
}

// Produces nine words: the command, then a position and a texture word per corner. The CLUT rides
// in the first texture word and the page in the second. Pairs beyond the fourth are ignored, but
// fewer than four leave the command short.
Stream& Stream::textured_quad(uint32_t rgb, Vtx a, Vtx b, Vtx c, Vtx d,
                              std::initializer_list<std::pair<int, int>> uv, uint16_t clut_field,
                              uint16_t page) {
    const Vtx vs[4] = {a, b, c, d};
    word(cmd(0x2C, rgb));
    int i = 0;
    for (const auto& [u, v] : uv) {
        if (i >= 4) break;
        word(vertex(vs[i].x, vs[i].y));
        word(texcoord(u, v, i == 0 ? clut_field : (i == 1 ? page : 0)));
        ++i;
    }
    return *this;
}

Stream& Stream::textured_triangle(uint32_t rgb, Vtx a, Vtx b, Vtx c,
                                  std::initializer_list<std::pair<int, int>> uv, uint16_t clut_field,
                                  uint16_t page) {
    const Vtx vs[3] = {a, b, c};
    word(cmd(0x24, rgb));
    int i = 0;
    for (const auto& [u, v] : uv) {
        if (i >= 3) break;
        word(vertex(vs[i].x, vs[i].y));
        word(texcoord(u, v, i == 0 ? clut_field : (i == 1 ? page : 0)));
        ++i;
    }
    return *this;
}

Stream& Stream::line(uint32_t rgb, Vtx a, Vtx b) {
    return words({cmd(0x40, rgb), vertex(a.x, a.y), vertex(b.x, b.y)});
}

Stream& Stream::flat_rect(uint32_t rgb, Vtx at, int w, int h) {
    return words({cmd(0x60, rgb), vertex(at.x, at.y), ((uint32_t)w & 0xFFFF) | ((uint32_t)h & 0xFFFF) << 16});
}

Stream& Stream::flat_sprite(uint8_t opcode, uint32_t rgb, Vtx at) {
    // No size word follows, because these opcodes imply the size: 0x70 is 8 x 8 and 0x78 is 16 x
    // 16.
    return words({cmd(opcode, rgb), vertex(at.x, at.y)});
}

Stream& Stream::textured_rect(uint32_t rgb, Vtx at, int u, int v, uint16_t clut_field, int w, int h) {
    // A rectangle has no page field; it samples from the page last set with texpage().
    return words({cmd(0x64, rgb), vertex(at.x, at.y), texcoord(u, v, clut_field),
                  ((uint32_t)w & 0xFFFF) | ((uint32_t)h & 0xFFFF) << 16});
}

Stream& Stream::mono_polyline(uint32_t rgb, std::initializer_list<Vtx> pts, uint32_t terminator) {
    word(cmd(0x48, rgb));
    for (const Vtx& p : pts) word(vertex(p.x, p.y));
    // Passing 0 leaves the polyline open, so the GPU takes the following words as more vertices. A
    // vertex word cannot equal the default terminator, since vertex() leaves bits 11-15 and 27-31
    // clear.
    if (terminator) word(terminator);
    return *this;
}

Stream& Stream::shaded_polyline(std::initializer_list<std::pair<uint32_t, Vtx>> pts, uint32_t terminator) {
    bool first = true;
    for (const auto& [rgb, v] : pts) {
        word(first ? cmd(0x58, rgb) : (rgb & 0xFFFFFF));
        word(vertex(v.x, v.y));
        first = false;
    }
    if (terminator) word(terminator);
    return *this;
}

Stream& Stream::copy(int sx, int sy, int dx, int dy, int w, int h) {
    return words({0x80000000u, ((uint32_t)sx & 0xFFFF) | ((uint32_t)sy & 0xFFFF) << 16,
                  ((uint32_t)dx & 0xFFFF) | ((uint32_t)dy & 0xFFFF) << 16,
                  ((uint32_t)w & 0xFFFF) | ((uint32_t)h & 0xFFFF) << 16});
}

Stream& Stream::upload_header(int x, int y, int w, int h) {
    return words({0xA0000000u, ((uint32_t)x & 0xFFFF) | ((uint32_t)y & 0xFFFF) << 16,
                  ((uint32_t)w & 0xFFFF) | ((uint32_t)h & 0xFFFF) << 16});
}

Stream& Stream::upload(int x, int y, int w, int h, const std::vector<uint16_t>& pixels) {
    upload_header(x, y, w, h);
    for (size_t i = 0; i < pixels.size(); i += 2) {
        // An odd last pixel is paired with 0, so three pixels make two words. The pixel count is
        // not compared with w * h; the caller must supply as many as the header announces.
        const uint32_t lo = pixels[i], hi = i + 1 < pixels.size() ? pixels[i + 1] : 0;
        word(lo | hi << 16);
    }
    return *this;
}

Stream& Stream::read_header(int x, int y, int w, int h) {
    return words({0xC0000000u, ((uint32_t)x & 0xFFFF) | ((uint32_t)y & 0xFFFF) << 16,
                  ((uint32_t)w & 0xFFFF) | ((uint32_t)h & 0xFFFF) << 16});
}

Stream& Stream::texpage(uint32_t param) {
    return word(0xE1000000u | (param & 0xFFFFFF));
}
Stream& Stream::texture_window(uint32_t p) {
    return word(0xE2000000u | (p & 0xFFFFFF));
}

Stream& Stream::draw_area_top_left(int x, int y) {
    return word(0xE3000000u | ((uint32_t)x & 0x3FF) | ((uint32_t)y & 0x3FF) << 10);
}

Stream& Stream::draw_area_bottom_right(int x, int y) {
    return word(0xE4000000u | ((uint32_t)x & 0x3FF) | ((uint32_t)y & 0x3FF) << 10);
}

Stream& Stream::draw_offset(int x, int y) {
    // y starts at bit 11 here, not at bit 16 as in a vertex: (100, 130) gives 0xE5041064.
    return word(0xE5000000u | ((uint32_t)x & 0x7FF) | ((uint32_t)y & 0x7FF) << 11);
}

Stream& Stream::mask_bits(bool set, bool check) {
    return word(0xE6000000u | (set ? 1u : 0u) | (check ? 2u : 0u));
}

Stream& Stream::full_draw_area() {
    return draw_area_top_left(0, 0).draw_area_bottom_right(1023, 511).draw_offset(0, 0);
}

// The words stay in the stream, so it can be sent again.
void Stream::feed(void (*sink)(uint32_t)) const {
    for (uint32_t w : words_) sink(w);
}

void Stream::send() const {
    feed(gpu_write_gp0);
}

std::vector<uint32_t> place_linked_list(const std::vector<Stream>& nodes, uint32_t base) {
    std::vector<uint32_t> at;
    uint32_t a = base;
    // Addresses are worked out first because each header needs the address of the node after it. A
    // node takes one header word plus its data: from base 0x10000, a two-word stream puts the next
    // node at 0x1000C.
    for (const Stream& n : nodes) {
        at.push_back(a);
        a += 4u * (1u + (uint32_t)n.data().size());
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        const std::vector<uint32_t>& w = nodes[i].data();
        const uint32_t next = i + 1 < nodes.size() ? (at[i + 1] & 0xFFFFFF) : 0xFFFFFFu;
        // The top byte holds the word count, so a node may carry at most 255 words. In that
        // example the first header is 0x0201000C, and an empty last node is 0x00FFFFFF, whose link
        // ends the list.
        psx_write_word(at[i], (uint32_t)w.size() << 24 | next);
        for (size_t k = 0; k < w.size(); ++k) psx_write_word(at[i] + 4u * (uint32_t)(k + 1), w[k]);
    }
    return at;
}

void send_linked_list(uint32_t first) {
    // Reading the register first leaves the other channels' settings as they were.
    dma_write(0x1F8010F0u, dma_read(0x1F8010F0u) | 1u << 11);  // channel 2 on
    dma_write(0x1F8010A0u, first & 0xFFFFFF);
    dma_write(0x1F8010A4u, 0);
    const uint32_t saved = g_psx_render_pass_active;
    g_psx_render_pass_active = 1;  // the walk runs to its end at once
    // Bit 24 starts the transfer, bit 10 selects linked-list mode and bit 0 the direction from
    // RAM. This write comes last because the address and the flag must already be in place.
    dma_write(0x1F8010A8u, 0x01000401u);
    g_psx_render_pass_active = saved;
}

}  // namespace gp0
