// Test hook for the decoder's two refusals that no real file reaches: a
// failed pixel allocation, and stb_image reporting other dimensions than the
// header read did. Only the decoder and its tests include this.
#pragma once

enum class TextureImageFault {
    kNone,               // real behaviour
    kAllocation,         // the output pixel allocation throws std::bad_alloc
    kDimensionsChanged,  // stb_image's decode reports one more column
};

// Process-wide; tests set it and put kNone back.
void texture_image_set_fault(TextureImageFault fault);
